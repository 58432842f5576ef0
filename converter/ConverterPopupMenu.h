// The converter window's form of the pop-up list: no toggle (every call
// rebuilds, an open list is replaced), rows in "Tahoma" with OnClick and
// OnDblClick, at most five rows shown (all of them when there are fewer than
// six), and for an item's track lists the reworded, ticked or disabled rows
// of converter/core/TrackMenuRows.
#pragma once

#include "controls/PopupListMenu.h"
#include "converter/core/TrackMenuRows.h"

namespace converter {

void ConverterMakeMenu(controls::TPopupListMenu& menu, const TDVDItem* item, TTrackMenuKind kind,
                       const std::vector<std::string>& strings, const ui::TPicture& up, const ui::TPicture& mid,
                       const ui::TPicture& down, int x, int y, int width, int text_left,
                       const ui::TNotifyEvent& OnClick, const ui::TNotifyEvent& OnDblClick);

// The rows' caption font's measure.
int ConverterMenuTextWidth(const std::string& text);

} // namespace converter
