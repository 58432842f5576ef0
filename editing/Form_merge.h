// The merge window: every ticked item of the converter's task list as a clip
// tile in a strip, merge bars (packs) that the user fills by buttons or by
// dragging, and OK, which turns every bar with two or more live clips into
// one merged row of the task list (editing/core/MergeGroups).
//
// Two layout engines (editing/core/Plays): MergeLayout, which the window
// edits, and MergeLayoutSaved, the layout of the last OK. The first
// activation of each opening copies the saved layout into the working one,
// drops the tiles whose items are gone or unticked and adds tiles for newly
// offered items; Cancel and the close cross ask "string_0414" only after a
// change (OK there goes on as OK). The converter clears both layouts with
// its task list (ClearMergeLayouts).
//
// Main thread only.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpScrollBarXp.h"
#include "editing/core/MergeGroups.h"
#include "platform/Bitmap.h"
#include "shell/SkinnedForm.h"

#include <memory>
#include <string>

class TDVDItemList;

namespace plays {
class TPlayEngine;
}

namespace editing {

class TForm_merge : public shell::TSkinnedForm {
public:
    TForm_merge();

    ui::TImage* imgBack;
    ui::TLabel* Label1; // "setmerge": the title
    ui::TLabel* Label2; // "string_0418": how to use the window
    ui::TLabel* Label3; // "string_0693": the link
    ui::TPaintBox* PaintBox1;
    controls::TKelpButtonXP* merge_button;
    controls::TKelpButtonXP* split_button;
    controls::TKelpButtonXP* remove_button;
    controls::TKelpButtonXP* add_button;
    controls::TKelpScrollBarXp* KelpScrollBarXp1; // the bars
    controls::TKelpScrollBarXp* KelpScrollBarXp2; // the strip
    controls::TKelpButton* KelpButton2;           // the selected bar one column left
    controls::TKelpButton* KelpButton3;           // ... and right
    controls::TKelpButtonXP* setmerge;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton1; // close cross

    // The working and the confirmed layout, and the surface they draw on.
    std::unique_ptr<plays::TPlayEngine> MergeLayout, MergeLayoutSaved;
    plat::TBitmap MergeSurface{0, 0, plat::pf24bit};
    bool MergeActivated = false;
    bool MergeChanged = false;
    bool MergeButtonHeld = false;
    int MergeListRow = 0, MergeBarRow = 0;
    // The rubber band from its press point to the pointer; Left -1: none.
    struct TBand {
        int Left = -1, Top = 0, Right = 0, Bottom = 0;
    } MergeRubberBand;

    // What the window works on while it shows.
    TDVDItemList* List = nullptr;
    TMergeProfile Profile;
    // After OK: the merged rows made (the bars' numbers) and the index of
    // the last one (-1: none).
    std::vector<int> Groups;
    int LastGroupIndex = -1;

    void ApplyTexts();
    // The first activation's work (see above).
    void Activate();
    void PlaySort();
    void Button_status();
    void scroll_status();
    void Repaint();
    void merge_buttonClick();
    void split_buttonClick();
    void remove_buttonClick();
    void add_buttonClick();
    void KelpButton2Click();
    void KelpButton3Click();
    void setmergeClick();
    void setcancelClick();
    void PaintBox1MouseDown(int X, int Y, bool ACtrl, bool AShift);
    void PaintBox1MouseMove(int X, int Y);
    void PaintBox1MouseUp(int X, int Y, bool ACtrl = false, bool AShift = false);
    void WheelTurn(int delta) override;
    // Clears both layouts (the converter's Clear).
    void ClearLayouts();
    // The bar selected first (nullptr: none).
    plays::TBar* SelectedBar() const;

    static constexpr int FormWidth = 1000, FormHeight = 580;
    static constexpr int BoxTop = 72, BoxWidth = 966, BoxHeight = 468;

private:
    void Finish(int AResult);
    void Inform(const std::string& AKey);
    plat::TBitmap FBackground{0, 0, plat::pf24bit};
    int FLastBarRow = 0;
};

extern TForm_merge* Form_merge;

// Shows the window modally over the list; after OK the list holds the new
// merged rows. The modal result (ui::mrOk, ui::mrCancel; ui::mrNone without
// the window).
int ShowMerge(TDVDItemList& AList, const TMergeProfile& AProfile);

} // namespace editing
