/*
 * Shows a text report on one task item as a picture in a scrolled box, and copies it to the
 * clipboard or writes it to a text file. ShowInfo lends the window its item and decoder for the
 * modal run; showing and activating both call BuildReport, and FBuilt lets the report be built
 * once per opening. The decoder's text goes through ShowReport into FReport, from which the
 * picture is drawn. Copy and export use the lines in FReport, not the picture. Closing clears
 * FBuilt and the scroll position for the next opening.
 */
#include "editing/Form_info.h"

#include "editing/core/FileInfoReport.h"
#include "media/FFDecode.h"
#include "platform/qt/ShellOpen.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/MyType.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace editing {

TForm_info* Form_info = nullptr;

namespace {

constexpr uint32_t kReportBack = 0xF7F7F7; // RGB 247, 247, 247
constexpr uint32_t kReportText = 0x202020;

} // namespace

TForm_info::TForm_info() {
    const shell::TWindowFrame frame =
        shell::MakeWindowFrame(this, "Form_info", FormWidth, FormHeight, "tip_imgback", 11, FormWidth - 70, 18);
    imgBack = frame.Back;
    Label1 = frame.Title;

    KelpButton2 = shell::MakeCloseButton(this, FormWidth - 40, 6);
    // Shared by the cross and the close button, so both end the window with the same result.
    auto close = [this](QObject*) { shell::EndModal(this, ui::mrCancel); };
    KelpButton2->OnClick = close;

    ScrollBox1 = new ui::TScrollBox(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setGeometry(BoxLeft, BoxTop, BoxWidth, BoxHeight);
    ScrollBox1->setAutoFillBackground(true);
    QPalette pal = ScrollBox1->palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(kReportBack));
    ScrollBox1->setPalette(pal);
    PaintBox1 = new ui::TPaintBox(ScrollBox1);
    PaintBox1->SetName("PaintBox1");
    PaintBox1->SetBounds(0, 0, BoxWidth, BoxHeight);
    PaintBox1->OnPaint = [this](QObject*) {
        // The picture is null until the first report has been drawn.
        if (!FPicture.isNull()) PaintBox1->Canvas().Draw(0, 0, FPicture);
    };

    KelpScrollBarXp1 = shell::MakeScrollBar(this, "KelpScrollBarXp1", BoxLeft + BoxWidth + 8, BoxTop, 9, BoxHeight);
    // Scrolling moves the whole paint box inside ScrollBox1, which clips it: position 100 puts its
    // top at -100. The lines are not drawn again.
    KelpScrollBarXp1->OnChanged = [this](QObject*, int& position) { PaintBox1->move(0, -position); };
    SetWheelScrollBar(KelpScrollBarXp1);

    const int buttonTop = FormHeight - 62, gap = 14;
    copy_button = shell::MakeDialogButton(this, "copy_button");
    const int w = copy_button->Width();
    // Centres the row of three buttons and two gaps: with buttons 120 wide it takes 3 * 120 + 2 *
    // 14 = 388, and half of what remains goes to the left.
    const int left = (FormWidth - 3 * w - 2 * gap) / 2;
    copy_button->SetBounds(left, buttonTop, w, copy_button->Height());
    copy_button->OnClick = [this](QObject*) { copy_buttonClick(); };
    export_button = shell::MakeDialogButton(this, "export_button");
    export_button->SetBounds(left + w + gap, buttonTop, w, export_button->Height());
    export_button->OnClick = [this](QObject*) { export_buttonClick(); };
    close_button = shell::MakeDialogButton(this, "close_button");
    close_button->SetBounds(left + 2 * (w + gap), buttonTop, w, close_button->Height());
    close_button->OnClick = close;

    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
        // Also here: a window system that does not activate the window
        // still shows the report.
        BuildReport();
    };
    OnActivate = [this](QObject*) { BuildReport(); };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        CloseBackForm();
        KelpScrollBarXp1->SetPosition(0);
        PaintBox1->move(0, 0);
        // Without this the next opening would still show the previous item's report.
        FBuilt = false;
    };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_info::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "copy_button", nullptr},
        {shell::lrButton, "export_button", nullptr},
        {shell::lrButton, "close_button", nullptr},
    };
    shell::ApplyLanRows(this, rows);
}

void TForm_info::BuildReport() {
    // With no item FBuilt stays false, so a later call can still build. It is set before the work,
    // so a second event in the same opening does not ask the decoder again after its file was
    // closed.
    if (FBuilt || !Item) return;
    FBuilt = true;
    const std::string text = Decoder ? Decoder->FileInfoText() : std::string();
    // The text must be taken before this. The caller gets its decoder back with the file closed.
    if (Decoder) Decoder->CloseFile();
    ShowReport(text);
}

void TForm_info::ShowReport(const std::string& AInfoText) {
    if (!Item) return;
    FReport = BuildInfoReport(*Item, AInfoText, [](const char* key) { return shell::GetLanText(key); });

    // The lines on a picture as wide as the box, at least as high; the
    // first line and every line after an empty one (the headings) bold.
    const int h = std::max(int(FReport.size()) * LineHeight + 32, BoxHeight);
    FPicture = QImage(BoxWidth, h, QImage::Format_RGB32);
    FPicture.fill(QColor::fromRgb(kReportBack));
    {
        // The inner block ends the painter before the paint box uses the picture.
        QPainter p(&FPicture);
        QFont normal = shell::SkinFont(15, false, kReportText).ToQFont();
        QFont bold = shell::SkinFont(15, true, kReportText).ToQFont();
        p.setPen(QColor::fromRgb(kReportText));
        bool heading = true;
        for (size_t i = 0; i < FReport.size(); ++i) {
            p.setFont(heading ? bold : normal);
            const QRect line(10, int(i) * LineHeight + LineHeight - 16, BoxWidth - 20, LineHeight);
            // A line too wide for the box is shortened in the picture only; FReport keeps it whole
            // for copy and export. The width is measured with the painter's current font, so the
            // font is set first.
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(QString::fromStdString(FReport[i]), Qt::ElideRight, line.width()));
            heading = FReport[i].empty();
        }
    }
    PaintBox1->SetBounds(0, 0, BoxWidth, h);
    PaintBox1->Invalidate();
    KelpScrollBarXp1->SetMaxHeight(h);
    KelpScrollBarXp1->SetShowHeight(BoxHeight);
    KelpScrollBarXp1->SetPosition(0);
}

void TForm_info::Tip(int AKind, const std::string& AText) {
    // Without the tip window the message is dropped. Otherwise the call returns once the user has
    // closed the tip.
    if (!shell::Form_tip) return;
    shell::Form_tip->Tag = AKind;
    shell::Form_tip->SetCaption(AText);
    shell::Form_tip->ShowModal();
}

void TForm_info::copy_buttonClick() {
    if (QClipboard* c = QGuiApplication::clipboard())
        c->setText(QString::fromStdString(InfoReportText(FReport, false)));
    Tip(0, shell::GetLanText("string_0688"));
}

std::string TForm_info::ExportFileName() {
    return shell::OutputRoot + "FileInfo.txt";
}

void TForm_info::export_buttonClick() {
    const std::string file = ExportFileName();
    bool written = false;
    int error = 0;
    {
        // Binary mode writes the line ends just as InfoReportText made them; an earlier export is
        // replaced.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (out) {
            const std::string text = InfoReportText(FReport, true);
            out.write(text.data(), std::streamsize(text.size()));
            // Closed before the stream is tested, because buffered text may fail only when it is
            // flushed.
            out.close();
            written = bool(out);
        }
        // Read at once, before a later library call can change it. It may still be 0, and the
        // message then falls back to EIO.
        if (!written) error = errno;
    }
    if (!written) {
        Tip(0, shell::GetLanText("InfoExportFailed") + "\r" + file + "\r" + std::strerror(error ? error : EIO));
        return;
    }
    ui::ShellExecute("open", QUrl::fromLocalFile(QString::fromStdString(file)).toString().toStdString());
}

int ShowInfo(TDVDItem& AItem, TDIZuzoziv* ADecoder) {
    if (!Form_info) return ui::mrNone;
    Form_info->Item = &AItem;
    Form_info->Decoder = ADecoder;
    Form_info->Label1->SetCaption(AItem.S_file);
    const int r = Form_info->ShowModal();
    // Both objects belong to the caller and may be gone later. With Item null, an activation
    // outside the modal run builds nothing.
    Form_info->Item = nullptr;
    Form_info->Decoder = nullptr;
    return r;
}

} // namespace editing
