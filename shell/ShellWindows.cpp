/*
 * Gives the shell's windows their shared pieces: builders for skinned labels, buttons, scroll bars
 * and frames, helpers that place and end windows, and the question and message boxes. The builders
 * turn the style's 0xRRGGBB constants and picture names into toolkit values through SkinColour,
 * SkinFont and SkinPicture, and create their controls under the parent passed in. The shared state
 * is the converter window's pointer and the beep hook, each a static inside its accessor. The
 * message memo wraps its text itself to tell how high it must be.
 */
#include "shell/ShellWindows.h"

#include "shell/Form_tip.h"
#include "shell/Language.h"

#include "platform/qt/BackWindow.h"
#include "platform/qt/SkinStyle.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextOption>

#include <cmath>
#include <cstdio>

namespace shell {

namespace {
std::function<void()>& BeepHook() {
    static std::function<void()> hook;
    return hook;
}
} // namespace

ui::TForm*& ConverterForm() {
    static ui::TForm* form = nullptr;
    return form;
}

bool ConverterShowing() {
    return ConverterForm() && ConverterForm()->Visible();
}

void CenterOnConverterOrScreen(ui::TForm* f) {
    if (ConverterShowing())
        f->CenterOn(ConverterForm());
    else
        f->CenterOnScreen();
}

// The back window is placed before it shows, so it does not appear at an old position first. The
// stacking comes after, and a window without a back window is left as it is, not even raised.
void ShowBackOf(TSkinnedForm* f) {
    Tmain_back* back = f->BackForm();
    if (!back) return;
    f->AdjustBackFormPosition();
    back->show();
    back->stackUnder(f);
    f->raise();
}

void ShowOverConverter(TSkinnedForm* f) {
    CenterOnConverterOrScreen(f);
    ShowBackOf(f);
}

void Beep() {
    if (BeepHook())
        BeepHook()();
    else
        QApplication::beep();
}

void SetBeepHook(std::function<void()> hook) {
    BeepHook() = std::move(hook);
}

ui::TColor SkinColour(uint32_t rgb) {
    // The casts keep the low byte of each shift: 0x336699 gives 0x33, 0x66 and 0x99, and anything
    // above bit 23 is dropped.
    return plat::RGBColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
}

ui::TFont SkinFont(int height, bool bold, uint32_t rgb) {
    ui::TFont f;
    f.Name = skin::FontName;
    f.Height = height;
    f.SetBold(bold);
    f.Color = SkinColour(rgb);
    return f;
}

ui::TPicture SkinPicture(const std::string& name) {
    ui::TPicture p;
    const QImage img = ui::ReadResourcePicture(FindResourcePicture(name));
    if (img.isNull())
        std::fprintf(stderr, "movanta: picture %s is missing\n", name.c_str());
    else
        p.SetGraphic(img);
    // A missing picture is reported on stderr and comes back empty rather than raising, so a
    // window still gets built without it.
    return p;
}

bool AskQuestion(const std::string& AKey) {
    if (!Form_tip) return false;
    Form_tip->Tag = 1;
    Form_tip->SetCaption(GetLanText(AKey));
    return Form_tip->ShowModal() == ui::mrOk;
}

void TellUser(const std::string& AKey) {
    if (!Form_tip) return;
    Form_tip->Tag = 0;
    Form_tip->SetCaption(GetLanText(AKey));
    Form_tip->ShowModal();
}

void EndModal(ui::TForm* AForm, int AResult) {
    // Outside a modal run there is nobody waiting for a result, so AResult is dropped and the
    // window just closes.
    if (AForm->Modal())
        AForm->SetModalResult(AResult);
    else
        AForm->Close();
}

void CancelEditing(bool AChanged, const std::function<void()>& AKeep, const std::function<void()>& AEnd) {
    // AEnd also runs when the question is declined, or when there is no message box and
    // AskQuestion gives false: the changes are then given up.
    if (AChanged && AskQuestion("string_0096"))
        AKeep();
    else
        AEnd();
}

ui::TLabel* MakeLabel(QWidget* parent, const char* name, int l, int t, int w, int h, int fontHeight, bool bold,
                      uint32_t rgb) {
    auto* lb = new ui::TLabel(parent);
    lb->SetName(name);
    lb->SetTransparent(true);
    lb->SetAutoSize(false);
    lb->SetFont(SkinFont(fontHeight, bold, rgb));
    lb->SetBounds(l, t, w, h);
    return lb;
}

controls::TKelpButtonXP* MakeDialogButton(QWidget* parent, const char* name, const char* strip) {
    auto* b = new controls::TKelpButtonXP(parent);
    b->SetName(name);
    b->SetPicture(SkinPicture(strip));
    b->SetTextCenter(true);
    b->SetBold(true);
    b->SetMYTextColor(SkinColour(skin::TextMain));
    b->SetMYTextColor_Enter(SkinColour(skin::TextMain));
    b->SetMYTextColor_Down(SkinColour(skin::TextMain));
    b->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
    b->SetAni(false); // the fade would show the frames without their caption
    return b;
}

controls::TKelpScrollBarXp* MakeScrollBar(QWidget* parent, const char* name, int l, int t, int w, int h,
                                          uint32_t back) {
    auto* b = new controls::TKelpScrollBarXp(parent);
    b->SetName(name);
    b->SetBounds(l, t, w, h);
    b->SetColorBack(SkinColour(back));
    b->SetColorSpacePen(SkinColour(skin::Border));
    b->SetColorSpaceFill(SkinColour(skin::PanelRaised));
    b->SetColorBarPen(SkinColour(skin::Accent));
    b->SetColorBarFill(SkinColour(skin::Accent));
    b->SetColorEnterPen(SkinColour(skin::AccentHover));
    b->SetColorEnterFill(SkinColour(skin::AccentHover));
    return b;
}

TOkCancelButtons MakeOkCancelButtons(QWidget* parent, int okLeft, int cancelLeft, int top, std::function<void()> onOk,
                                     std::function<void()> onCancel) {
    TOkCancelButtons pair;
    pair.Ok = MakeDialogButton(parent, "setok");
    pair.Ok->SetBounds(okLeft, top, pair.Ok->Width(), pair.Ok->Height());
    // The callback is moved into the handler and called unchecked, so it must not be empty: an
    // empty std::function throws when called.
    pair.Ok->OnClick = [onOk = std::move(onOk)](QObject*) { onOk(); };
    pair.Cancel = MakeDialogButton(parent, "setcancel");
    pair.Cancel->SetBounds(cancelLeft, top, pair.Cancel->Width(), pair.Cancel->Height());
    pair.Cancel->OnClick = [onCancel = std::move(onCancel)](QObject*) { onCancel(); };
    return pair;
}

controls::TKelpButton* MakeCloseButton(QWidget* parent, int l, int t) {
    auto* b = new controls::TKelpButton(parent);
    b->SetName("KelpButton2");
    b->SetPicture(SkinPicture("close_strip"));
    b->SetBounds(l, t, 32, 32);
    return b;
}

ui::TLabel* MakeLinkLabel(QWidget* parent, const char* name, int l, int t, int w) {
    ui::TLabel* label = MakeLabel(parent, name, l, t, w, 22, 15, false, skin::AccentHover);
    ui::TFont f = label->Font;
    f.Style |= plat::fsUnderline;
    label->SetFont(f);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

TWindowFrame MakeWindowFrame(TSkinnedForm* f, const char* name, int width, int height, const char* picture,
                             int titleTop, int titleWidth, int titleFontHeight, const char* backName) {
    f->SetName(name);
    f->SetClientSize(width, height);
    f->SetColor(SkinColour(skin::Panel));
    TWindowFrame frame;
    frame.Back = new ui::TImage(f);
    frame.Back->SetName(backName);
    frame.Back->SetBounds(0, 0, width, height);
    frame.Back->Picture = SkinPicture(picture);
    // The picture covers the whole client area and so receives the presses; the title, created
    // later, lies above it and needs its own binding.
    f->BindDrag(frame.Back);
    frame.Title = MakeLabel(f, "Label1", 20, titleTop, titleWidth, 24, titleFontHeight, true, skin::TextMain);
    f->BindDrag(frame.Title);
    return frame;
}

TMessageMemo::TMessageMemo(QWidget* parent, const char* name) : ui::TMemo(parent) {
    setObjectName(QString::fromUtf8(name));
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    setFont(SkinFont(18, false, skin::TextMain).ToQFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ui::ToQColor(SkinColour(skin::Panel)));
    pal.setColor(QPalette::Text, ui::ToQColor(SkinColour(skin::TextMain)));
    setPalette(pal);
    setBackgroundVisible(false);
}

void TMessageMemo::SetLines(const std::vector<std::string>& lines) {
    clear();
    FCentred = lines.size() == 1;
    // Alignment and wrapping are set on the document before the text goes in, so the new text is
    // laid out with them from the start. TextHeight reads the same option back.
    QTextOption opt = document()->defaultTextOption();
    opt.setAlignment(FCentred ? Qt::AlignHCenter : Qt::AlignLeft);
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDefaultTextOption(opt);
    QStringList parts;
    for (const std::string& l : lines)
        parts << ui::QStr(l);
    setPlainText(parts.join(QLatin1Char('\n')));
}

// Lays each paragraph out again at the current width instead of asking the view, so the width must
// be set first. With no frame, a margin of 4 and two lines of 24, the result is 48 + 8 + 4 = 60.
int TMessageMemo::TextHeight() const {
    const qreal margin = document()->documentMargin();
    const qreal lineWidth = width() - 2 * frameWidth() - 2 * margin;
    qreal h = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        QTextLayout layout(b.text(), font());
        layout.setTextOption(document()->defaultTextOption());
        layout.beginLayout();
        // createLine goes on where the last line broke, and setLineWidth decides that break, so it
        // must run before the next createLine. An empty paragraph still yields one line, so blank
        // lines count.
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(lineWidth);
            h += l.height();
        }
        layout.endLayout();
    }
    // A few pixels more: the view keeps the last line's descenders clear.
    return int(std::ceil(h + 2 * margin + 2 * frameWidth())) + 4;
}

void TMessageMemo::focusInEvent(QFocusEvent* e) {
    // With a sink the base handler is skipped, so the memo does not take up the focus itself.
    if (FSink) {
        FSink->setFocus(Qt::OtherFocusReason);
        return;
    }
    ui::TMemo::focusInEvent(e);
}

} // namespace shell
