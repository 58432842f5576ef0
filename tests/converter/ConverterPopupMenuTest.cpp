// The converter's form of the pop-up list with the program's pictures: an
// item's subtitle list reworded, ticked and partly disabled, at most five
// rows shown, rebuilt (not toggled) by a second call, double clicks bound.
#include "converter/ConverterPopupMenu.h"

#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "shell/MainBack.h"
#include "shell/PopupMenus.h"
#include "shell/model/MyType.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

using namespace converter;

TEST(ConverterPopupMenu, SubtitleListOfAnItem) {
    qttest::App();
    shell::ResourceFolder() = plat::ExeDir() + "../bin/";
    ASSERT_TRUE(shell::LoadPopupMenuPictures());
    QWidget window;
    window.resize(800, 600);
    window.show();
    controls::TPopupListMenu menu(&window);
    TDVDItem item;
    item.EXT = ".mp4";
    item.Sub_type = true;
    std::vector<std::string> subs = {"* /home/u/movie.srt", "hdmv_pgs_subtitle English,3",
                                     "subrip German,4",     "ass French,5",
                                     "subrip Spanish,6",    "subrip Italian,7"};
    item.Subtitle_list_check = {true, false, false, false, false, true};
    const controls::TPopupMenuPictures& p = controls::PopupMenuPictures();
    int clicks = 0, doubles = 0;
    auto open = [&] {
        ConverterMakeMenu(
            menu, &item, TTrackMenuKind::Subtitles, subs, p.image_menu_true, p.image_menu_true, p.image_menu_true, 100,
            120, 181, 35, [&](QObject*) { ++clicks; }, [&](QObject*) { ++doubles; });
    };
    open();
    const auto& rows = menu.Rows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(menu.ShownRows(), 5);
    EXPECT_TRUE(menu.ScrollBar->Visible());
    EXPECT_EQ(rows[0]->MYText(), "1-movie.srt");
    EXPECT_EQ(rows[1]->MYText(), "2-English");
    EXPECT_FALSE(rows[1]->Enabled()); // a picture subtitle cannot go into this output
    EXPECT_TRUE(rows[2]->Enabled());
    EXPECT_EQ(rows[0]->FontName(), "Tahoma");
    // Ticked rows show the ticked strip, the others the unticked one.
    EXPECT_EQ(rows[0]->Picture().Image().pixel(18, 15), p.image_menu_true.Image().pixel(18, 15));
    EXPECT_EQ(rows[2]->Picture().Image().pixel(18, 15), p.image_menu_false.Image().pixel(18, 15));
    EXPECT_NE(p.image_menu_true.Image().pixel(18, 15), p.image_menu_false.Image().pixel(18, 15));
    qttest::DoubleClick(rows[2], QPoint(10, 10));
    EXPECT_EQ(doubles, 1);
    qttest::Click(rows[3], QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
    // A second call rebuilds: the list stays open with new rows.
    QPointer<controls::TKelpButtonXP> first = rows[0];
    open();
    EXPECT_TRUE(menu.IsOpen());
    EXPECT_NE(menu.Rows()[0], first.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    menu.closemenu();
}
