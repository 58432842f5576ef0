/*
 * Connects the pop-up lists to the skin: one function copies named resource pictures into the
 * picture set the lists share, the other installs a factory that builds a shadow window from a
 * picture.
 */
#include "shell/PopupMenus.h"

#include "controls/PopupListMenu.h"
#include "shell/MainBack.h"
#include "shell/ShellWindows.h"

namespace shell {

bool LoadPopupMenuPictures() {
    controls::TPopupMenuPictures& p = controls::PopupMenuPictures();
    bool ok = true;
    auto strip = [&ok](ui::TPicture& to, const char* name) {
        to.Assign(SkinPicture(name));
        // ok can only fall from true to false, and loading goes on after a miss, so one absent
        // picture does not cost the others.
        ok = ok && !to.Empty();
    };
    auto piece = [&ok](QImage& to, const char* name) {
        // Converting a null image gives a null image, so a missing piece is still caught below.
        to = SkinPicture(name).Image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ok = ok && !to.isNull();
    };
    strip(p.Image_menu, "menu_row");
    strip(p.Image_menu_video, "menu_row_video");
    strip(p.Image_menu_audio, "menu_row_audio");
    strip(p.image_menu_true, "menu_row_true");
    strip(p.image_menu_false, "menu_row_false");
    piece(p.Image_menu_shodow_up_left, "menu_shadow_up_left");
    piece(p.Image_menu_shodow_up_right, "menu_shadow_up_right");
    piece(p.Image_menu_shodow_down_left, "menu_shadow_down_left");
    piece(p.Image_menu_shodow_down_right, "menu_shadow_down_right");
    piece(p.Image_menu_shodow_down, "menu_shadow_down");
    return ok;
}

void UseBackWindowsForMenuShadows() {
    controls::SetMenuShadowFactory([](QWidget* owner, const QImage& picture, QPoint at) -> QWidget* {
        auto* back = new Tmain_back(owner);
        back->SetStayOnTop(true);
        YXForm_FromGraphic(back, picture);
        back->move(at);
        back->show();
        return back;
    });
}

} // namespace shell
