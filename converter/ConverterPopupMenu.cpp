/*
 * Works out every row's caption, tick, state and hint first, then lets the generic list build its
 * rows and dresses each through a callback set just for that call.
 */
#include "converter/ConverterPopupMenu.h"

namespace converter {

int ConverterMenuTextWidth(const std::string& text) {
    // Nothing is drawn on this tiny image; it only gives the canvas a surface to measure on.
    static QImage surface(4, 4, QImage::Format_ARGB32_Premultiplied);
    ui::TCanvas c(&surface);
    c.Font.Name = "Tahoma";
    c.Font.Height = 15;
    return c.TextWidth(text);
}

void ConverterMakeMenu(controls::TPopupListMenu& menu, const TDVDItem* item, TTrackMenuKind kind,
                       const std::vector<std::string>& strings, const ui::TPicture& up, const ui::TPicture& mid,
                       const ui::TPicture& down, int x, int y, int width, int text_left,
                       const ui::TNotifyEvent& OnClick, const ui::TNotifyEvent& OnDblClick) {
    // Returns before touching the menu, so an open list stays as it is.
    if (strings.empty()) return;
    menu.Toggle = false;
    menu.FontName = "Tahoma";
    const std::vector<TTrackMenuRow> rows =
        TrackMenuRows(item, kind, strings, width, text_left, ConverterMenuTextWidth);
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    menu.OnRowBuilt = [&rows, &pics](controls::TKelpButtonXP* row, int i) {
        const TTrackMenuRow& r = rows[size_t(i)];
        row->SetMYText(r.Caption);
        // A negative Tick leaves the picture alone; 0 gives the false picture, 1 the true one.
        if (r.Tick >= 0) row->SetPicture(r.Tick ? pics.image_menu_true : pics.image_menu_false);
        row->SetEnabled(r.Enabled);
        row->SetHint(r.Hint);
        row->ShowHint = r.ShowHint;
        if (r.ShowHint) row->setToolTip(QString::fromStdString(r.Hint));
    };
    menu.makeMenu(strings, up, mid, down, x, y, width, 5, text_left, OnClick, OnDblClick);
    // The callback holds a reference to the local rows, so it must be dropped before they go.
    menu.OnRowBuilt = nullptr;
}

} // namespace converter
