// The seams of the windows as the program fills them (program/ProgramEntry):
// a check of the sources that every seam of a window (a std::function or
// notify-event member of a window class) is assigned by the program or
// named below as one that stays empty, and the real program under a
// virtual X screen (no compositing manager) clicked through each filled
// seam to its result: the settings window's output folder in the
// converter's next run, the merge button's window, the download list's
// new-download window and the row its OK hands to the list (shown,
// downloadable), the wait window's Cancel of an adding, the run log
// saved by "Find Log File", and a drop-down list whose rows show in a grab
// of the screen.
#include "tests/program/ProgramXvfbRun.h"

#include "downloader/TDownload_form.h"
#include "tests/downloader/DownloaderTestSupport.h"

#include "editing/Form_merge.h"

#include "engine/MyUtils.h"
#include "platform/IniFiles.h"
#include "shell/Form_tip.h"

#include <QImage>
#include <QString>

#include <cctype>
#include <map>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using programtest::Shell;
using testsupport::FileText;

// --- The sources ---------------------------------------------------------------------

// Seams of the windows that the program leaves empty on purpose, each with
// its reason. A seam that is neither filled nor listed fails the check.
const std::map<std::string, std::string>& SeamsLeftEmpty() {
    static const std::map<std::string, std::string> list = {
        // Observers for tests: the program needs nothing there.
        {"TLOGO_FLASH::OnStep", "the splash's fade steps, watched by tests"},
        {"Tform_wait::OnFrame", "the wait animation's pictures, watched by tests"},
        {"TDownload_form::OnRowsAdded", "a notice after new rows; the list repaints itself"},
        // Seams with a default that is the program's behaviour.
        {"Toption_form::OnClosed", "the home window shows itself again after the modal settings"},
        {"TDownload_form::OnClosed", "default: the home window shows again"},
        {"TDownload_form::ParallelSetting", "default: the settings window's choice"},
        {"TDownload_form::Ask", "default: the message box"},
        {"TDownload_form::RetryPause", "default: the real pause between two runs of a failing row"},
        {"TDownload_new::Tip", "default: the message box"},
        {"TDownload_new::ClipboardText", "default: the system clipboard"},
        {"TDownload_new::FetchThumbnail", "default: the built-in fetch"},
        // Members of the seam structs that only tests replace.
        {"TConverterSeams::AddVideo", "default: ADD_VIDEO adds the files; tests see the names"},
        {"TConverterSeams::LoadFormat", "default: the window's LoadFormat reads the catalogue"},
        {"TRunSeams::ToolHasSvtAv1", "default: the console tool's encoder list is asked"},
        {"TRunSeams::Random", "default: the run's own random numbers"},
        {"TRunSeams::RowProgress", "a notice of a row's progress, watched by the test hooks"},
        {"TAgentUpdateSeams::GetText", "default: the built-in fetch"},
        // The subtitle reader's wait window and tip: a file reads in well
        // under a second, and the tip would stop every subtitle added from
        // a row behind a modal box.
        {"TSubtitleReadSeams::BeginWait", "a file reads without the wait window"},
        {"TSubtitleReadSeams::EndWait", "a file reads without the wait window"},
        {"TSubtitleReadSeams::ShowTip", "no tip after a subtitle file is added"},
    };
    return list;
}

struct TSeam {
    std::string Window, Name, Header;
    bool InSeamStruct = false;
};

bool IsModelFolder(const std::string& folder) {
    return folder.find('/') != std::string::npos;
}

// The std::function and notify-event members of the classes derived from a
// form in the window folders, and of the seam structs (T...Seams) there and
// in their core/ and model/ folders (which hold no windows).
std::vector<TSeam> WindowSeams() {
    std::vector<TSeam> seams;
    const std::regex cls(R"((?:^|\n)(?:class|struct)\s+(\w+)\s*(?:final\s*)?(:\s*public\s+([\w:]+))?[^{;]*\{)");
    const std::regex member(R"((?:^|\n)\s*(?:std::function<.*>|(?:ui::)?TNotifyEvent)\s+(\w+(?:\s*,\s*\w+)*)\s*;)");
    for (const char* folder : {"shell", "converter", "downloader", "editing", "shell/model", "converter/core",
                               "downloader/core", "editing/core"}) {
        for (const auto& e : fs::directory_iterator(fs::path(MOVANTA_SOURCE_DIR) / folder)) {
            if (e.path().extension() != ".h") continue;
            const std::string text = FileText(e.path().string());
            for (auto m = std::sregex_iterator(text.begin(), text.end(), cls); m != std::sregex_iterator(); ++m) {
                const std::string name = (*m)[1], base = (*m)[3];
                const bool seamStruct = name.size() > 5 && name.compare(name.size() - 5, 5, "Seams") == 0;
                const bool window = (base.find("Form") != std::string::npos && !IsModelFolder(folder)) || seamStruct;
                if (!window) continue;
                const size_t start = size_t(m->position(0) + m->length(0));
                const size_t end = text.find("\n};", start);
                const std::string body = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
                for (auto f = std::sregex_iterator(body.begin(), body.end(), member); f != std::sregex_iterator();
                     ++f) {
                    const std::string names = (*f)[1];
                    const std::regex word(R"(\w+)");
                    for (auto w = std::sregex_iterator(names.begin(), names.end(), word); w != std::sregex_iterator();
                         ++w)
                        seams.push_back({name, w->str(), e.path().filename().string(), seamStruct});
                }
            }
        }
    }
    return seams;
}

// The sources of the folders (the test hooks do not count: they fill
// nothing a user meets).
std::string SourcesOf(std::initializer_list<const char*> folders) {
    std::string all;
    for (const char* folder : folders)
        for (const auto& e : fs::directory_iterator(fs::path(MOVANTA_SOURCE_DIR) / folder))
            if (e.path().extension() == ".cpp" && e.path().filename() != "TestHooks.cpp")
                all += FileText(e.path().string()) + "\n";
    return all;
}

std::string ProgramSources() {
    return SourcesOf({"program"});
}

// The member names assigned in a text ("x.Name = ...", "p->Name = ..."; not
// "==" or a compound assignment): one pass instead of a search per seam.
std::set<std::string> AssignedMembers(const std::string& text) {
    std::set<std::string> names;
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '=') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t'))
            --end;
        size_t begin = end;
        while (begin > 0 && word(text[begin - 1]))
            --begin;
        if (begin == end) continue; // "a += b", "a != b", "x[i] = y"
        const bool member =
            (begin >= 1 && text[begin - 1] == '.') || (begin >= 2 && text[begin - 1] == '>' && text[begin - 2] == '-');
        if (member) names.insert(text.substr(begin, end - begin));
    }
    return names;
}

TEST(ProgramSeams, EveryWindowSeamIsFilledByTheProgramOrListedAsLeftEmpty) {
    const std::vector<TSeam> seams = WindowSeams();
    // The parse finds the seams it is meant to find.
    std::set<std::string> found;
    for (const TSeam& s : seams)
        found.insert(s.Window + "::" + s.Name);
    for (const char* known :
         {"Toption_form::OnOutputFolder", "TForm_log::LogLines", "Tform_wait::OnCancel",
          "TDownload_form::OnNewDownload", "TDownload_form::OnStopAnalysis", "THomeSeams::OpenConverter",
          "TConverterSeams::PlanMerge", "TSubtitleReadSeams::BeginWait"})
        EXPECT_TRUE(found.count(known)) << known << " was not found in the window headers";
    const std::set<std::string> program = AssignedMembers(ProgramSources());
    // A seam struct's member may be filled by its own subsystem's units too
    // (the merge window fills the converter's merge steps).
    const std::set<std::string> subsystems =
        AssignedMembers(SourcesOf({"program", "shell", "converter", "downloader", "editing", "shell/model",
                                   "converter/core", "downloader/core", "editing/core"}));
    for (const TSeam& s : seams) {
        const std::string key = s.Window + "::" + s.Name;
        const bool filled = (s.InSeamStruct ? subsystems : program).count(s.Name) > 0;
        const bool listed = SeamsLeftEmpty().count(key) > 0;
        EXPECT_TRUE(filled || listed) << key << " (" << s.Header
                                      << ") is not filled by program/: fill it or list it as left empty, with why";
        EXPECT_FALSE(filled && listed) << key << " is filled by program/ but listed as left empty";
    }
    for (const auto& [key, why] : SeamsLeftEmpty())
        EXPECT_TRUE(found.count(key)) << key << " is listed as left empty but is no seam of a window any more";
}

// --- The program ---------------------------------------------------------------------

class ProgramSeamsXvfbTest : public programtest::TProgramXvfbRun {
protected:
    void Hooks(const std::string& lines) {
        std::ofstream(root + "/hooks") << "report " << root << "/report\n" << lines;
    }
    // The report's "shown <name> <id>..." lines of a window, in order.
    std::vector<std::string> ShownLines(const std::string& name) const {
        std::vector<std::string> r;
        std::istringstream in(Report());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("shown " + name + " ", 0) == 0) r.push_back(line);
        return r;
    }
    // The X window id of the report's last "shown" line of the window.
    std::string LastShownId(const std::string& name) const {
        const std::vector<std::string> lines = ShownLines(name);
        if (lines.empty()) return "";
        const std::string& line = lines.back();
        const size_t s = 7 + name.size();
        return line.substr(s, line.find_first_not_of("0123456789", s) - s);
    }
    // Waits until the window has shown more than `before` times and is on
    // the screen; its X window id (empty when it did not show). "shown" is
    // written as the window starts to show, before it is placed and mapped
    // (under load, seconds before): a click at its place until then falls
    // on the window below, and "not mapped" does not yet mean closed.
    std::string WaitShown(const std::string& name, size_t before = 0, int seconds = 120) {
        std::string id;
        const bool on = WaitFor(
            [&] {
                if (ShownLines(name).size() <= before) return false;
                id = LastShownId(name);
                return Mapped(id);
            },
            seconds);
        return on ? id : "";
    }
    // Clicks (x, y) in the window until the named window shows (a click
    // that arrives before the window takes input is lost), for at most
    // `seconds`; the shown window's X id once it is on the screen (empty
    // when it did not show). The clicks stop at the "shown" line: one that
    // came while the window was being mapped would fall into it.
    std::string ClickUntilShown(const std::string& window, int x, int y, const std::string& name, int seconds) {
        const bool shown = WaitFor(
            [&] {
                ClickIn(window, x, y);
                return WaitFor([&] { return !ShownLines(name).empty(); }, 10);
            },
            seconds);
        return shown ? WaitShown(name, 0, seconds) : "";
    }
    // Waits for the last "added <n>" after `before` of them; n or -1.
    int WaitAdded(size_t before, int seconds = 180) {
        auto lines = [&] {
            std::vector<int> n;
            std::istringstream in(Report());
            for (std::string line; std::getline(in, line);)
                if (line.rfind("added ", 0) == 0) n.push_back(std::atoi(line.c_str() + 6));
            return n;
        };
        if (!WaitFor([&] { return lines().size() > before; }, seconds)) return -1;
        return lines().back();
    }
    // Clicks at (x, y) of the window until `done` holds, waiting `each`
    // seconds after each click (a click that arrives before the window
    // takes input is lost); whether it held within `seconds`.
    bool ClickUntil(const std::string& w, int x0, int y0, const std::function<bool()>& done, int each = 5,
                    int seconds = 90) {
        return WaitFor(
            [&] {
                ClickIn(w, x0, y0);
                return WaitFor(done, each);
            },
            seconds);
    }
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        std::istringstream in(Report());
        for (std::string line; std::getline(in, line);)
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // Add Files, the open dialog answered by the hooks; the list's count
    // after it (-1: nothing reported).
    int AddThroughHooks(const std::string& conv) {
        const size_t before = AddedCount(), asked = Count("answered open ");
        if (!ClickUntil(conv, 100, 63, [&] { return Count("answered open ") > asked; })) return -1;
        return WaitAdded(before);
    }
    // Whether the X window shows.
    bool Mapped(const std::string& w) {
        const std::vector<std::string> shown = Windows(".*");
        return std::find(shown.begin(), shown.end(), w) != shown.end();
    }
    size_t AddedCount() const { return Count("added "); }
    // A small clip made once per test.
    std::string Clip(const std::string& name) {
        const std::string f = root + "/in/" + name;
        EXPECT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 "
                                          "-c:v mpeg4 " +
                                          QuoteArg(f)),
                  0);
        return f;
    }
    // The window's place on the screen (no window manager: where it put itself).
    QPoint WindowPlace(const std::string& w) {
        int x = 0, y = 0;
        WindowPosition(w, x, y);
        return {x, y};
    }
    // The home window, then its download button until the download list
    // shows; the list (empty, the failure added, when either did not show).
    std::string OpenDownloadList() {
        std::string home;
        EXPECT_TRUE(WaitFor([&] { return !(home = First("Movanta")).empty(); }, 180)) << "no home window";
        if (home.empty()) return "";
        const std::string list = ClickUntilShown(home, 420, 375, "Download_form", 120);
        EXPECT_FALSE(list.empty()) << "no download list; report: " << Report();
        return list;
    }
    // The whole screen as the X server shows it.
    QImage Grab() {
        const std::string file = root + "/screen.png";
        fs::remove(file);
        testsupport::RunCommand("ffmpeg -v error -y -f x11grab -video_size 1280x1024 -i " + x.Name() + " -frames:v 1 " +
                                QuoteArg(file));
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    }
};

// The settings window's OK hands its output folder to the converter: the
// next run writes there and keeps that folder in config.ini (before, the
// converter kept showing the old folder and its run wrote it back). With
// two rows, the merge button opens the merge window.
TEST_F(ProgramSeamsXvfbTest, SettingsFolderReachesTheConvertersNextRunAndMergeOpensItsWindow) {
    WriteConfig("");
    const std::string a = Clip("a.mp4"), b = Clip("b.mp4");
    fs::create_directories(root + "/out2");
    Hooks("open " + a + "\nopen " + b + "\nfolder " + root + "/out2\n");
    Start();
    std::string home;
    ASSERT_TRUE(WaitFor([&] { return !(home = First("Movanta")).empty(); }, 180)) << "no home window";
    // The settings button; the output folder's browse button (the folder
    // dialog answered by the hooks); the page scrolled to its end; OK.
    const std::string settings = ClickUntilShown(home, 502, 22, "option_form", 120);
    ASSERT_FALSE(settings.empty()) << "no settings window; report: " << Report();
    // Each click is repeated until it took effect (a click that arrives
    // before the window takes input is lost).
    ASSERT_TRUE(WaitFor(
        [&] {
            ClickIn(settings, 460, 568);
            return WaitFor([&] { return Reported("answered folder " + root + "/out2"); }, 5);
        },
        60))
        << "the browse button asked for no folder; report: " << Report();
    auto stored = [&] {
        return plat::TIniFile(root + "/home/.config/Movanta/config.ini").ReadString("Setup", "OutputDIR", "") ==
               root + "/out2/";
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            Shell(Dpy() + "xdotool mousemove --window " + settings +
                  " 300 400 sleep 0.3 click --repeat 60 --delay 20 5");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ClickIn(settings, 357, 647);
            return WaitFor(stored, 5);
        },
        60))
        << "the settings were not stored; report: " << Report();

    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty());
    ASSERT_EQ(AddThroughHooks(conv), 2) << Report();
    // Merge: its window, closed by its cross.
    ASSERT_TRUE(ClickUntil(conv, 593, 63, [&] { return !ShownLines("Form_merge").empty(); }))
        << "the merge button showed nothing; report: " << Report();
    // On the screen first, so that "not mapped" below means closed.
    const std::string merge = WaitShown("Form_merge");
    ASSERT_FALSE(merge.empty()) << "the merge window is not on the screen; report: " << Report();
    ASSERT_TRUE(ClickUntil(merge, editing::TForm_merge::FormWidth - 24, 22, [&] { return !Mapped(merge); }))
        << "the merge window stays";

    ASSERT_TRUE(RunAndWaitForEnd(conv, 0, 300));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root + "/out2/a.mp4") && fs::exists(root + "/out2/b.mp4"); }, 60))
        << "the run did not write into the folder of the settings; report: " << Report();
    EXPECT_TRUE(Outputs().empty()) << "the run wrote into the old folder";
    EXPECT_EQ(plat::TIniFile(root + "/home/.config/Movanta/config.ini").ReadString("Setup", "OutputDIR", ""),
              root + "/out2/");
}

// The download list opens in the middle of the screen (1280 x 1024 here),
// as the other windows do; its "New download" opens the new-download window.
TEST_F(ProgramSeamsXvfbTest, NewDownloadOpensTheNewDownloadWindow) {
    WriteConfig("");
    Hooks("");
    Start();
    const std::string list = OpenDownloadList();
    ASSERT_FALSE(list.empty());
    const QPoint at = WindowPlace(list);
    EXPECT_NEAR(at.x(), (1280 - downloader::TDownload_form::FormWidth) / 2, 2) << "the list opened at " << at.x();
    EXPECT_NEAR(at.y(), (1024 - downloader::TDownload_form::FormHeight) / 2, 2) << "the list opened at " << at.y();
    EXPECT_TRUE(ClickUntil(list, 110, 618, [&] { return !ShownLines("Download_new").empty(); }))
        << "New download opened nothing; report: " << Report();
}

// In the converter: a drop-down list shows its rows on a screen without a
// compositing manager (no black box); a run that fails leaves its message
// and the engine's lines in the run log that "Find Log File" saves; the
// wait window's Cancel ends an Add Folder after the current file and says so.
TEST_F(ProgramSeamsXvfbTest, ListRowsShowRunLogIsSavedAndCancelEndsTheAdding) {
    WriteConfig("");
    const std::string gone = Clip("gone.mp4");
    const std::string one = Clip("one.mp4");
    fs::create_directories(root + "/many");
    const int kFolderFiles = 200;
    for (int i = 0; i < kFolderFiles; ++i)
        fs::copy_file(one, root + "/many/clip" + std::to_string(100 + i) + ".mp4");
    Hooks("open " + gone + "\nsave " + root + "/log.txt\nfolder " + root + "/many\n");
    Start();
    const std::string conv = OpenConverter();
    ASSERT_FALSE(conv.empty());

    // The add-file arrow's list: two rows below the arrow (175, 83), 150
    // wide, 31 high each; the mouse then waits just below them (further
    // away the list closes). The list is open when its place on the screen
    // changed; its rows must not be black (before, a translucent shadow
    // window covered them with black).
    const QRect rows(180, 86, 140, 20);
    auto rowPixels = [&](const QImage& screen, QPoint at) {
        std::vector<QRgb> px;
        for (int y = rows.top(); y <= rows.bottom(); ++y)
            for (int x = rows.left(); x <= rows.right(); ++x)
                px.push_back(screen.pixel(at.x() + x, at.y() + y));
        return px;
    };
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const QPoint at = WindowPlace(conv);
    const QImage closed = Grab();
    ASSERT_FALSE(closed.isNull()) << "no screen grab";
    const std::vector<QRgb> before = rowPixels(closed, at);
    std::vector<QRgb> open;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ClickIn(conv, 187, 63);
        Shell(Dpy() + "xdotool mousemove --window " + conv + " 250 160");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        open = rowPixels(Grab(), at);
        size_t changed = 0;
        for (size_t i = 0; i < open.size(); ++i)
            changed += open[i] != before[i];
        if (changed > open.size() / 10) break;
        open.clear();
    }
    ASSERT_FALSE(open.empty()) << "the list did not open";
    size_t dark = 0;
    for (QRgb c : open)
        dark += qRed(c) + qGreen(c) + qBlue(c) < 40;
    EXPECT_LT(dark, open.size() / 4) << dark << " of " << open.size() << " pixels of the list's rows are black";
    ClickIn(conv, 600, 400); // away from the list: it closes

    // A file gone between adding and Run: the failure's message, then its
    // log link, then Save (the save dialog answered by the hooks).
    ASSERT_EQ(AddThroughHooks(conv), 1) << Report();
    fs::remove(gone);
    const size_t tips = ShownLines("Form_tip").size();
    ASSERT_TRUE(ClickUntil(
        conv, 978, 630, [&] { return ShownLines("Form_tip").size() > tips; }, 30, 180))
        << "no message for the failed task; report: " << Report();
    const std::string tip = WaitShown("Form_tip", tips);
    ASSERT_FALSE(tip.empty()) << "no message for the failed task; report: " << Report();
    int linkX = 0, linkY = 0;
    ASSERT_TRUE(PlaceOf(tip, "Label6", linkX, linkY)) << "the link's place was not reported; report: " << Report();
    ASSERT_TRUE(ClickUntil(tip, linkX, linkY, [&] { return !ShownLines("Form_log").empty(); }))
        << "Find Log File opened nothing; report: " << Report();
    const std::string log = WaitShown("Form_log");
    ASSERT_FALSE(log.empty()) << "Find Log File opened nothing; report: " << Report();
    ASSERT_TRUE(ClickUntil(log, 261, 540 + 22, [&] { return Count("answered save ") > 0; }))
        << "Save asked for no file; report: " << Report();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root + "/log.txt") && !FileText(root + "/log.txt").empty(); }, 60))
        << "no log saved; report: " << Report();
    const std::string saved = FileText(root + "/log.txt");
    EXPECT_NE(saved.find("Cannot do convert"), std::string::npos) << saved;
    EXPECT_NE(saved.find("gone.mp4"), std::string::npos) << "the engine's lines are missing:\n" << saved;

    // Add Folder, Cancel in the wait window as soon as it shows.
    const size_t waits = ShownLines("form_wait").size(), added = AddedCount();
    ASSERT_TRUE(ClickUntil(conv, 285, 63, [&] { return Count("answered folder ") > 0; }))
        << "Add Folder asked for no folder; report: " << Report();
    const std::string wait = WaitShown("form_wait", waits, 120);
    ASSERT_FALSE(wait.empty()) << "no wait window; report: " << Report();
    EXPECT_TRUE(ClickUntil(
        wait, 261, 276 + 22, [&] { return Count("wait cancelled: ") > 0; }, 2, 30))
        << "Cancel was not taken; report: " << Report();
    const int items = WaitAdded(added, 300);
    EXPECT_GT(items, 1) << Report();
    EXPECT_LT(items, 1 + kFolderFiles) << "the adding went on to its end; report: " << Report();
    EXPECT_NE(Report().find("wait cancelled: Cancelled: adding stops after the current file"), std::string::npos)
        << Report();
}

// The new-download window's OK hands its row to the download list through
// the shared rows' seam alone: with no other input the list paints the row
// (its progress bar) and Download All and Clear come alive, and Download All
// downloads the page's clip from the local web server.
TEST_F(ProgramSeamsXvfbTest, NewDownloadRowShowsInTheListAndDownloads) {
    dltest::TLocalWeb web;
    ASSERT_FALSE(web.Port().empty());
    web.Page("page.html", "<html><head><title>Harbour at dawn</title></head><body>"
                          "<video src=\"clip.mp4\" controls></video></body></html>");
    WriteConfig("");
    // The download folder (config.ini's [Setup] comes first).
    const std::string folder = root + "/downloads";
    plat::TIniFile(root + "/home/.config/Movanta/config.ini").WriteString("Setup", "DownFilePath", folder + "/");
    Hooks("");
    Start();
    const std::string list = OpenDownloadList();
    ASSERT_FALSE(list.empty());
    using downloader::TDownload_form;
    // Places of the list window on the screen: the first row's progress bar
    // and the middle of Download All and of Clear.
    const QPoint at = WindowPlace(list);
    const QPoint bar = at + QPoint(TDownload_form::ListLeft + 500, TDownload_form::ListTop + 1 + 89);
    const QPoint all = at + QPoint(950 + 60, 598 + 20), clear = at + QPoint(220 + 60, 598 + 20);
    auto region = [](const QImage& img, QPoint c) { return img.copy(c.x() - 40, c.y() - 12, 80, 24); };
    QImage before;
    ASSERT_TRUE(WaitFor([&] { return !(before = Grab()).isNull(); }, 30));
    EXPECT_NE(before.pixelColor(bar), QColor(200, 200, 200)) << "the list shows a row before any was added";

    ASSERT_TRUE(ClickUntil(list, 110, 618, [&] { return !ShownLines("Download_new").empty(); }))
        << "New download opened nothing; report: " << Report();
    const std::string added = WaitShown("Download_new");
    ASSERT_FALSE(added.empty());
    // The address typed into its box, then Analyse; the analysis has ended
    // when the chosen format's row shows framed in blue.
    const QPoint newAt = WindowPlace(added);
    auto analysed = [&] {
        const QImage img = Grab();
        return !img.isNull() && img.pixelColor(newAt + QPoint(50, 139 + 192 + 10)) == QColor(0, 162, 255);
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            ClickIn(added, 150, 103);
            Shell(Dpy() + "xdotool key --clearmodifiers ctrl+a BackSpace type --delay 2 '" + web.Url("page.html") +
                  "' >/dev/null 2>&1");
            ClickIn(added, 458 + 65, 83 + 20);
            return WaitFor(analysed, 60);
        },
        180))
        << "the page was not analysed; report: " << Report();
    // OK (the window closes), and nothing else: the list as it then shows.
    ASSERT_TRUE(ClickUntil(added, 614 - 2 * 130 - 40 + 65, 714 - 58 + 16, [&] { return !Mapped(added); }))
        << "OK did not close the new-download window";
    ASSERT_TRUE(WaitFor([&] { return Grab().pixelColor(bar) == QColor(200, 200, 200); }, 10))
        << "the list does not show the new row";
    const QImage after = Grab();
    EXPECT_NE(region(before, all), region(after, all)) << "Download All looks as disabled as before";
    EXPECT_NE(region(before, clear), region(after, clear)) << "Clear looks as disabled as before";

    // Download All: the clip lands in the download folder.
    std::string files, found;
    auto downloaded = [&] {
        std::error_code ec;
        files.clear();
        for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
            files += e.path().string() + "\n";
            if (e.path().extension() == ".mp4" &&
                Probe(e.path().string(), "stream=width,height").find("64,48") != std::string::npos) {
                found = e.path().string();
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            ClickIn(list, 950 + 60, 598 + 20);
            return WaitFor(downloaded, 30);
        },
        150))
        << "Download All downloaded nothing into " << folder << "; report: " << Report() << "files:\n"
        << files;
    EXPECT_EQ(fs::path(found).parent_path().string(), folder);
}

} // namespace
