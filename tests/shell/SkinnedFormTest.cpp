/*
 * Checks a skinned window and the separate back window that carries its shadow picture, along with
 * the window's rounded mask and its wheel handling. CreateFrame has to come before ShowFramed or
 * any use of BackForm, which is null until then; from that point moving or closing the window
 * takes the shadow along. Wheel turns are sent to nested controls, and the result is read from the
 * scroll bar registered with SetWheelScrollBar.
 */
#include "shell/SkinnedForm.h"

#include "platform/Files.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QWheelEvent>

using namespace shell;

namespace {

// The resource folder is set before the form is created, so that pictures named later in
// CreateFrame can be found beside the test program's folder.
struct FormHost : qttest::TWithApp {
    ui::TApplication app;
    TSkinnedForm* f = nullptr;
    FormHost() {
        ResourceFolder() = plat::ExeDir() + "../bin/";
        app.CreateForm(f);
        f->SetBounds(200, 150, 523, 614);
    }
};

// Qt counts 120 per notch, negative towards the user. The event is delivered before sendEvent
// returns, so callers can read the bar's position straight away.
void Wheel(QWidget* w, int delta) {
    QWheelEvent e(QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

TEST(SkinnedForm, BackWindowFollowsAtEveryMove) {
    FormHost h;
    h.f->move(10, 10); // before the back window exists: nothing to follow
    EXPECT_EQ(h.f->BackForm(), nullptr);
    h.f->CreateFrame("tip_back");
    ASSERT_NE(h.f->BackForm(), nullptr);
    // The picture's own size, larger than the 523 x 614 window: with the offset of 18 at the left
    // and top, 16 pixels remain at the right and 17 at the bottom.
    EXPECT_EQ(h.f->BackForm()->size(), QSize(557, 649));
    Qt::WindowFlags flags = h.f->BackForm()->windowFlags();
    // Without these flags the shadow's border would catch clicks and focus meant for whatever lies
    // around the window.
    EXPECT_TRUE(flags & Qt::WindowTransparentForInput);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(h.f->BackForm()->testAttribute(Qt::WA_ShowWithoutActivating));
    h.f->ShowFramed();
    EXPECT_TRUE(h.f->BackForm()->isVisible());
    for (QPoint p : {QPoint(200, 150), QPoint(0, 0), QPoint(731, 5), QPoint(18, 900)}) {
        h.f->move(p);
        EXPECT_EQ(h.f->BackForm()->pos(), p - QPoint(18, 18)) << p.x() << "," << p.y();
    }
    // Dragging by the background moves window and shadow together.
    auto* back = new ui::TImage(h.f);
    back->SetBounds(0, 0, 523, 614);
    h.f->BindDrag(back);
    h.f->move(100, 100);
    // The pointer travels (40, 25) from the pressed point, so the window goes from (100, 100) to
    // (140, 125) and the shadow to 18 less on both axes, (122, 107).
    qttest::Press(back, {30, 30});
    qttest::Move(back, {70, 55}, Qt::LeftButton);
    // The window moved with the mouse: the cursor is over the pressed point.
    qttest::Release(back, {30, 30});
    EXPECT_EQ(h.f->pos(), QPoint(140, 125));
    EXPECT_EQ(h.f->BackForm()->pos(), QPoint(122, 107));
    h.f->Close();
    EXPECT_FALSE(h.f->BackForm()->isVisible());
}

TEST(SkinnedForm, RoundedRegionAndMissingPicture) {
    FormHost h;
    h.f->SetBounds(0, 0, 200, 100);
    h.f->SetRoundRegion();
    // The corner pixels are cut away, while (2, 2) is already inside, so the rounding must stay
    // small.
    QRegion m = h.f->mask();
    EXPECT_FALSE(m.contains(QPoint(0, 0)));
    EXPECT_FALSE(m.contains(QPoint(199, 99)));
    EXPECT_FALSE(m.contains(QPoint(199, 0)));
    EXPECT_TRUE(m.contains(QPoint(100, 0)));
    EXPECT_TRUE(m.contains(QPoint(0, 50)));
    EXPECT_TRUE(m.contains(QPoint(100, 50)));
    EXPECT_TRUE(m.contains(QPoint(2, 2)));
    try {
        h.f->CreateFrame("no_such_back");
        ADD_FAILURE() << "no exception";
    } catch (const EResNotFound& e) {
        EXPECT_STREQ(e.what(), "Resource no_such_back not found");
    }
    // Names match without case.
    EXPECT_FALSE(FindResourcePicture("TIP_BACK").empty());
}

TEST(SkinnedForm, BackWindowKeepsThePicturesAlpha) {
    qttest::App();
    Tmain_back back;
    QImage img(4, 4, QImage::Format_ARGB32);
    const int alphas[] = {0, 128, 255, 64};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            img.setPixelColor(x, y, QColor(0, 0, 0, alphas[x]));
    YXForm_FromGraphic(&back, img);
    EXPECT_EQ(back.size(), QSize(4, 4));
    back.show();
    // Converted to ARGB32 so that qAlpha reads plain alpha values; a difference of one level is
    // allowed for rounding.
    QImage shot = back.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(qAlpha(shot.pixel(x, 2)), alphas[x], 1) << x;
}

// Qt builds each wheel event on the stack of the same routine, so
// successive turns usually share one address: every one of them counts,
// over the window's controls at any depth and over the window itself.
TEST(SkinnedForm, EveryWheelTurnCounts) {
    FormHost h;
    auto* bar = new controls::TKelpScrollBarXp(h.f);
    bar->SetMaxHeight(1000);
    bar->SetShowHeight(200);
    bar->SetPosition(100);
    auto* content = new ui::TPanel(h.f);
    content->SetBounds(0, 0, 300, 300);
    auto* inner = new ui::TPanel(content);
    inner->SetBounds(20, 20, 100, 100);
    h.f->SetWheelScrollBar(bar);
    h.f->Show();
    for (int i = 0; i < 5; ++i)
        Wheel(inner, -120);
    // Five turns of 30 from 100 make 250. Turns lost because an event reuses the last one's
    // address would leave the bar short of it.
    EXPECT_EQ(bar->Position(), 250);
    for (int i = 0; i < 2; ++i)
        Wheel(content, 120);
    EXPECT_EQ(bar->Position(), 190);
    Wheel(h.f, -120);
    Wheel(h.f, -120);
    EXPECT_EQ(bar->Position(), 250);
}

TEST(SkinnedForm, WheelMovesTheScrollBarBy30) {
    struct Case {
        const char* name;
        int delta;
        bool scrollable, visible;
        int expect;
    } cases[] = {
        {"towards the user", -120, true, true, 130},
        {"away", 120, true, true, 70},
        {"fast turn away (large delta)", 1200, true, true, 70},
        {"everything fits", -120, false, true, 100},
        {"bar hidden", -120, true, false, 100},
    };
    for (const auto& c : cases) {
        FormHost h;
        auto* bar = new controls::TKelpScrollBarXp(h.f);
        bar->SetMaxHeight(1000);
        bar->SetShowHeight(c.scrollable ? 200 : 1000);
        if (c.scrollable) bar->SetPosition(100);
        bar->SetVisible(c.visible);
        auto* content = new ui::TPanel(h.f);
        content->SetBounds(0, 0, 100, 100);
        h.f->SetWheelScrollBar(bar);
        h.f->Show();
        // When everything fits, no position is set and the bar's own starting value must simply
        // stay, so that row's expect column is not used.
        int before = c.scrollable ? 100 : bar->Position();
        Wheel(content, c.delta);
        EXPECT_EQ(bar->Position(), c.scrollable ? c.expect : before) << c.name;
    }
    SetWindowAnimation(false);
    EXPECT_FALSE(GetWindowAnimation());
    SetWindowAnimation(true);
    EXPECT_TRUE(GetWindowAnimation());
}
