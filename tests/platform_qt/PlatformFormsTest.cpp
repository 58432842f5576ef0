// The window layer's platform forms (the stand-in that the engine's preview
// window opens) on the offscreen platform.
#include "platform/Bitmap.h"
#include "platform/PlatformForm.h"
#include "platform/qt/Forms.h"
#include "platform/qt/PlatformForms.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

// Checks that plat::CreatePlatformForm yields a form only while a ui::TApplication exists, then
// drives one ui::TQtPlatformForm through its callbacks with synthetic Qt events. TWithApp is the
// first base, so the QApplication exists before a test body builds a widget. The callbacks are set
// before Show, and their captured locals record what the form reported.
struct PlatformFormsTest : qttest::TWithApp, ::testing::Test {};

TEST_F(PlatformFormsTest, ApplicationInstallsTheFactoryWhileItLives) {
    EXPECT_EQ(plat::CreatePlatformForm(), nullptr);
    {
        ui::TApplication app;
        // Declared after app, so the form is destroyed before the application at the end of the
        // scope.
        auto form = plat::CreatePlatformForm();
        ASSERT_NE(form, nullptr);
        EXPECT_NE(dynamic_cast<ui::TQtPlatformForm*>(form.get()), nullptr);
        EXPECT_FALSE(form->Visible());
    }
    EXPECT_EQ(plat::CreatePlatformForm(), nullptr);
}

TEST_F(PlatformFormsTest, ToolWindowShowsCaptionPicturePressAndClose) {
    ui::TQtPlatformForm form;
    QWidget* w = form.Widget();
    plat::TBitmap bmp(20, 10, plat::pf32bit);
    // Colours are 0x00BBGGRR, the layout qttest::Pixel returns, so 0x0000FF is red and the grabbed
    // pixels compare directly.
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 20; x++)
            bmp.SetPixel(x, y, x < 10 ? 0x0000FF : 0xFF0000); // red left, blue right
    int paints = 0;
    form.OnPaint = [&](plat::TFormCanvas& c) {
        paints++;
        c.DrawBitmap(0, 0, bmp);
    };
    int presses = 0;
    plat::TFormMouseButton button{};
    int px = -1, py = -1;
    form.OnMouseDown = [&](plat::TFormMouseButton b, int x, int y) {
        presses++;
        button = b;
        px = x;
        py = y;
    };
    // Captured by reference: changing it later changes the answer without replacing the callback.
    bool allow = false;
    int queries = 0;
    form.OnCloseQuery = [&](bool& can) {
        queries++;
        can = allow;
    };

    form.SetToolWindow(true);
    form.SetStayOnTop(true);
    form.SetClientSize(20, 10);
    form.SetCaption("00:00:01.005");
    form.CenterOnScreen();
    form.Show();
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w->windowType(), Qt::Tool);
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(form.Caption(), "00:00:01.005");
    EXPECT_EQ(w->windowTitle().toStdString(), "00:00:01.005");
    EXPECT_EQ(form.ClientWidth(), 20);
    EXPECT_EQ(form.ClientHeight(), 10);

    // grab() renders the widget synchronously, so no event loop has to run; x = 2 and x = 15 fall
    // either side of the colour edge at 10.
    QImage shot = w->grab().toImage();
    EXPECT_GE(paints, 1);
    EXPECT_EQ(qttest::Pixel(shot, 2, 5), 0x0000FFu);
    EXPECT_EQ(qttest::Pixel(shot, 15, 5), 0xFF0000u);

    // Unequal coordinates, so swapped x and y would show.
    qttest::Press(w, QPoint(4, 6));
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(button, plat::TFormMouseButton::mbLeft);
    EXPECT_EQ(px, 4);
    EXPECT_EQ(py, 6);
    qttest::Release(w, QPoint(4, 6));

    // The window system's close asks first; a refusal keeps it open.
    w->close();
    EXPECT_EQ(queries, 1);
    EXPECT_TRUE(form.Visible());
    allow = true;
    w->close();
    EXPECT_EQ(queries, 2);
    EXPECT_FALSE(form.Visible());
}

} // namespace
