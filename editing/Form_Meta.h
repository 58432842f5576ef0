// The metadata window: title, artist, genre and description for one task
// item's output, filled from the item's earlier choice, else from the
// source file's own tags, else from defaults; OK stores them as the item's
// metadata options (editing/core/MetadataText), which the conversion
// passes to the engine as separate arguments.
//
// The converter opens the item's file in its decoder and shows the window
// modally through ShowMeta; the fields are filled once per showing and the
// decoder's file is closed then. Every field's edits count as a change:
// Cancel and the close cross ask "string_0096" only after one (OK there
// saves). The link opens its address only when it is an http(s) address.
//
// Main thread only.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "editing/core/MetadataText.h"
#include "shell/SkinnedForm.h"

struct TDVDItem;
class TDIZuzoziv;

namespace editing {

class TForm_Meta : public shell::TSkinnedForm {
public:
    TForm_Meta();

    ui::TImage* imgBack;
    ui::TLabel* Label1; // the item's file name
    ui::TLabel* Label2; // title
    ui::TLabel* Label3; // artist
    ui::TLabel* Label4; // genre
    ui::TLabel* Label5; // description
    ui::TLabel* Label6; // the link
    ui::TEdit* Edit1;   // title
    ui::TEdit* Edit2;   // artist
    ui::TEdit* Edit3;   // genre
    ui::TMemo* Memo1;   // description
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2; // close cross

    TDVDItem* Item = nullptr;
    TDIZuzoziv* Decoder = nullptr;
    bool Changed = false;

    void ApplyTexts();
    // Fills the fields once per showing (the decoder's file closed then).
    void FillFields();
    // Fills them from a file-information text (the decoder's).
    void FillFieldsFrom(const std::string& AInfoText);
    TMetadataFields Fields() const;
    void setokClick();
    void setcancelClick();
    void Label6Click();

    static constexpr int FormWidth = 523, FormHeight = 614;

private:
    void Finish(int AResult);
    bool FFilled = false;
};

extern TForm_Meta* Form_Meta;

// Shows the window modally for the item; the decoder has the item's file
// open (the window closes it). ui::mrNone without the window.
int ShowMeta(TDVDItem& AItem, TDIZuzoziv* ADecoder);

} // namespace editing
