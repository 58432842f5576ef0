/*
 * Shows a list of picture buttons in a panel of the window, with a scroll bar for long lists, a
 * separate shadow window and an application-wide filter for Escape. makeMenu closes another open
 * list, replaces the old rows, sizes the panel, registers the list as open and then adds filter
 * and shadow. closemenu takes back the panel, filter and shadow but keeps the rows until the next
 * build. Statics shared by all lists hold the open list, the last builder and its rows.
 */
#include "controls/PopupListMenu.h"

#include "platform/qt/Forms.h"
#include "platform/qt/SkinStyle.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace controls {

namespace {

// The default shadow window: shows its picture with per-pixel alpha, lets
// the mouse through and never takes the focus.
class TMenuShadowWindow : public QWidget {
public:
    TMenuShadowWindow(QWidget* owner, const QImage& picture)
        : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus),
          FPicture(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        resize(FPicture.size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Source mode writes the picture's alpha straight into the window instead of blending it
        // with what was there.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, FPicture);
    }

private:
    QImage FPicture;
};

TMenuShadowFactory& ShadowFactory() {
    static TMenuShadowFactory f;
    return f;
}

TPopupListMenu*& OpenListRef() {
    static TPopupListMenu* open = nullptr;
    return open;
}

std::vector<TKelpButtonXP*>& LastRows() {
    static std::vector<TKelpButtonXP*> rows;
    return rows;
}
// Tells whose rows LastRows holds, so that one list's clean-up does not empty another's.
TPopupListMenu*& LastBuilder() {
    static TPopupListMenu* last = nullptr;
    return last;
}

// Splits the value into bytes: 0x102030 is passed on as 0x10, 0x20 and 0x30.
ui::TColor StyleColour(uint32_t rgb) {
    return plat::RGBColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
}

} // namespace

// Escape closes the open list of its window: the filter sits on the
// application while a list is open and eats only that key press.
class TPopupListMenu::TEscapeFilter : public QObject {
public:
    explicit TEscapeFilter(TPopupListMenu* menu) : FMenu(menu) {}

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        const QEvent::Type t = e->type();
        // The type is tested first because the cast to QKeyEvent is valid only for key events.
        if ((t != QEvent::KeyPress && t != QEvent::ShortcutOverride) ||
            static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape || !FMenu->IsOpen())
            return false;
        auto* w = qobject_cast<QWidget*>(target);
        // An application filter also sees events for objects that are not widgets and for other
        // windows; those pass through.
        if (!w || w->window() != FMenu->FWindow->window()) return false;
        if (t == QEvent::ShortcutOverride) {
            e->accept(); // the key comes as a press, not as a window's shortcut
            return true;
        }
        // This call destroys the filter object itself, so no member may be used after it.
        FMenu->closemenu();
        return true;
    }

private:
    TPopupListMenu* FMenu;
};

TPopupMenuPictures& PopupMenuPictures() {
    static TPopupMenuPictures p;
    return p;
}

void SetMenuShadowFactory(TMenuShadowFactory factory) {
    ShadowFactory() = std::move(factory);
}

const std::vector<TKelpButtonXP*>& PopupMenuItems() {
    return LastRows();
}

// Builds the shadow as a frame around the panel: side pieces at each row but the last, corner
// pieces at the last row and a strip below. A panel 150 wide with three rows of 31, side pieces 8
// wide and a strip 8 high gives an image of 166 by 101.
QImage ComposeMenuShadow(int panelWidth, int shownRows, int rowHeight, const TPopupMenuPictures& p) {
    const QImage& upL = p.Image_menu_shodow_up_left;
    const QImage& upR = p.Image_menu_shodow_up_right;
    const QImage& downL = p.Image_menu_shodow_down_left;
    const QImage& downR = p.Image_menu_shodow_down_right;
    const QImage& down = p.Image_menu_shodow_down;
    const int panelHeight = shownRows * rowHeight;
    const int w = panelWidth + 2 * upL.width();
    const int h = panelHeight + down.height();
    QImage img(std::max(w, 0), std::max(h, 0), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // Sizes below zero were raised to 0 and give a null image, on which no painter can start.
    // Without rows the image stays transparent.
    if (img.isNull() || shownRows <= 0) return img;
    QPainter painter(&img);
    // The pieces do not overlap; each keeps its own alpha.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int r = 0; r + 1 < shownRows; ++r) {
        painter.drawImage(0, r * rowHeight, upL);
        painter.drawImage(w - upR.width(), r * rowHeight, upR);
    }
    const int lastY = (shownRows - 1) * rowHeight;
    painter.drawImage(0, lastY, downL);
    painter.drawImage(w - downR.width(), lastY, downR);
    const int left = downL.width(), right = w - downR.width();
    if (right > left && !down.isNull()) {
        // At most the left 50 pixels of the piece are used, stretched sideways to fill the gap
        // between the corners; the height stays the same.
        QRect src(0, 0, std::min(50, down.width()), down.height());
        // Nearest-neighbour stretch, as the canvas stretches.
        QImage strip =
            down.copy(src).scaled(right - left, h - panelHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        painter.drawImage(left, panelHeight, strip);
    }
    return img;
}

TPopupListMenu::TPopupListMenu(QWidget* window, const char* boxName, const char* barName) : FWindow(window) {
    Panel_pop_menu = new ui::TPanel(window);
    Panel_pop_menu->SetName("Panel_pop_menu");
    Panel_pop_menu->SetColor(StyleColour(skin::PanelRaised));
    Panel_pop_menu->SetVisible(false);
    ScrollBox = new ui::TScrollBox(Panel_pop_menu);
    ScrollBox->SetName(boxName);
    ScrollBox->SetColor(StyleColour(skin::PanelRaised));
    ScrollBox->SetBounds(0, 0, 150, 93);
    ScrollBar = new TKelpScrollBarXp(Panel_pop_menu);
    ScrollBar->SetName(barName);
    ScrollBar->SetBounds(141, 0, 9, 93);
    ScrollBar->SetColorBack(StyleColour(skin::PanelRaised));
    ScrollBar->SetColorSpacePen(StyleColour(skin::Border));
    ScrollBar->SetColorSpaceFill(StyleColour(skin::Panel));
    ScrollBar->SetColorBarPen(StyleColour(skin::Accent));
    ScrollBar->SetColorBarFill(StyleColour(skin::Accent));
    ScrollBar->SetColorEnterPen(StyleColour(skin::AccentHover));
    ScrollBar->SetColorEnterFill(StyleColour(skin::AccentHover));
    ScrollBar->SetVisible(false);
    ScrollBar->OnChanged = [this](QObject*, int& position) { ScrollChanged(position); };
}

// Withdraws what would outlive the object and still refer to it: the filter, the shared pointers
// and the shadow window.
TPopupListMenu::~TPopupListMenu() {
    StopEscapeFilter();
    if (OpenListRef() == this) OpenListRef() = nullptr;
    if (LastBuilder() == this) {
        LastBuilder() = nullptr;
        LastRows().clear();
    }
    FreeShadow();
}

TPopupListMenu* TPopupListMenu::OpenList() {
    return OpenListRef();
}

void TPopupListMenu::ScrollChanged(int position) {
    // Moves the rows by the difference only: going from offset 30 to position 50 scrolls by -20.
    ScrollBox->ScrollBy(0, FListOffset - position);
    FListOffset = position;
}

void TPopupListMenu::FreeRows() {
    // Hidden now, freed when the event loop runs again: a row may be the
    // sender of the event that rebuilds the list.
    for (TKelpButtonXP* row : FRows) {
        row->SetVisible(false);
        row->deleteLater();
    }
    FRows.clear();
    // Keeps PopupMenuItems from handing out rows that are about to be deleted.
    if (LastBuilder() == this) LastRows().clear();
}

void TPopupListMenu::FreeShadow() {
    if (FShadow) {
        FShadow->hide();
        FShadow->deleteLater();
    }
    FShadow.clear();
}

void TPopupListMenu::StopEscapeFilter() {
    // The application object may already be gone at shutdown; the filter is then only deleted.
    if (FEscapeFilter && qApp) qApp->removeEventFilter(FEscapeFilter.get());
    FEscapeFilter.reset();
}

void TPopupListMenu::FitCaptions(int visibleWidth) {
    // Rows are as wide as their strip; the caption ends (elided) at the
    // list's visible edge, not at the strip's.
    constexpr int kEdge = 4;
    // A strip 200 wide in a list 150 wide gets an inset of 54, so its caption ends at 146. A
    // larger inset set earlier is kept.
    for (TKelpButtonXP* row : FRows)
        row->SetMYTextRight_Space(std::max(row->MYTextRight_Space(), row->Width() - visibleWidth + kEdge));
}

void TPopupListMenu::closemenu() {
    // A list without its shadow (its factory gave none) still closes.
    if (!FShadow && !Panel_pop_menu->Visible()) return;
    StopEscapeFilter();
    Panel_pop_menu->SetVisible(false);
    FreeShadow();
    if (OpenListRef() == this) OpenListRef() = nullptr;
    // Called when the list is already closed and unregistered, so a handler that opens a list
    // starts from a clean state.
    if (OnClosed) OnClosed();
    // Pending events are handled before the return, so other handlers can run inside this call.
    QCoreApplication::processEvents();
}

void TPopupListMenu::makeMenu(const std::vector<std::string>& strings, const ui::TPicture& up, const ui::TPicture& mid,
                              const ui::TPicture& down, int x, int y, int width, int height, int text_left,
                              const ui::TNotifyEvent& OnClick, const ui::TNotifyEvent& OnDblClick) {
    // In Toggle mode a call while the list is shown closes it and builds nothing.
    if (Toggle && Panel_pop_menu->Visible()) {
        closemenu();
        return;
    }
    // An empty list changes nothing: a list that is already open stays as it is.
    if (strings.empty()) return;
    // One list at a time: another window's open list closes first.
    if (TPopupListMenu* open = OpenListRef(); open && open != this) open->closemenu();
    // Scroll the old rows back to the origin.
    FListOffset = ScrollBar->Position();
    ScrollBar->SetPosition(0);
    FreeRows();
    FreeShadow();
    const int n = int(strings.size());
    for (int i = 0; i < n; ++i) {
        auto* row = new TKelpButtonXP(ScrollBox);
        row->Tag = i;
        row->SetBounds(0, 0, 50, 50);
        // Three rows get up, mid and down; two get up and down; a single row gets down.
        const ui::TPicture& pic = i == 0 ? (n == 1 ? down : up) : (i == n - 1 ? down : mid);
        row->SetPicture(pic);
        row->SetMYText(strings[size_t(i)]);
        row->SetFontName(FontName);
        row->SetMYTextSize(15);
        row->SetMYTextLeft_Space(text_left);
        row->SetMYTextTop_Space(10);
        row->SetMYTextColor(MenuTextColor);
        row->SetMYTextColor_Enter(MenuTextColorEnter);
        // Read after the picture is set. A row without height leaves the previous value in use, so
        // the rows below still get a place.
        if (row->Height() > 0) FRowHeight = row->Height();
        row->SetLeft(0);
        row->SetTop(i * FRowHeight);
        row->OnClick = OnClick;
        if (!Toggle) row->OnDblClick = OnDblClick;
        if (OnEnterRow) row->OnMouseEnter = OnEnterRow;
        FRows.push_back(row);
        // Runs before the row is shown and before FitCaptions, so a handler can still change the
        // row, including its right inset.
        if (OnRowBuilt) OnRowBuilt(row, i);
        row->SetVisible(true);
    }
    LastBuilder() = this;
    LastRows() = FRows;

    ScrollBox->SetBounds(0, 0, width, ScrollBox->Height());
    // height counts rows, not pixels: 12 strings with a height of 8 show 8 rows and the bar.
    if (n > height) {
        FShownRows = height;
        // Leaves room for the bar: at width 150 the box ends at 140 and the bar, 9 wide, starts at
        // 141.
        ScrollBox->SetWidth(width - 10);
        ScrollBar->SetBounds(width - ScrollBar->Width(), 0, ScrollBar->Width(), FShownRows * FRowHeight);
        // The setters refuse a shown height above the maximum and a maximum below the shown
        // height. Going down to 1 and 2 first lets the real sizes through whatever the last list
        // left, and has the thumb sized anew for the bar's new height.
        ScrollBar->SetShowHeight(1);
        ScrollBar->SetMaxHeight(2);
        ScrollBar->SetMaxHeight(n * FRowHeight);
        ScrollBar->SetShowHeight(FShownRows * FRowHeight);
        ScrollBar->SetPosition(0);
        ScrollBar->SetVisible(true);
        FListOffset = 0;
    } else {
        FShownRows = n;
        ScrollBar->SetVisible(false);
    }
    ScrollBox->SetHeight(FShownRows * FRowHeight);
    // Needs the final box width, which is 10 less when the bar is shown.
    FitCaptions(ScrollBox->Width());
    Panel_pop_menu->SetBounds(x, y, width, FShownRows * FRowHeight);
    Panel_pop_menu->SetVisible(true);
    Panel_pop_menu->raise();
    OpenListRef() = this;
    // A rebuild of a list that is still open keeps its filter, so it is not installed twice.
    if (!FEscapeFilter && qApp) {
        FEscapeFilter = std::make_unique<TEscapeFilter>(this);
        qApp->installEventFilter(FEscapeFilter.get());
    }

    // The shadow, above the panel, letting the mouse through.
    const TPopupMenuPictures& pics = PopupMenuPictures();
    QImage shadow = ComposeMenuShadow(Panel_pop_menu->Width(), FShownRows, FRowHeight, pics);
    QPoint p = FWindow->mapToGlobal(QPoint(x, y));
    // Moved left by the width of a side piece, so the panel fits between the sides: a panel at 400
    // with pieces 8 wide puts the shadow at 392.
    QPoint at(p.x() - pics.Image_menu_shodow_up_left.width(), p.y());
    // A factory that has been set replaces the default window even on a screen without blending.
    if (ShadowFactory()) {
        FShadow = ShadowFactory()(FWindow, shadow, at);
    } else if (ui::ScreenBlendsWindows()) {
        // Without blending the default window would be a black box over the
        // rows: no shadow then (the shell's back windows degrade to a mask).
        auto* w = new TMenuShadowWindow(FWindow, shadow);
        w->move(at);
        w->show();
        FShadow = w;
    }
    // Key presses go to the active window, and the filter takes Escape only when it is meant for
    // this one.
    if (FWindow->isVisible()) FWindow->activateWindow();
}

} // namespace controls
