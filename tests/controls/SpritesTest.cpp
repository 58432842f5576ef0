// The format menu's tile sprites: hit testing (strict interior, the first
// tile wins a press), the caption fitted into the bar, the drawing at rest,
// hovered and stretched, ownership of the pictures, the opening animation,
// and the host control driven through the window layer's event path (the
// hand cursor set over a tile and put back on every move and on leaving).
#include "controls/MySprites.h"
#include "controls/SpriteView.h"
#include "platform/qt/Forms.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

using controls::TPlayer;
using controls::TSprite;
using controls::TSpriteEngine;

// A tile picture: a flat colour with a darker square, 82 x 107.
std::unique_ptr<QImage> TilePicture(QColor c = QColor(40, 160, 90)) {
    auto img = std::make_unique<QImage>(82, 107, QImage::Format_BGR888);
    img->fill(c);
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 60; ++x)
            img->setPixelColor(x, y, c.darker(200));
    return img;
}

struct TTiles : qttest::TWithApp {
    QImage surface{400, 300, QImage::Format_BGR888};
    TSpriteEngine engine{&surface};
    TPlayer* Add(int x, int y, int index, const std::string& icon = "MP4") {
        auto* p = new TPlayer(TilePicture(), x, y, index, "name" + std::to_string(index), icon);
        engine.AddSprite(p);
        return p;
    }
    ~TTiles() { ui::Screen.SetCursor(ui::crDefault); }
};

TEST(SpritesTest, HitTestingIsStrictOnEverySide) {
    TTiles t;
    TPlayer* p = t.Add(10, 20, 7);
    struct {
        int x, y;
        bool inside;
    } cases[] = {{10, 50, false}, {11, 50, true},   {91, 50, true},  {92, 50, false},  {50, 20, false},  {50, 21, true},
                 {50, 126, true}, {50, 127, false}, {10, 20, false}, {92, 127, false}, {200, 200, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        ui::Screen.SetCursor(ui::crDefault);
        EXPECT_EQ(t.engine.isRect(c.x, c.y, false), -1); // a move never picks
        EXPECT_EQ(p->is_Rect, c.inside);
        EXPECT_EQ(ui::Screen.Cursor(), c.inside ? ui::crHandPoint : ui::crDefault);
        EXPECT_EQ(t.engine.isRect(c.x, c.y, true), c.inside ? 7 : -1);
    }
}

TEST(SpritesTest, APressPicksTheEarlierOfOverlappingTiles) {
    TTiles t;
    TPlayer* a = t.Add(10, 10, 3);
    TPlayer* b = t.Add(50, 10, 4); // overlaps a at x 51..91
    TPlayer* c = t.Add(200, 10, 5);
    c->is_Rect = true; // an old hover state
    b->is_Rect = false;
    EXPECT_EQ(t.engine.isRect(60, 50, true), 3);
    EXPECT_TRUE(a->is_Rect);
    EXPECT_FALSE(b->is_Rect); // not tested: keeps its old state
    EXPECT_TRUE(c->is_Rect);
    // A move tests them all.
    EXPECT_EQ(t.engine.isRect(60, 50, false), -1);
    EXPECT_TRUE(a->is_Rect);
    EXPECT_TRUE(b->is_Rect);
    EXPECT_FALSE(c->is_Rect);
}

TEST(SpritesTest, CaptionIsFittedIntoTheBar) {
    TTiles t;
    EXPECT_EQ(TSprite::CaptionHeight("MP4"), 16);
    const int longer = TSprite::CaptionHeight("Samsung Galaxy S24 Ultra HEVC 4K");
    EXPECT_LT(longer, 16);
    EXPECT_GE(longer, 2);
    const int absurd = TSprite::CaptionHeight(std::string(400, 'W'));
    EXPECT_GE(absurd, 1);
    EXPECT_LE(absurd, 2);

    // Drawn: the bar is the caption colour with ink inside columns 0..81 only.
    TPlayer* p = t.Add(0, 0, 1, "Samsung Galaxy S24 Ultra HEVC 4K");
    t.surface.fill(Qt::black);
    t.engine.Draw();
    int ink = 0;
    for (int y = 90; y < 107; ++y)
        for (int x = 0; x < 82; ++x)
            ink += qttest::Pixel(t.surface, x, y) != TSprite::CaptionColour;
    EXPECT_GT(ink, 10);
    EXPECT_EQ(qttest::Pixel(t.surface, 0, 106), TSprite::CaptionColour);
    EXPECT_EQ(qttest::Pixel(t.surface, 81, 106), TSprite::CaptionColour);
    EXPECT_EQ(qttest::Pixel(*p->bmp, 40, 106), TSprite::CaptionColour); // now part of the picture
}

TEST(SpritesTest, DrawsAtRestHoveredAndStretched) {
    TTiles t;
    TPlayer* p = t.Add(30, 40, 1);
    t.surface.fill(Qt::black);
    t.engine.Draw();
    // At rest: the picture (its caption bar included) pixel for pixel.
    for (int y = 0; y < 107; ++y)
        for (int x = 0; x < 82; ++x)
            ASSERT_EQ(t.surface.pixel(30 + x, 40 + y), p->bmp->pixel(x, y)) << x << "," << y;
    EXPECT_EQ(qttest::Pixel(t.surface, 29, 40), ui::clBlack);

    // Hovered at rest: the same size, a 2-pixel blue frame on the outer pixels.
    p->is_Rect = true;
    t.engine.Draw();
    for (auto [x, y] : {std::pair{30, 40}, {31, 41}, {111, 146}, {110, 100}, {60, 146}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(qttest::Pixel(t.surface, x, y), TSprite::FrameColour);
    }
    for (int y = 2; y < 105; ++y)
        for (int x = 2; x < 80; ++x)
            ASSERT_EQ(t.surface.pixel(30 + x, 40 + y), p->bmp->pixel(x, y)) << x << "," << y;
    EXPECT_EQ(qttest::Pixel(t.surface, 112, 100), ui::clBlack);

    // Stretched to twice its width: every source column shows twice.
    p->is_Rect = false;
    p->TgeRect = ui::Rect(200, 40, 364, 147);
    t.surface.fill(Qt::black);
    t.engine.Draw();
    EXPECT_EQ(t.surface.pixel(200 + 2 * 25, 40 + 30), p->bmp->pixel(25, 30));
    EXPECT_EQ(t.surface.pixel(200 + 2 * 70 + 1, 40 + 30), p->bmp->pixel(70, 30));
    EXPECT_EQ(qttest::Pixel(t.surface, 363, 140), qttest::Pixel(*p->bmp, 81, 100)); // the caption bar
}

TEST(SpritesTest, SmoothResizeIsBilinearBetweenCorners) {
    QImage src(2, 1, QImage::Format_BGR888);
    src.setPixelColor(0, 0, QColor(0, 0, 0));
    src.setPixelColor(1, 0, QColor(200, 100, 50));
    QImage d = controls::SmoothResize(src, 5, 1);
    ASSERT_EQ(d.size(), QSize(5, 1));
    EXPECT_EQ(d.pixelColor(0, 0), QColor(0, 0, 0));
    EXPECT_EQ(d.pixelColor(2, 0), QColor(100, 50, 25));
    EXPECT_EQ(d.pixelColor(1, 0), QColor(50, 25, 13)); // 12.5 rounds up
    EXPECT_EQ(d.pixelColor(4, 0), QColor(200, 100, 50));
    QImage same = controls::SmoothResize(*TilePicture(), 82, 107);
    EXPECT_EQ(same, *TilePicture());
}

// Every tile's picture is freed once, by Clear, by the engine's end, or by
// the caller after RemoveSprite; dead tiles are freed by Move.
TEST(SpritesTest, TheEngineFreesItsTilesAndTheirPictures) {
    static int freed = 0;
    struct TCounted : TPlayer {
        using TPlayer::TPlayer;
        ~TCounted() override { ++freed; }
    };
    freed = 0;
    {
        QImage surface(100, 100, QImage::Format_BGR888);
        TSpriteEngine e(&surface);
        for (int i = 0; i < 3; ++i)
            e.AddSprite(new TCounted(TilePicture(), 0, 0, i, "", ""));
        EXPECT_EQ(e.Sprites().Get(1)->Surface, &surface);
        EXPECT_EQ(e.Sprites().Get(1)->ParentEngine, &e);
        e.Clear();
        EXPECT_EQ(freed, 3);
        EXPECT_EQ(e.Sprites().Count(), 0);

        auto* kept = new TCounted(TilePicture(), 0, 0, 9, "", "");
        e.AddSprite(kept);
        e.AddSprite(new TCounted(TilePicture(), 0, 0, 10, "", ""));
        e.AddSprite(new TCounted(TilePicture(), 0, 0, 11, "", ""));
        e.RemoveSprite(kept);
        EXPECT_EQ(e.Sprites().Count(), 2);
        delete kept;
        EXPECT_EQ(freed, 4);
        QImage other(100, 100, QImage::Format_BGR888);
        e.SetSurface(&other);
        EXPECT_EQ(e.Sprites().Get(0)->Surface, &other);
        e.Sprites().Get(0)->DEAD();
        e.Move();
        EXPECT_EQ(freed, 5);
        EXPECT_EQ(e.Sprites().Count(), 1);
        EXPECT_EQ(e.Sprites().Get(0)->Index, 11);
    }
    EXPECT_EQ(freed, 6);
}

TEST(SpritesTest, OpeningAnimationStartsTileByTile) {
    TTiles t;
    TPlayer* a = t.Add(0, 0, 0);
    TPlayer* b = t.Add(100, 0, 1);
    t.engine.RestAni();
    EXPECT_EQ(a->TgeRect, ui::Rect(41, 0, 41, 107));
    EXPECT_EQ(b->AniSleep, -2);
    int aOpen = 0, bOpen = 0;
    for (int step = 1; step <= 40; ++step) {
        t.engine.Move();
        if (!a->trun && !aOpen) aOpen = step;
        if (!b->trun && !bOpen) bOpen = step;
    }
    EXPECT_EQ(aOpen, 21);
    EXPECT_EQ(bOpen, 23);
    EXPECT_EQ(b->TgeRect, ui::Rect(100, 0, 182, 107));
    b->is_Rect = true;
    t.engine.Move();
    EXPECT_EQ(b->TgeRect, ui::Rect(95, -5, 187, 112)); // a hovered open tile is inflated
}

// The host control through the layer's mouse path.
TEST(SpritesTest, ViewSetsTheHandOverTilesAndPutsItBackOnLeaving) {
    qttest::App();
    ui::TForm form;
    form.SetBounds(0, 0, 500, 400);
    auto* view = new controls::TSpriteView(&form);
    view->SetBounds(10, 10, 400, 300);
    view->Engine().AddSprite(new TPlayer(TilePicture(), 20, 20, 5, "a", "MP4"));
    view->Engine().AddSprite(new TPlayer(TilePicture(), 120, 20, 6, "b", "MKV"));
    int picked = -1;
    view->OnPick = [&](int i) { picked = i; };
    form.Show();

    qttest::Move(view, QPoint(60, 60));
    EXPECT_EQ(ui::Screen.Cursor(), ui::crHandPoint);
    EXPECT_TRUE(view->Engine().Sprites().Get(0)->is_Rect);
    EXPECT_EQ(qttest::Pixel(view->Face(), 20, 20), controls::TSprite::FrameColour); // drawn hovered

    qttest::Move(view, QPoint(110, 60)); // between the tiles
    EXPECT_EQ(ui::Screen.Cursor(), ui::crDefault);
    EXPECT_FALSE(view->Engine().Sprites().Get(0)->is_Rect);

    qttest::Move(view, QPoint(160, 60));
    EXPECT_EQ(ui::Screen.Cursor(), ui::crHandPoint);
    qttest::Leave(view); // straight out of the menu from a tile
    EXPECT_EQ(ui::Screen.Cursor(), ui::crDefault);
    EXPECT_FALSE(view->Engine().Sprites().Get(1)->is_Rect);
    EXPECT_NE(qttest::Pixel(view->Face(), 120, 20), controls::TSprite::FrameColour);

    qttest::Click(view, QPoint(150, 60));
    EXPECT_EQ(picked, 6);
    picked = -1;
    qttest::Click(view, QPoint(5, 5));
    EXPECT_EQ(picked, -1);
    ui::Screen.SetCursor(ui::crDefault);
}

} // namespace
