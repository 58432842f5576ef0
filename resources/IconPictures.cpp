// The program's icon (the desktop's hicolor sizes and a scalable drawing)
// and the default completion sound. The icon is the splash's mark on its
// own: an accent disc with the white play mark on a rounded panel.
#include "resources/PictureKit.h"

#include <QDir>
#include <QFile>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pictures {

namespace {

// The mark's geometry in a 256-unit square: the panel, the disc and the
// play triangle (the splash's proportions: disc 96, the triangle 38 in from
// the disc's left, 26 from its top, bottom and right).
constexpr double kUnits = 256;
constexpr double kPanelInset = 8;
constexpr double kPanelRadius = 40;
constexpr double kDiscInset = 36;
constexpr double kDiscSize = kUnits - 2 * kDiscInset;
constexpr double kPlayLeft = kDiscInset + kDiscSize * 38 / 96;
constexpr double kPlayTop = kDiscInset + kDiscSize * 26 / 96;
constexpr double kPlayRight = kDiscInset + kDiscSize * (96 - 26) / 96;

QImage ProgramIcon(int size) {
    QImage img = Transparent(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kUnits, size / kUnits);
    // Below 32 pixels the panel's outline would be a blur: the disc alone.
    if (size >= 32) {
        p.setPen(QPen(Rgb(skin::Border), kUnits / size));
        p.setBrush(Rgb(skin::Panel));
        p.drawRoundedRect(QRectF(kPanelInset, kPanelInset, kUnits - 2 * kPanelInset, kUnits - 2 * kPanelInset),
                          kPanelRadius, kPanelRadius);
    }
    const double inset = size >= 32 ? kDiscInset : 4;
    const double disc = kUnits - 2 * inset;
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(skin::Accent));
    p.drawEllipse(QRectF(inset, inset, disc, disc));
    QPainterPath play;
    play.moveTo(inset + disc * 38 / 96, inset + disc * 26 / 96);
    play.lineTo(inset + disc * 38 / 96, inset + disc * 70 / 96);
    play.lineTo(inset + disc * 70 / 96, kUnits / 2);
    play.closeSubpath();
    p.setBrush(Rgb(skin::TextMain));
    p.drawPath(play);
    return img;
}

std::string Hex(uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", unsigned(rgb & 0xFFFFFF));
    return buf;
}

// The same drawing as SVG text, in the same units and colours.
std::string ProgramIconSvg() {
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
                  "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"%s\" stroke=\"%s\"/>\n"
                  "  <circle cx=\"128\" cy=\"128\" r=\"%g\" fill=\"%s\"/>\n"
                  "  <path d=\"M%g %gL%g %gL%g %gZ\" fill=\"%s\"/>\n"
                  "</svg>\n",
                  kPanelInset, kPanelInset, kUnits - 2 * kPanelInset, kUnits - 2 * kPanelInset, kPanelRadius,
                  Hex(skin::Panel).c_str(), Hex(skin::Border).c_str(), kDiscSize / 2, Hex(skin::Accent).c_str(),
                  kPlayLeft, kPlayTop, kPlayLeft, kUnits - kPlayTop, kPlayRight, kUnits / 2,
                  Hex(skin::TextMain).c_str());
    return buf;
}

bool WriteFile(const std::string& file, const std::string& bytes) {
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

void PutLE(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

// The completion sound: two soft bell notes (a fifth up), each a sine with
// its octave, fading out; 16-bit mono PCM at 44.1 kHz, about 0.7 s.
std::string CompletionWave() {
    constexpr int kRate = 44100;
    constexpr double kPi = 3.14159265358979323846;
    struct TNote {
        double start, freq, length;
    } notes[] = {{0.0, 880.0, 0.45}, {0.16, 1318.5, 0.55}};
    const int total = int(kRate * 0.72);
    std::vector<double> mix(size_t(total), 0.0);
    for (const TNote& n : notes) {
        const int first = int(n.start * kRate);
        const int count = int(n.length * kRate);
        for (int i = 0; i < count && first + i < total; ++i) {
            const double t = double(i) / kRate;
            const double attack = std::min(1.0, t / 0.004);
            const double env = attack * std::exp(-t * 7.0);
            mix[size_t(first + i)] +=
                env * (0.8 * std::sin(2 * kPi * n.freq * t) + 0.2 * std::sin(4 * kPi * n.freq * t));
        }
    }
    std::string data;
    for (double v : mix)
        PutLE(data, uint32_t(int16_t(std::lround(std::clamp(v * 0.4, -1.0, 1.0) * 32767))) & 0xFFFF, 2);
    std::string wav = "RIFF";
    PutLE(wav, uint32_t(36 + data.size()), 4);
    wav += "WAVEfmt ";
    PutLE(wav, 16, 4);
    PutLE(wav, 1, 2); // PCM
    PutLE(wav, 1, 2); // mono
    PutLE(wav, kRate, 4);
    PutLE(wav, kRate * 2, 4);
    PutLE(wav, 2, 2);
    PutLE(wav, 16, 2);
    wav += "data";
    PutLE(wav, uint32_t(data.size()), 4);
    return wav + data;
}

} // namespace

bool SaveProgramIcons(const std::string& out) {
    bool ok = true;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string folder =
            out + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        ok = QDir().mkpath(QString::fromStdString(folder)) && Save(ProgramIcon(size), folder, "movanta") && ok;
    }
    const std::string scalable = out + "/icons/hicolor/scalable/apps";
    ok =
        QDir().mkpath(QString::fromStdString(scalable)) && WriteFile(scalable + "/movanta.svg", ProgramIconSvg()) && ok;
    return ok;
}

bool SaveCompletionSound(const std::string& out) {
    return WriteFile(out + "/Complete.wav", CompletionWave());
}

} // namespace pictures
