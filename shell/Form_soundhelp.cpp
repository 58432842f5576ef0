/*
 * Shows a help picture taller than its window by sliding it inside a clip box. Each showing loads
 * the picture for the current language, sets the scroll range from its height and starts again at
 * the top. The scroll bar then moves the picture, and the Tag selects the button layout.
 */
#include "shell/Form_soundhelp.h"

#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/LanTable.h"

namespace shell {

TForm_soundhelp* Form_soundhelp = nullptr;

TForm_soundhelp::TForm_soundhelp() {
    const TWindowFrame frame =
        MakeWindowFrame(this, "Form_soundhelp", FormWidth, FormHeight, "tip_imgback", 11, 440, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    KelpButton2 = MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { EndModal(this, ui::mrCancel); };

    ScrollBox1 = new ui::TScrollBox(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setGeometry(BoxLeft, BoxTop, BoxWidth, BoxHeight);
    Image1 = new ui::TImage(ScrollBox1);
    Image1->SetName("Image1");
    Image1->SetBounds(0, 0, BoxWidth, BoxHeight);

    KelpScrollBarXp1 = MakeScrollBar(this, "KelpScrollBarXp1", BoxLeft + BoxWidth + 8, BoxTop, 9, BoxHeight);
    // The picture moves against the bar: position 100 puts its top at -100, and the scroll box
    // cuts off what lies outside.
    KelpScrollBarXp1->OnChanged = [this](QObject*, int& position) { Image1->move(0, -position); };
    SetWheelScrollBar(KelpScrollBarXp1);

    const TOkCancelButtons buttons = MakeOkCancelButtons(
        this, 270, 362, 540, [this] { EndModal(this, ui::mrOk); }, [this] { EndModal(this, ui::mrCancel); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    OnShow = [this](QObject*) { DoShow(); };
    OnActivate = [this](QObject*) {
        ApplyLayout();
        BringToFront();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) { CloseBackForm(); };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_soundhelp::ApplyTexts() {
    static const TLanRow rows[] = {
        {lrLabel, "Label1", "HelpTitle"},
        {lrButton, "setok", nullptr},
        {lrButton, "setcancel", nullptr},
    };
    ApplyLanRows(this, rows);
}

void TForm_soundhelp::ApplyLayout() {
    TTipLayout layout;
    // Tags outside 0 to 2 leave the buttons as they are, even one for which TipLayoutForTag has a
    // layout.
    if (Tag < 0 || Tag > 2 || !TipLayoutForTag(Tag, layout)) return;
    setok->SetVisible(layout.okVisible);
    setok->SetLeft(layout.okLeft);
    setcancel->SetVisible(layout.cancelVisible);
    setcancel->SetLeft(layout.cancelLeft);
}

void TForm_soundhelp::DoShow() {
    Image1->Picture = SkinPicture("help_" + (CurrentLanguage.empty() ? std::string("en") : CurrentLanguage));
    // The picture area is at least as tall as the box: 300 pixels become 460, which leaves nothing
    // to scroll, while 1200 stay 1200.
    const int h = std::max(Image1->Picture.Height(), BoxHeight);
    Image1->SetBounds(0, 0, BoxWidth, h);
    Image1->PictureChanged();
    KelpScrollBarXp1->SetMaxHeight(h);
    KelpScrollBarXp1->SetShowHeight(BoxHeight);
    KelpScrollBarXp1->SetPosition(0);
    Image1->move(0, 0);
    CenterOnScreen();
    ShowBackOf(this);
    ApplyLayout();
}

} // namespace shell
