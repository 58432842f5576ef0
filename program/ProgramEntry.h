// The program's entry: one instance per user, the engine started and shut
// down around everything, the windows created in their fixed order while
// the splash fades in and out, then the message loop.
#pragma once

#include <string>
#include <vector>

namespace program {

// Runs the program; the process's exit status.
int RunMovanta(int argc, char** argv);

// The first activation's hardware step: config.ini [Setup] "h264_qsv"
// absent (-1) probes the encoders with the console tool and writes the
// eleven keys; otherwise they are read. The converter's button states
// follow from the flags. While it probes, the wait window shows
// "string_08281", animates and answers its Cancel (the probes after it do
// not run); each probe has kGpuProbeTimeLimitMs. A config file that cannot
// be written keeps the flags for this run only.
void ReadOrProbeHardwareFlags(const std::string& configIni);
constexpr int kGpuProbeTimeLimitMs = 20000;
// The console tool's path from config.ini [Setup] "ConsoleTool" when it is
// an absolute path (read before the hardware step).
void ApplyConsoleToolSetting(const std::string& configIni);

// Fills the seams that the windows leave to the program (settings output
// and download folders, the log window's lines, the wait window's Cancel,
// the download list's new download and stop); run once every window exists.
// tests/program/ProgramSeamsTest checks that every seam of a window is
// filled here or named there as one that stays empty.
void WireWindows();

// The windows created so far, by class name, in creation order (also
// written one a line to the file named by MOVANTA_FORM_TRACE when set).
const std::vector<std::string>& CreatedForms();

// The splash's waits (ms): before the remaining windows, and for its fade-out.
constexpr int SplashShowWait = 1500;
constexpr int SplashFadeWait = 1000;

} // namespace program
