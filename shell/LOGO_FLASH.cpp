/*
 * Fades a picture in and out at the centre of the primary screen by repainting a frameless window
 * at a changing opacity. ShowSplash loads the picture and shows the window, whose OnShow starts
 * Timer1; a tick hands FStep to ShowPNGForm, which stores the opacity that paintEvent then uses.
 * Both timers share FStep and FFadingOut, so the direction has to be set before Timer1's next
 * tick. ProcessMessagesFor stands apart and keeps events moving during a wait.
 */
#include "shell/LOGO_FLASH.h"

#include "platform/Files.h"
#include "shell/MainBack.h"

#include <QApplication>
#include <QBitmap>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace shell {

TLOGO_FLASH* LOGO_FLASH = nullptr;

TLOGO_FLASH::TLOGO_FLASH() {
    SetName("LOGO_FLASH");
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    SetClientSize(420, 160);
    PNGFile = (ResourceFolder().empty() ? plat::ResourceDir() : plat::IncludeTrailingPathDelimiter(ResourceFolder())) +
              "QDN.vid";
    Timer1 = new ui::TTimer(this);
    Timer1->SetInterval(30);
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this](QObject*) { Timer1Timer(); };
    Timer2 = new ui::TTimer(this);
    Timer2->SetInterval(100);
    Timer2->SetEnabled(false);
    Timer2->OnTimer = [this](QObject*) { Timer2Timer(); };
    OnShow = [this](QObject*) { StartFadeIn(); };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        ui::Screen.SetCursor(ui::crDefault);
        Timer1->SetEnabled(false);
        Timer2->SetEnabled(false);
    };
}

TLOGO_FLASH::~TLOGO_FLASH() {
    if (LOGO_FLASH == this) LOGO_FLASH = nullptr;
}

void TLOGO_FLASH::StartFadeIn() {
    Timer1->SetEnabled(true);
    // The tick comes from the event loop, so these values are in place before the first one
    // although the timer is already enabled.
    FStep = 0;
    FFadingOut = false;
}

void TLOGO_FLASH::ShowSplash() {
    QImageReader reader(QString::fromStdString(PNGFile));
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        StartFadeIn();
        return;
    }
    // Sized and centred by the picture, transparent, before it shows.
    LoadPicture();
    Show();
}

void TLOGO_FLASH::Timer1Timer() {
    // Ends the fade-in: 250 is the last value drawn, the next step is 260, and this tick stops the
    // timer without drawing.
    if (FStep >= 256) {
        FStep = 255;
        Timer1->SetEnabled(false);
        return;
    }
    ShowPNGForm(PNGFile, FStep);
    FStep += FFadingOut ? -FadeOutStep : FadeInStep;
    // Reached only in a fade-out: 255 falls by 15 to 0 in 18 drawn steps, then -15 closes the
    // window.
    if (FStep < 0) {
        Timer1->SetEnabled(false);
        Close();
    }
}

void TLOGO_FLASH::Timer2Timer() {
    FFadingOut = true;
    Timer2->SetEnabled(false);
    FStep = 255;
    Timer1->SetEnabled(true);
}

void TLOGO_FLASH::ShowPNGForm(const std::string& file, int nTran) {
    if (OnStep) OnStep(nTran);
    if (nTran < 0 || nTran > 255) nTran = 255;
    if (FPicture.isNull() && !LoadPicture(file)) return; // nothing to show: the window stays without a size
    FOpacity = ScreenBlendsWindows() ? nTran : 255;
    update();
}

bool TLOGO_FLASH::LoadPicture(const std::string& file) {
    QImageReader reader(QString::fromStdString(file.empty() ? PNGFile : file));
    reader.setDecideFormatFromContent(true);
    FPicture = reader.read();
    if (FPicture.isNull()) return false;
    FPicture = FPicture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Starts transparent so that a paint before the first tick shows nothing.
    FOpacity = 0;
    resize(FPicture.size());
    if (!ScreenBlendsWindows()) setMask(QBitmap::fromImage(FPicture.createAlphaMask()));
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        QRect g = s->geometry();
        move(g.x() + (g.width() - FPicture.width()) / 2, g.y() + (g.height() - FPicture.height()) / 2);
    }
    return true;
}

void TLOGO_FLASH::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Source mode overwrites the old pixels and their alpha; blending transparent over them would
    // leave the previous step in place.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (FPicture.isNull()) return;
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(FOpacity / 255.0);
    p.drawImage(0, 0, FPicture);
}

void TLOGO_FLASH::mousePressEvent(QMouseEvent* e) {
    e->accept();
}

void TLOGO_FLASH::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
}

void ProcessMessagesFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    // A ticking timer wakes the wait at least every 30 ms.
    QTimer tick;
    tick.start(30);
    // The time is checked only between rounds, so a slow event handler makes the wait longer than
    // ms.
    while (clock.elapsed() <= ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (ui::Application) ui::Application->ProcessMessages();
    }
}

} // namespace shell
