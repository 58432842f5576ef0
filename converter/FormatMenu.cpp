/*
 * Draws and drives the sliding format menu and renders the picture strip of the format button. The
 * menu has two layers: PaintGround paints background, headings and tabs, while one sprite engine
 * per page, owned by the form's PageEngines, carries the tiles. The mouse handlers see each point
 * first and return true once it is used up. The clearing actions change the stored data and then
 * swap in rebuilt engines through InstallPage, because the canvas refers to the shown engine by
 * plain pointer. MenuSliding holds off hovering and a second opening while Open lets events run.
 */
#include "converter/FormatMenu.h"

#include "controls/KelpButtonXP.h"
#include "controls/MySprites.h"
#include "controls/SpriteView.h"
#include "converter/ConverterUtilsDraw.h"
#include "converter/Converter_form.h"
#include "converter/core/ProfileList.h"
#include "editing/core/BitmapEffects.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/qt/Forms.h"
#include "shell/Language.h"
#include "shell/MainBack.h"
#include "shell/model/CommonWindows.h"

#include <QPainter>
#include <QPointer>
#include <QThread>

#include <cstdio>

namespace converter {

// Being a global, it can still be reset by Open after the form has been destroyed during the
// slide.
bool MenuSliding = false;

namespace {

constexpr int kMenuTop = 84;
constexpr int kFrameWidth = 170, kFrameHeight = 210;
const ui::TColor kGround = plat::RGBColor(204, 206, 216);
const ui::TColor kTileArea = plat::RGBColor(237, 238, 242);
const ui::TColor kHeading = plat::RGBColor(88, 88, 88);

// The shell's resource folder wins and the platform's is used only when that is empty. The
// trailing delimiter lets Getpng append "Format/" directly.
std::string ProgramFolder() {
    const std::string folder = shell::ResourceFolder().empty() ? plat::ResourceDir() : shell::ResourceFolder();
    return plat::IncludeTrailingPathDelimiter(folder);
}

// Frame k of the format button (0 normal, 1 to 3 the others).
void DrawButtonFrame(plat::TBitmap& frame, const plat::TBitmap& picture, const plat::TBitmap& mask,
                     const std::string& caption, bool normal) {
    QImage face = ui::BitmapImage(frame);
    ui::TCanvas c(&face);
    c.Brush.Color = plat::RGBColor(255, 255, 255);
    c.Brush.Style = ui::bsSolid;
    // The caller draws both looks into the same bitmap, so the whole frame is wiped first;
    // otherwise the caption and picture of the previous look would show through.
    c.FillRect(ui::Rect(0, 0, kFrameWidth, kFrameHeight));
    DrawDropBox(c, normal ? MakeARGB(255, 0, 205, 255) : MakeARGB(255, 0, 100, 255),
                normal ? MakeARGB(255, 209, 236, 251) : MakeARGB(255, 115, 205, 255), false, true, 1, 3, kFrameHeight,
                kFrameWidth, 0, 0);
    c.Font.Name = "Tahoma";
    c.Font.Height = 20;
    c.Font.Color = plat::RGBColor(0, 0, 0);
    // With a clear brush the caption leaves the card's colour visible between its letters.
    c.Brush.Style = ui::bsClear;
    ui::TRect r = ui::Rect(0, 5, kFrameWidth, 25);
    c.DrawText(caption, r, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
    c.PaintWith([](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QColor(0, 160, 255));
        p.setBrush(QColor(0, 162, 255));
        const QPoint corners[3] = {QPoint(151, 11), QPoint(156, 16), QPoint(161, 11)};
        p.drawPolygon(corners, 3);
    });
    // Blended last, so opaque parts of the picture cover the card, the caption and the triangle.
    // At x -15 the picture's column 15 lands on the frame's column 0.
    BitmapEffects::MaskBlendAt(picture, mask, frame, -15, 0, 255);
}

} // namespace

QImage FormatButtonStrip(const QImage& APicture, const std::string& ACaption) {
    // A: the picture's colours; M: its alpha as grey.
    const QImage src = APicture.convertToFormat(QImage::Format_ARGB32);
    // The blend takes colour and alpha as two separate bitmaps. A pixel of alpha 128 becomes the
    // grey (128, 128, 128) in the mask.
    plat::TBitmap picture(src.width(), src.height(), plat::pf24bit);
    plat::TBitmap mask(src.width(), src.height(), plat::pf24bit);
    {
        QImage a = ui::BitmapImage(picture), m = ui::BitmapImage(mask);
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                // ARGB32 keeps colours unpremultiplied, so they are copied at full strength and
                // the alpha is applied only once, in the blend.
                const QRgb c = src.pixel(x, y);
                a.setPixel(x, y, qRgb(qRed(c), qGreen(c), qBlue(c)));
                m.setPixel(x, y, qRgb(qAlpha(c), qAlpha(c), qAlpha(c)));
            }
    }
    // The image starts with undefined pixels. The frames at x 0, 170, 340 and 510 cover all 680
    // columns, so no fill is needed.
    QImage strip(4 * kFrameWidth, kFrameHeight, QImage::Format_RGB888);
    QPainter p(&strip);
    plat::TBitmap frame(kFrameWidth, kFrameHeight, plat::pf24bit);
    DrawButtonFrame(frame, picture, mask, ACaption, true);
    p.drawImage(0, 0, ui::BitmapImage(frame));
    // Hover, down and disabled look the same, so one drawing serves frames 1 to 3.
    DrawButtonFrame(frame, picture, mask, ACaption, false);
    for (int k = 1; k < 4; ++k)
        p.drawImage(k * kFrameWidth, 0, ui::BitmapImage(frame));
    p.end();
    return strip;
}

// Sprites are added in the order PageTiles gives, and MouseDown relies on it: sprite 0 with a
// negative index is the page's clearing tile. A tile whose picture cannot be loaded gets a plain
// 82 x 107 plate and is still added with its index, name and caption.
std::unique_ptr<controls::TSpriteEngine> MakePageEngine(TConverter_form& f, const std::vector<std::string>& AHistory,
                                                        int APage) {
    auto engine = std::make_unique<controls::TSpriteEngine>(&f.Menu_Canvas->Surface());
    for (const TTileSpec& t : PageTiles(f.FormatList, AHistory, APage)) {
        auto picture = std::make_unique<QImage>();
        const std::string file = shell::FindResourcePicture(t.Picture);
        if (file.empty() || !picture->load(QString::fromStdString(file))) {
            *picture = QImage(82, 107, QImage::Format_BGR888);
            picture->fill(ui::ToQColor(kTileArea));
        }
        engine->AddSprite(new controls::TPlayer(std::move(picture), t.X, t.Y, t.Index, t.Name, t.Caption));
    }
    return engine;
}

namespace {

void InstallPage(TConverter_form& f, int page, std::unique_ptr<controls::TSpriteEngine> engine) {
    if (page < 0 || page >= int(f.PageEngines.size())) return;
    const bool shown = f.CurrentPage == page;
    // The assignment below destroys the old engine. The canvas has to let go of it first and
    // receive the new pointer afterwards, or it would be left with a dangling one.
    if (shown) f.Menu_Canvas->SetEngine(nullptr);
    f.PageEngines[size_t(page)] = std::move(engine);
    if (shown) f.Menu_Canvas->SetEngine(f.PageEngines[size_t(page)].get());
}

// Without a config.ini path the result is a history of the usual length with empty entries.
std::vector<std::string> StoredHistory(const TProfileList& list) {
    const std::string ini = shell::ConfigIniFile();
    return ini.empty() ? std::vector<std::string>(kHistoryLength, "") : ReadHistory(ini, list);
}

} // namespace

void RebuildMenuPage(TConverter_form& f, int APage) {
    // Tested before the engine is built, so a page out of range costs no reading of pictures or
    // history.
    if (APage < 0 || APage >= int(f.PageEngines.size())) return;
    InstallPage(f, APage, MakePageEngine(f, StoredHistory(f.FormatList), APage));
}

// --- The menu ----------------------------------------------------------------------------

TFormatMenu::TFormatMenu(TConverter_form& f) : F(f) {
    // This sleep blocks the main thread; waiting events get their turn in PumpEvents right after
    // it.
    SlidePause = [](int) { QThread::msleep(10); };
}

// Loads each picture once. A picture that cannot be found or read is stored as a null image, so it
// is not searched for again and callers must test isNull. The returned reference stays valid when
// others are added, because a map does not move its entries.
const QImage& TFormatMenu::Picture(const std::string& name) {
    auto it = FPictures.find(name);
    if (it == FPictures.end()) {
        QImage img;
        const std::string file = shell::FindResourcePicture(name);
        if (!file.empty()) img.load(QString::fromStdString(file));
        it = FPictures.emplace(name, img).first;
    }
    return it->second;
}

void TFormatMenu::Open() {
    if (MenuSliding) return;
    // PumpEvents may destroy the window, which would leave F and panel dangling. This guarded
    // pointer then becomes null and is tested after each pump before the form is touched again.
    QPointer<QWidget> alive(&F);
    ui::TPanel* panel = F.PRO_MENU;
    const int V = F.Menu_Canvas->Width(), H = F.Menu_Canvas->Height();
    F.FORMAT_BUTTON->SetEnabled(false);
    panel->SetBounds(0, kMenuTop, V, H);
    F.PaintProfileMenu();
    MenuSliding = true;
    // Width 0 at the right edge, set before the panel becomes visible; otherwise it would flash up
    // at full width first.
    panel->SetBounds(V, kMenuTop, 0, H);
    panel->SetVisible(true);
    panel->raise();
    for (int w : SlideWidths(V)) {
        // The right edge stays at V while the left one moves: for V 959, width 50 starts at x 909
        // and width 100 at 859.
        panel->SetBounds(V - w, kMenuTop, w, H);
        F.PaintProfileMenu();
        if (SlidePause) SlidePause(w);
        PumpEvents();
        if (!alive) {
            MenuSliding = false;
            return;
        }
    }
    MenuSliding = false;
    // The steps end below the full width, so the last columns are uncovered here. The button stays
    // disabled until the closing paint is done.
    panel->SetBounds(0, kMenuTop, V, H);
    PumpEvents();
    if (!alive) return;
    F.PaintProfileMenu();
    F.FORMAT_BUTTON->SetEnabled(true);
}

void TFormatMenu::PaintGround(QImage& ASurface) {
    ui::TCanvas c(&ASurface);
    const int w = ASurface.width(), h = ASurface.height();
    // 1. The ground and the tile area.
    c.Font.Name = "Tahoma";
    c.Brush.Style = ui::bsSolid;
    c.Brush.Color = kGround;
    c.FillRect(ui::Rect(0, 0, w, h));
    c.Brush.Color = kTileArea;
    // The pen takes the fill's colour, so the rectangle shows no outline.
    c.Pen.Color = kTileArea;
    c.Rectangle(0, 118, w, h);
    // 2. The headings (under the first tabs).
    c.Font.Height = 18;
    c.Font.SetBold(true);
    c.Font.Color = kHeading;
    c.Brush.Style = ui::bsClear;
    c.TextOut(10, 30, "Format:");
    c.TextOut(10, 70, "Device:");
    c.TextOut(10, 110, " Other:");
    // 3. The tabs with their titles.
    c.Font.Height = 14;
    c.Font.SetBold(false);
    c.Font.Color = plat::RGBColor(255, 255, 255);
    for (const TMYPages& page : F.FormatPages) {
        // The picture and the title are tested separately: a tab without a picture still gets its
        // title.
        const QImage& tab = Picture(page.Select || page.Enter ? page.text + "2" : page.text);
        if (!tab.isNull()) c.Draw(page.X, page.y, tab);
        if (!page.title.empty()) {
            ui::TRect r = ui::Rect(page.rect.Left, page.rect.Top, page.rect.Right, page.rect.Bottom);
            c.DrawText(page.title, r, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
        }
    }
    // 4. The header pictures and their texts.
    if (const QImage& format = Picture("format"); !format.isNull()) c.Draw(71, 0, format);
    if (const QImage& device = Picture("device"); !device.isNull()) c.Draw(300, 0, device);
    // These texts still use the white font of height 14 and the clear brush set for the tabs.
    ui::TRect formatText = ui::Rect(151, 2, 300, 17), deviceText = ui::Rect(580, 2, 959, 17);
    c.DrawText(shell::GetLanText("string_0008"), formatText, ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE);
    c.DrawText(shell::GetLanText("string_0009"), deviceText, ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE);
    // 5. The tiles follow (the tile engine of the current page).
}

bool TFormatMenu::MouseMove(int x, int y) {
    if (MenuSliding) return true;
    ui::Screen.SetCursor(ui::crDefault);
    F.Menu_Canvas->setCursor(ui::ToQCursor(ui::crDefault));
    // The menu is repainted only when the hovered tab changes: from tab 3 to tab 3 nothing
    // happens, from tab 3 to no tab (-1) it does. This needs each page's ID to equal its position
    // in FormatPages, which is how TabAt's result is used.
    int before = -1;
    for (TMYPages& p : F.FormatPages) {
        if (p.Enter) before = p.ID;
        p.Enter = false;
    }
    const int tab = TabAt(F.FormatPages, x, y);
    if (tab >= 0 && tab < int(F.FormatPages.size())) F.FormatPages[size_t(tab)].Enter = true;
    if (tab != before) F.PaintProfileMenu();
    if (tab < 0) return false; // the tiles' hover
    F.Menu_Canvas->setCursor(ui::ToQCursor(ui::crHandPoint));
    return true;
}

bool TFormatMenu::MouseDown(int x, int y) {
    // 1. The tab strip: a tab shows its page; a press between tabs keeps
    // the page shown (and its tab marked).
    if (y < TabStripBottom(F.FormatPages)) {
        const int tab = TabAt(F.FormatPages, x, y);
        if (tab >= 0) {
            F.SelectPage(tab);
            F.PaintProfileMenu();
        }
        return true;
    }
    // 2 and 3. The clearing tiles: the first tile of its page, under the
    // pointer, without a profile.
    controls::TSpriteEngine& engine = F.Menu_Canvas->Engine();
    if (engine.Sprites().Count() > 0) {
        engine.isRect(x, y, false); // the hover state at the press
        const controls::TSprite* first = engine.Sprites().Get(0);
        // Told apart by their page: their captions are the language's.
        if (first->is_Rect && first->Index < 0) {
            if (F.CurrentPage == kHistoryPage) {
                // The clearing replaces the shown engine, so engine and first dangle from here on;
                // the handler has to return without using them.
                ClearHistoryPage();
                return true;
            }
            if (F.CurrentPage == kCustomPage) {
                ClearCustomPage();
                return true;
            }
        }
    }
    // 4. A tile's pick (or nothing but a repaint).
    F.PaintProfileMenu();
    return false;
}

void TFormatMenu::ClearHistoryPage() {
    const std::string ini = shell::ConfigIniFile();
    if (!ini.empty()) {
        try {
            ClearHistory(ini);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Movanta: the history cannot be cleared: %s\n", e.what());
        }
    }
    // Built from an empty history instead of the file, so the page is emptied even when the write
    // failed.
    InstallPage(F, kHistoryPage, MakePageEngine(F, {}, kHistoryPage));
    F.PRO_MENU->SetVisible(false);
}

void TFormatMenu::ClearCustomPage() {
    TProfileList& list = F.FormatList;
    // Remembered as a key, because the same index can stand for another profile after the
    // clearing. ShowProfile is then called only if the key really changed.
    const std::string currentKey = list.KeyAt(CurrentFormatIndex);
    const std::string userIni = shell::ConfigDir.empty() ? std::string() : shell::ConfigDir + "User.ini";
    try {
        ClearUserProfiles(userIni, shell::ConfigIniFile(), list, CurrentFormatIndex);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the custom profiles cannot be cleared: %s\n", e.what());
    }
    // Whatever the files allowed: only catalogue entries stay, and the
    // current profile is one of them.
    if (list.UserCount() > 0) list.Items.resize(size_t(list.CatalogueCount()));
    if (!list.InRange(CurrentFormatIndex)) CurrentFormatIndex = list.Empty() ? -1 : 0;
    // Done once the list has its final length, so the items are matched against the entries that
    // remain.
    if (TaskList) RepointItems(list, *TaskList);
    InstallPage(F, kCustomPage, MakePageEngine(F, {}, kCustomPage));
    // History tiles of removed profiles would name places a later save
    // fills with another profile.
    RebuildMenuPage(F, kHistoryPage);
    if (list.KeyAt(CurrentFormatIndex) != currentKey && CurrentFormatIndex >= 0 && ConverterSeams().ShowProfile)
        ConverterSeams().ShowProfile(F, CurrentFormatIndex);
    F.PRO_MENU->SetVisible(false);
}

bool TFormatMenu::Getpng(int p) {
    if (!F.FormatList.InRange(p)) return false;
    const TFormat& profile = F.FormatList.Items[size_t(p)];
    QImage png;
    // An empty icon name is ruled out before a path is formed. The button is touched only after a
    // successful load.
    if (profile.Icon.empty() || !png.load(QString::fromStdString(ProgramFolder() + "Format/" + profile.Icon + ".png")))
        return false;
    const QImage strip = FormatButtonStrip(png, profile.FourCC);
    ui::TPicture picture;
    ui::ImageToBitmap(strip, picture.NewBitmap(strip.width(), strip.height()));
    F.FORMAT_BUTTON->SetPicture(picture);
    return true;
}

} // namespace converter
