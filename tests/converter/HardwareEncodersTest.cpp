// The hardware-encoder probe against a fake console tool (a script that
// answers like a working encoder for one name only) and against the real
// /usr/bin/ffmpeg, the flags' place in config.ini and the explanation the
// converter's hardware buttons show.
#include "converter/core/HardwareEncoders.h"

#include "platform/IniFiles.h"
#include "platform/StringList.h"
#include "shell/Language.h"
#include "shell/model/LanTable.h"
#include "shell/model/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TProbeEnv {
    fs::path dir = fs::path(testing::TempDir()) / ("gpuprobe_" + std::to_string(getpid()));
    std::string savedTool = ConsoleToolPath();
    TProbeEnv() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        ResetGpuFlags();
    }
    ~TProbeEnv() {
        SetConsoleToolPath(savedTool);
        ResetGpuFlags();
        fs::remove_all(dir);
    }
    // A console tool that works for h264_nvenc only; hevc_nvenc ends well
    // but prints a warning, hevc_qsv fails without a word, the rest fail
    // with an error. Every call appends its arguments, one per line, to
    // calls.txt.
    std::string FakeTool() {
        fs::path tool = dir / "fake ffmpeg";
        std::ofstream(tool) << "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$(dirname \"$0\")/calls.txt\"\n"
                               "echo --- >> \"$(dirname \"$0\")/calls.txt\"\n"
                               "case \"$*\" in\n"
                               "  *h264_nvenc*) exit 0 ;;\n"
                               "  *hevc_nvenc*) echo 'Svt[info]: driver banner' >&2; exit 0 ;;\n"
                               "  *hevc_qsv*) exit 1 ;;\n"
                               "esac\n"
                               "echo \"Unknown encoder\" >&2\n"
                               "exit 1\n";
        fs::permissions(tool, fs::perms::owner_all);
        return tool.string();
    }
    std::vector<std::vector<std::string>> Calls() const {
        std::vector<std::vector<std::string>> calls(1);
        std::ifstream in(dir / "calls.txt");
        for (std::string line; std::getline(in, line);)
            if (line == "---")
                calls.emplace_back();
            else
                calls.back().push_back(line);
        calls.pop_back();
        return calls;
    }
};

std::vector<bool> AllFlags() {
    std::vector<bool> v;
    for (const TGpuFlagKey& k : kGpuFlagKeys)
        v.push_back(*k.flag);
    return v;
}

} // namespace

TEST(HardwareEncoders, ProbeArgumentsAndCommand) {
    TProbeEnv env;
    std::vector<std::string> qsv = GpuProbeArguments("h264_qsv", false);
    std::vector<std::string> want = {"-y",
                                     "-hide_banner",
                                     "-f",
                                     "lavfi",
                                     "-loglevel",
                                     "error",
                                     "-i",
                                     "testsrc=duration=5:size=320x240:rate=25",
                                     "-c:v",
                                     "h264_qsv",
                                     "-b:v",
                                     "500k",
                                     "-look_ahead",
                                     "0",
                                     "-f",
                                     "null",
                                     "-"};
    EXPECT_EQ(qsv, want);
    std::vector<std::string> nv8k = GpuProbeArguments("hevc_nvenc", true);
    EXPECT_EQ(nv8k[7], "testsrc=duration=3:size=7680x4320:rate=25");
    EXPECT_EQ(nv8k[11], "1000k");
    EXPECT_EQ(std::count(nv8k.begin(), nv8k.end(), "-look_ahead"), 0);

    // Only an absolute tool path is ever run.
    SetConsoleToolPath("ffmpeg");
    EXPECT_EQ(GpuProbeCommand("h264_nvenc", false), "");
    EXPECT_FALSE(checkGPU(GpuProbeCommand("h264_nvenc", false)));
    SetConsoleToolPath("/usr/bin/ffmpeg");
    EXPECT_EQ(GpuProbeCommand("h264_nvenc", false).rfind("/usr/bin/ffmpeg -nostdin -y -hide_banner", 0), 0u);
}

TEST(HardwareEncoders, SuccessSetsTheFlagsOfTheCommand) {
    struct Case {
        const char* encoder;
        bool eightK;
        std::vector<bool*> set;
    } cases[] = {
        {"h264_nvenc", true, {&GpuH264Nvenc, &GpuH264Nvenc8K}},
        {"h264_nvenc", false, {&GpuH264Nvenc}},
        {"hevc_qsv", false, {&GpuHevcQsv}},
        {"av1_nvenc", true, {&GpuAv1Nvenc, &GpuAv1Nvenc8K}},
    };
    TProbeEnv env;
    SetConsoleToolPath("/usr/bin/ffmpeg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        ResetGpuFlags();
        ApplyGpuProbeSuccess(GpuProbeCommand(c.encoder, c.eightK));
        for (const TGpuFlagKey& k : kGpuFlagKeys) {
            bool expected = std::find(c.set.begin(), c.set.end(), k.flag) != c.set.end();
            EXPECT_EQ(*k.flag, expected) << k.key;
        }
        EXPECT_FALSE(FFmpegOldVer); // one console tool: never an older one
    }
}

// The flags come from the probe's arguments, never from the tool's path: a
// tool kept in a folder named after another encoder (and "7680") marks only
// the encoder it was asked for.
TEST(HardwareEncoders, SuccessReadsTheArgumentsNotTheToolsPath) {
    TProbeEnv env;
    const fs::path odd = env.dir / "7680" / "h264_nvenc av1_nvenc";
    fs::create_directories(odd);
    const std::string tool = (odd / "ffmpeg").string();
    std::ofstream(tool) << "#!/bin/sh\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_all);
    SetConsoleToolPath(tool);
    EXPECT_TRUE(checkGPU(GpuProbeCommand("hevc_qsv", false)));
    std::vector<bool> expected(11, false);
    for (size_t i = 0; i < 11; ++i)
        expected[i] = kGpuFlagKeys[i].flag == &GpuHevcQsv;
    EXPECT_EQ(AllFlags(), expected);
    ResetGpuFlags();
    ApplyGpuProbeSuccess(GpuProbeCommand("hevc_qsv", true));
    EXPECT_TRUE(GpuHevcQsv8K);
    EXPECT_FALSE(GpuH264Nvenc || GpuH264Nvenc8K || GpuAv1Nvenc || GpuAv1Nvenc8K);
}

// A probe that hangs is stopped at its time limit (a failure), the caller's
// events run while it waits, and a cancel stops the probe and the ones
// after it.
TEST(HardwareEncoders, AHangingProbeEndsAtItsLimitOrByCancel) {
    TProbeEnv env;
    const std::string tool = (env.dir / "ffmpeg").string();
    std::ofstream(tool) << "#!/bin/sh\necho x >> \"$(dirname \"$0\")/calls.txt\"\nexec sleep 60\n";
    fs::permissions(tool, fs::perms::owner_all);
    SetConsoleToolPath(tool);
    int events = 0;
    TGpuProbeWait wait;
    wait.TimeLimitMs = 300;
    wait.ProcessEvents = [&] { ++events; };
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(checkGPU(GpuProbeCommand("h264_nvenc", false), nullptr, wait));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 30.0);
    EXPECT_GT(events, 3);
    EXPECT_FALSE(GpuH264Nvenc);

    // Cancelled during the first probe: no other probe starts.
    fs::remove(env.dir / "calls.txt");
    wait.TimeLimitMs = 0;
    wait.Cancelled = [&] { return events > 1000000 || fs::exists(env.dir / "calls.txt"); };
    ProbeHardwareEncoders(wait);
    std::ifstream in(env.dir / "calls.txt");
    int calls = 0;
    for (std::string l; std::getline(in, l);)
        ++calls;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(AllFlags(), std::vector<bool>(11, false));
}

TEST(HardwareEncoders, ProbeWithAFakeToolJudgesByStatusAndOutput) {
    TProbeEnv env;
    SetConsoleToolPath(env.FakeTool());
    plat::TStringList memo;
    memo.Add("left over");
    EXPECT_TRUE(checkGPU(GpuProbeCommand("h264_nvenc", false), &memo));
    EXPECT_EQ(memo.Count(), 0);                                          // emptied first, and the tool said nothing
    EXPECT_FALSE(checkGPU(GpuProbeCommand("hevc_nvenc", false), &memo)); // status 0, but it spoke
    EXPECT_EQ(memo.Count(), 1);
    EXPECT_FALSE(checkGPU(GpuProbeCommand("hevc_qsv", false), &memo)); // silent, but status 1
    EXPECT_EQ(memo.Count(), 0);

    ProbeHardwareEncoders();
    std::vector<bool> expected(11, false);
    for (size_t i = 0; i < 11; ++i)
        expected[i] = kGpuFlagKeys[i].flag == &GpuH264Nvenc || kGpuFlagKeys[i].flag == &GpuH264Nvenc8K;
    EXPECT_EQ(AllFlags(), expected);

    // Three single probes, then the five of the first run and the one 8K
    // test of the encoder that worked: each an argument vector, the
    // filter text one argument, the tool never waiting for keys.
    auto calls = env.Calls();
    ASSERT_EQ(calls.size(), 3u + 5u + 1u);
    for (size_t i = 3; i < 8; ++i) {
        EXPECT_EQ(calls[i][0], "-nostdin");
        EXPECT_EQ(std::vector<std::string>(calls[i].begin() + 1, calls[i].end()),
                  GpuProbeArguments(kGpuEncoders[i - 3], false));
    }
    EXPECT_EQ(std::vector<std::string>(calls[8].begin() + 1, calls[8].end()), GpuProbeArguments("h264_nvenc", true));
}

TEST(HardwareEncoders, RealProbeOfTheConsoleToolFindsNoHardwareHere) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ffmpeg";
    TProbeEnv env;
    SetConsoleToolPath("/usr/bin/ffmpeg");
    plat::TStringList memo;
    EXPECT_FALSE(checkGPU(GpuProbeCommand("h264_nvenc", false), &memo));
    EXPECT_GT(memo.Count(), 0); // the tool says why
    ProbeHardwareEncoders();
    EXPECT_EQ(AllFlags(), std::vector<bool>(11, false));
}

TEST(HardwareEncoders, FlagsRoundTripThroughConfig) {
    TProbeEnv env;
    plat::TIniFile ini((env.dir / "config.ini").string());
    GpuHevcQsv = true;
    GpuAv1Nvenc8K = true;
    SaveGpuFlags(ini);
    EXPECT_EQ(ini.ReadString("Setup", "hevc_qsv", ""), "1");
    EXPECT_EQ(ini.ReadString("Setup", "h264_qsv", ""), "0");
    ResetGpuFlags();
    ini.WriteString("Setup", "h264_nvenc", "7"); // any value but 0 is true
    LoadGpuFlags(ini);
    EXPECT_TRUE(GpuHevcQsv);
    EXPECT_TRUE(GpuAv1Nvenc8K);
    EXPECT_TRUE(GpuH264Nvenc);
    EXPECT_FALSE(GpuH264Qsv);
}

// The explanation names the formats whose probes passed, no more: of
// Intel's when no NVIDIA encoder passed, else of NVIDIA's; up to 8K when
// the best of them passed its 8K test.
TEST(HardwareEncoders, ExplanationNamesOnlyTheEncodersThatPassed) {
    struct Case {
        std::vector<bool*> flags;
        const char *first, *second; // "" first: nothing shown
        bool upTo8K = false;        // the text says 8K (else 4K)
    } cases[] = {
        {{}, "", ""},
        {{&GpuH264Qsv8K, &GpuHevcQsv8K}, "", ""}, // 8K flags alone
        // Intel.
        {{&GpuH264Qsv}, "string_08041", "string_08521"},
        {{&GpuH264Qsv, &GpuH264Qsv8K}, "string_08041", "string_08531", true},
        {{&GpuHevcQsv}, "string_08041", "GpuHevcOnly4K"},
        {{&GpuHevcQsv, &GpuHevcQsv8K}, "string_08041", "GpuHevcOnly8K", true},
        {{&GpuH264Qsv, &GpuHevcQsv}, "string_08041", "string_08541"},
        {{&GpuH264Qsv, &GpuHevcQsv, &GpuHevcQsv8K}, "string_08041", "string_08551", true},
        {{&GpuH264Qsv, &GpuH264Qsv8K, &GpuHevcQsv}, "string_08041", "string_08541"},
        // NVIDIA, also over Intel's.
        {{&GpuH264Qsv, &GpuH264Nvenc}, "string_08031", "string_08521"},
        {{&GpuH264Qsv, &GpuHevcQsv, &GpuH264Nvenc}, "string_08031", "string_08521"},
        {{&GpuHevcQsv, &GpuHevcNvenc, &GpuHevcNvenc8K}, "string_08031", "GpuHevcOnly8K", true},
        {{&GpuH264Nvenc, &GpuHevcNvenc}, "string_08031", "string_08541"},
        {{&GpuHevcNvenc, &GpuAv1Nvenc}, "string_08031", "GpuHevcAv14K"},
        {{&GpuH264Nvenc, &GpuAv1Nvenc}, "string_08031", "GpuH264Av14K"},
        {{&GpuAv1Nvenc, &GpuAv1Nvenc8K}, "string_08031", "GpuAv1Only8K", true},
        {{&GpuH264Nvenc, &GpuHevcNvenc, &GpuAv1Nvenc}, "string_08031", "string_08561"},
        {{&GpuH264Nvenc, &GpuHevcNvenc, &GpuAv1Nvenc, &GpuAv1Nvenc8K}, "string_08031", "string_08571", true},
    };
    TProbeEnv env;
    shell::LanPlaces().LanguageDir = MOVANTA_SOURCE_DIR "/resources/lang/";
    struct TRestore {
        ~TRestore() {
            shell::LanPlaces().LanguageDir.clear();
            shell::LoadLanguage("en");
        }
    } restore;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        ResetGpuFlags();
        for (bool* f : c.flags)
            *f = true;
        TGpuExplanation x = ExplainGpuEncoders();
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(x.Shown, *c.first != 0);
        if (!x.Shown) continue;
        EXPECT_EQ(x.FirstKey, c.first);
        EXPECT_EQ(x.SecondKey, c.second);
        // The text names what passed, no more, in every language.
        const bool nvidia = x.FirstKey == "string_08031";
        for (const std::string& lang : shell::LanguageCodes()) {
            ASSERT_TRUE(shell::LoadLanguage(lang)) << lang;
            const std::string text = shell::GetLanText(x.SecondKey);
            ASSERT_FALSE(text.empty()) << lang << " " << x.SecondKey;
            EXPECT_EQ(text.find("H.264") != std::string::npos, nvidia ? GpuH264Nvenc : GpuH264Qsv) << text;
            EXPECT_EQ(text.find("HEVC") != std::string::npos, nvidia ? GpuHevcNvenc : GpuHevcQsv) << text;
            EXPECT_EQ(text.find("AV1") != std::string::npos, nvidia && GpuAv1Nvenc) << text;
            EXPECT_NE(text.find(c.upTo8K ? "8K" : "4K"), std::string::npos) << text;
        }
    }
    // The buttons: an NVIDIA encoder hides the Intel ones for this run.
    ResetGpuFlags();
    GpuH264Qsv = true;
    EXPECT_TRUE(GpuButtonStates().IntelTrue);
    GpuHevcNvenc = true;
    TGpuButtons b = GpuButtonStates();
    EXPECT_TRUE(b.NvidiaTrue);
    EXPECT_FALSE(b.IntelTrue);
    EXPECT_FALSE(GpuH264Qsv);
}
