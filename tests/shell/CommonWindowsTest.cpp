// The common windows' decisions without widgets: message lines, the message
// box's buttons by tag, where the end-of-task window's open button leads,
// the log's save and which texts count as web addresses.
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace shell;
namespace fs = std::filesystem;

namespace {

// Scratch folder named after the process id, so test programs running side by side don't meet in
// it. Tests of one process share the path, which is why the constructor wipes what an earlier one
// may have left before creating it.
struct TTempDir {
    fs::path path = fs::path(testing::TempDir()) / ("commonwin_" + std::to_string(getpid()));
    TTempDir() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TTempDir() { fs::remove_all(path); }
    // The joined path has no slash at its end when sub names a folder. The tests add "/"
    // themselves, since the folder functions are compared as plain text.
    std::string Str(const std::string& sub = "") const { return (path / sub).string(); }
};

std::string Slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(CommonWindowsModel, MessageLinesSplitAtEveryLineBreak) {
    using L = std::vector<std::string>;
    EXPECT_EQ(SplitMessageLines("one line"), (L{"one line"}));
    EXPECT_EQ(SplitMessageLines("a\rb"), (L{"a", "b"}));
    // "\r\n" counts as one break. Taken as two, it would put an empty line between "a" and "b".
    EXPECT_EQ(SplitMessageLines("a\r\nb\nc"), (L{"a", "b", "c"}));
    EXPECT_EQ(SplitMessageLines("a\r"), (L{"a", ""})); // the text after the last break is a line
    EXPECT_EQ(SplitMessageLines(""), (L{""}));
    EXPECT_EQ(SplitMessageLines("\r\r"), (L{"", "", ""}));
}

TEST(CommonWindowsModel, ButtonLayoutByTag) {
    // The rows are steps in a sequence, not separate cases: tag 3 expects the layout that tag 1
    // left, and tag -1 the one that tag 2 left. The last row goes back to tag 1 to show that each
    // field tag 9 altered is set again, for example 270 back to 209 and 32 back to 362.
    struct Row {
        intptr_t tag;
        bool changes;
        TTipLayout expect;
    };
    const TTipLayout question{true, 209, true, 362, false};
    const Row rows[] = {
        {1, true, question},
        {3, false, question}, // any other tag keeps the buttons
        {0, true, {true, 270, false, 362, false}},
        {2, true, {true, 209, true, 32, false}},
        {-1, false, {true, 209, true, 32, false}},
        {9, true, {true, 270, false, 32, true}},
        {1, true, question},
    };
    // Declared outside the loop so that each call starts from the result of the one before.
    TTipLayout layout;
    for (const Row& r : rows) {
        EXPECT_EQ(TipLayoutForTag(r.tag, layout), r.changes) << r.tag;
        EXPECT_EQ(layout, r.expect) << r.tag;
    }
}

TEST(CommonWindowsModel, EndTipFolderFromConfigOrDefaults) {
    TTempDir d;
    // Both end in "/" because the expected values are built by plain concatenation, as in root +
    // "OutputVideo/".
    const std::string root = d.Str("root") + "/", prog = d.Str("prog") + "/";
    fs::create_directories(prog);
    // No default folders yet: the program folder.
    EXPECT_EQ(EndTipFolder("", root, true, prog), prog);
    EXPECT_EQ(EndTipFolder("", root, false, prog), prog);
    EXPECT_EQ(EndTipFolder("", "", true, prog), prog);
    // Created only now: the checks above need both folders missing to reach the program folder.
    // From here on the flag decides, true for OutputVideo and false for Download_Video.
    fs::create_directories(root + "OutputVideo");
    fs::create_directories(root + "Download_Video");
    EXPECT_EQ(EndTipFolder("", root, true, prog), root + "OutputVideo/");
    EXPECT_EQ(EndTipFolder("", root, false, prog), root + "Download_Video/");
    // config.ini overrides each.
    const std::string ini = d.Str("config.ini");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // EndTipFolder reads it. The test never creates the configured folder, yet expects it back
    // unchanged.
    std::ofstream(ini) << "[Setup]\nOutputDIR=/srv/vidéos/\n";
    EXPECT_EQ(EndTipFolder(ini, root, true, prog), "/srv/vidéos/");
    // The file sets only OutputDIR so far, so the other flag value still gets its default folder.
    EXPECT_EQ(EndTipFolder(ini, root, false, prog), root + "Download_Video/");
    // Appending keeps the new key inside the [Setup] section.
    std::ofstream(ini, std::ios::app) << "DownFilePath=/srv/down/\n";
    EXPECT_EQ(EndTipFolder(ini, root, false, prog), "/srv/down/");
}

TEST(CommonWindowsModel, EndTipTargetKeepsTheFileNameAsItIs) {
    TTempDir d;
    const std::string out = d.Str("out") + "/";
    fs::create_directories(out);
    // Names that an old quoting of wide characters broke: emoji (surrogate
    // pairs), Hangul, full-width forms, a quote and a comma.
    const std::string names[] = {"clip 😀.mp4", "영상.mkv", "ＡＢＣ \"x\",y.mp4", "plain.mp4"};
    for (const std::string& n : names) {
        const std::string file = out + n;
        std::ofstream(file) << "x";
        EXPECT_EQ(EndTipOpenTarget(file, "/elsewhere/"), (TEndTipTarget{TEndTipTarget::etShowFile, file})) << n;
        // With the file gone but its folder still there, the target becomes that folder, final
        // slash included, and not the fallback passed as second argument.
        fs::remove(file);
        EXPECT_EQ(EndTipOpenTarget(file, "/elsewhere/"), (TEndTipTarget{TEndTipTarget::etOpenFolder, out})) << n;
    }
    EXPECT_EQ(EndTipOpenTarget("", out), (TEndTipTarget{TEndTipTarget::etOpenFolder, out}));
    // Its folder gone too: the output folder.
    EXPECT_EQ(EndTipOpenTarget(d.Str("gone/a.mp4"), out), (TEndTipTarget{TEndTipTarget::etOpenFolder, out}));
    // A folder is not a file to select.
    EXPECT_EQ(EndTipOpenTarget(d.Str("out"), "/x/").Kind, TEndTipTarget::etOpenFolder);
}

TEST(CommonWindowsModel, LogSaveWritesUtf8AndReplaces) {
    TTempDir d;
    const std::string file = d.Str("Journal d'été 日本語.txt");
    std::ofstream(file) << std::string(500, 'o'); // longer than the log: replaced, not overwritten in part
    const std::vector<std::string> lines = {"ffmpeg -i \"Vidéo – été.mkv\" out.mp4", "", "結果: 失敗 😀"};
    ASSERT_TRUE(SaveLogLines(file, lines));
    // The empty log line stays as an empty line, and the last line ends with a line feed too.
    EXPECT_EQ(Slurp(file), "ffmpeg -i \"Vidéo – été.mkv\" out.mp4\n\n結果: 失敗 😀\n");
    // A missing folder makes the save return false.
    EXPECT_FALSE(SaveLogLines(d.Str("no/such/folder/log.txt"), lines));
}

TEST(CommonWindowsModel, OnlyWebAddressesAreOpened) {
    struct Row {
        const char* url;
        bool web;
    };
    const Row rows[] = {
        {"https://movanta.example/en/help/", true},
        {"HTTP://Movanta.example", true},
        {"http://x", true},
        {"", false},
        {"https://", false},
        {"http:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"https://a.example/ b", false},
        {"https://a.example/\nb", false},
        {"ftp://a.example/", false},
    };
    std::vector<std::vector<std::string>> calls;
    // Records the command instead of starting a browser. It reports success, so a false from
    // OpenWebAddress can only come from its own refusal.
    SetDesktopCommandRunner([&](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        return true;
    });
    for (const Row& r : rows) {
        calls.clear();
        EXPECT_EQ(IsWebAddress(r.url), r.web) << r.url;
        EXPECT_EQ(OpenWebAddress(r.url), r.web) << r.url;
        if (r.web) {
            ASSERT_EQ(calls.size(), 1u);
            // The address travels as one argument of its own, next to the program name.
            EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", r.url}));
        } else {
            EXPECT_TRUE(calls.empty()) << r.url;
        }
    }
    // The runner holds a reference to the local calls, so it must be taken out before the test
    // returns.
    SetDesktopCommandRunner({});
}
