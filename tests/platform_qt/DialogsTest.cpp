/*
 * Checks how file dialogs build their request and take over the answer, without opening a window.
 * A hook installed for the whole process receives each request, fills in files and filter index,
 * and returns true to accept or false to cancel. Each SetFileDialogHook call replaces the hook
 * before it.
 */
#include "platform/qt/Dialogs.h"

#include <gtest/gtest.h>

using namespace ui;

TEST(Dialogs, FiltersAndAnswersThroughTheHook) {
    // The text holds pairs of description and patterns split by "|". Semicolons become blanks, and
    // "*.*" becomes "*", which also matches names without a dot.
    EXPECT_EQ(QtFilterFromVcl("Videos|*.mp4;*.mkv|All files|*.*"), "Videos (*.mp4 *.mkv);;All files (*)");
    EXPECT_EQ(QtFilterFromVcl(""), "");

    std::vector<TFileDialogRequest> seen;
    SetFileDialogHook([&](TFileDialogRequest& r) {
        seen.push_back(r);
        if (r.Kind == TFileDialogRequest::fdFolder)
            r.Files = {"/videos/out"};
        else if (r.Title == "cancel")
            return false;
        else
            r.Files = {"/a/one.mp4", "/a/two.mkv"};
        r.FilterIndex = 2;
        return true;
    });
    TOpenDialog open;
    open.Filter = "Videos|*.mp4|All|*.*";
    open.MultiSelect = true;
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, "/a/one.mp4");
    EXPECT_EQ(open.Files.size(), 2u);
    // The index chosen in the hook comes back to the dialog, as do the files.
    EXPECT_EQ(open.FilterIndex, 2);
    EXPECT_EQ(seen.back().QtFilter, "Videos (*.mp4);;All (*)");
    EXPECT_TRUE(seen.back().MultiSelect);

    TSaveDialog save;
    save.DefaultExt = "txt";
    save.FileName = "log";
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, "/a/one.mp4"); // has an extension: kept
    SetFileDialogHook([](TFileDialogRequest& r) {
        r.Files = {"/a/log"};
        return true;
    });
    ASSERT_TRUE(save.Execute());
    // The hook answered "/a/log", which has no extension, so DefaultExt is added.
    EXPECT_EQ(save.FileName, "/a/log.txt");

    SetFileDialogHook([&](TFileDialogRequest& r) {
        r.Files = {"/videos/out"};
        // Accepts only folder requests, so the call below succeeds only if it asks with fdFolder.
        return r.Kind == TFileDialogRequest::fdFolder;
    });
    std::string folder = "/start";
    EXPECT_TRUE(BrowseForFolder(nullptr, "Pick", folder));
    EXPECT_EQ(folder, "/videos/out");
    open.Title = "cancel";
    SetFileDialogHook([](TFileDialogRequest&) { return false; });
    open.FileName = "unchanged";
    EXPECT_FALSE(open.Execute());
    // A cancelled dialog must leave the earlier file name alone.
    EXPECT_EQ(open.FileName, "unchanged");
    // The hook would outlive this test, so it is removed at the end.
    SetFileDialogHook({});
}
