// The library loader against the system's FFmpeg, C library, SDL2 and
// SoundTouch. Each test leaves every row with the users it found.
#include "engine/FFLoad.h"
#include "engine/FFEntryPoints.h"
#include "engine/MyUtils.h"
#include "platform/Exceptions.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gnu/libc-version.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Drives the process-wide loader through loads, failures, unloads and renames, and compares a
// row's user count, its loaded state and the function slots in ff:: with one another. Rows and
// slots are shared by the whole process, so the fixture insists on zero users before a test and
// drains users, names, path and hooks after it. Which file was really mapped is judged by asking
// the dynamic linker for the file behind a bound function, not by the name the loader reports.
// Failure tests point a row at a missing or unsuitable file and mostly compare the full error
// text.
const TLibrary kFFmpegRows[] = {TLibrary::avUtil,   TLibrary::swScale,  TLibrary::swResample, TLibrary::avCodec,
                                TLibrary::avFormat, TLibrary::avFilter, TLibrary::avDevice};

// The file a bound entry point lives in.
template <class F> std::string FileOf(F fn) {
    Dl_info info{};
    // An unbound slot is null and is turned away here, before dladdr is asked about it.
    if (!fn || !dladdr(reinterpret_cast<void*>(fn), &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

// "57.28.100" from the real file behind libavutil.so.57 (libavutil.so.57.28.100).
std::string VersionFromFileName(const std::string& path) {
    // canonical follows the symbolic link to the fully versioned name and throws if the path does
    // not exist. In libavutil.so.57.28.100 the marker ".so." starts at index 9, so the version
    // starts at 13.
    std::string real = fs::canonical(path).filename().string();
    size_t so = real.find(".so.");
    return so == std::string::npos ? "" : real.substr(so + 4);
}

// The path of the system's copy of a library, found through the loader itself.
std::string SystemFileOf(TLibrary lib) {
    EXPECT_TRUE(FFLoader().Load(lib)) << FFLoader().LastErrMsg();
    std::string file;
    // The file has to be asked for before Unload, because the slot is null once the row's last
    // user is gone.
    if (lib == TLibrary::swScale) file = FileOf(ff::swscale_version);
    FFLoader().Unload(lib);
    return fs::canonical(file).string();
}

// The system C library (a function that no sanitizer interposes).
std::string SystemLibC() {
    // Takes the address from the C library this program is linked with, so the answer does not
    // depend on the loader under test.
    return FileOf(&::gnu_get_libc_version);
}

// Restores name overrides and the library path when a test ends.
class FFLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A user left behind would keep its library mapped, and a new name or path would then have
        // no effect on the next Load. A failed ASSERT here skips the test body, but TearDown still
        // runs.
        for (int i = 0; i < kLibraryCount; ++i)
            ASSERT_EQ(FFLoader().UserCount(static_cast<TLibrary>(i)), 0) << "row " << i << " still in use";
        // The loader alone: without the hooks of the engine's start-up.
        FFLoader().SetAVUtilLoadedHook(nullptr);
        FFLoader().SetBannerHook(nullptr);
        FFLoader().SetListProvider(nullptr);
    }
    void TearDown() override {
        FFLoader().SetLibraryPath("");
        for (int i = 0; i < kLibraryCount; ++i) {
            TLibrary lib = static_cast<TLibrary>(i);
            // One Unload takes away one user, and a test that stopped at a failed ASSERT may still
            // hold several.
            while (FFLoader().UserCount(lib) > 0)
                FFLoader().Unload(lib);
            FFLoader().SetLibraryName(lib, "");
        }
        // Hooks set by the tests capture locals of the test body by reference. Those locals are
        // gone by now, so the hooks must be out before anything is loaded again.
        FFLoader().SetAVUtilLoadedHook(nullptr);
        FFLoader().SetBannerHook(nullptr);
        FFLoader().SetListProvider(nullptr);
        FFLoader().SetInstallLogger(true);
        for (const std::string& d : FTempDirs)
            fs::remove_all(d);
    }
    std::string TempDir(const std::string& tag) {
        // Callers append file names directly to the result, so they rely on the path ending in a
        // slash.
        FTempDirs.push_back(testsupport::MakeTempDir(tag));
        return FTempDirs.back();
    }
    std::vector<std::string> FTempDirs;
};

TEST_F(FFLoadTest, StatusTableMatchesHeadersAndLoadedFiles) {
    // The player's set has nine rows, and SoundTouch makes it ten, the number of rows that the set
    // type can hold.
    ASSERT_TRUE(FFLoader().Load(kLibPlayer + TLibrary::libSoundTouch)) << FFLoader().LastErrMsg();

    struct Row {
        TLibrary Lib;
        const char* FileName;
        int BuildVer;
        const char* BuildVerStr;
        unsigned (*Version)();
        const char* (*Configuration)();
    };
    // The ff:: slots are read while this table is built, so the Load above has to come first;
    // otherwise the table would hold null pointers. The copied pointers are good only until the
    // Unload below.
    const Row rows[] = {
        {TLibrary::avUtil, "libavutil.so.57", LIBAVUTIL_VERSION_INT, AV_STRINGIFY(LIBAVUTIL_VERSION),
         ff::avutil_version, ff::avutil_configuration},
        {TLibrary::swScale, "libswscale.so.6", LIBSWSCALE_VERSION_INT, AV_STRINGIFY(LIBSWSCALE_VERSION),
         ff::swscale_version, ff::swscale_configuration},
        {TLibrary::swResample, "libswresample.so.4", LIBSWRESAMPLE_VERSION_INT, AV_STRINGIFY(LIBSWRESAMPLE_VERSION),
         ff::swresample_version, ff::swresample_configuration},
        {TLibrary::avCodec, "libavcodec.so.59", LIBAVCODEC_VERSION_INT, AV_STRINGIFY(LIBAVCODEC_VERSION),
         ff::avcodec_version, ff::avcodec_configuration},
        {TLibrary::avFormat, "libavformat.so.59", LIBAVFORMAT_VERSION_INT, AV_STRINGIFY(LIBAVFORMAT_VERSION),
         ff::avformat_version, ff::avformat_configuration},
        {TLibrary::avFilter, "libavfilter.so.8", LIBAVFILTER_VERSION_INT, AV_STRINGIFY(LIBAVFILTER_VERSION),
         ff::avfilter_version, ff::avfilter_configuration},
        {TLibrary::avDevice, "libavdevice.so.59", LIBAVDEVICE_VERSION_INT, AV_STRINGIFY(LIBAVDEVICE_VERSION),
         ff::avdevice_version, ff::avdevice_configuration},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.FileName);
        EXPECT_EQ(FFLoader().GetLibraryName(r.Lib), r.FileName);
        EXPECT_TRUE(FFLoader().Loaded(r.Lib));
        // This number comes from the headers at compile time, the file version further down from
        // the mapped library. Both pack major, minor and micro into one integer: 57.28.100 is 57
        // << 16 | 28 << 8 | 100 = 3742820.
        EXPECT_EQ(FFLoader().GetLibBuildVer(r.Lib), r.BuildVer);
        EXPECT_EQ(FFLoader().GetLibBuildVerStr(r.Lib), r.BuildVerStr);
        ASSERT_NE(r.Version, nullptr);
        EXPECT_EQ(FFLoader().GetLibFileVer(r.Lib), r.Version());
        // The loaded version is the one of the file actually mapped.
        EXPECT_EQ(FFLoader().GetLibFileVerStr(r.Lib), VersionFromFileName(FileOf(r.Version)));
        EXPECT_FALSE(FFLoader().GetLibLicense(r.Lib).empty());
        EXPECT_FALSE(FFLoader().GetLibConfiguration(r.Lib).empty());
        EXPECT_EQ(FFLoader().GetLibConfiguration(r.Lib), r.Configuration());
    }
    EXPECT_TRUE(FFLoader().CheckLibConfigurations());

    const std::pair<TLibrary, const char*> others[] = {{TLibrary::myUtil, "libc.so.6"},
                                                       {TLibrary::SDL2, "libSDL2-2.0.so.0"},
                                                       {TLibrary::libSoundTouch, "libSoundTouchDll.so.1"}};
    for (auto [lib, file] : others) {
        SCOPED_TRACE(file);
        EXPECT_EQ(FFLoader().GetLibraryName(lib), file);
        EXPECT_TRUE(FFLoader().Loaded(lib));
        // Rows outside FFmpeg carry no version data, so they answer with fixed values even while
        // loaded. A file version of 0 therefore does not prove that a row is unloaded.
        EXPECT_EQ(FFLoader().GetLibBuildVer(lib), -1);
        EXPECT_EQ(FFLoader().GetLibFileVer(lib), 0u);
        EXPECT_EQ(FFLoader().GetLibBuildVerStr(lib), "N/A");
        EXPECT_EQ(FFLoader().GetLibFileVerStr(lib), "N/A");
        EXPECT_EQ(FFLoader().GetLibLicense(lib), "");
        EXPECT_EQ(FFLoader().GetLibConfiguration(lib), "");
    }
    // Bound slots call the real functions.
    char buf[16];
    EXPECT_EQ(ff::snprintf(buf, sizeof buf, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    ASSERT_NE(ff::soundtouch_getVersionString, nullptr);
    EXPECT_NE(std::string(ff::soundtouch_getVersionString()), "");
    SDL_version v{};
    // SDL_GetVersion works without SDL_Init, so this call needs no display or audio device.
    ff::SDL_GetVersion(&v);
    EXPECT_EQ(v.major, 2);

    FFLoader().Unload(kLibPlayer + TLibrary::libSoundTouch);
    for (TLibrary lib : kFFmpegRows) {
        EXPECT_FALSE(FFLoader().Loaded(lib));
        EXPECT_EQ(FFLoader().GetLibFileVer(lib), 0u);
        EXPECT_EQ(FFLoader().GetLibConfiguration(lib), "");
    }
    // Slots must go back to null with the last user, because a kept address would point into an
    // unmapped library.
    EXPECT_EQ(ff::avutil_version, nullptr);
    EXPECT_EQ(ff::SDL_Init, nullptr);
}

TEST_F(FFLoadTest, OptionalEntryPointsMayBeMissing) {
    ASSERT_TRUE(FFLoader().Load(kLibPlayer)) << FFLoader().LastErrMsg();
    // Debian's libavformat has no event-stream entry points: the load succeeds
    // with their slots empty.
    EXPECT_EQ(ff::tamsel_set_memory_protocol_callback, nullptr);
    EXPECT_EQ(ff::tamsel_reset_memory_protocol_callback, nullptr);
    EXPECT_NE(ff::SDL_SetYUVConversionMode, nullptr);

    // Starts as a non-null value, so that null afterwards proves that the binder cleared the slot
    // and did not merely leave it alone.
    void* slot = reinterpret_cast<void*>(1);
    EXPECT_NO_THROW(
        BindEntryPoint("libc.so.6", dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "movanta_no_such_entry", true, slot));
    EXPECT_EQ(slot, nullptr);
}

TEST_F(FFLoadTest, LibraryLoadFailuresGiveExactTexts) {
    const std::string missingFolder = "/nonexistent-movanta-folder/";
    // The file written below has 256 bytes, more than the 64 of an ELF header, so the dynamic
    // linker rejects its content and not its length. The stream sits in its own braces so that it
    // is flushed and closed before the loader opens the file.
    const std::string badDir = TempDir("badlib");
    { std::ofstream(badDir + "libswscale.so.6") << std::string(256, 'x'); }
    struct Case {
        const char* What;
        std::string LibraryPath;
        std::string LibraryName;
        std::string Expected;
    };
    const Case cases[] = {
        {"bare name not found", "", "libmovanta-missing.so.1",
         "Load library libmovanta-missing.so.1 error(#126): libmovanta-missing.so.1: cannot open shared "
         "object "
         "file: No such file or directory"},
        // The folder does not hold the file: it is searched by name, so the text shows the bare name.
        {"name with a missing folder", "", missingFolder + "libmovanta-missing.so.1",
         "Load library libmovanta-missing.so.1 error(#126): libmovanta-missing.so.1: cannot open shared "
         "object "
         "file: No such file or directory"},
        {"missing library folder", missingFolder, "libmovanta-missing.so.1",
         "Load library libmovanta-missing.so.1 error(#126): libmovanta-missing.so.1: cannot open shared "
         "object "
         "file: No such file or directory"},
        // A file in the folder that is not a valid library: folder and name are shown.
        {"invalid image in the library folder", badDir, "",
         "Load library " + badDir + "libswscale.so.6 error(#126): " + badDir + "libswscale.so.6: invalid ELF header"},
    };
    // Whatever the cause, a failed load has to leave the row without users and its slots null, and
    // the error text has to be replaced for the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FFLoader().SetLibraryPath(c.LibraryPath);
        FFLoader().SetLibraryName(TLibrary::swScale, c.LibraryName);
        EXPECT_FALSE(FFLoader().Load(TLibrary::swScale));
        EXPECT_EQ(FFLoader().LastErrMsg(), c.Expected);
        EXPECT_FALSE(FFLoader().Loaded(TLibrary::swScale));
        EXPECT_EQ(FFLoader().UserCount(TLibrary::swScale), 0);
        EXPECT_EQ(ff::sws_scale, nullptr);
    }
}

TEST_F(FFLoadTest, MissingEntryPointGivesExactTextAndReleasesTheLibrary) {
    std::string libc = SystemLibC();
    ASSERT_FALSE(libc.empty());
    // The dynamic linker puts the path of the mapped file in front of its message. That path
    // differs between systems, so it is looked up at run time.
    const std::string dlText = libc + ": undefined symbol: ";

    // Directly through the binder routine.
    void* slot = nullptr;
    // With false as the fourth argument a missing symbol makes the binder throw; with true the
    // same call just clears the slot.
    try {
        BindEntryPoint("libc.so.6", dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "movanta_no_such_entry", false, slot);
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Load function movanta_no_such_entry@libc.so.6 error: " + dlText + "movanta_no_such_entry");
    }

    // Through a row whose file lacks the row's entry points: SoundTouch's row
    // pointed at the C library.
    FFLoader().SetLibraryName(TLibrary::libSoundTouch, "libc.so.6");
    // Here the failure comes back as a false result and a stored text, not as an exception. The C
    // library itself opens, so the load fails only at binding and must undo what it did.
    EXPECT_FALSE(FFLoader().Load(TLibrary::libSoundTouch));
    EXPECT_EQ(FFLoader().LastErrMsg(),
              "Load function soundtouch_createInstance@libc.so.6 error: " + dlText + "soundtouch_createInstance");
    EXPECT_FALSE(FFLoader().Loaded(TLibrary::libSoundTouch));
    EXPECT_EQ(FFLoader().UserCount(TLibrary::libSoundTouch), 0);
    EXPECT_EQ(ff::soundtouch_createInstance, nullptr);
}

TEST_F(FFLoadTest, LibraryNameOverridesAndLibraryPath) {
    const std::string copyDir = TempDir("swscale-copy");
    // This folder holds an unusable file under the right name. The second case can therefore
    // succeed only if a name with its own folder is tried before the library path.
    const std::string otherDir = TempDir("swscale-other");
    fs::copy_file(SystemFileOf(TLibrary::swScale), copyDir + "libswscale.so.6");
    { std::ofstream(otherDir + "libswscale.so.6") << "not a library"; }
    // Loaded before the copy: a bare-name load finds the system's copy first.
    const std::string systemFile = SystemFileOf(TLibrary::swScale);

    struct Case {
        const char* What;
        std::string LibraryPath;
        std::string LibraryName;
        std::string ExpectedFile;
    };
    const Case cases[] = {
        {"default name from the library path", copyDir, "", copyDir + "libswscale.so.6"},
        {"name with a folder wins over the library path", otherDir, copyDir + "libswscale.so.6",
         copyDir + "libswscale.so.6"},
        {"bare name looked up in the library path", copyDir, "libswscale.so.6", copyDir + "libswscale.so.6"},
        {"relative library path", fs::relative(copyDir, fs::current_path()).string(), "", copyDir + "libswscale.so.6"},
        {"not in the library path: the system's copy", otherDir + "empty/", "", systemFile},
        {"no library path: the system's copy", "", "", systemFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FFLoader().SetLibraryPath(c.LibraryPath);
        FFLoader().SetLibraryName(TLibrary::swScale, c.LibraryName);
        ASSERT_TRUE(FFLoader().Load(TLibrary::swScale)) << FFLoader().LastErrMsg();
        // The copy has the same version as the system's file, so only the path tells them apart.
        // Both sides are made canonical because symbolic links or a relative path would spell the
        // same file differently.
        EXPECT_EQ(fs::canonical(FileOf(ff::swscale_version)).string(), fs::canonical(c.ExpectedFile).string());
        EXPECT_EQ(FFLoader().GetLibFileVer(TLibrary::swScale), static_cast<unsigned>(LIBSWSCALE_VERSION_INT));
        // Each case must give its user back; with the row still in use, the next Load would just
        // count another user and keep the file already mapped.
        FFLoader().Unload(TLibrary::swScale);
    }
}

TEST_F(FFLoadTest, CLibraryIsAlwaysTheSystemOne) {
    // A folder that holds "all libraries" including a planted C library.
    const std::string dir = TempDir("planted-libc");
    { std::ofstream(dir + "libc.so.6") << "planted"; }
    FFLoader().SetLibraryPath(dir);
    // For other rows a file in the library path wins over the system's copy. If that held for this
    // row too, the planted text file would make this load fail.
    ASSERT_TRUE(FFLoader().Load(TLibrary::myUtil)) << FFLoader().LastErrMsg();
    EXPECT_EQ(fs::canonical(FileOf(ff::snprintf)), fs::canonical(SystemLibC()));
}

TEST_F(FFLoadTest, LoadingASetTwiceBindsNothingAndCountsTwoUsers) {
    ASSERT_TRUE(FFLoader().Load(kLibEncoder)) << FFLoader().LastErrMsg();
    // A marker in a slot would be overwritten by a second binding.
    auto real = ff::av_log_get_level;
    // A lambda without captures converts to the plain function pointer type of the slot.
    decltype(ff::av_log_get_level) marker = [] { return 12345; };
    ff::av_log_get_level = marker;
    ASSERT_TRUE(FFLoader().Load(kLibEncoder));
    EXPECT_EQ(ff::av_log_get_level, marker);
    // The real function goes back before anything else uses the slot, since the loader will not
    // bind it again while the row has users.
    ff::av_log_get_level = real;
    for (TLibrary lib : kFFmpegRows)
        EXPECT_EQ(FFLoader().UserCount(lib), 2);
    EXPECT_EQ(FFLoader().UserCount(TLibrary::myUtil), 2);
    EXPECT_EQ(FFLoader().UserCount(TLibrary::SDL2), 0);

    FFLoader().Unload(kLibEncoder);
    // The first Unload only lowers the counts from 2 to 1, so the set stays loaded until the
    // second.
    EXPECT_TRUE(FFLoader().Loaded(kLibEncoder));
    FFLoader().Unload(kLibEncoder);
    EXPECT_FALSE(FFLoader().Loaded(TLibrary::avUtil));
    // An unbalanced unload does nothing.
    FFLoader().Unload(kLibEncoder);
    // The count stops at 0. If it went to -1, the next Load would bring it to 0 and the row would
    // look unused.
    EXPECT_EQ(FFLoader().UserCount(TLibrary::avUtil), 0);
}

TEST_F(FFLoadTest, UnloadKeepsLibrariesOfOtherUsers) {
    ASSERT_TRUE(FFLoader().Load(kLibEncoder)) << FFLoader().LastErrMsg(); // the encoder
    ASSERT_TRUE(FFLoader().Load(kLibPlayer)) << FFLoader().LastErrMsg();  // a player
    // The rows shared by both sets drop from two users to one, while SDL2 keeps the player's
    // single user.
    FFLoader().Unload(kLibEncoder);
    EXPECT_TRUE(FFLoader().Loaded(kLibPlayer));
    ASSERT_NE(ff::avcodec_version, nullptr);
    EXPECT_EQ(ff::avcodec_version(), static_cast<unsigned>(FFLoader().GetLibFileVer(TLibrary::avCodec)));
    AVPacket* pkt = ff::av_packet_alloc();
    ASSERT_NE(pkt, nullptr);
    // The packet has to be freed while avcodec is still loaded, because its last Unload also
    // clears the slot of the free function.
    ff::av_packet_free(&pkt);
    FFLoader().Unload(kLibPlayer);
    EXPECT_FALSE(FFLoader().Loaded(TLibrary::avCodec));
    EXPECT_FALSE(FFLoader().Loaded(TLibrary::SDL2));
    EXPECT_EQ(ff::av_packet_alloc, nullptr);
}

TEST_F(FFLoadTest, FailedSetLoadUndoesOnlyItsOwnUsers) {
    // The encoder holds its set; a player's load fails on SDL2.
    ASSERT_TRUE(FFLoader().Load(kLibEncoder)) << FFLoader().LastErrMsg();
    FFLoader().SetLibraryName(TLibrary::SDL2, "libmovanta-nosdl.so.0");
    EXPECT_FALSE(FFLoader().Load(kLibPlayer));
    EXPECT_EQ(FFLoader().LastErrMsg(), "Load library libmovanta-nosdl.so.0 error(#126): libmovanta-nosdl.so.0: "
                                       "cannot open shared object file: No such file or directory");
    EXPECT_TRUE(FFLoader().Loaded(kLibEncoder));
    // A count of 2 would mean that the failed load kept its users, and 0 that it took the
    // encoder's away.
    for (TLibrary lib : kFFmpegRows)
        EXPECT_EQ(FFLoader().UserCount(lib), 1);
    EXPECT_NE(ff::avformat_open_input, nullptr);
    // Brings the set down to zero users, so that the next Load really opens files and meets the
    // renamed avDevice row.
    FFLoader().Unload(kLibEncoder);

    // Alone, the failed load releases what it opened itself.
    FFLoader().SetLibraryName(TLibrary::avDevice, "libmovanta-nodevice.so.59");
    EXPECT_FALSE(FFLoader().Load(kLibEncoder));
    EXPECT_NE(FFLoader().LastErrMsg().find("libmovanta-nodevice.so.59"), std::string::npos);
    for (int i = 0; i < kLibraryCount; ++i) {
        EXPECT_EQ(FFLoader().UserCount(static_cast<TLibrary>(i)), 0);
        EXPECT_FALSE(FFLoader().Loaded(static_cast<TLibrary>(i)));
    }
    EXPECT_EQ(ff::av_log, nullptr);
}

TEST_F(FFLoadTest, RenamingARowInUseTakesEffectAtItsNextLoad) {
    ASSERT_TRUE(FFLoader().Load(TLibrary::swScale)) << FFLoader().LastErrMsg();
    FFLoader().SetLibraryName(TLibrary::swScale, "libmovanta-missing.so.6");
    EXPECT_TRUE(FFLoader().Loaded(TLibrary::swScale));
    EXPECT_NE(ff::sws_getContext, nullptr);
    // The new name is reported at once although the old file is still mapped, so name and file can
    // differ until the row is loaded again.
    EXPECT_EQ(FFLoader().GetLibraryName(TLibrary::swScale), "libmovanta-missing.so.6");
    FFLoader().Unload(TLibrary::swScale);
    EXPECT_FALSE(FFLoader().Load(TLibrary::swScale));
    EXPECT_NE(FFLoader().LastErrMsg().find("libmovanta-missing.so.6"), std::string::npos);
}

TEST_F(FFLoadTest, CheckLibAVNamesTheFirstMissingRow) {
    auto messageOf = [](TLibraries set) -> std::string {
        try {
            FFLoader().CheckLibAV(set);
        } catch (const plat::Exception& e) {
            return e.Message();
        }
        return "";
    };
    EXPECT_EQ(messageOf(kLibEncoder), "Library avutil not loaded.");
    ASSERT_TRUE(FFLoader().Load(TLibrary::avUtil));
    ASSERT_TRUE(FFLoader().Load(TLibrary::avCodec));
    // avutil and avcodec are loaded, and swscale is named because the check follows the order of
    // the rows, not the order of loading.
    EXPECT_EQ(messageOf(kLibEncoder), "Library swscale not loaded.");
    // The message uses the name without its "lib" prefix and ".so" ending: libSDL2-2.0.so.0
    // becomes SDL2-2.0.
    EXPECT_EQ(messageOf(TLibraries{TLibrary::avCodec, TLibrary::SDL2}), "Library SDL2-2.0 not loaded.");
    EXPECT_EQ(messageOf(TLibraries{TLibrary::avCodec, TLibrary::avUtil}), "");

    // An empty set counts as a mistake of the caller and throws, unlike a library that fails to
    // open, where Load returns false.
    EXPECT_THROW(FFLoader().Load(TLibraries{}), plat::EAssertionFailed);
    EXPECT_THROW(FFLoader().Unload(TLibraries{}), plat::EAssertionFailed);
}

TEST_F(FFLoadTest, ListsNeedTheLibrariesAndAProvider) {
    // The old line must not survive. The provider below returns the size of its list, so a result
    // of 2 shows that the list reached it empty.
    std::vector<std::string> lines{"old"};
    try {
        // No provider is set either, yet the exception is about avutil: the libraries are checked
        // before the provider.
        FFLoader().GetCodecs(lines);
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Library avutil not loaded.");
    }
    ASSERT_TRUE(FFLoader().Load(kLibEncoder)) << FFLoader().LastErrMsg();
    // Without a provider (the engine's start-up installs the information
    // options as the provider) the lists are -1.
    EXPECT_EQ(FFLoader().GetCodecs(lines), -1);

    std::vector<TLibInfoList> asked;
    FFLoader().SetListProvider([&](TLibInfoList kind, std::vector<std::string>& out) {
        asked.push_back(kind);
        out.push_back("line 1");
        out.push_back("line 2");
        return static_cast<int>(out.size());
    });
    EXPECT_EQ(FFLoader().GetCodecs(lines), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"line 1", "line 2"}));
    EXPECT_EQ(FFLoader().GetColors(lines), 2);
    EXPECT_EQ(asked, (std::vector<TLibInfoList>{TLibInfoList::ilCodecs, TLibInfoList::ilColors}));
}

TEST_F(FFLoadTest, LogAndBannerHooks) {
    int logCalls = 0, bannerCalls = 0;
    bool boundInHook = false;
    FFLoader().SetAVUtilLoadedHook([&] {
        ++logCalls;
        // Records whether the slots were already bound when the hook ran, since a hook that
        // installs a log callback has to call through them.
        boundInHook = ff::av_log_set_callback != nullptr;
    });
    FFLoader().SetBannerHook([&] {
        ++bannerCalls;
        // The hook asks the loader a question from inside Load, so Loaded has to be callable while
        // Load is still running.
        EXPECT_TRUE(FFLoader().Loaded(kLibAVDefault));
    });

    ASSERT_TRUE(FFLoader().Load(TLibrary::avUtil));
    EXPECT_EQ(logCalls, 1);
    EXPECT_TRUE(boundInHook);
    // avutil alone does not trigger the banner, which waits for the whole default set.
    EXPECT_EQ(bannerCalls, 0);
    ASSERT_TRUE(FFLoader().Load(kLibEncoder)); // avutil already loaded: no new install
    EXPECT_EQ(logCalls, 1);
    EXPECT_EQ(bannerCalls, 1);
    FFLoader().Unload(kLibEncoder);
    // avutil was loaded on its own and again with the encoder's set, so it takes both Unloads to
    // reach zero and make the next load a fresh one.
    FFLoader().Unload(TLibrary::avUtil);

    // A fresh avutil gets the callback again; the banner stays once per process.
    ASSERT_TRUE(FFLoader().Load(kLibEncoder));
    EXPECT_EQ(logCalls, 2);
    EXPECT_EQ(bannerCalls, 1);
    FFLoader().Unload(kLibEncoder);

    // This has to be set while avutil is unloaded, because the hook runs only when avutil goes
    // from unloaded to loaded.
    FFLoader().SetInstallLogger(false);
    ASSERT_TRUE(FFLoader().Load(TLibrary::avUtil));
    EXPECT_EQ(logCalls, 2);
}

TEST_F(FFLoadTest, ConcurrentUsersKeepCountsConsistent) {
    ASSERT_TRUE(FFLoader().Load(TLibrary::avUtil)); // keeps avutil mapped between the rounds
    auto worker = [](TLibraries set) {
        for (int i = 0; i < 20; ++i) {
            // A failed Load has already given back its own users, so an Unload after it would take
            // one from the other thread.
            if (!FFLoader().Load(set)) continue;
            EXPECT_NE(ff::av_log_get_level, nullptr);
            ff::av_log_get_level();
            FFLoader().Unload(set);
        }
    };
    // The two sets overlap in avutil and swscale, so both threads raise and lower the same counts.
    std::thread a(worker, kLibEncoder), b(worker, TLibraries{TLibrary::avUtil, TLibrary::swScale});
    a.join();
    b.join();
    // The one user left is the Load at the top of this test; a lost update between the threads
    // would show up as another number.
    EXPECT_EQ(FFLoader().UserCount(TLibrary::avUtil), 1);
    EXPECT_EQ(FFLoader().UserCount(TLibrary::swScale), 0);
    EXPECT_EQ(FFLoader().UserCount(TLibrary::avCodec), 0);
}

TEST(FFLoadSetTest, ComponentSetsHaveTheirMasks) {
    EXPECT_EQ(kLibAVDefault.Mask(), 0x007F);
    EXPECT_EQ(kLibEncoder.Mask(), 0x00FF);
    EXPECT_EQ(kLibDecoder.Mask(), 0x00FF);
    // Bits follow the rows: the seven FFmpeg libraries fill 0x7F, myUtil adds 0x80 and SDL2 adds
    // 0x100, which makes 0x1FF.
    EXPECT_EQ(kLibPlayer.Mask(), 0x01FF);
    EXPECT_EQ((kLibAVDefault + TLibrary::myUtil), kLibEncoder);
    EXPECT_EQ((kLibPlayer - kLibEncoder), TLibraries(TLibrary::SDL2));
    // Bits without a row are dropped: of the sixteen given, the lowest ten remain, 0x3FF.
    EXPECT_EQ(TLibraries::FromMask(0xFFFF).Mask(), 0x03FF);
}

TEST(FFLoadLinkTest, TestProgramLinksNoRunTimeLibrary) {
    std::string out;
    // The path needs this process's own id, since /proc/self/exe would name the program that opens
    // it. ldd also lists indirect dependencies, so a library pulled in by another one is found
    // too.
    ASSERT_EQ(testsupport::RunCommand("ldd /proc/" + std::to_string(getpid()) + "/exe", &out), 0) << out;
    // Proves that the output is a real listing; otherwise an empty one would pass the checks for
    // absent names below.
    ASSERT_NE(out.find("libc.so.6"), std::string::npos) << out;
    for (const char* lib : {"libavutil", "libavcodec", "libavformat", "libavfilter", "libavdevice", "libswscale",
                            "libswresample", "libSDL2", "libSoundTouch"})
        EXPECT_EQ(out.find(lib), std::string::npos) << lib << " linked:\n" << out;
}

} // namespace
