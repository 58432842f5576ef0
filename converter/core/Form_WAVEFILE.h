// The constant-tone audio generator: writes an audio file of a given length
// in which every sample has the value 1 (practically silent), 44100 Hz, two
// channels, signed 16 bits, through a wave-input adapter ("-f waveinput")
// and an encoder component. The conversion run makes the silent sound track
// of merge parts without audio with it and waits while it is busy.
//
// A never-shown holder (no widgets): the program creates it at start-up
// after the converter window (Form_WAVEFILE) and keeps it for the run.
//
// Busy and outcome. A generation is busy from its accepted MakeSilenceWave
// until the encoder's end-of-run report (TaskIndex -1) of that very run has
// arrived; the task's own report, and any report of an earlier run, leave it
// busy. After the wait, LastSucceeded tells whether the file was written
// (the task finished without an error) and LastError why not. A call while
// a generation is busy is refused (false, nothing changed).
//
// Threads: MakeSilenceWave and the waits on the main thread; the encoder's
// reports reach the main thread by hand-over (its default), where the busy
// flag clears; WIAReadWaveData runs on the engine's demuxer thread and uses
// only its arguments.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TObject;
class TZOVudodir;
class TWaveInputAdapter;
struct TInputWaveInfo;
struct TTerminateInfo;

class TForm_WAVEFILE {
public:
    // Makes the adapter and the encoder component (libraries not loaded).
    TForm_WAVEFILE();
    ~TForm_WAVEFILE();
    TForm_WAVEFILE(const TForm_WAVEFILE&) = delete;
    TForm_WAVEFILE& operator=(const TForm_WAVEFILE&) = delete;

    // The message the program shows (then ends) when FormCreate fails.
    static constexpr const char* kInitFailedText = "Initialization failed, please reinstall! Code=001";
    // Loads the FFmpeg libraries through the encoder component when they are
    // not loaded yet (APath as the component's LoadAVLib takes it) and
    // registers the "waveinput" format. False when they cannot be loaded.
    bool FormCreate(const std::string& APath = "");

    // The engine command line of a generation: "-f waveinput -ar 44100 -ac 2
    // -sample_fmt s16 -t <duration> -i <adapter> -y <file>", the file quoted
    // for the engine's splitter and made absolute. Raises plat::Exception for
    // a duration that is not a plain non-negative decimal number and for a
    // file name the engine would refuse (control characters, bad UTF-8).
    std::string CommandLine(const std::string& AFileName, const std::string& ADuration) const;

    // Starts the generation of AFileName, ADuration seconds long, and
    // returns at once; true when the task was accepted (busy from then on).
    // False, with LastError and the busy state unchanged, when a generation
    // is busy, the text is refused or the encoder refuses the task.
    bool MakeSilenceWave(const std::string& AFileName, const std::string& ADuration);

    // WaveFileBusy.
    bool Busy() const;
    // Main thread: delivers the engine's reports until the generation is no
    // longer busy (at most ATimeoutMs, < 0: no limit); then LastSucceeded().
    bool WaitWhileBusy(int ATimeoutMs = -1);
    // The outcome of the last generation that ended (false before any).
    bool LastSucceeded() const;
    std::string LastError() const;

    // The adapter's OnReadWaveData handler: blocks of FrameSize bytes of
    // 16-bit samples of value 1; -1 (end of input) above block 550000.
    static int WIAReadWaveData(TObject* Sender, void* AData, TInputWaveInfo* AWaveInfo);
    // The encoder component's OnTerminate handler, for the run started last.
    // Each run installs its own handler (RunReport with its number): a report
    // that an earlier run raises late never counts for a later one.
    void ZOVudodir1Terminate(TObject* Sender, const TTerminateInfo& ATerminateInfo);

    TZOVudodir& ZOVudodir1() { return *FEncoder; }
    TWaveInputAdapter& WIA() { return *FWIA; }

private:
    void RunReport(int64_t ARun, const TTerminateInfo& ATerminateInfo);

    std::unique_ptr<TWaveInputAdapter> FWIA;
    std::unique_ptr<TZOVudodir> FEncoder;
    mutable std::mutex FLock;
    int64_t FRun = 0;       // the number of the last run started (0: none)
    bool FRunEnded = false; // its end-of-run report has arrived
    bool FTaskOk = false;   // the task report of the running generation
    std::string FTaskError;
    bool FLastOk = false;
    std::string FLastError;
};

// The program's generator (null until the program made it).
extern TForm_WAVEFILE* Form_WAVEFILE;
// The busy flag of the program's generator (false without one).
bool WaveFileBusy();
