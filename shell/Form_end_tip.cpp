/*
 * Shows how many items were finished and offers to open the output. The constructor builds the
 * window once, but the count can change between showings, so UpdateTexts composes it anew in both
 * OnShow and OnActivate, while ApplyTexts covers the title and the button. OpenOutput works out
 * its target at the click, from the last output file and the output settings of that moment.
 */
#include "shell/Form_end_tip.h"

#include "platform/Files.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"

namespace shell {

TForm_end_tip* Form_end_tip = nullptr;

TForm_end_tip::TForm_end_tip() {
    SetName("Form_end_tip");
    SetClientSize(965, 720);
    SetColor(SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, 965, 720);
    imgBack->Picture = SkinPicture("end_imgback");
    BindDrag(imgBack);

    Label1 = MakeLabel(this, "Label1", 20, 11, 880, 24, 20, true, skin::TextMain);
    BindDrag(Label1);
    KelpButton2 = MakeCloseButton(this, 965 - 40, 6);
    // Uses a plain Close, without a modal result, so callers learn nothing from how the window was
    // left.
    KelpButton2->OnClick = [this](QObject*) { Close(); };

    Image_done = new ui::TImage(this);
    Image_done->SetName("Image_done");
    Image_done->Picture = SkinPicture("end_done");
    Image_done->SetBounds((965 - 128) / 2, 170, 128, 128);
    BindDrag(Image_done);

    Label2 = MakeLabel(this, "Label2", 40, 340, 965 - 80, 44, 32, true, skin::TextMain);
    Label2->SetAlignment(ui::taCenter);

    string_0303 = MakeDialogButton(this, "string_0303", "end_open_strip");
    // Centred by the button's own width, so another picture strip needs no new numbers here.
    string_0303->SetBounds((965 - string_0303->Width()) / 2, 470, string_0303->Width(), string_0303->Height());
    string_0303->OnClick = [this](QObject*) { OpenOutput(); };

    // The window and its back window stay on top (set before any showing).
    SetStayOnTop(true);
    OnShow = [this](QObject*) {
        // The back window stays on top too (its flag is set while it is hidden).
        if (BackForm() && !BackForm()->isVisible()) BackForm()->SetStayOnTop(true);
        ShowBackOf(this);
        UpdateTexts();
    };
    OnActivate = [this](QObject*) {
        UpdateTexts();
        BringToFront();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) { CloseBackForm(); };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_end_tip::ApplyTexts() {
    static const TLanRow rows[] = {
        {lrLabel, "Label1", "string_0300"},
        {lrButton, "string_0303", nullptr},
    };
    ApplyLanRows(this, rows);
}

void TForm_end_tip::UpdateTexts() {
    SetLanLabel(Label2, "string_0302");
    // Must follow SetLanLabel, which puts the bare text in the label; with a FinishedCount of 3
    // the caption becomes "3 " and then the text.
    Label2->SetCaption(std::to_string(FinishedCount) + " " + GetLanText("string_0302"));
    SetLanButton(string_0303);
}

void TForm_end_tip::OpenOutput() {
    // The folder is worked out first because EndTipOpenTarget weighs it against the last output
    // file; the target's kind then decides between showing a file in its folder and opening a
    // folder.
    std::string folder = EndTipFolder(ConfigIniFile(), OutputRoot, ConverterShowing(), plat::HomeDir());
    TEndTipTarget t = EndTipOpenTarget(LastOutputFile, folder);
    // A failing desktop call is ignored: there is nothing more to offer.
    if (t.Kind == TEndTipTarget::etShowFile)
        FileManagerService().ShowInFolder(t.Path);
    else
        FileManagerService().OpenFolder(t.Path);
}

} // namespace shell
