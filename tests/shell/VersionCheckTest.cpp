// The version check: its reading of version texts (a table), and the whole
// check driven as the home window drives it, against a local HTTPS server
// with a throw-away certificate authority, on the offscreen platform with
// the real home window, message box, wait window and new-version window;
// modal windows are answered by a timer and desktop calls recorded.
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Text.h"
#include "shell/Form_about.h"
#include "shell/Form_check_ver.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/HttpsClient.h"
#include "shell/model/LanTable.h"
#include "shell/model/SystemServices.h"
#include "shell/model/VersionCheck.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/shell/TempHome.h"
#include "tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <clocale>
#include <filesystem>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace shell;
namespace fs = std::filesystem;

namespace {

// The notes are the text around the download element: "Notes A" and "B" are joined to "Notes AB",
// and "tail" after the link element is dropped.
const char* kNewer = "29.0\nNotes A<download>https://d.example/x</download>B<link>https://l.example/y</link>tail";

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads
    // back which. The socket never listens, so a connection to that port is refused at once.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// The numeric locale of the C library and the program's decimal separator
// set to a comma-decimal one for a scope. When the system has no such
// locale generated, one is made with localedef into a temporary folder
// (LOCPATH) from the system's locale sources.
struct TCommaLocale {
    std::string old;
    // active tells whether the C library really switched; ownPath tells that LOCPATH was set here
    // and must be removed again at the end.
    bool active = false, ownPath = false;
    TCommaLocale() {
        // Copied into a string, because a later setlocale call may overwrite the text the returned
        // pointer refers to.
        old = std::setlocale(LC_NUMERIC, nullptr);
        active = Try();
        // A LOCPATH that is already set is left alone. Otherwise the locale is built in a folder
        // named after the process, so parallel test runs do not share it, and a second Try looks
        // there.
        if (!active && !std::getenv("LOCPATH")) {
            const std::string dir = testing::TempDir() + "/locales_" + std::to_string(getpid());
            fs::create_directories(dir);
            if (std::system(("localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1").c_str()) == 0) {
                setenv("LOCPATH", dir.c_str(), 1);
                ownPath = true;
                active = Try();
            }
        }
        // Set even when no C locale could be had, so the tests still cover the program's own
        // separator.
        plat::SetDecimalSeparator(",");
    }
    // Stops at the first locale the system has. A setlocale call that fails returns null and
    // changes nothing, so after false the old locale is still in force.
    bool Try() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name)) return true;
        return false;
    }
    // Both settings are process-wide; left in place they would change how later tests read and
    // write numbers.
    ~TCommaLocale() {
        std::setlocale(LC_NUMERIC, old.c_str());
        if (ownPath) unsetenv("LOCPATH");
        plat::ClearDecimalSeparatorOverride();
    }
};

} // namespace

// All rows are read as if version 28.0 were running. A byte order mark and CR LF line ends are
// accepted; an equal or older version is NotNewer whatever follows it; a newer one needs both
// elements, each opened before it is closed, or it is NewerIncomplete. A first line that is not a
// plain number with a decimal point is Failed, so "29,0" and "1e3" are refused. Notes are filled
// in for Newer only.
TEST(VersionText, ReadingTable) {
    struct Row {
        const char* text;
        TVersionAnswer::TKind kind;
        const char* notes;
    } rows[] = {
        {kNewer, TVersionAnswer::Newer, "Notes AB"},
        {"\xEF\xBB\xBF"
         "29.0\nN<download>https://d/x</download><link>https://l/y</link>",
         TVersionAnswer::Newer, "N"},
        {"28.0\nnotes", TVersionAnswer::NotNewer, ""},
        {"28.0", TVersionAnswer::NotNewer, ""},
        {"27.5\r\n<download>https://d/x</download><link>https://l/y</link>", TVersionAnswer::NotNewer, ""},
        {"29.0\nno elements", TVersionAnswer::NewerIncomplete, ""},
        {"29.0\n<download>https://d/x</download> no link", TVersionAnswer::NewerIncomplete, ""},
        {"29.0\n</download>x<download>", TVersionAnswer::NewerIncomplete, ""},
        {"", TVersionAnswer::Failed, ""},
        {" \r\n", TVersionAnswer::Failed, ""},
        {"abc\nnotes", TVersionAnswer::Failed, ""},
        {"<html><body>502 Bad Gateway</body></html>\n", TVersionAnswer::Failed, ""},
        {"29,0\nnotes", TVersionAnswer::Failed, ""},
        {"1e3\nnotes", TVersionAnswer::Failed, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        TVersionAnswer a = ReadVersionText(r.text, 28.0);
        EXPECT_EQ(a.Kind, r.kind);
        EXPECT_EQ(a.Notes, r.notes);
    }
    TVersionAnswer a = ReadVersionText(kNewer, 28.0);
    EXPECT_EQ(a.DownloadUrl, "https://d.example/x");
    EXPECT_EQ(a.LinkUrl, "https://l.example/y");
    // Release notes in Japanese stay whole.
    a = ReadVersionText("29.0\n新しいバージョン：高速化と修正<download>https://d/x</download><link>https://l/y</link>",
                        28.0);
    EXPECT_EQ(a.Notes, "新しいバージョン：高速化と修正");

    EXPECT_DOUBLE_EQ(ProgramVersionNumber(), 28.0);
    EXPECT_DOUBLE_EQ(ReadVersionNumber(" 28.5 "), 28.5);
    // Text that is no version reads as 0, which is below any real version. strtod would accept
    // "inf" and would take 1.2 from "1.2.3", so the whole text has to be checked.
    EXPECT_DOUBLE_EQ(ReadVersionNumber("inf"), 0);
    EXPECT_DOUBLE_EQ(ReadVersionNumber("1.2.3"), 0);
}

// Under a comma locale, strtod stops at the point in "29.0" and leaves ".0" unread. The reader
// must therefore not depend on the C locale or on the program's separator.
TEST(VersionText, PointDecimalWhateverTheLocale) {
    TCommaLocale comma;
    if (!comma.active)
        std::fprintf(stderr, "no comma-decimal C locale to be had: only the program's separator is set\n");
    else {
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    }
    EXPECT_EQ(plat::DecimalSeparator(), ",");
    EXPECT_DOUBLE_EQ(ReadVersionNumber("29.0"), 29.0);
    EXPECT_EQ(ReadVersionText(kNewer, 28.0).Kind, TVersionAnswer::Newer);
}

TEST(VersionText, AddressesAndHosts) {
    EXPECT_TRUE(IsOpenableUpdateAddress("https://movanta.example.org/get"));
    for (const char* bad : {"http://movanta.example.org/get", "file:///etc/passwd", "javascript:alert(1)", "https://",
                            "https://a b", "ftp://x/y", "/usr/bin/xterm"})
        EXPECT_FALSE(IsOpenableUpdateAddress(bad)) << bad;
    EXPECT_TRUE(IsValidUpdateHost("updates.example.org"));
    EXPECT_TRUE(IsValidUpdateHost("127.0.0.1:8443"));
    for (const char* bad : {"", "a/b", "a@b", "-x", "x y", "host?q", "a\nb"})
        EXPECT_FALSE(IsValidUpdateHost(bad)) << bad;
    EXPECT_EQ(VersionCheckAddress("h.example", 42), "https://h.example/update/movanta/version.txt?value=42");
}

namespace {

// The home window and the windows of the check, with HOME in a temporary
// folder, the update host set to the test server, and modal windows
// answered by a timer that records what they showed.
class VersionCheckForm : public testing::Test {
protected:
    // One server object serves the whole suite. SetUp calls Start before each test, as a test may
    // have restarted it with another certificate, and clears the requests recorded so far.
    static void SetUpTestSuite() { server_ = new testsupport::THttpsTestServer; }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override {
        qttest::App();
        ASSERT_TRUE(server_->Start());
        server_->ClearRequests();
        root = shelltest::FreshHome("versioncheck_");
        // Must come after FreshHome, which resets the seams to their defaults.
        HomeSeams().CheckForUpdate = [] { CheckforUpdateClick(); };
        HomeSeams().ShowAbout = [] { Form_about->ShowModal(); };
        app = std::make_unique<ui::TApplication>();
        app->CreateForm(MainForm);
        MainForm->CreateFrame("main_back");
        MainForm->FirstActivationDone = true;
        app->CreateForm(Form_check_ver);
        Form_check_ver->CreateFrame("tip_back");
        app->CreateForm(Form_tip);
        Form_tip->CreateFrame("tip_back");
        app->CreateForm(form_wait);
        form_wait->CreateFrame("wait_back");
        app->CreateForm(Form_about);
        Form_about->CreateFrame("tip_back");
        ASSERT_TRUE(LoadLanguage("en"));
        Form_check_ver->ApplyTexts();
        Form_tip->ApplyTexts();
        SetHost(server_->Host());
        SetTestCAFile(server_->CAFile());
        // Keeps only the last argument, the address to open. Answering true makes the first helper
        // count as successful, so no fallback adds a second entry for the same address.
        SetDesktopCommandRunner([this](const std::vector<std::string>& argv) {
            opened.push_back(argv.empty() ? "" : argv.back());
            return true;
        });
        // A modal window holds up the test inside ShowModal, so the answers have to come from a
        // timer that fires in the window's own event loop.
        answerer = new QTimer();
        answerer->setInterval(20);
        QObject::connect(answerer, &QTimer::timeout, [this] { Answer(); });
        answerer->start();
    }
    void TearDown() override {
        // The timer goes first, because Answer uses the windows that app.reset() frees. The global
        // form pointers are cleared after that, so none is left pointing at a freed window.
        delete answerer;
        SetDesktopCommandRunner(nullptr);
        SetTestCAFile("");
        app.reset(); // frees the windows
        MainForm = nullptr;
        Form_check_ver = nullptr;
        Form_tip = nullptr;
        form_wait = nullptr;
        Form_about = nullptr;
        HomeSeams() = THomeSeams();
        fs::remove_all(root);
    }
    // The check takes its server from this setting, so a test changes the server by writing it
    // again.
    void SetHost(const std::string& host) { plat::TIniFile(ConfigIniFile()).WriteString("Setup", "UpdateHost", host); }
    // Runs every 20 ms in whichever event loop is turning. With no answer window modal it samples
    // the wait window and the menu entry; otherwise it records the open window and closes it.
    // Setting a modal result makes the mrNone test fail on the next tick, so each window is
    // recorded once.
    void Answer() {
        if (!Form_tip->Modal() && !Form_check_ver->Modal()) {
            // While the request runs (the timer runs with the main thread's events).
            waitSeenDuringFetch = waitSeenDuringFetch || form_wait->Visible();
            entryDisabledDuringFetch = entryDisabledDuringFetch || !MainForm->MenuEntries[4]->Enabled();
        }
        if (Form_tip->Modal() && Form_tip->Visible() && Form_tip->ModalResult() == ui::mrNone) {
            shown.push_back("tip:" + Form_tip->Caption());
            // Check expects false here: the wait window has to be gone before the answer appears.
            waitShownDuringAnswer = form_wait->Visible();
            Form_tip->SetModalResult(ui::mrOk);
        }
        if (Form_check_ver->Modal() && Form_check_ver->Visible() && Form_check_ver->ModalResult() == ui::mrNone) {
            shown.push_back("newer:" + Form_check_ver->Memo1->toPlainText().toStdString());
            waitShownDuringAnswer = form_wait->Visible();
            // onNewer plays the user and may click buttons that set a result. If it leaves none,
            // the window is cancelled below, since otherwise the modal loop would never end.
            if (onNewer) onNewer();
            if (Form_check_ver->ModalResult() == ui::mrNone) Form_check_ver->SetModalResult(ui::mrCancel);
        }
    }
    // Runs the check as the menu entry or the daily check does.
    void Check(bool silent) {
        shown.clear();
        // The flag holds for one check only: the check has to clear it itself, or the next manual
        // check would stay silent as well.
        SilentVersionCheck = silent;
        HomeSeams().CheckForUpdate();
        EXPECT_FALSE(SilentVersionCheck);
        EXPECT_FALSE(form_wait->Visible());
        EXPECT_FALSE(waitShownDuringAnswer);
        // Whatever the outcome, the menu entry must be usable again and the cursor back to normal,
        // so these are tested after every run.
        EXPECT_TRUE(MainForm->MenuEntries[4]->Enabled());
        EXPECT_EQ(ui::Screen.Cursor(), ui::crDefault);
    }

    static testsupport::THttpsTestServer* server_;
    std::string root;
    std::unique_ptr<ui::TApplication> app;
    QTimer* answerer = nullptr;
    std::vector<std::string> shown, opened;
    bool waitShownDuringAnswer = false;
    // These two are only ever switched on by Answer, so a test that looks at a second check must
    // reset them first.
    bool waitSeenDuringFetch = false, entryDisabledDuringFetch = false;
    // Stays set until replaced, so it runs for each newer-version window a test brings up.
    std::function<void()> onNewer;
};
testsupport::THttpsTestServer* VersionCheckForm::server_ = nullptr;

} // namespace

TEST_F(VersionCheckForm, OutcomesManualAndSilent) {
    const std::string latest = "tip:" + GetLanText("string_0695");
    const std::string failed = "tip:" + GetLanText("string_0698");
    struct Case {
        const char* what;
        const char* text; // served as the version text; nullptr: not served (404)
        std::string manual;
        bool newerWhenSilent;
    } cases[] = {
        {"newer", kNewer, "newer:Notes AB", true},
        {"equal", "28.0\nnotes", latest, false},
        {"older", "27.0\nnotes", latest, false},
        {"empty", "", failed, false},
        {"garbage", "\x01\x02garbage\nmore", failed, false},
        {"not found", nullptr, failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text)
            server_->Serve(kVersionTextPath, c.text, "text/plain; charset=UTF-8");
        else
            server_->Remove(kVersionTextPath);
        // Each case runs twice: a manual check reports every outcome, while a silent one shows the
        // newer version and keeps quiet about everything else.
        Check(false);
        EXPECT_EQ(shown, std::vector<std::string>{c.manual});
        Check(true);
        if (c.newerWhenSilent) {
            EXPECT_EQ(shown, std::vector<std::string>{c.manual});
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
    // Each request asked with a fresh cache-busting value, 0 to 99999.
    std::set<std::string> values;
    for (const auto& r : server_->Requests()) {
        EXPECT_EQ(r.Path, kVersionTextPath);
        ASSERT_EQ(r.Query.rfind("value=", 0), 0u);
        // Skips the six characters of "value=".
        const int v = std::atoi(r.Query.c_str() + 6);
        EXPECT_TRUE(v >= 0 && v <= 99999);
        values.insert(r.Query);
    }
    // Six cases with two checks each; the case that is not served still reaches the server and is
    // counted.
    EXPECT_EQ(server_->Requests().size(), 12u);
    // Leaves room for chance repeats among the 12 random values, yet fails if the manual and the
    // silent check of a case shared one, which would give 6 at most.
    EXPECT_GT(values.size(), 6u);
}

// The same locale condition as for the reader alone, but through the whole check, from the request
// to the window.
TEST_F(VersionCheckForm, CommaDecimalLocaleStillSeesTheNewerVersion) {
    TCommaLocale comma;
    if (comma.active) {
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    }
    server_->Serve(kVersionTextPath, kNewer, "text/plain");
    Check(false);
    EXPECT_EQ(shown, std::vector<std::string>{"newer:Notes AB"});
}

TEST_F(VersionCheckForm, ConnectionRefusedAndOtherAuthorityFail) {
    const std::string failed = "tip:" + GetLanText("string_0698");
    // The server offers a newer version throughout, so a connection that got through by mistake
    // would show "newer:" and not the failure message.
    server_->Serve(kVersionTextPath, kNewer, "text/plain");
    SetHost("127.0.0.1:" + std::to_string(ClosedPort()));
    Check(false);
    EXPECT_EQ(shown, std::vector<std::string>{failed});
    Check(true);
    EXPECT_TRUE(shown.empty());

    ASSERT_TRUE(server_->Start(true)); // a certificate from another authority
    server_->ClearRequests();
    // The setting still names the closed port, so it must be pointed back at the restarted server.
    SetHost(server_->Host());
    Check(false);
    EXPECT_EQ(shown, std::vector<std::string>{failed});
    Check(true);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(server_->Requests().empty()); // refused at the handshake

    // No update server set: no check at all.
    SetHost("");
    Check(false);
    EXPECT_TRUE(shown.empty());
}

TEST_F(VersionCheckForm, JapaneseNotesShownWholeAndOnlyHttpsOpened) {
    const std::string notes = "バージョン 29.0 の新機能\n・変換が速くなりました\n・不具合を修正しました";
    server_->Serve(kVersionTextPath,
                   "29.0\n" + notes + "<download>https://d.example/get</download><link>https://l.example/news</link>",
                   "text/plain; charset=UTF-8");
    // The link is clicked first because the other button closes the window; opened therefore lists
    // the link address before the download address. Answer finds mrOk already set and does not
    // cancel.
    onNewer = [] {
        Form_check_ver->string_0697->Click(); // hidden, but its address is https: opened
        Form_check_ver->string_0696->Click(); // opens and closes with mrOk
        EXPECT_EQ(Form_check_ver->ModalResult(), ui::mrOk);
    };
    Check(false);
    EXPECT_EQ(shown, std::vector<std::string>{"newer:" + notes});
    EXPECT_EQ(opened, (std::vector<std::string>{"https://l.example/news", "https://d.example/get"}));

    // Addresses that are not https are never handed to the desktop, and OK
    // without an address keeps the window open.
    struct Case {
        const char* download;
        const char* link;
    } cases[] = {{"file:///etc/passwd", "javascript:alert(1)"},
                 {"http://d.example/get", "file:///home"},
                 {"", "https://l.example/news is not one address"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.download);
        server_->Serve(kVersionTextPath,
                       std::string("29.0\nN<download>") + c.download + "</download><link>" + c.link + "</link>",
                       "text/plain");
        opened.clear();
        // Starts at a value that is neither expected result, so a hook that never ran cannot pass
        // as mrNone.
        int result = -1;
        onNewer = [&] {
            Form_check_ver->string_0697->Click();
            Form_check_ver->string_0696->Click();
            result = Form_check_ver->ModalResult();
        };
        Check(false);
        EXPECT_TRUE(opened.empty());
        // A download address that is refused still closes the window with mrOk, though nothing is
        // opened. Only the row without one leaves mrNone, and Answer then cancels the window.
        EXPECT_EQ(result, *c.download ? ui::mrOk : ui::mrNone);
    }
}

TEST_F(VersionCheckForm, WaitWindowAndDisabledEntryWhileTheServerAnswers) {
    testsupport::THttpsTestServer::TRoute slow;
    slow.Body = "28.0\nnotes";
    slow.ContentType = "text/plain";
    // Long enough for about twenty ticks of the 20 ms timer, so Answer is sure to sample the
    // windows while the request is still running.
    slow.DelayMs = 400;
    server_->Serve(kVersionTextPath, slow);
    Check(false);
    EXPECT_TRUE(waitSeenDuringFetch);
    EXPECT_TRUE(entryDisabledDuringFetch);
    EXPECT_EQ(shown, std::vector<std::string>{"tip:" + GetLanText("string_0695")});
    // Silent: the entry waits as well, but no wait window shows.
    waitSeenDuringFetch = entryDisabledDuringFetch = false;
    Check(true);
    EXPECT_FALSE(waitSeenDuringFetch);
    EXPECT_TRUE(entryDisabledDuringFetch);
    EXPECT_TRUE(shown.empty());
}

TEST_F(VersionCheckForm, AboutBoxFromTheMenuWithItsLinks) {
    for (const char* lang : {"en", "jp"}) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(LoadLanguage(lang));
        Form_about->ApplyTexts();
        opened.clear();
        bool seen = false;
        // Set up before the click, because the click does not return until the about box closes.
        // Answer does not handle this window, so the callback has to close it through KelpButton2
        // or the test would hang.
        QTimer::singleShot(50, [&] {
            seen = Form_about->Modal() && Form_about->Visible();
            const bool jp = std::string(lang) == "jp";
            EXPECT_EQ(Form_about->Label3->LineSpace(), jp ? 10 : 1);
            EXPECT_EQ(Form_about->Label_webjp->Visible(), jp);
            EXPECT_EQ(Form_about->Label1->Caption(), GetLanText("string_0483"));
            EXPECT_EQ(Form_about->Label_ver->Caption(), "v 28.0");
            Form_about->Label_web->Click();
            qttest::Click(Form_about->KelpButton2, QPoint(10, 10));
        });
        // The entry reaches the about box through the ShowAbout seam assigned in SetUp.
        qttest::Click(MainForm->MenuEntries[7], QPoint(10, 10));
        // Proves that the callback ran while the box was open as a modal window, and so that its
        // checks were made.
        EXPECT_TRUE(seen);
        EXPECT_FALSE(Form_about->Visible());
        EXPECT_EQ(opened, std::vector<std::string>{kProductAddress});
    }
}
