/*
 * Builds the about window once, in its constructor, and leaves to callbacks whatever can change
 * later. Texts go through ApplyTexts, which is handed to KeepTextsApplied, while the settings that
 * depend on the language go through ApplyLanguageLayout at each show and activation. OnShow brings
 * up the back window and OnClose closes it, so the two handlers belong together.
 */
#include "shell/Form_about.h"

#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/model/LanTable.h"
#include "shell/model/SystemServices.h"
#include "shell/model/VersionCheck.h"

namespace shell {

TForm_about* Form_about = nullptr;

namespace {

ui::TLabel* LinkLabel(QWidget* parent, const char* name, int top) {
    ui::TLabel* l = MakeLabel(parent, name, 40, top, TForm_about::FormWidth - 80, 24, 16, false, skin::AccentHover);
    ui::TFont f = l->Font;
    f.Style |= ui::fsUnderline;
    l->SetFont(f);
    l->setCursor(Qt::PointingHandCursor);
    // The caption is read at the click, not here, so the constructor can set the address after
    // this function returns. The same text is checked and then opened.
    l->OnClick = [l](QObject*) {
        if (IsOpenableUpdateAddress(l->Caption())) OpenWebAddress(l->Caption());
    };
    return l;
}

} // namespace

TForm_about::TForm_about() {
    const TWindowFrame frame = MakeWindowFrame(this, "Form_about", FormWidth, FormHeight, "tip_imgback", 11, 440, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    KelpButton2 = MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { EndModal(this, ui::mrCancel); };

    Label_ver = MakeLabel(this, "Label_ver", 40, 84, FormWidth - 80, 40, 32, true, skin::Accent);
    Label_ver->SetCaption(kProgramVersionCaption);
    BindDrag(Label_ver);

    Label3 = new controls::TKelpLabel(this);
    Label3->SetName("Label3");
    Label3->SetTransparent(true);
    Label3->SetAutoSize(false);
    Label3->SetFont(SkinFont(17, false, skin::TextMain));
    Label3->SetBounds(40, 150, FormWidth - 80, 40);
    Label3->SetAutoHeight(true);
    BindDrag(Label3);

    Label_web = LinkLabel(this, "Label_web", 520);
    Label_web->SetCaption(kProductAddress);
    Label_webjp = LinkLabel(this, "Label_webjp", 552);
    Label_webjp->SetCaption(kProductAddressJp);
    Label_webjp->SetVisible(false);

    OnShow = [this](QObject*) {
        // MainForm can be null or this very window, which can't be centred on itself; both cases
        // use the screen instead.
        if (MainForm && MainForm != static_cast<ui::TForm*>(this))
            CenterOn(MainForm);
        else
            CenterOnScreen();
        ShowBackOf(this);
        ApplyLanguageLayout();
    };
    OnActivate = [this](QObject*) {
        BringToFront();
        ApplyLanguageLayout();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) { CloseBackForm(); };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_about::ApplyTexts() {
    SetLanLabel(Label1, "string_0483");
    Label3->SetCaption(GetLanText("string_0485"));
}

// Sets both properties for either outcome, so that leaving "jp" also restores the line spacing of
// 1 and hides the second address.
void TForm_about::ApplyLanguageLayout() {
    const bool jp = CurrentLanguage == "jp";
    Label3->SetLineSpace(jp ? 10 : 1);
    Label_webjp->SetVisible(jp);
}

} // namespace shell
