// movanta-gallery [--lang CODE] [--screenshot FILE]
//
// Shows one skinned window, with its shadow, holding every skinned control
// in each of its states, in the chosen language (en, de, fr, es, jp, chs,
// cht). With --screenshot it writes a PNG of the window and its shadow as
// the screen shows them and exits.
#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpButton_trun.h"
#include "controls/KelpLabel.h"
#include "controls/KelpScrollBarXp.h"
#include "engine/EngineStartup.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/qt/Forms.h"
#include "resources/SkinStyle.h"
#include "shell/Language.h"
#include "shell/SkinnedForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <string>

using namespace controls;

namespace {

ui::TColor SkinColour(uint32_t rgb) {
    return plat::RGBColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
}

ui::TPicture Picture(const char* name) {
    ui::TPicture p;
    std::string file = shell::FindResourcePicture(name);
    if (file.empty() || !p.LoadFromFile(file))
        std::fprintf(stderr, "movanta-gallery: picture %s is missing\n", name);
    return p;
}

// The gallery window. Layout (window 523 x 614): title band 0..44, then
// rows of buttons in their four looks, check boxes, a toggle pair, the
// spaced label and the scroll bar on the right.
class TGalleryForm : public shell::TSkinnedForm {
public:
    TGalleryForm() {
        SetName("GalleryForm");
        SetCaption("Movanta gallery");
        SetClientSize(523, 614);
        SetColor(SkinColour(skin::Panel));

        imgBack = new ui::TImage(this);
        imgBack->SetName("imgBack");
        imgBack->SetBounds(0, 0, 523, 614);
        imgBack->Picture = Picture("tip_imgback");
        BindDrag(imgBack);

        Title = new ui::TLabel(this);
        Title->SetName("Title");
        Title->SetTransparent(true);
        Title->Font = Font(20, true, skin::TextMain);
        Title->SetBounds(20, 11, 400, 24);
        BindDrag(Title);

        CloseButton = new TKelpButton(this);
        CloseButton->SetName("CloseButton");
        CloseButton->SetPicture(Picture("close_strip"));
        CloseButton->SetBounds(483, 6, 32, 32);
        CloseButton->OnClick = [this](QObject*) { Close(); };

        const char* names[] = {"setok", "Hover", "setcancel", "Disabled"};
        for (int i = 0; i < 4; ++i) {
            auto* b = new TKelpButtonXP(this);
            b->SetName(names[i]);
            b->SetPicture(Picture("button_strip"));
            b->SetBounds(20 + (i % 2) * 140, 64 + (i / 2) * 52, 120, 36);
            b->SetTextCenter(true);
            b->SetBold(true);
            b->SetMYTextColor(SkinColour(skin::TextMain));
            b->SetMYTextColor_Enter(SkinColour(skin::TextMain));
            b->SetMYTextColor_Down(SkinColour(skin::TextMain));
            b->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
            b->SetAni(i == 0);
            Buttons[i] = b;
        }
        Buttons[3]->SetEnabled(false);

        for (int i = 0; i < 3; ++i) {
            auto* c = new TKelpButtonXP(this);
            c->SetName(i == 0 ? "Check" : i == 1 ? "Check2" : "Check3");
            c->SetPicture(Picture("check_strip"));
            c->SetBounds(20, 180 + i * 34, 160, 28);
            c->SetDownCheck(true);
            c->SetMYTextLeft_Space(30);
            c->SetMYTextTop_Space(4);
            c->SetMYTextSize(16);
            c->SetMYTextColor(SkinColour(skin::TextQuiet));
            c->SetMYTextColor_Enter(SkinColour(skin::TextMain));
            c->SetMYTextColor_Down(SkinColour(skin::TextMain));
            c->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
            Checks[i] = c;
        }
        Checks[0]->Setdown(true);
        Checks[2]->SetEnabled(false);

        for (int i = 0; i < 2; ++i) {
            auto* t = new TKelpButton_trun(this);
            t->SetName(i == 0 ? "ToggleA" : "ToggleB");
            t->SetPicture(Picture("toggle_strip"));
            t->SetBounds(20 + i * 220, 300, 200, 40);
            t->OnClick = [this, i](QObject*) {
                Toggles[i]->SetDown(true);
                Toggles[1 - i]->SetDown(false);
            };
            Toggles[i] = t;
        }
        Toggles[0]->SetDown(true);

        Note = new TKelpLabel(this);
        Note->SetName("Note");
        Note->SetTransparent(true);
        Note->Font = Font(16, false, skin::TextQuiet);
        Note->SetBounds(20, 360, 440, 60);
        Note->SetLineSpace(6);
        Note->SetAutoHeight(true);

        Bar = new TKelpScrollBarXp(this);
        Bar->SetName("Bar");
        Bar->SetBounds(495, 64, 9, 300);
        Bar->SetColorBack(SkinColour(skin::Panel));
        Bar->SetColorSpacePen(SkinColour(skin::Border));
        Bar->SetColorSpaceFill(SkinColour(skin::PanelRaised));
        Bar->SetColorBarPen(SkinColour(skin::Accent));
        Bar->SetColorBarFill(SkinColour(skin::Accent));
        Bar->SetColorEnterPen(SkinColour(skin::AccentHover));
        Bar->SetColorEnterFill(SkinColour(skin::AccentHover));
        Bar->SetMaxHeight(900);
        Bar->SetShowHeight(300);
        Bar->SetPosition(200);
        SetWheelScrollBar(Bar);

        OnClose = [this](QObject*, ui::TCloseAction&) {
            if (BackForm())
                BackForm()->Close();
        };
        FApplier = shell::AddLanApplier([this] { ApplyTexts(); });
    }
    ~TGalleryForm() override { shell::RemoveLanApplier(FApplier); }

    void ApplyTexts() {
        static const shell::TLanRow rows[] = {
            {shell::lrButton, "setok", nullptr},
            {shell::lrButton, "setcancel", nullptr},
            {shell::lrButtonKey, "Hover", "GalleryHover"},
            {shell::lrButtonKey, "Disabled", "GalleryDisabled"},
            {shell::lrButtonKey, "Check", "GalleryCheck"},
            {shell::lrButtonKey, "Check2", "GalleryCheck"},
            {shell::lrButtonKey, "Check3", "GalleryDisabled"},
            {shell::lrLabel, "Title", "GalleryTitle"},
            {shell::lrLabel, "Note", "GalleryNote"},
        };
        shell::ApplyLanRows(this, rows);
        // The check boxes keep the smaller caption of their design.
        for (auto* c : Checks)
            c->SetMYTextSize(16);
        for (auto* t : Toggles)
            t->SetMYText(shell::GetLanText("GalleryToggle"));
    }

    // Shows the hover look of the second button as the mouse would.
    void HoverSample() {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(Buttons[1]->mapToGlobal(QPoint(1, 1))));
        QCoreApplication::sendEvent(Buttons[1], &e);
    }

    ui::TImage* imgBack;
    ui::TLabel* Title;
    TKelpButton* CloseButton;
    TKelpButtonXP* Buttons[4];
    TKelpButtonXP* Checks[3];
    TKelpButton_trun* Toggles[2];
    TKelpLabel* Note;
    TKelpScrollBarXp* Bar;

private:
    static ui::TFont Font(int height, bool bold, uint32_t colour) {
        ui::TFont f;
        f.Name = skin::FontName;
        f.Height = height;
        f.SetBold(bold);
        f.Color = SkinColour(colour);
        return f;
    }
    int FApplier = 0;
};

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        ui::Application->ProcessMessages();
}

// The window and its shadow as the screen shows them (composed from the two
// windows where the screen cannot be read).
QImage Screenshot(TGalleryForm* f) {
    shell::Tmain_back* back = f->BackForm();
    QRect area(back->pos(), back->size());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && screen) {
        QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        if (!shot.isNull())
            return shot;
    }
    QImage img(area.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.drawImage(0, 0, back->Picture());
    p.drawImage(f->pos() - area.topLeft(), f->grab().toImage());
    return img;
}

} // namespace

int main(int argc, char** argv) {
    std::string lang = "en", shotFile;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--lang") && i + 1 < argc)
            lang = argv[++i];
        else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc)
            shotFile = argv[++i];
        else {
            std::fprintf(stderr, "usage: movanta-gallery [--lang CODE] [--screenshot FILE]\n");
            return 2;
        }
    }
    EngineStartup();
    QApplication qapp(argc, argv);
    int rc = 0;
    {
        ui::TApplication app;
        app.SetTitle("Movanta");
        shell::ResourceFolder() = plat::ExeDir();
        shell::LanPlaces().LanguageDir = plat::ExeDir();
        TGalleryForm* form = nullptr;
        try {
            app.CreateForm(form);
            form->CreateFrame("tip_back");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "movanta-gallery: %s\n", e.what());
            return 1; // the engine shuts down at exit
        }
        if (!shell::LoadLanguage(lang))
            std::fprintf(stderr, "movanta-gallery: no language file for %s\n", lang.c_str());
        shell::FillChoiceLists();
        form->ApplyTexts();
        form->move(40, 40);
        form->ShowFramed();
        form->HoverSample();
        if (!shotFile.empty()) {
            Settle(400);
            form->HoverSample();
            Settle(100);
            QImage shot = Screenshot(form);
            if (shot.isNull() || !shot.save(QString::fromStdString(shotFile), "PNG")) {
                std::fprintf(stderr, "movanta-gallery: cannot write %s\n", shotFile.c_str());
                rc = 1;
            }
        } else {
            app.Run();
        }
    }
    plat::ShutdownMainThreadQueue();
    EngineShutdown();
    return rc;
}
