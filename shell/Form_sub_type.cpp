/*
 * Lets the user choose between keeping subtitle streams and drawing them, editing the caller's
 * item directly while the dialog is open. ShowSubtitleChoice lends the item for one modal run and
 * stores its old Sub_type; the show handler stores the old Subtitle_index. The choice handlers
 * write to the item at once, so Cancel has to put the old values back. OK checks the choice once
 * more before closing, and both ways out go through Finish.
 */
#include "shell/Form_sub_type.h"

#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"
#include "shell/model/MyType.h"
#include "shell/model/SubtitleChoice.h"

namespace shell {

// Written by ShowSubtitleChoice before the dialog opens and read by Cancel, so the two must stay
// paired.
bool SubTypeBeforeDialog = false;
TForm_sub_type* Form_sub_type = nullptr;

namespace {

controls::TKelpButton_trun* MakeChoice(TForm_sub_type* f, const char* name, const char* picture, int left) {
    auto* b = new controls::TKelpButton_trun(f);
    b->SetName(name);
    b->SetPicture(SkinPicture(picture));
    b->SetBounds(left, TForm_sub_type::ChoiceTop, TForm_sub_type::ChoiceWidth, TForm_sub_type::ChoiceHeight);
    // The dialog decides which of the pair is down.
    b->SetisDownType(true);
    return b;
}

} // namespace

TForm_sub_type::TForm_sub_type() {
    SetName("Form_sub_type");
    SetClientSize(FormWidth, FormHeight);
    SetColor(SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, FormWidth, FormHeight);
    imgBack->Picture = SkinPicture("sub_type_imgback");
    BindDrag(imgBack);

    Label1 = MakeLabel(this, "Label1", 20, 11, 900, 24, 20, true, skin::TextMain);
    BindDrag(Label1);
    KelpButton2 = MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { Cancel(); };

    KelpButton_trun1 = MakeChoice(this, "KelpButton_trun1", "sub_keep_strip", KeepLeft);
    KelpButton_trun1->OnClick = [this](QObject*) { KeepClick(); };
    KelpButton_trun2 = MakeChoice(this, "KelpButton_trun2", "sub_draw_strip", DrawLeft);
    KelpButton_trun2->OnClick = [this](QObject*) { DrawClick(); };

    // Lower edge of the choice pictures: 64 + 200 = 264. The headings start at 276 and the
    // explanations at 306.
    const int below = ChoiceTop + ChoiceHeight;
    Label2 = MakeLabel(this, "Label2", KeepLeft, below + 12, ChoiceWidth, 26, 18, true, skin::TextMain);
    Label3 = MakeLabel(this, "Label3", KeepLeft, below + 42, ChoiceWidth, 60, 15, false, skin::TextQuiet);
    Label3->SetWordWrap(true);
    Label4 = MakeLabel(this, "Label4", DrawLeft, below + 12, ChoiceWidth, 26, 18, true, skin::TextMain);
    Label5 = MakeLabel(this, "Label5", DrawLeft, below + 42, ChoiceWidth, 60, 15, false, skin::TextQuiet);
    Label5->SetWordWrap(true);
    // The four notes span both columns, 1000 - 2 * 60 = 880 wide, with their tops at 372, 396, 420
    // and 444.
    ui::TLabel** notes[] = {&Label6, &Label7, &Label8, &Label9};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "Label" + std::to_string(6 + i);
        *notes[i] = MakeLabel(this, name.c_str(), KeepLeft, below + 108 + 24 * i, FormWidth - 2 * KeepLeft, 22, 15,
                              false, skin::TextQuiet);
    }

    const TOkCancelButtons buttons = MakeOkCancelButtons(
        this, FormWidth - 2 * 130 - 60, FormWidth - 130 - 40, FormHeight - 62, [this] { setokClick(); },
        [this] { Cancel(); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    OnShow = [this](QObject*) {
        // Cleared first, because UpdateChoice at the end of this handler does nothing while it is
        // true.
        FFinished = false;
        ApplyTexts();
        if (Item) {
            FIndexBefore = Item->Subtitle_index;
            // The buttons are set from the item without going through the click handlers, so
            // showing the dialog does not write to Sub_type here.
            KelpButton_trun1->SetDown(Item->Sub_type);
            KelpButton_trun2->SetDown(!Item->Sub_type);
        }
        CenterOnConverterOrScreen(this);
        ShowBackOf(this);
        // The activation runs the rule as well; a window system that does
        // not activate the window must still show the right choice.
        UpdateChoice();
    };
    OnActivate = [this](QObject*) {
        BringToFront();
        UpdateChoice();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) { CloseBackForm(); };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_sub_type::ApplyTexts() {
    static const TLanRow rows[] = {
        {lrButton, "setok", nullptr},       {lrButton, "setcancel", nullptr},  {lrLabel, "Label1", "string_0836"},
        {lrLabel, "Label2", "string_0837"}, {lrText, "Label3", "string_0838"}, {lrLabel, "Label4", "string_0839"},
        {lrText, "Label5", "string_0840"},  {lrText, "Label6", "string_0841"}, {lrText, "Label7", "string_0842"},
        {lrText, "Label8", "string_0843"},  {lrText, "Label9", "string_0844"},
    };
    ApplyLanRows(this, rows);
}

void TForm_sub_type::UpdateChoice() {
    // An activation that arrives after OK or Cancel changes nothing.
    if (!Item || FFinished) return;
    const bool canKeep = CanKeepSubtitleStreams(*Item);
    KelpButton_trun1->SetEnabled(canKeep);
    // This goes one way only: a choice changed to drawing stays so when keeping becomes possible
    // again, until the user presses "keep".
    if (!canKeep && Item->Sub_type) DrawClick();
}

void TForm_sub_type::KeepClick() {
    KelpButton_trun1->SetDown(true);
    KelpButton_trun2->SetDown(false);
    if (Item) Item->Sub_type = true;
}

void TForm_sub_type::DrawClick() {
    KelpButton_trun1->SetDown(false);
    KelpButton_trun2->SetDown(true);
    if (Item) Item->Sub_type = false;
}

void TForm_sub_type::setokClick() {
    if (Item) {
        // The ticks may have changed since the activation: a kept choice
        // that the output cannot carry becomes drawing.
        if (Item->Sub_type && !CanKeepSubtitleStreams(*Item)) Item->Sub_type = false;
        // Must follow the check above, so that a choice just changed to drawing also has its ticks
        // reduced. Cancel never gets here and leaves the ticks alone.
        if (!Item->Sub_type) KeepLastTickedSubtitle(*Item);
    }
    Finish(ui::mrOk);
}

void TForm_sub_type::Cancel() {
    if (Item) {
        Item->Sub_type = SubTypeBeforeDialog;
        Item->Subtitle_index = FIndexBefore;
    }
    Finish(ui::mrCancel);
}

void TForm_sub_type::Finish(int result) {
    // Set before the window closes: an activation arriving during the close would otherwise run
    // UpdateChoice and could overwrite the Sub_type that Cancel has just restored.
    FFinished = true;
    EndModal(this, result);
}

int ShowSubtitleChoice(TDVDItem& AItem) {
    if (!Form_sub_type) return ui::mrNone;
    SubTypeBeforeDialog = AItem.Sub_type;
    // The dialog holds a plain pointer to the caller's item, so the item must stay alive and in
    // place until ShowModal returns.
    Form_sub_type->Item = &AItem;
    const int r = Form_sub_type->ShowModal();
    // With the pointer cleared, a late event finds no item and changes nothing.
    Form_sub_type->Item = nullptr;
    return r;
}

} // namespace shell
