/*
 * Exercises the file, path and environment helpers against the real file system and the real
 * process environment. File operations work inside a fresh temporary folder, while the path
 * helpers are mostly checked on plain text. The folder tests change HOME and the XDG variables for
 * the whole process, so they save the old values first and put them back at the end.
 */
#include "platform/Files.h"

#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace plat;

TEST(Files, ExistsSizeAppendAndDelete) {
    std::string dir = testsupport::MakeTempDir("files");
    // The name holds a two-byte UTF-8 letter and a space, so both must pass through the helpers
    // unchanged.
    std::string f = dir + "caf\xC3\xA9 log.txt";
    EXPECT_FALSE(FileExists(f));
    EXPECT_EQ(FileSize(f), -1);
    // The first append creates the file; 3 bytes and then 4 give the size of 7.
    ASSERT_TRUE(AppendTextToFile(f, "abc"));
    ASSERT_TRUE(AppendTextToFile(f, "\r\nde"));
    EXPECT_TRUE(FileExists(f));
    EXPECT_EQ(FileSize(f), 7);
    // A folder is not a file here: FileExists is false for it and FileSize gives -1, as for a
    // missing path.
    EXPECT_FALSE(FileExists(dir));
    EXPECT_TRUE(DirectoryExists(dir));
    EXPECT_EQ(FileSize(dir), -1);
    EXPECT_TRUE(DeleteFile(f));
    EXPECT_FALSE(DeleteFile(f));
    // Appending does not create missing parent folders; ForceDirectories does, at several levels
    // at once.
    EXPECT_FALSE(AppendTextToFile(dir + "no/such/dir/x", "a"));
    ASSERT_TRUE(ForceDirectories(dir + "a/b/c"));
    EXPECT_TRUE(DirectoryExists(dir + "a/b/c/"));
}

TEST(Files, ProgramPathAndFolder) {
    std::string exe = ExePath();
    ASSERT_TRUE(IsAbsolutePath(exe));
    EXPECT_TRUE(FileExists(exe));
    // The name is that of the test executable, so renaming the build target breaks this line.
    EXPECT_EQ(ExtractFileName(exe), "platform_tests");
    EXPECT_EQ(ExeDir() + ExtractFileName(exe), exe);
    EXPECT_EQ(ExeDir().back(), '/');
}

TEST(Files, PathTextHelpers) {
    struct Case {
        const char *in, *expanded;
    } cases[] = {
        {"/a/b/../c/./d", "/a/c/d"}, {"/a//b/", "/a/b/"}, {"/..", "/"}, {"/", "/"}, {"/x/y/..", "/x"},
    };
    // Going above the root stays at the root, and a trailing slash is kept when the input has one,
    // while "/x/y/.." ends without one.
    for (const auto& c : cases)
        EXPECT_EQ(ExpandFileName(c.in), c.expanded) << c.in;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative name is resolved against the current folder, even when it starts with a dash.
    EXPECT_EQ(ExpandFileName("-x.mp4"), ExpandFileName(std::string(cwd) + "/-x.mp4"));
    EXPECT_EQ(ExtractFileName("/a/b/c.tar.gz"), "c.tar.gz");
    EXPECT_EQ(ExtractFilePath("/a/b/c.tar.gz"), "/a/b/");
    // The dot belongs to a folder name, so the file has no extension.
    EXPECT_EQ(ExtractFileExt("/a/b.d/c"), "");
    EXPECT_EQ(ExtractFileExt("/a/b/c.tar.gz"), ".gz");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
}

TEST(Files, EnvironmentAndConfigFolder) {
    // GetEnv returns an optional, so a variable that was unset is removed again by the restore.
    // The ASSERT lines come before HOME is changed; one that failed later would return early and
    // skip the restore.
    const auto home = GetEnv("HOME");
    const auto xdg = GetEnv("XDG_CONFIG_HOME");
    ASSERT_TRUE(SetEnv("MOVANTA_TEST_VAR", std::string("v\xC3\xA9")));
    EXPECT_EQ(GetEnv("MOVANTA_TEST_VAR"), std::optional<std::string>("v\xC3\xA9"));
    ASSERT_TRUE(SetEnv("MOVANTA_TEST_VAR", std::string()));
    EXPECT_EQ(GetEnv("MOVANTA_TEST_VAR"), std::optional<std::string>("")); // set but empty
    ASSERT_TRUE(SetEnv("MOVANTA_TEST_VAR", std::nullopt));
    EXPECT_EQ(GetEnv("MOVANTA_TEST_VAR"), std::nullopt);

    SetEnv("HOME", std::string("/home/u"));
    SetEnv("XDG_CONFIG_HOME", std::string("/cfg"));
    EXPECT_EQ(XdgConfigHome(), "/cfg/");
    EXPECT_EQ(XdgConfigFolder("Brisvane/Movanta"), "/cfg/Brisvane/Movanta/");
    SetEnv("XDG_CONFIG_HOME", std::string("relative")); // ignored, as the XDG rules say
    EXPECT_EQ(XdgConfigHome(), "/home/u/.config/");
    SetEnv("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(XdgConfigHome(), "/home/u/.config/");
    SetEnv("HOME", home);
    SetEnv("XDG_CONFIG_HOME", xdg);
}

// The throw-away and the data folders follow the same rules, each from its
// own variable; the home folder stands in for outputs.
TEST(Files, CacheDataAndHomeFolders) {
    const auto home = GetEnv("HOME");
    const auto cache = GetEnv("XDG_CACHE_HOME");
    const auto data = GetEnv("XDG_DATA_HOME");
    SetEnv("HOME", std::string("/home/u"));
    struct TCase {
        std::optional<std::string> cache, data;
        std::string wantCache, wantData;
    } cases[] = {
        {std::nullopt, std::nullopt, "/home/u/.cache/movanta/", "/home/u/.local/share/movanta/"},
        {std::string("/c"), std::string("/d/"), "/c/movanta/", "/d/movanta/"},
        {std::string("rel"), std::string(""), "/home/u/.cache/movanta/", "/home/u/.local/share/movanta/"},
    };
    // A relative or empty value falls back to the folder under HOME, and "/d/" does not lead to a
    // doubled slash.
    for (const TCase& c : cases) {
        SetEnv("XDG_CACHE_HOME", c.cache);
        SetEnv("XDG_DATA_HOME", c.data);
        EXPECT_EQ(XdgCacheFolder("movanta"), c.wantCache);
        EXPECT_EQ(XdgDataFolder("movanta"), c.wantData);
    }
    EXPECT_EQ(HomeDir(), "/home/u/");
    // With neither variable set there is no cache folder, reported as an empty string, whereas
    // HomeDir falls back to /tmp/.
    SetEnv("HOME", std::nullopt);
    SetEnv("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(XdgCacheFolder("movanta"), "");
    EXPECT_EQ(HomeDir(), "/tmp/");
    SetEnv("HOME", home);
    SetEnv("XDG_CACHE_HOME", cache);
    SetEnv("XDG_DATA_HOME", data);
}

// A test program of the build tree has no installed data folder beside it:
// its resources are its own folder's.
TEST(Files, ResourceDirOfTheBuildTree) {
    // ExeDir ends with a slash, so ResourceDir has to end with one as well.
    EXPECT_EQ(ResourceDir(), ExeDir());
}
