// The skinned drop-down list the windows use instead of menus and combo
// boxes: a column of TKelpButtonXP rows in a panel, a skinned scroll bar
// when there are more entries than shown rows, and a soft shadow drawn
// around the panel by a separate per-pixel-alpha window.
//
// Each owning window has one TPopupListMenu (its panel, scroll box, scroll
// bar, saved list offset and shadow). makeMenu builds the list; closemenu
// hides it and frees its shadow.
//
// * One list is open at a time in the whole program: opening a list closes
//   the list that is open in any window first (its panel hidden, its shadow
//   freed), so no window is left with a visible panel whose rows are gone.
// * The saved list offset (the scroll position last applied to the scroll
//   box) is a variable of its own, never shared with a slider's drag origin.
// * Rows are never freed inside their own event: a rebuild hides the old
//   rows and frees them once the event loop runs again (deleteLater), so a
//   row handler may rebuild the list from its own click.
// * The shadow window lets every mouse event through to the panel beneath
//   it (it covers the panel) and never takes the focus.
//
// * Escape pressed in the owning window closes its open list.
// * Captions end at the list's visible edge (the scroll bar's left when it
//   shows), cut with an ellipsis when longer.
//
// The toggling form (the dialogs): a second makeMenu while the panel shows
// closes the list. The converter's form (Toggle false): no toggle, every
// call rebuilds; rows get OnDblClick too and the converter's font.
//
// Main thread only.
#pragma once

#include "controls/KelpButtonXP.h"
#include "controls/KelpScrollBarXp.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace controls {

// The pictures every list uses: row strips (four frames, 31 pixels high) and
// the RGBA shadow pieces. The owning side loads them once (the program from
// its resource folder, tests from synthetic pictures).
struct TPopupMenuPictures {
    ui::TPicture Image_menu, Image_menu_video, Image_menu_audio, image_menu_true, image_menu_false;
    QImage Image_menu_shodow_up_left, Image_menu_shodow_up_right;     // 9 x 31
    QImage Image_menu_shodow_down_left, Image_menu_shodow_down_right; // 29 x 40
    QImage Image_menu_shodow_down;                                    // 328 x 9
};
TPopupMenuPictures& PopupMenuPictures();

// The shadow picture of a panel of panelWidth x (shownRows x rowHeight):
// (panel width + 2 x the up pieces' width) x (panel height + the bottom
// strip's height), fully transparent but for the pieces, which keep their
// own alpha: the up pieces beside every shown row but the last, the down
// corners at the last row, the first 50 columns of the bottom strip
// stretched between the corners (never mirrored: a gap narrower than
// nothing draws no strip).
QImage ComposeMenuShadow(int panelWidth, int shownRows, int rowHeight, const TPopupMenuPictures& p);

// The window that shows a shadow picture above the screen at a place. The
// default is a frameless, input-transparent, non-activating window with
// per-pixel alpha, and none where the screen cannot blend
// (ui::ScreenBlendsWindows); the program and the gallery install the
// shell's back windows instead (which degrade to a masked window there).
using TMenuShadowFactory = std::function<QWidget*(QWidget* owner, const QImage& picture, QPoint screenPos)>;
void SetMenuShadowFactory(TMenuShadowFactory factory);

class TPopupListMenu {
public:
    // Creates the hidden panel, its scroll box and scroll bar in the window
    // (names as the window's form calls them).
    TPopupListMenu(QWidget* window, const char* boxName = "ScrollBox1", const char* barName = "KelpScrollBarXp2");
    ~TPopupListMenu();
    TPopupListMenu(const TPopupListMenu&) = delete;
    TPopupListMenu& operator=(const TPopupListMenu&) = delete;

    ui::TPanel* Panel_pop_menu;
    ui::TScrollBox* ScrollBox;
    TKelpScrollBarXp* ScrollBar;

    // The dialogs' form toggles; the converter's rebuilds.
    bool Toggle = true;
    std::string FontName = "Arial";
    // Raised for each row on entering it (the new-download window's form).
    ui::TNotifyEvent OnEnterRow;
    // Raised by closemenu after the list closed (a window's own flag).
    std::function<void()> OnClosed;
    // Called for each new row before it shows (the converter's track lists
    // reword, re-picture or disable rows here).
    std::function<void(TKelpButtonXP* row, int index)> OnRowBuilt;

    // Builds the list: one row per entry (Tag = its index; picture up for
    // the first, down for the last or a single one, mid otherwise), the
    // panel at (x, y) of the window, width wide, at most height rows shown.
    void makeMenu(const std::vector<std::string>& strings, const ui::TPicture& up, const ui::TPicture& mid,
                  const ui::TPicture& down, int x, int y, int width, int height, int text_left,
                  const ui::TNotifyEvent& OnClick, const ui::TNotifyEvent& OnDblClick = {});
    // When the list has a shadow: hides the panel, frees the shadow and lets
    // pending events run. Otherwise nothing.
    void closemenu();

    bool IsOpen() const { return Panel_pop_menu->Visible(); }
    const std::vector<TKelpButtonXP*>& Rows() const { return FRows; }
    int ShownRows() const { return FShownRows; }
    int RowHeight() const { return FRowHeight; }
    int ListOffset() const { return FListOffset; }
    QWidget* Shadow() const { return FShadow.data(); }
    QWidget* Window() const { return FWindow; }

    // The list open now, in any window (nullptr when none).
    static TPopupListMenu* OpenList();

private:
    class TEscapeFilter;
    void FreeRows();
    void StopEscapeFilter();
    void FitCaptions(int visibleWidth);
    void FreeShadow();
    void ScrollChanged(int position);

    QWidget* FWindow;
    std::vector<TKelpButtonXP*> FRows;
    QPointer<QWidget> FShadow;
    std::unique_ptr<TEscapeFilter> FEscapeFilter;
    int FListOffset = 0;
    int FShownRows = 0;
    int FRowHeight = 31;
};

// The rows of the list built last by any window (PopupMenuItems).
const std::vector<TKelpButtonXP*>& PopupMenuItems();

// The captions of the lists.
constexpr ui::TColor MenuTextColor = 9276813;       // $8D8D8D
constexpr ui::TColor MenuTextColorEnter = 0xF39A00; // bright blue

} // namespace controls
