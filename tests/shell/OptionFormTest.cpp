// The settings window driven as the program drives it on the offscreen
// platform: clicks through the layer's event path, the folder and file
// dialogs answered by the layer's hook, the message box by a timer,
// config.ini in a temporary folder.
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/qt/Dialogs.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/PopupMenus.h"
#include "shell/Toption_form.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/shell/RecordingFileManager.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <unistd.h>

using namespace shell;
namespace fs = std::filesystem;

namespace {

void OptionClickControl(QWidget* w) {
    qttest::Click(w, QPoint(w->width() / 2, w->height() / 2));
}

using shelltest::TRecordingFileManager;

// The application with the message box and the settings window, config.ini
// and the output root in a temporary folder.
struct TSettings : qttest::TWithApp {
    ui::TApplication app;
    ui::TForm* home = nullptr;
    // The process id keeps test programs running at the same time out of each other's folders.
    fs::path dir = fs::path(testing::TempDir()) / ("optionform_" + std::to_string(getpid()));
    std::string ini;
    explicit TSettings(const std::function<void(plat::TIniFile&)>& before = {}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "cfg");
        // Both roots end in a separator because paths are made by plain appending, as in
        // OutputRoot + "Subtitle/".
        ConfigDir = (dir / "cfg").string() + "/";
        OutputRoot = (dir / "out").string() + "/";
        ini = ConfigIniFile();
        ResourceFolder() = plat::ExeDir() + "../bin/";
        LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
        LanPlaces().ConfigIni = ini;
        EXPECT_TRUE(LoadLanguage("en"));
        EXPECT_TRUE(LoadPopupMenuPictures());
        // The keys are written before the windows exist, so that a window already shows them at
        // creation. Without a callback config.ini is not touched here, and tests can check that it
        // stays missing until OK.
        if (before) {
            plat::TIniFile f(ini);
            before(f);
        }
        app.CreateForm(home); // stands in for the home window (the main form)
        app.CreateForm(Form_tip);
        Form_tip->CreateFrame("tip_back");
        app.CreateForm(option_form);
        option_form->CreateFrame("option_back");
        Form_tip->ApplyTexts();
        option_form->ApplyTexts();
    }
    ~TSettings() {
        // These are process-wide and would otherwise reach into the next test. The body runs
        // before the members are destroyed, so the window pointers are already null when app goes.
        ui::SetFileDialogHook({});
        SetFileManagerService(nullptr);
        Form_tip = nullptr;
        option_form = nullptr;
        ConfigDir.clear();
        OutputRoot.clear();
        LanPlaces().ConfigIni.clear();
        fs::remove_all(dir);
    }
    std::string Path(const std::string& sub) const { return (dir / sub).string(); }
    // Reads the file anew on each call, with defaults for missing keys, so it can be compared with
    // what the controls hold.
    TOptionValues Stored() const { return ReadOptionValues(ini, OutputRoot, plat::ExeDir()); }
    // The marker tells a key that is absent from one stored with an empty value.
    std::string Key(const char* key) const { return plat::TIniFile(ini).ReadString("Setup", key, "<missing>"); }
};

// Picks entry `index` of a row's pop-up list through clicks.
void PickFromList(controls::TKelpButtonXP* button, size_t index) {
    // The index counts from 0 while the entries count from 1, so index 6 picks "7". A failed
    // ASSERT leaves only this helper; the calling test goes on.
    OptionClickControl(button);
    ASSERT_TRUE(option_form->Menu->IsOpen());
    ASSERT_LT(index, option_form->Menu->Rows().size());
    // Clicks the row object itself rather than a point on the screen, so rows that are scrolled
    // out of the short list can be picked too.
    option_form->Menu->Rows()[index]->Click();
    EXPECT_FALSE(option_form->Menu->IsOpen());
}

// Drags the slider's thumb by dx pixels and releases it.
void DragSlider(int dx) {
    ui::TImage* bit = option_form->QuickSet_bit;
    qttest::Press(bit, QPoint(10, 10));
    // The left button is passed along so that the move counts as a drag and not as plain hovering.
    qttest::Move(bit, QPoint(10 + dx, 10), Qt::LeftButton);
    qttest::Release(bit, QPoint(10 + dx, 10));
}

// Changes every setting through the controls, away from the defaults.
void EditEverything(const std::string& root) {
    Toption_form* f = option_form;
    PickFromList(f->conver_list, 6); // "7"
    OptionClickControl(f->SD_check);
    // Chooses the strong mode. This has to come before the click on KelpButtonXP1 at the end,
    // which turns picture enhancement off and with it disables the mode buttons.
    OptionClickControl(f->KelpButtonXP3);
    // Every row gets its own text, so a mix-up of two rows shows. The sound row holds a file and
    // gets an extension; the others are folders and end in a separator.
    for (int i = 0; i < opPathCount; ++i)
        f->Rows[i].Edit->SetText(root + "edited" + std::to_string(i) + (i == opSound ? ".wav" : "/"));
    PickFromList(f->download_list, 3); // "4"
    OptionClickControl(f->KelpButtonXP22);
    f->cpu_list->SetMYText("1"); // the hidden row: set as a caller would
    // 218 pixels to the right, which the OK test expects to end at priority 5.
    DragSlider(2 * 104 + 10);
    OptionClickControl(f->KelpButtonXP1);
}

} // namespace

TEST(OptionForm, OkWritesTheControlsAndTheNextOpeningShowsThem) {
    TSettings w;
    std::string handedOutput, handedDownload;
    option_form->OnOutputFolder = [&](const std::string& s) { handedOutput = s; };
    option_form->OnDownloadFolder = [&](const std::string& s) { handedDownload = s; };
    int closed = 0;
    option_form->OnClosed = [&] { ++closed; };
    // With no key, one download at a time, before the first opening too.
    EXPECT_EQ(option_form->download_list->MYText(), "1");
    option_form->Show();
    EXPECT_EQ(option_form->download_list->MYText(), "1");
    // There is no config.ini yet, so both sides must come to the same defaults.
    EXPECT_EQ(option_form->ControlValues(), w.Stored());
    EditEverything(w.Path("mine/"));
    // Taken before OK, so that the file and the controls can later be compared with what was
    // really entered.
    const TOptionValues edited = option_form->ControlValues();
    EXPECT_EQ(edited.BatchCount, "7");
    EXPECT_FALSE(edited.SdToHd);
    EXPECT_FALSE(edited.PicEnh);
    EXPECT_FALSE(edited.NormalMode);
    EXPECT_TRUE(edited.ForceMode);
    EXPECT_EQ(edited.DownloadTaskCount, "4");
    EXPECT_FALSE(edited.IsSound);
    EXPECT_EQ(edited.CpuPriority, 5);
    EXPECT_FALSE(fs::exists(w.ini)); // nothing written before OK
    OptionClickControl(option_form->setok);
    EXPECT_FALSE(option_form->isVisible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(w.Stored(), edited);
    EXPECT_EQ(w.Key("SdToHd"), "0");
    EXPECT_EQ(w.Key("ForceMode"), "1");
    EXPECT_EQ(w.Key("CpuPriority"), "5");
    // The file did not exist before OK, so all 16 keys come from this one click. A setting added
    // to the window changes this number.
    EXPECT_EQ(plat::TIniFile(w.ini).ReadSection("Setup").size(), 16u);
    // The numbers are the row indexes used by EditEverything: row 1 is the output folder and row 4
    // the download folder.
    EXPECT_EQ(handedOutput, w.Path("mine/edited1/"));
    EXPECT_EQ(handedDownload, w.Path("mine/edited4/"));
    for (int i = 0; i < opPathCount; ++i) {
        // OK makes the folders, but the sound row names a file and must not become one.
        if (i != opSound) {
            EXPECT_TRUE(fs::is_directory(edited.Paths[i])) << edited.Paths[i];
        }
    }
    // The controls keep the values; the next opening reads them again.
    EXPECT_EQ(option_form->ControlValues(), edited);
    // Changes the file behind the closed window. The control still holds "7", so showing "2"
    // proves that Show reads the file again.
    plat::TIniFile(w.ini).WriteString("Setup", "BatchCount", "2");
    option_form->Show();
    EXPECT_EQ(option_form->conver_list->MYText(), "2");
    EXPECT_EQ(option_form->QuickSet_bit->Left(), SliderLeftOf(5));
    OptionClickControl(option_form->setcancel);
}

TEST(OptionForm, CancelAndTheCrossRestoreEveryControlAtOnce) {
    // Stored values away from the defaults, so that going back to the defaults instead of the
    // stored values would fail.
    TSettings w([](plat::TIniFile& f) {
        f.WriteString("Setup", "BatchCount", "3");
        f.WriteString("Setup", "SubtitleDIR", "/media/subs/");
        f.WriteBool("Setup", "IsSound", true);
        f.WriteInteger("Setup", "CpuPriority", 1);
    });
    // Both ways of closing run on the same window, so the second round also shows that the first
    // left nothing behind.
    for (const char* closer : {"setcancel", "sys_close_button"}) {
        SCOPED_TRACE(closer);
        option_form->Show();
        const TOptionValues stored = w.Stored();
        EXPECT_EQ(option_form->ControlValues(), stored);
        EXPECT_EQ(option_form->conver_list->MYText(), "3");
        EditEverything(w.Path("cancelled/"));
        // Without a real difference here, the comparison after closing would prove nothing.
        ASSERT_NE(option_form->ControlValues(), stored);
        // The raw text is kept, so an added key shows even if the values read back would be the
        // same.
        std::ifstream before(w.ini);
        const std::string text((std::istreambuf_iterator<char>(before)), {});
        OptionClickControl(option_form->findChild<QWidget*>(closer));
        EXPECT_FALSE(option_form->isVisible());
        // What other windows read from the controls right after closing,
        // before any reopening: the stored values, nothing edited.
        EXPECT_EQ(option_form->ControlValues(), stored);
        EXPECT_EQ(QuickSetPosition, 1);
        EXPECT_EQ(option_form->QuickSet_bit->Left(), SliderLeftOf(1));
        EXPECT_EQ(option_form->Edit3->Text(), "/media/subs/");
        EXPECT_TRUE(option_form->KelpButtonXP22->Down());
        EXPECT_TRUE(option_form->Edit6->isEnabled());
        EXPECT_TRUE(option_form->KelpButtonXP2->Enabled());
        // EditEverything typed folders under this path. Only OK may create them.
        EXPECT_FALSE(fs::exists(w.Path("cancelled")));
        std::ifstream after(w.ini);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), text) << "config.ini was written";
        EXPECT_EQ(option_form->KelpScrollBarXp1->Position(), 0);
    }
}

TEST(OptionForm, ModalShowingAnswersOkAndCancelAndRestoresOnCancel) {
    TSettings w;
    int closed = 0;
    option_form->OnClosed = [&] { ++closed; };
    // ShowModal does not return until the window closes, so the click has to be queued first; it
    // then runs inside the modal loop.
    QTimer::singleShot(0, [&] {
        option_form->Edit3->SetText("/nowhere/edited/");
        OptionClickControl(option_form->setcancel);
    });
    EXPECT_EQ(option_form->ShowModal(), ui::mrCancel);
    // No config.ini exists, so the value restored is the default under OutputRoot.
    EXPECT_EQ(option_form->Edit3->Text(), OutputRoot + "Subtitle/");
    EXPECT_EQ(closed, 1);
    QTimer::singleShot(0, [&] {
        // Typed without a separator; OK adds it, and both the key and the box end in "modal/".
        option_form->Edit3->SetText(w.Path("modal"));
        OptionClickControl(option_form->setok);
    });
    EXPECT_EQ(option_form->ShowModal(), ui::mrOk);
    EXPECT_EQ(w.Key("SubtitleDIR"), w.Path("modal/"));
    EXPECT_EQ(option_form->Edit3->Text(), w.Path("modal/"));
    EXPECT_EQ(closed, 2);
}

TEST(OptionForm, EnableRulesOfPictureEnhancementAndSound) {
    struct Row {
        bool picEnh, isSound, forceMode;
        TOptionEnables expected;
    };
    // The expected pair is mode buttons, then sound controls. The first follows picEnh and the
    // second isSound; forceMode affects neither.
    const Row rows[] = {
        {true, true, false, {true, true}},
        {false, true, true, {false, true}},
        {true, false, true, {true, false}},
        {false, false, false, {false, false}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "PicEnh " << r.picEnh << " IsSound " << r.isSound);
        // A new set of windows for each row, because the state at creation is part of the check.
        TSettings w([&](plat::TIniFile& f) {
            f.WriteBool("Setup", "PicEnh", r.picEnh);
            f.WriteBool("Setup", "IsSound", r.isSound);
            f.WriteBool("Setup", "NormalMode", !r.forceMode);
            f.WriteBool("Setup", "ForceMode", r.forceMode);
        });
        Toption_form* f = option_form;
        // At creation, as the settings hold them.
        EXPECT_EQ(f->Enables(), r.expected);
        f->Show();
        EXPECT_EQ(f->Enables(), r.expected);
        const TOptionPath sound = opSound;
        for (QWidget* c : std::initializer_list<QWidget*>{f->Edit6, f->Rows[sound].Browse, f->Rows[sound].Open,
                                                          f->Rows[sound].Default})
            EXPECT_EQ(c->isEnabled(), r.expected.SoundControls) << c->objectName().toStdString();
        // Toggling each switch by a click flips its rule; the mode buttons
        // keep their down states while disabled, and OK stores them.
        OptionClickControl(f->KelpButtonXP1);
        OptionClickControl(f->KelpButtonXP22);
        EXPECT_EQ(f->Enables(), (TOptionEnables{!r.expected.ModeButtons, !r.expected.SoundControls}));
        EXPECT_EQ(f->KelpButtonXP3->Down(), r.forceMode);
        EXPECT_EQ(f->KelpButtonXP2->Down(), !r.forceMode);
        // Enabled only when the click above turned picture enhancement on, so for the second and
        // fourth rows. There the other mode is clicked and the two down states must swap: in the
        // second row strong gives way to normal, and OK stores ForceMode 0 and NormalMode 1.
        if (f->KelpButtonXP2->Enabled()) {
            OptionClickControl(r.forceMode ? f->KelpButtonXP2 : f->KelpButtonXP3);
            EXPECT_EQ(f->KelpButtonXP3->Down(), !r.forceMode);
            EXPECT_EQ(f->KelpButtonXP2->Down(), r.forceMode);
        }
        const bool force = f->KelpButtonXP3->Down();
        OptionClickControl(f->setok);
        // Both switches were clicked once, so the stored values are the opposite of the row's.
        EXPECT_EQ(w.Key("PicEnh"), r.picEnh ? "0" : "1");
        EXPECT_EQ(w.Key("IsSound"), r.isSound ? "0" : "1");
        EXPECT_EQ(w.Key("ForceMode"), force ? "1" : "0");
        EXPECT_EQ(w.Key("NormalMode"), force ? "0" : "1");
    }
}

TEST(OptionForm, RowButtonsPickOpenAndRestoreFolders) {
    TSettings w;
    std::vector<std::string> calls;
    // Takes the place of the desktop's file manager, so nothing is opened and the requests can be
    // compared in order.
    SetFileManagerService(std::make_unique<TRecordingFileManager>(&calls));
    fs::create_directories(w.Path("picked"));
    fs::create_directories(w.Path("slashed"));
    std::vector<ui::TFileDialogRequest> asked;
    std::string answer;
    // An empty answer plays the user cancelling the dialog: no file is filled in and the hook
    // returns false.
    ui::SetFileDialogHook([&](ui::TFileDialogRequest& r) {
        asked.push_back(r);
        if (!answer.empty()) r.Files = {answer};
        return !answer.empty();
    });
    option_form->Show();
    struct Row {
        std::string answer, expected;
    };
    // The rows build on each other. The first has its missing separator added, the second must not
    // get another, and the third keeps the text left by the second.
    const Row rows[] = {
        {w.Path("picked"), w.Path("picked/")},
        {w.Path("slashed/"), w.Path("slashed/")},
        {"", w.Path("slashed/")}, // cancelled: the box keeps its text
    };
    for (const Row& r : rows) {
        answer = r.answer;
        OptionClickControl(option_form->Rows[opSubtitle].Browse);
        EXPECT_EQ(option_form->Edit3->Text(), r.expected) << r.answer;
    }
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].Kind, ui::TFileDialogRequest::fdFolder);
    EXPECT_EQ(asked[0].Title, GetLanText("string_0075"));
    EXPECT_EQ(asked[0].InitialDir, OutputRoot + "Subtitle/"); // made when missing
    EXPECT_TRUE(fs::is_directory(OutputRoot + "Subtitle"));
    // The sound file: a file dialog with the audio filter.
    answer = w.Path("bell.wav");
    // The file must exist, since Open selects an existing sound file but only opens the folder of
    // a missing one.
    std::ofstream(answer) << "RIFF";
    OptionClickControl(option_form->Rows[opSound].Browse);
    EXPECT_EQ(asked.back().Kind, ui::TFileDialogRequest::fdOpen);
    EXPECT_NE(asked.back().QtFilter.find("*.mp3"), std::string::npos);
    EXPECT_EQ(option_form->Edit6->Text(), answer);
    // Open: the folder, the existing sound file selected, a missing one's folder.
    OptionClickControl(option_form->Rows[opSubtitle].Open);
    OptionClickControl(option_form->Rows[opSound].Open);
    option_form->Edit6->SetText(w.Path("gone.wav"));
    OptionClickControl(option_form->Rows[opSound].Open);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"open " + w.Path("slashed/"), "show " + answer, "open " + w.dir.string()}));
    // Default: the table's defaults.
    OptionClickControl(option_form->Rows[opSubtitle].Default);
    OptionClickControl(option_form->Rows[opSound].Default);
    EXPECT_EQ(option_form->Edit3->Text(), OutputRoot + "Subtitle/");
    EXPECT_EQ(option_form->Edit6->Text(), plat::ExeDir() + "Complete.wav");
    OptionClickControl(option_form->setcancel);
}

TEST(OptionForm, TypedFolderGetsItsSeparatorAndOneThatCannotBeMadeIsRefused) {
    TSettings w;
    // A plain file where a folder is needed, so "file.txt/sub" cannot be made by any user, root
    // included.
    std::ofstream(w.Path("file.txt")) << "x";
    option_form->Show();
    option_form->Edit2->SetText(w.Path("typed"));
    option_form->Edit3->SetText(w.Path("file.txt/sub"));
    std::string shownMessage;
    // Queued before OK is clicked, because the message box holds that click until it is answered.
    // If no box appears, the message stays empty and the checks below fail.
    QTimer::singleShot(0, [&] {
        if (Form_tip->isVisible()) {
            shownMessage = Form_tip->Caption();
            OptionClickControl(Form_tip->setok);
        }
    });
    OptionClickControl(option_form->setok);
    EXPECT_NE(shownMessage.find(GetLanText("OptionFolderRefused")), std::string::npos) << shownMessage;
    // The message names the folder with its separator, so the typed text is completed before the
    // attempt to make it.
    EXPECT_NE(shownMessage.find(w.Path("file.txt/sub/")), std::string::npos) << shownMessage;
    EXPECT_TRUE(option_form->isVisible()); // the window stays open
    EXPECT_FALSE(fs::exists(w.ini));       // nothing written
    // The separator is written back into the box even though OK was refused.
    EXPECT_EQ(option_form->Edit2->Text(), w.Path("typed/"));
    // Mended, OK stores the folder with its separator and makes it.
    option_form->Edit3->SetText(w.Path("subs"));
    OptionClickControl(option_form->setok);
    EXPECT_FALSE(option_form->isVisible());
    EXPECT_EQ(w.Key("OutputDIR"), w.Path("typed/"));
    EXPECT_EQ(w.Key("SubtitleDIR"), w.Path("subs/"));
    EXPECT_TRUE(fs::is_directory(w.Path("typed")));
}

// A relative folder typed in the settings is taken under the home folder
// (not under wherever the program was started) and stored absolute.
TEST(OptionForm, ATypedRelativeFolderIsTakenUnderTheHomeFolder) {
    TSettings w;
    const std::string home = w.Path("home");
    fs::create_directories(home);
    const char* oldHome = std::getenv("HOME");
    // Copied, because the text getenv points to may change once setenv is called.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    const fs::path savedCwd = fs::current_path();
    fs::create_directories(w.Path("elsewhere"));
    // Moves the working folder away from HOME. Otherwise a path taken from the wrong base could
    // not be told apart; here it would turn up as "elsewhere/rel".
    fs::current_path(w.Path("elsewhere"));
    option_form->Show();
    // "rel/out" has to become home + "/rel/out/", and "~/subs" home + "/subs/".
    option_form->Edit2->SetText("rel/out");
    option_form->Edit3->SetText("~/subs");
    OptionClickControl(option_form->setok);
    // Put back before the checks and before the fixture deletes the temporary folder, which would
    // otherwise remove the folder the process stands in.
    fs::current_path(savedCwd);
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_FALSE(option_form->isVisible());
    EXPECT_EQ(w.Key("OutputDIR"), home + "/rel/out/");
    EXPECT_EQ(w.Key("SubtitleDIR"), home + "/subs/");
    EXPECT_EQ(option_form->Edit2->Text(), home + "/rel/out/");
    EXPECT_TRUE(fs::is_directory(home + "/rel/out"));
    EXPECT_FALSE(fs::exists(w.Path("elsewhere/rel")));
}

TEST(OptionForm, ListsOpenAtTheirButtonsAndAMoveAwayClosesThem) {
    TSettings w;
    option_form->Show();
    Toption_form* f = option_form;
    OptionClickControl(f->conver_list);
    ASSERT_TRUE(f->Menu->IsOpen());
    // The list is placed in the window's coordinates, while the button's own position is relative
    // to its parent. The list starts at the button's lower edge and has its width.
    const QPoint at = f->conver_list->mapTo(f, QPoint(0, 0));
    EXPECT_EQ(f->Menu->Panel_pop_menu->x(), at.x());
    EXPECT_EQ(f->Menu->Panel_pop_menu->y(), at.y() + f->conver_list->Height());
    EXPECT_EQ(f->Menu->Panel_pop_menu->width(), f->conver_list->Width());
    EXPECT_EQ(f->Menu->Rows().size(), 10u);
    // Ten entries but room for three; the rest are reached by scrolling.
    EXPECT_EQ(f->Menu->ShownRows(), 3);
    // A move near the list keeps it; one well beside it closes it.
    const QPoint near = f->Panel1->mapFrom(f, QPoint(at.x() + 10, at.y() + f->conver_list->Height() - 5));
    // This point is 5 pixels above the list's top edge, still within the button's height. The
    // second move stays at that height and goes to the panel's right side.
    qttest::Move(f->Panel1, near);
    EXPECT_TRUE(f->Menu->IsOpen());
    qttest::Move(f->Panel1, QPoint(f->Panel1->width() - 5, near.y()));
    EXPECT_FALSE(f->Menu->IsOpen());
    OptionClickControl(f->setcancel);
}

TEST(OptionForm, LanguageSwitchReTextsTheWindowInAllSevenLanguages) {
    TSettings w;
    option_form->Show();
    std::map<std::string, std::string> titles;
    for (const std::string& code : LanguageCodes()) {
        SCOPED_TRACE(code);
        // LoadLan reads the code from the same config.ini, so the key must be written first. The
        // window stays open meanwhile, as its texts must change in place.
        plat::TIniFile(w.ini).WriteString("Setup", "Language", code);
        ASSERT_TRUE(LoadLan(true));
        titles[code] = option_form->Label1->Caption();
        for (QWidget* wl : option_form->findChildren<QWidget*>()) {
            auto* l = dynamic_cast<ui::TLabel*>(wl);
            if (!l) continue;
            const std::string c = l->Caption();
            EXPECT_FALSE(c.empty()) << l->Name();
            // A caption that begins like a key means that the key itself was shown in place of its
            // text.
            EXPECT_FALSE(c.rfind("Option", 0) == 0 || c.rfind("string_", 0) == 0) << l->Name() << ": " << c;
        }
        for (QWidget* wb : option_form->Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            auto* b = dynamic_cast<controls::TKelpButtonXP*>(wb);
            // Buttons without a text have nothing to translate and are passed over.
            if (!b || b->MYText().empty()) continue;
            EXPECT_FALSE(b->MYText().rfind("Option", 0) == 0 || b->MYText() == "setok" || b->MYText() == "setcancel")
                << b->Name();
        }
        // Each row's Open hint is compared with the table just loaded, so a hint left over from
        // the previous language is noticed.
        for (const Toption_form::TPathRow& r : option_form->Rows) {
            EXPECT_EQ(r.Open->Hint(), GetLanText("string_0671"));
            EXPECT_FALSE(r.Open->Hint().empty());
            EXPECT_FALSE(r.Default->Hint().empty());
        }
        EXPECT_FALSE(option_form->setok->MYText().empty());
        // The help button stays beside its label's text.
        EXPECT_GT(option_form->KelpButtonXP26->Left(), option_form->Label5->Left());
    }
    EXPECT_EQ(titles.size(), 7u);
    // Titles by code always number seven; the set counts how many really differ.
    std::set<std::string> distinct;
    for (const auto& [code, t] : titles)
        distinct.insert(t);
    EXPECT_GE(distinct.size(), 6u); // the two Chinese tables may agree
    EXPECT_EQ(titles["de"], "Einstellungen");
    OptionClickControl(option_form->setcancel);
}

// The Normal and Strong buttons show which mode is chosen: the chosen one
// keeps its pressed picture after the mouse has left it, the other does not.
TEST(OptionForm, ModeButtonsShowTheChosenMode) {
    TSettings w([](plat::TIniFile& f) {
        // Picture enhancement must be on, or the mode buttons would be disabled and the clicks
        // below would do nothing.
        f.WriteBool("Setup", "PicEnh", true);
        f.WriteBool("Setup", "NormalMode", true);
        f.WriteBool("Setup", "ForceMode", false);
    });
    Toption_form* f = option_form;
    f->Show();
    // The mouse is led in and out first, so the picture read is the one at rest. Frame 2 is the
    // pressed picture.
    auto pressed = [](controls::TKelpButtonXP* b) {
        qttest::Enter(b);
        qttest::Leave(b);
        return b->FrameIndex() == 2;
    };
    EXPECT_TRUE(pressed(f->KelpButtonXP2));
    EXPECT_FALSE(pressed(f->KelpButtonXP3));
    // The strong button is clicked twice in a row: a second click must leave it chosen and not
    // switch it off. The last click goes back to normal.
    for (controls::TKelpButtonXP* b : {f->KelpButtonXP3, f->KelpButtonXP3, f->KelpButtonXP2}) {
        OptionClickControl(b);
        const bool strong = b == f->KelpButtonXP3;
        EXPECT_EQ(pressed(f->KelpButtonXP3), strong);
        EXPECT_EQ(pressed(f->KelpButtonXP2), !strong);
        EXPECT_EQ(f->KelpButtonXP3->Down(), strong);
    }
}
