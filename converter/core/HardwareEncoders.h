// What the converter knows about the computer's hardware video encoders:
// the capability flags, the probe that sets them, their place in config.ini
// and the explanation the converter's hardware buttons show.
//
// A probe runs the console ffmpeg tool (ConsoleToolPath(): an absolute path,
// /usr/bin/ffmpeg unless configured) from an argument vector, without a
// shell, encoding a few seconds of a test picture with one encoder at error
// log level into the null muxer. The encoder works when the tool ends with
// status 0 and prints nothing: a failed start, a non-zero status, a signal
// or any output is a failure, and a failed probe changes no flag. A tool
// path that is not absolute is never run (the probe fails).
//
// There is one console tool, so a successful probe never means an older
// tool: FFmpegOldVer stays as it is.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plat {
class TIniFile;
class TStringList;
} // namespace plat

// The flags (false at start).
extern bool GpuH264Qsv, GpuHevcQsv, GpuH264Nvenc, GpuHevcNvenc, GpuAv1Nvenc;
extern bool GpuH264Qsv8K, GpuHevcQsv8K, GpuH264Nvenc8K, GpuHevcNvenc8K, GpuAv1Nvenc8K;
extern bool FFmpegOldVer;

void ResetGpuFlags();

// The five probed encoders, in probing order.
extern const char* const kGpuEncoders[5];

// The tool's arguments of a probe (without the tool itself): 320x240 for
// five seconds, or 7680x4320 for three seconds (eightK).
std::vector<std::string> GpuProbeArguments(const std::string& encoder, bool eightK);
// The probe as one command text for the console runners (the quoted tool
// path first); empty when the tool path is not absolute.
std::string GpuProbeCommand(const std::string& encoder, bool eightK);

// Sets the flags of a probe that worked, by the command's arguments (the
// tool's path left out): the encoder given to "-c:v", its 8K twin too when
// an argument holds "7680".
void ApplyGpuProbeSuccess(const std::string& code);

// How a probe waits: the caller's window events run between the looks at
// the tool (ProcessEvents; empty: none), Cancelled() stops the tool and the
// probes after it, and a tool still running after TimeLimitMs (0: no limit)
// is stopped; a stopped probe is a failed one.
struct TGpuProbeWait {
    std::function<void()> ProcessEvents;
    std::function<bool()> Cancelled;
    int TimeLimitMs = 20000;
};

// checkGPU: runs one probe command through TDOSThread, its output in the
// memo (emptied first; may be null), waits for it as AWait says and, when
// the encoder worked, sets its flags. Returns whether it worked.
bool checkGPU(const std::string& code, plat::TStringList* memo = nullptr, const TGpuProbeWait& wait = {});

// The first-run probe: the five encoders in order, then the 8K test of each
// encoder whose flag is set. All flags are reset first. After a cancel the
// remaining probes do not run.
void ProbeHardwareEncoders(const TGpuProbeWait& wait = {});

// config.ini [Setup]: "h264_qsv" ... "av1_nvenc", "ffmpeg_oldver" and the
// "_8k" keys, written as 1 or 0; reading takes any value but 0 as true.
struct TGpuFlagKey {
    const char* key;
    bool* flag;
};
extern const TGpuFlagKey kGpuFlagKeys[11];
void SaveGpuFlags(plat::TIniFile& ini);
void LoadGpuFlags(const plat::TIniFile& ini);

// The explanation of the available encoders (the "true" buttons): the
// message box's text as language keys (pairs joined by two carriage
// returns). The maker is NVIDIA when one of its encoders passed its probe,
// else Intel; the second text names exactly the formats whose probe passed
// for that maker, up to 8K when the best of them passed its 8K test.
// Shown false: nothing to show.
struct TGpuExplanation {
    bool Shown = false;
    std::string FirstKey, SecondKey;
};
TGpuExplanation ExplainGpuEncoders();

// The hardware-button states of the converter (after loading or probing):
// when an NVIDIA encoder is available the Intel flags are cleared for this
// run (config.ini keeps them).
struct TGpuButtons {
    bool IntelTrue = false, NvidiaTrue = false;
};
TGpuButtons GpuButtonStates();
