/*
 * Finds out which hardware video encoders work by running a short test encode with each, and keeps
 * the answers in global flags. ProbeHardwareEncoders builds each command as text, checkGPU runs it
 * and waits, and ApplyGpuProbeSuccess reads the encoder back out of that text to set the flags.
 * The flags can be saved and loaded, and the explanation and button states are derived from them.
 * They are plain globals without a lock, so probing and reading must not overlap on different
 * threads.
 */
#include "converter/core/HardwareEncoders.h"

#include "engine/MyUtils.h"
#include "platform/IniFiles.h"
#include "platform/StringList.h"
#include "shell/model/ChildProcess.h"
#include "shell/model/FFMpeg_Thread.h"
#include "platform/MainThread.h"

#include <chrono>

bool GpuH264Qsv = false, GpuHevcQsv = false, GpuH264Nvenc = false, GpuHevcNvenc = false, GpuAv1Nvenc = false;
bool GpuH264Qsv8K = false, GpuHevcQsv8K = false, GpuH264Nvenc8K = false, GpuHevcNvenc8K = false, GpuAv1Nvenc8K = false;
bool FFmpegOldVer = false;

const char* const kGpuEncoders[5] = {"h264_qsv", "hevc_qsv", "h264_nvenc", "hevc_nvenc", "av1_nvenc"};

// Reset, save and load all walk this table, so a flag left out of it would be neither cleared nor
// stored.
const TGpuFlagKey kGpuFlagKeys[11] = {
    {"h264_qsv", &GpuH264Qsv},          {"hevc_qsv", &GpuHevcQsv},        {"h264_nvenc", &GpuH264Nvenc},
    {"hevc_nvenc", &GpuHevcNvenc},      {"av1_nvenc", &GpuAv1Nvenc},      {"ffmpeg_oldver", &FFmpegOldVer},
    {"h264_qsv_8k", &GpuH264Qsv8K},     {"hevc_qsv_8k", &GpuHevcQsv8K},   {"h264_nvenc_8k", &GpuH264Nvenc8K},
    {"hevc_nvenc_8k", &GpuHevcNvenc8K}, {"av1_nvenc_8k", &GpuAv1Nvenc8K},
};

namespace {

struct TEncoderFlags {
    const char* name;
    bool* flag;
    bool* flag8K;
};
// The names must equal those in kGpuEncoders: a success is matched by exact name, and an unmatched
// one sets no flag.
const TEncoderFlags kEncoderFlags[5] = {
    {"h264_qsv", &GpuH264Qsv, &GpuH264Qsv8K},       {"hevc_qsv", &GpuHevcQsv, &GpuHevcQsv8K},
    {"h264_nvenc", &GpuH264Nvenc, &GpuH264Nvenc8K}, {"hevc_nvenc", &GpuHevcNvenc, &GpuHevcNvenc8K},
    {"av1_nvenc", &GpuAv1Nvenc, &GpuAv1Nvenc8K},
};

bool EncoderContains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

} // namespace

void ResetGpuFlags() {
    // This clears FFmpegOldVer as well, since it is in the same table.
    for (const TGpuFlagKey& k : kGpuFlagKeys)
        *k.flag = false;
}

std::vector<std::string> GpuProbeArguments(const std::string& encoder, bool eightK) {
    // Order matters to ffmpeg: options before "-i" describe the input, those after it the output.
    // The first "-f" thus selects the generated test picture and the later one the null muxer. At
    // 25 frames a second the small test encodes 125 frames, the 8K test 75.
    std::vector<std::string> a = {
        "-y",        "-hide_banner",
        "-f",        "lavfi",
        "-loglevel", "error",
        "-i",        eightK ? "testsrc=duration=3:size=7680x4320:rate=25" : "testsrc=duration=5:size=320x240:rate=25",
        "-c:v",      encoder,
        "-b:v",      eightK ? "1000k" : "500k"};
    // Only this encoder gets the option, which switches its look-ahead off.
    if (encoder == "h264_qsv") {
        a.push_back("-look_ahead");
        a.push_back("0");
    }
    for (const char* s : {"-f", "null", "-"})
        a.push_back(s);
    return a;
}

std::string GpuProbeCommand(const std::string& encoder, bool eightK) {
    std::string tool = ConsoleToolPath();
    // checkGPU takes the empty text as a failed probe and starts nothing.
    if (tool.empty() || tool[0] != '/') return std::string();
    std::string args;
    for (const std::string& a : GpuProbeArguments(encoder, eightK)) {
        if (!args.empty()) args += ' ';
        args += QuoteArg(a);
    }
    return ConsoleToolCommand(args);
}

void ApplyGpuProbeSuccess(const std::string& code) {
    // One console tool: a success never marks an older tool (FFmpegOldVer).
    // The encoder and the picture size are read from the tool's arguments,
    // never from its path (a tool kept in ".../h264_nvenc/" or a folder
    // named "7680" proves nothing).
    std::vector<std::string> args = SplitArgs(code);
    if (!args.empty()) args.erase(args.begin());
    std::string encoder;
    bool eightK = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // For "-c:v hevc_nvenc" the next argument is the name; the bound covers an option that
        // stands last. If the option is repeated, the last one counts.
        if ((args[i] == "-c:v" || args[i] == "-vcodec" || args[i] == "-codec:v") && i + 1 < args.size())
            encoder = args[i + 1];
        // The 8K test is recognised by its input argument, which contains "size=7680x4320".
        eightK = eightK || EncoderContains(args[i], "7680");
    }
    for (const TEncoderFlags& e : kEncoderFlags)
        if (encoder == e.name) {
            *e.flag = true;
            // An 8K success has already set the ordinary flag above, so the 8K flag is not set
            // here without it.
            if (eightK) *e.flag8K = true;
        }
}

bool checkGPU(const std::string& code, plat::TStringList* memo, const TGpuProbeWait& wait) {
    plat::TStringList own;
    // The output is needed even when the caller passes no memo, because an empty output is part of
    // the test for success.
    plat::TStringList* lines = memo ? memo : &own;
    lines->Clear();
    // The memo is emptied first, so a probe that never starts leaves no lines from an earlier one.
    if (code.empty() || (wait.Cancelled && wait.Cancelled())) return false;
    TDOSThread runner(lines, code);
    runner.Start();
    // The caller's window events run meanwhile (its wait window animates
    // and its Cancel answers); a cancel or the time limit stops the tool.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait.TimeLimitMs);
    bool stopped = false;
    while (!runner.TerminatedFlag()) {
        if (wait.ProcessEvents) wait.ProcessEvents();
        if (plat::IsMainThread())
            plat::CheckSynchronize(10);
        else
            plat::Sleep(10);
        // After a stop the loop keeps turning until the thread reports its end, so the caller's
        // events still run. The stopped flag makes sure Terminate is called once.
        if (!stopped && ((wait.Cancelled && wait.Cancelled()) ||
                         (wait.TimeLimitMs > 0 && std::chrono::steady_clock::now() > until))) {
            stopped = true;
            runner.Terminate();
        }
    }
    // The result and the lines are read only after this wait, when the thread has finished with
    // them.
    runner.WaitForCompletion();
    // The tool must end well and say nothing: an error printed with a zero
    // status, or a silent crash, is no working encoder.
    const bool works = !stopped && runner.Result().Outcome == TProcessOutcome::poSucceeded && lines->Count() == 0;
    if (works) ApplyGpuProbeSuccess(code);
    return works;
}

void ProbeHardwareEncoders(const TGpuProbeWait& wait) {
    ResetGpuFlags();
    // The return value is not needed, since a success sets its own flag. The time limit applies to
    // each probe: at 20 seconds, ten probes can take about 200 seconds. After a cancel the loops
    // still run through, but each call returns at once, and flags already set stay set.
    for (const char* e : kGpuEncoders)
        checkGPU(GpuProbeCommand(e, false), nullptr, wait);
    for (const TEncoderFlags& e : kEncoderFlags)
        if (*e.flag) checkGPU(GpuProbeCommand(e.name, true), nullptr, wait);
}

void SaveGpuFlags(plat::TIniFile& ini) {
    // Save before calling GpuButtonStates: that function may clear the Intel flags, and a later
    // save would store the cleared values.
    for (const TGpuFlagKey& k : kGpuFlagKeys)
        ini.WriteBool("Setup", k.key, *k.flag);
}

void LoadGpuFlags(const plat::TIniFile& ini) {
    // A key that is absent reads as 0, so its flag becomes false.
    for (const TGpuFlagKey& k : kGpuFlagKeys)
        *k.flag = ini.ReadInteger("Setup", k.key, 0) != 0;
}

TGpuExplanation ExplainGpuEncoders() {
    TGpuExplanation x;
    const bool nvidia = GpuH264Nvenc || GpuHevcNvenc || GpuAv1Nvenc;
    // The makers are never mixed: with h264_qsv and only hevc_nvenc working, the text names HEVC
    // alone.
    const bool h264 = nvidia ? GpuH264Nvenc : GpuH264Qsv;
    const bool hevc = nvidia ? GpuHevcNvenc : GpuHevcQsv;
    const bool av1 = nvidia && GpuAv1Nvenc;
    if (!h264 && !hevc && !av1) return x;
    // The 8K test of the best format that passed.
    const bool eightK = av1    ? GpuAv1Nvenc8K
                        : hevc ? (nvidia ? GpuHevcNvenc8K : GpuHevcQsv8K)
                               : (nvidia ? GpuH264Nvenc8K : GpuH264Qsv8K);
    // The texts by the formats named (H.264, HEVC, AV1), up to 4K and 8K.
    struct TFormats {
        bool h264, hevc, av1;
        const char *upTo4K, *upTo8K;
    };
    // Three formats give seven combinations besides "none", which returned above, so exactly one
    // row matches. With h264_nvenc and hevc_nvenc working and HEVC passing at 8K, the keys are
    // "string_08031" and "string_08551".
    static const TFormats kTexts[] = {
        {true, false, false, "string_08521", "string_08531"}, {true, true, false, "string_08541", "string_08551"},
        {true, true, true, "string_08561", "string_08571"},   {false, true, false, "GpuHevcOnly4K", "GpuHevcOnly8K"},
        {false, false, true, "GpuAv1Only4K", "GpuAv1Only8K"}, {true, false, true, "GpuH264Av14K", "GpuH264Av18K"},
        {false, true, true, "GpuHevcAv14K", "GpuHevcAv18K"},
    };
    for (const TFormats& t : kTexts)
        if (t.h264 == h264 && t.hevc == hevc && t.av1 == av1) {
            x.Shown = true;
            x.FirstKey = nvidia ? "string_08031" : "string_08041";
            x.SecondKey = eightK ? t.upTo8K : t.upTo4K;
        }
    return x;
}

TGpuButtons GpuButtonStates() {
    TGpuButtons b;
    b.IntelTrue = GpuH264Qsv || GpuHevcQsv;
    // This changes the global flags as well as the result, so later readers see no Intel encoder.
    // The Intel 8K flags are left alone; ExplainGpuEncoders reads them only when the matching
    // ordinary flag is set.
    if (GpuH264Nvenc || GpuHevcNvenc) {
        b.NvidiaTrue = true;
        b.IntelTrue = false;
        GpuH264Qsv = false;
        GpuHevcQsv = false;
    }
    return b;
}
