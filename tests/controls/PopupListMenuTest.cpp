#include "controls/PopupListMenu.h"

#include "tests/controls/StripFixture.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPointer>

using namespace controls;

namespace {

// Row strips told apart by their normal frame; shadow pieces of one alpha
// each (the bottom strip's columns from 50 on have an alpha that must never
// show).
constexpr ui::TColor kRowUp = 0x102030, kRowMid = 0x405060, kRowDown = 0x708090;
constexpr int kUpL = 10, kUpR = 20, kDownL = 30, kDownR = 40, kBottom = 50, kUnused = 99;

QImage Piece(int w, int h, int alpha) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0, 0, 0, alpha));
    return img;
}

void FillPictures() {
    TPopupMenuPictures& p = PopupMenuPictures();
    p.Image_menu_shodow_up_left = Piece(9, 31, kUpL);
    p.Image_menu_shodow_up_right = Piece(9, 31, kUpR);
    p.Image_menu_shodow_down_left = Piece(29, 40, kDownL);
    p.Image_menu_shodow_down_right = Piece(29, 40, kDownR);
    QImage down = Piece(328, 9, kUnused);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 50; ++x)
            down.setPixelColor(x, y, QColor(0, 0, 0, kBottom));
    p.Image_menu_shodow_down = down;
}

ui::TPicture RowStrip(ui::TColor normal) {
    return striptest::Strip(368, 31, -1, {normal, striptest::kHover, striptest::kDown, striptest::kDisabled});
}

std::vector<std::string> Entries(int n) {
    std::vector<std::string> e;
    for (int i = 0; i < n; ++i)
        e.push_back("Entry " + std::to_string(i));
    return e;
}

struct MenuHost : qttest::TWithApp {
    QWidget window;
    TPopupListMenu menu{&window};
    ui::TPicture up = RowStrip(kRowUp), mid = RowStrip(kRowMid), down = RowStrip(kRowDown);
    std::vector<intptr_t> clicks;
    MenuHost() {
        FillPictures();
        SetMenuShadowFactory({});
        window.resize(600, 500);
        window.move(100, 80);
        window.show();
    }
    ~MenuHost() { menu.closemenu(); }
    void Open(int n, int height, int x = 40, int y = 60, int width = 150) {
        menu.makeMenu(Entries(n), up, mid, down, x, y, width, height, 20,
                      [this](QObject* s) { clicks.push_back(static_cast<ui::TControl*>(s)->Tag); });
    }
};

ui::TColor NormalColour(const TKelpButtonXP* row) {
    return qttest::Pixel(row->Picture().Image(), 5, 5);
}

int Alpha(const QImage& img, int x, int y) {
    return qAlpha(img.pixel(x, y));
}

} // namespace

TEST(PopupListMenu, BuildTable) {
    struct Case {
        int entries, height;
        bool toggle;
        int shown;
        bool bar;
        int boxWidth;
    } cases[] = {
        {1, 3, true, 1, false, 150},  {3, 3, true, 3, false, 150}, {4, 3, true, 3, true, 140},
        {5, 5, false, 5, false, 150}, {6, 5, false, 5, true, 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, height " << c.height);
        MenuHost h;
        h.menu.Toggle = c.toggle;
        h.Open(c.entries, c.height);
        const auto& rows = h.menu.Rows();
        ASSERT_EQ(int(rows.size()), c.entries);
        EXPECT_EQ(PopupMenuItems(), rows);
        EXPECT_EQ(h.menu.ShownRows(), c.shown);
        EXPECT_EQ(h.menu.ScrollBar->Visible(), c.bar);
        EXPECT_EQ(h.menu.ScrollBox->Width(), c.boxWidth);
        EXPECT_EQ(h.menu.ScrollBox->Height(), c.shown * 31);
        EXPECT_EQ(h.menu.Panel_pop_menu->geometry(), QRect(40, 60, 150, c.shown * 31));
        EXPECT_TRUE(h.menu.IsOpen());
        if (c.bar) {
            EXPECT_EQ(h.menu.ScrollBar->MaxHeight(), c.entries * 31);
            EXPECT_EQ(h.menu.ScrollBar->ShowHeight(), c.shown * 31);
            EXPECT_EQ(h.menu.ScrollBar->geometry(), QRect(141, 0, 9, c.shown * 31));
        }
        for (int i = 0; i < c.entries; ++i) {
            const TKelpButtonXP* r = rows[size_t(i)];
            EXPECT_EQ(r->Tag, i);
            EXPECT_EQ(r->geometry(), QRect(0, i * 31, 368, 31));
            EXPECT_EQ(r->MYText(), "Entry " + std::to_string(i));
            EXPECT_EQ(r->MYTextLeft_Space(), 20);
            ui::TColor want = i == c.entries - 1 ? kRowDown : i == 0 ? kRowUp : kRowMid;
            EXPECT_EQ(NormalColour(r), want) << "row " << i;
        }
    }
}

TEST(PopupListMenu, ScrollingAndReopeningStartAtTheTop) {
    MenuHost h;
    h.Open(4, 3);
    h.menu.ScrollBar->SetPosition(1000); // to the end
    EXPECT_EQ(h.menu.ScrollBar->Position(), 31);
    EXPECT_EQ(h.menu.Rows()[0]->y(), -31);
    EXPECT_EQ(h.menu.Rows()[3]->y(), 62);
    EXPECT_EQ(h.menu.ListOffset(), 31);

    // A longer list left at 62, then opened again (the converter's form
    // rebuilds): the old rows scroll back, the new ones start at the top.
    h.menu.Toggle = false;
    h.Open(6, 3);
    h.menu.ScrollBar->SetPosition(62);
    EXPECT_EQ(h.menu.Rows()[0]->y(), -62);
    std::vector<QPointer<TKelpButtonXP>> old(h.menu.Rows().begin(), h.menu.Rows().end());
    h.Open(6, 3);
    EXPECT_EQ(h.menu.ListOffset(), 0);
    EXPECT_EQ(h.menu.ScrollBar->Position(), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(h.menu.Rows()[size_t(i)]->y(), i * 31);
    ASSERT_TRUE(old[0]);
    EXPECT_EQ(old[0]->y(), 0); // scrolled back before being dropped
    EXPECT_FALSE(old[0]->isVisible());
    // Scrolling the new list moves only by what it scrolled itself.
    h.menu.ScrollBar->SetPosition(31);
    EXPECT_EQ(h.menu.Rows()[0]->y(), -31);
}

TEST(PopupListMenu, DialogTogglesConverterRebuilds) {
    {
        MenuHost h;
        h.Open(3, 3);
        ASSERT_TRUE(h.menu.Shadow());
        QPointer<QWidget> shadow = h.menu.Shadow();
        h.Open(3, 3); // the second click on the opener
        EXPECT_FALSE(h.menu.IsOpen());
        EXPECT_EQ(h.menu.Shadow(), nullptr);
        EXPECT_EQ(TPopupListMenu::OpenList(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(shadow);
        h.Open(3, 3); // and a third opens again
        EXPECT_TRUE(h.menu.IsOpen());
    }
    {
        MenuHost h;
        h.menu.Toggle = false;
        h.Open(3, 3);
        std::vector<QPointer<TKelpButtonXP>> old(h.menu.Rows().begin(), h.menu.Rows().end());
        h.Open(3, 3);
        EXPECT_TRUE(h.menu.IsOpen());
        ASSERT_EQ(h.menu.Rows().size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NE(h.menu.Rows()[i], old[i].data());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto& o : old)
            EXPECT_FALSE(o);
    }
}

TEST(PopupListMenu, OneListOpenAtATime) {
    MenuHost a, b;
    a.Open(3, 3);
    b.Open(4, 3);
    // Opening b closed a: its panel is hidden and its shadow gone, so it is
    // not left showing an empty panel.
    EXPECT_FALSE(a.menu.IsOpen());
    EXPECT_EQ(a.menu.Shadow(), nullptr);
    EXPECT_TRUE(b.menu.IsOpen());
    EXPECT_EQ(TPopupListMenu::OpenList(), &b.menu);
    // a's toggle still works: its next click opens its list again.
    a.Open(3, 3);
    EXPECT_TRUE(a.menu.IsOpen());
    EXPECT_FALSE(b.menu.IsOpen());
    EXPECT_EQ(PopupMenuItems(), a.menu.Rows());
}

TEST(PopupListMenu, ClickGivesTheRowAndAHandlerMayRebuildFromItsOwnClick) {
    MenuHost h;
    h.menu.Toggle = false;
    int rebuilds = 0;
    std::function<void()> open;
    open = [&] {
        h.menu.makeMenu(Entries(7), h.up, h.mid, h.down, 40, 60, 150, 5, 20, [&](QObject* s) {
            h.clicks.push_back(static_cast<ui::TControl*>(s)->Tag);
            ++rebuilds;
            open(); // frees the sender's list from inside the sender's click
        });
    };
    open();
    for (int round = 0; round < 20; ++round) {
        TKelpButtonXP* row = h.menu.Rows()[size_t(round % 5)];
        qttest::Enter(row);
        qttest::Click(row, QPoint(10, 10)); // press, release: OnClick, then OnMouseUp on the same row
        qttest::Leave(row);
        if (round % 3 == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rebuilds, 20);
    ASSERT_EQ(h.clicks.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(h.clicks[size_t(i)], i % 5);
    EXPECT_EQ(h.menu.Rows().size(), 7u);
    // Only the live list's rows are left in the scroll box.
    EXPECT_EQ(h.menu.ScrollBox->findChildren<TKelpButtonXP*>().size(), 7u);

    // The dialog's form: a handler that closes the list and opens it again.
    MenuHost d;
    d.menu.makeMenu(Entries(3), d.up, d.mid, d.down, 40, 60, 150, 3, 20, [&](QObject*) {
        d.menu.closemenu();
        d.Open(3, 3);
    });
    qttest::Click(d.menu.Rows()[1], QPoint(10, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.menu.IsOpen());

    // A rebuild and then a close, whose event processing must not free the
    // sender that is still in its click.
    MenuHost e;
    e.menu.Toggle = false;
    std::function<void()> reopen = [&] {
        e.menu.makeMenu(Entries(3), e.up, e.mid, e.down, 40, 60, 150, 3, 20, [&](QObject*) {
            reopen();
            e.menu.closemenu();
        });
    };
    reopen();
    qttest::Click(e.menu.Rows()[0], QPoint(10, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(e.menu.IsOpen());
}

TEST(PopupListMenu, ShadowComposition) {
    FillPictures();
    const TPopupMenuPictures& p = PopupMenuPictures();
    const int width = 150, rows = 3, rh = 31;
    QImage img = ComposeMenuShadow(width, rows, rh, p);
    ASSERT_EQ(img.size(), QSize(width + 18, rows * rh + 9));
    const int w = img.width(), h = img.height();
    for (int r = 0; r + 1 < rows; ++r) {
        EXPECT_EQ(Alpha(img, 0, r * rh), kUpL);
        EXPECT_EQ(Alpha(img, 8, r * rh + 30), kUpL);
        EXPECT_EQ(Alpha(img, w - 9, r * rh), kUpR);
        EXPECT_EQ(Alpha(img, 9, r * rh), 0); // on the panel
    }
    const int last = (rows - 1) * rh;
    EXPECT_EQ(Alpha(img, 0, last), kDownL);
    EXPECT_EQ(Alpha(img, 28, h - 1), kDownL);
    EXPECT_EQ(Alpha(img, w - 1, last), kDownR);
    EXPECT_EQ(Alpha(img, w - 29, h - 1), kDownR);
    // The bottom strip fills the gap between the corners from its first 50
    // columns only.
    for (int x = 29; x < w - 29; ++x) {
        EXPECT_EQ(Alpha(img, x, rows * rh), kBottom) << x;
        EXPECT_EQ(Alpha(img, x, h - 1), kBottom) << x;
    }
    EXPECT_EQ(Alpha(img, 40, 40), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_NE(Alpha(img, x, y), kUnused);
    // Too narrow for a bottom strip between the corners: none, not a
    // mirrored one.
    QImage narrow = ComposeMenuShadow(20, 1, rh, p);
    ASSERT_EQ(narrow.size(), QSize(38, 40));
    EXPECT_EQ(Alpha(narrow, 0, 35), kDownL);
}

TEST(PopupListMenu, ShadowWindowLetsTheMouseThroughAndSitsBesideThePanel) {
    MenuHost h;
    h.Open(4, 3, 40, 60, 150);
    QWidget* s = h.menu.Shadow();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isWindow());
    EXPECT_TRUE(s->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(s->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(s->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(s->pos(), h.window.mapToGlobal(QPoint(40, 60)) - QPoint(9, 0));
    EXPECT_EQ(s->size(), QSize(168, 3 * 31 + 9));
    h.menu.closemenu();
    EXPECT_EQ(h.menu.Shadow(), nullptr);
    EXPECT_FALSE(h.menu.IsOpen());
}

TEST(PopupListMenu, EscapeClosesOnlyItsWindowsList) {
    MenuHost h;
    QWidget other;
    other.show();
    auto press = [](QWidget* w) {
        QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &over);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        return QCoreApplication::sendEvent(w, &key);
    };
    for (bool toggle : {true, false}) {
        SCOPED_TRACE(toggle ? "dialog" : "converter");
        h.menu.Toggle = toggle;
        h.Open(6, 5);
        ASSERT_TRUE(h.menu.IsOpen());
        press(&other); // another window's Escape leaves the list open
        EXPECT_TRUE(h.menu.IsOpen());
        press(h.menu.Rows()[0]); // pressed over a row of the list
        EXPECT_FALSE(h.menu.IsOpen());
        EXPECT_EQ(h.menu.Shadow(), nullptr);
        EXPECT_EQ(TPopupListMenu::OpenList(), nullptr);
        // Closed, the key is the window's again and the list opens anew.
        h.Open(3, 3);
        EXPECT_TRUE(h.menu.IsOpen());
        press(&h.window);
        EXPECT_FALSE(h.menu.IsOpen());
    }
}

TEST(PopupListMenu, LongCaptionsEndWithAnEllipsisAtTheVisibleEdge) {
    // Rows are 368 pixels wide (their strip) in a list 150 wide; 140 when
    // the scroll bar shows.
    const std::string longText = "German ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s";
    for (int entries : {2, 6}) {
        SCOPED_TRACE(testing::Message() << entries << " entries");
        MenuHost h;
        h.menu.Toggle = false;
        std::vector<std::string> e(size_t(entries), longText);
        e[0] = "Short";
        h.menu.makeMenu(e, h.up, h.mid, h.down, 40, 60, 150, 5, 20, {});
        const int visible = h.menu.ScrollBox->Width();
        const TKelpButtonXP* shortRow = h.menu.Rows()[0];
        const TKelpButtonXP* longRow = h.menu.Rows()[1];
        const ui::TRect shortInk = striptest::InkBox(shortRow->Face(), kRowUp, 20);
        const ui::TRect longInk = striptest::InkBox(longRow->Face(), entries == 2 ? kRowDown : kRowMid, 20);
        EXPECT_LT(shortInk.Right, 80);
        EXPECT_LE(longInk.Right, visible);
        EXPECT_GT(longInk.Right, visible - 30); // the cut text fills the row to its end
        EXPECT_EQ(longRow->MYText(), longText); // the full text stays (its hint, its choice)
    }
}
