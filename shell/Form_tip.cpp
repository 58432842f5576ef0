/*
 * Shows a message in a box made to fit it and returns the user's answer as the modal result. On
 * showing, the caption is copied into the memo, an error also gets its detail block, and only then
 * is the box measured, centred and given its back window and buttons. Closing undoes what one
 * message added, since the same box serves the next one. The log window is opened by a timer,
 * after the box has begun to close.
 */
#include "shell/Form_tip.h"

#include "platform/qt/BackWindow.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_log.h"
#include "shell/Language.h"
#include "shell/model/SystemServices.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace shell {

TForm_tip* Form_tip = nullptr;

TForm_tip::TForm_tip() {
    SetName("Form_tip");
    SetClientSize(BoxWidth, MaxHeight);
    SetColor(SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, BoxWidth, MaxHeight);
    imgBack->Picture = SkinPicture("tip_imgback");
    // A separate copy, because FitToText replaces the shown picture; stretching from the loaded
    // one each time keeps losses from adding up.
    if (!imgBack->Picture.Empty()) FBackground = imgBack->Picture.Image().copy();
    BindDrag(imgBack);

    Label1 = MakeLabel(this, "Label1", 20, 11, 440, 24, 20, true, skin::TextMain);
    BindDrag(Label1);
    KelpButton2 = MakeCloseButton(this, BoxWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { Answer(ui::mrCancel); };

    Edit1 = new ui::TEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(-400, -400, 100, 24); // out of sight: the focus sink
    Edit1->setReadOnly(true);

    Memo1 = new TMessageMemo(this, "Memo1");
    Memo1->setGeometry(32, MemoTop, BoxWidth - 64, MemoMinHeight);
    Memo1->SetFocusSink(Edit1);

    Label2 = MakeLabel(this, "Label2", 32, MemoTop, 10, 10, 18, false, skin::TextMain);
    Label2->SetVisible(false);

    Memo2 = new TMessageMemo(this, "Memo2");
    Memo2->setGeometry(32, MemoTop + MemoMinHeight + 12, BoxWidth - 64, DetailHeight);
    Memo2->setFont(SkinFont(16, false, skin::TextQuiet).ToQFont());
    QPalette pal = Memo2->palette();
    pal.setColor(QPalette::Text, ui::ToQColor(SkinColour(skin::TextQuiet)));
    Memo2->setPalette(pal);
    Memo2->SetFocusSink(Edit1);
    Memo2->setVisible(false);

    // A starting place only: FitToText moves the links under the detail text when that block is
    // shown.
    const int linkTop = Memo2->y() + DetailHeight + 8;
    Label5 = MakeLabel(this, "Label5", 32, linkTop, 226, 24, 16, false, skin::AccentHover);
    Label5->SetCaption("Visit Technical Library");
    Label6 = MakeLabel(this, "Label6", 265, linkTop, 226, 24, 16, false, skin::AccentHover);
    Label6->SetCaption("Find Log File");
    Label6->SetAlignment(ui::taRightJustify);
    for (ui::TLabel* l : {Label5, Label6}) {
        ui::TFont f = l->Font;
        f.Style |= ui::fsUnderline;
        l->SetFont(f);
        l->setCursor(Qt::PointingHandCursor);
        l->SetVisible(false);
    }
    Label5->OnClick = [](QObject*) { OpenWebAddress(GetLanText("string_0746")); };
    Label6->OnClick = [this](QObject*) {
        // The box closes first and the log window follows from the timer, so that its modal run
        // does not start inside this click handler while the box is still up.
        Close();
        Timer1->SetEnabled(true);
    };

    Panel_saveas = new ui::TPanel(this);
    Panel_saveas->SetName("Panel_saveas");
    Panel_saveas->SetColor(SkinColour(skin::Panel));
    Panel_saveas->SetBounds(32, 420, BoxWidth - 64, 80);
    Label4 = MakeLabel(Panel_saveas, "Label4", 0, 4, BoxWidth - 64, 24, 18, false, skin::TextQuiet);
    Edit2 = new ui::TEdit(Panel_saveas);
    Edit2->setObjectName("Edit2");
    Edit2->setGeometry(0, 36, BoxWidth - 64, 34);
    Edit2->setFont(SkinFont(18, false, skin::TextMain).ToQFont());
    // Turns a colour number into style sheet form, padded to six hex digits: 0x1a2b becomes
    // #001a2b.
    auto css = [](uint32_t rgb) { return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')); };
    Edit2->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: %4px; padding: 0 6px; } QLineEdit:focus { border-color: %5; }")
                             .arg(css(skin::PanelRaised), css(skin::TextMain), css(skin::Border))
                             .arg(int(skin::CornerRadius))
                             .arg(css(skin::Accent)));
    Panel_saveas->SetVisible(false);

    const TOkCancelButtons buttons = MakeOkCancelButtons(
        this, 270, 362, MaxHeight - ButtonBottom - 36, [this] { Answer(ui::mrOk); }, [this] { Answer(ui::mrCancel); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;
    setcancel->SetVisible(false);

    Timer1 = new ui::TTimer(this);
    Timer1->SetInterval(100);
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this](QObject*) {
        // Switched off before the modal call, which processes events until the log window closes;
        // a timer still running would fire again every 100 ms and try to open it again.
        Timer1->SetEnabled(false);
        if (Form_log) Form_log->ShowModal();
    };

    OnShow = [this](QObject*) { DoShow(); };
    OnActivate = [this](QObject*) {
        ApplyLayout();
        BringToFront();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        // A caller's own top for one message does not carry over to the next.
        Memo1->move(Memo1->x(), MemoTop);
        // DoShow turns the detail block on for Tag 9 but does not turn it off, and callers show
        // the save-as line themselves. Without hiding them here, the next message would inherit
        // both.
        Panel_saveas->SetVisible(false);
        Memo2->setVisible(false);
        Label5->SetVisible(false);
        Label6->SetVisible(false);
        CloseBackForm();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_tip::ApplyTexts() {
    static const TLanRow rows[] = {
        {lrButton, "setok", nullptr},
        {lrButton, "setcancel", nullptr},
        {lrLabel, "Label1", "string_0072"},
        {lrLabel, "Label4", "string_0670"},
    };
    ApplyLanRows(this, rows);
}

void TForm_tip::DoShow() {
    Memo1->clear();
    Label2->SetCaption(Caption());
    Memo1->SetLines(SplitMessageLines(Caption()));
    Edit1->setText(Memo1->toPlainText());
    // Must come before FitToText, which reserves room for the detail block only when Memo2 is not
    // hidden.
    if (Tag == 9) {
        Memo2->SetLines(SplitMessageLines(GetLanText("string_0845")));
        SetLanLabel(Label5, "string_0846");
        SetLanLabel(Label6, "string_0847");
        Memo2->setVisible(true);
        Label5->SetVisible(true);
        Label6->SetVisible(true);
    }
    FitToText();
    CenterOnConverterOrScreen(this);
    ShowBackOf(this);
    // The activation applies the layout too; a window system that does not
    // activate the box must still show the right buttons.
    ApplyLayout();
    // Focus goes to the edit outside the visible area, so no caret appears in the message.
    Edit1->setFocus(Qt::OtherFocusReason);
}

void TForm_tip::FitToText() {
    // The box and its shadow stay on the screen.
    int most = MaxHeight;
    // Without a screen the limit stays at MaxHeight. On a low screen it shrinks, but not below
    // MinHeight.
    if (const QScreen* sc = screen() ? screen() : QGuiApplication::primaryScreen())
        most = std::clamp(sc->availableGeometry().height() - 2 * BackOffset - 8, MinHeight, MaxHeight);
    // Read from the memo instead of MemoTop, since a caller may have moved it for this message.
    const int top = Memo1->y();
    // Shown with the box (the box itself may not count as visible yet).
    const bool detailShown = !Memo2->isHidden(), saveAsShown = !Panel_saveas->isHidden();
    const int detail = detailShown ? std::min(Memo2->TextHeight(), DetailHeight) : 0;
    // What the box holds under the text, the buttons included.
    int under = ButtonGap + setok->Height() + ButtonBottom;
    if (detailShown) under += 12 + detail + 8 + Label5->Height();
    if (saveAsShown) under += 12 + Panel_saveas->Height();
    const int text = Memo1->TextHeight();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. Example with top 64, a button 36 high and nothing else shown: under is 24 + 36 +
    // 38 = 98, so at a limit of 700 the memo may take 40 to 538. A text of 100 gives a box of 262,
    // and one of 900 gives 538 and a box of 700.
    const int memo = std::clamp(text, MemoMinHeight, std::max(MemoMinHeight, most - top - under));
    const int height = std::max(MinHeight, top + memo + under);
    // The memo takes whatever the box height leaves, so when MinHeight makes the box taller than
    // its contents, the extra goes to the memo and the buttons keep their distance from the
    // bottom.
    Memo1->setGeometry(Memo1->x(), top, Memo1->width(), height - under - top);
    // A text that fits shows no scroll bar; a longer one scrolls.
    Memo1->setVerticalScrollBarPolicy(text <= Memo1->height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    Memo2->setVerticalScrollBarPolicy(Memo2->TextHeight() <= detail ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // From here y is the lower edge of the last part placed; its steps must match the amounts
    // added to under, or the buttons miss their place.
    int y = Memo1->y() + Memo1->height();
    if (detailShown) {
        Memo2->setGeometry(Memo2->x(), y + 12, Memo2->width(), detail);
        y += 12 + detail + 8;
        Label5->SetTop(y);
        Label6->SetTop(y);
        y += Label5->Height();
    }
    if (saveAsShown) {
        Panel_saveas->SetTop(y + 12);
        y += 12 + Panel_saveas->Height();
    }
    setok->SetTop(y + ButtonGap);
    setcancel->SetTop(y + ButtonGap);
    SetClientSize(BoxWidth, height);
    imgBack->SetBounds(0, 0, BoxWidth, height);
    // The title band (44 pixels and its line) and the border keep their
    // place; the shadow reaches past the box as the generator makes it.
    if (!FBackground.isNull()) {
        imgBack->Picture.SetGraphic(ui::StretchFramePicture(FBackground, BoxWidth, height, 2, 46, 2, 2));
        imgBack->PictureChanged();
    }
    if (ui::Tmain_back* back = BackForm()) {
        // Copied once, before the back window's picture is first replaced, so later sizes start
        // from the loaded shadow.
        if (FShadow.isNull()) FShadow = back->Picture().copy();
        const int reach = BackOffset + 2;
        if (!FShadow.isNull())
            ui::YXForm_FromGraphic(back, ui::StretchFramePicture(FShadow, FShadow.width(),
                                                                 height + FShadow.height() - DesignHeight, reach, reach,
                                                                 reach, reach));
    }
}

void TForm_tip::ApplyLayout() {
    // An unknown tag returns before the buttons are touched, so they keep the layout of the
    // message before.
    if (!TipLayoutForTag(Tag, FLayout)) return;
    setok->SetVisible(FLayout.okVisible);
    setok->SetLeft(FLayout.okLeft);
    setcancel->SetVisible(FLayout.cancelVisible);
    setcancel->SetLeft(FLayout.cancelLeft);
}

void TForm_tip::Answer(int result) {
    EndModal(this, result);
}

} // namespace shell
