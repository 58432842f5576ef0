/*
 * Checks which helper programs the power and file manager services call and how they fall back,
 * without starting any, and that the file manager service and the plain message hook can be
 * swapped. TFakeDesktop takes the place of the command runner, so a service call lands in its
 * calls list, while its failing set picks the commands that report failure and so drive the next
 * fallback. Runner, hook and service are global, so each test puts back an empty function or the
 * previous service before it ends.
 */
#include "shell/model/SystemServices.h"

#include <gtest/gtest.h>
#include <set>

namespace {

using Argv = std::vector<std::string>;

// Records the helper programs the defaults would run; answers from a table.
struct TFakeDesktop {
    TFakeDesktop() {
        SetDesktopCommandRunner([this](const Argv& argv) {
            calls.push_back(argv);
            // The key is the program name, plus a space and argv[5] when there are more than five
            // arguments; in a dbus-send call that is the full method name. So ShowItems can fail
            // on its own, while the two-element xdg-open call is matched by its bare name.
            return !failing.count(argv[0] + (argv.size() > 5 ? " " + argv[5] : std::string()));
        });
    }
    ~TFakeDesktop() { SetDesktopCommandRunner({}); }
    std::vector<Argv> calls;
    std::set<std::string> failing;
};

TEST(SystemServicesTest, PowerGoesToLogindWithoutAShell) {
    TFakeDesktop desktop;
    EXPECT_TRUE(PowerService().PowerOff());
    EXPECT_TRUE(PowerService().Reboot());
    ASSERT_EQ(desktop.calls.size(), 2u);
    EXPECT_EQ(desktop.calls[0], LogindCall("PowerOff"));
    EXPECT_EQ(desktop.calls[0][0], "dbus-send");
    EXPECT_EQ(desktop.calls[0][1], "--system");
    EXPECT_EQ(desktop.calls[1][5], "org.freedesktop.login1.Manager.Reboot");
    EXPECT_EQ(desktop.calls[1].back(), "boolean:false");
}

TEST(SystemServicesTest, FileManagerGetsEncodedUrisAndFallsBack) {
    TFakeDesktop desktop;
    // The comma must be encoded too, because dbus-send splits an array argument at commas and
    // would see two addresses.
    const std::string hostile = "/home/u/a b,c\"x;$(id).mkv";
    const std::string uri = "file:///home/u/a%20b%2Cc%22x%3B%24%28id%29.mkv";
    EXPECT_EQ(FileUri(hostile), uri);
    EXPECT_TRUE(FileManagerService().ShowInFolder(hostile));
    ASSERT_EQ(desktop.calls.size(), 1u);
    EXPECT_EQ(desktop.calls[0], FileManagerCall("ShowItems", uri));
    EXPECT_EQ(desktop.calls[0][6], "array:string:" + uri);

    // No file manager service: the folder opens through xdg-open, then gio.
    desktop.calls.clear();
    desktop.failing = {"dbus-send org.freedesktop.FileManager1.ShowItems", "xdg-open"};
    EXPECT_TRUE(FileManagerService().ShowInFolder(hostile));
    ASSERT_EQ(desktop.calls.size(), 3u);
    // The fallback opens the parent folder, since xdg-open on the file itself would play it.
    EXPECT_EQ(desktop.calls[1], (Argv{"xdg-open", "file:///home/u/"}));
    EXPECT_EQ(desktop.calls[2], (Argv{"gio", "open", "file:///home/u/"}));

    desktop.calls.clear();
    desktop.failing = {"dbus-send org.freedesktop.FileManager1.ShowFolders"};
    EXPECT_TRUE(FileManagerService().OpenFolder("/media/out dir"));
    ASSERT_EQ(desktop.calls.size(), 2u);
    EXPECT_EQ(desktop.calls[0], FileManagerCall("ShowFolders", "file:///media/out%20dir"));
    EXPECT_EQ(desktop.calls[1], (Argv{"xdg-open", "file:///media/out%20dir"}));

    desktop.failing = {"dbus-send org.freedesktop.FileManager1.ShowFolders", "xdg-open", "gio"};
    EXPECT_FALSE(FileManagerService().OpenFolder("/media"));
}

class TFakeFiles final : public TFileManagerService {
public:
    bool OpenFolder(const std::string&) override { return true; }
    bool ShowInFolder(const std::string&) override { return false; }
};

TEST(SystemServicesTest, ServicesAreReplaceable) {
    // The setter returns the service it replaces, which must be kept alive here to be put back.
    auto old = SetFileManagerService(std::make_unique<TFakeFiles>());
    EXPECT_FALSE(FileManagerService().ShowInFolder("/x"));
    EXPECT_TRUE(FileManagerService().OpenFolder("/x"));
    SetFileManagerService(std::move(old));

    std::vector<std::string> shown;
    SetPlainMessageHook([&](const std::string& t) { shown.push_back(t); });
    ShowPlainMessage("hello");
    SetPlainMessageHook({});
    EXPECT_EQ(shown, std::vector<std::string>{"hello"});
}

} // namespace
