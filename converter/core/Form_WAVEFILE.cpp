/*
 * Writes a near-silent audio file by feeding constant samples from a wave-input adapter to an
 * encoder that runs in the background. A start builds the command, has the encoder accept it,
 * takes a new run number and installs a report handler bound to that number. The reports then come
 * back through RunReport, which stores the task's result first and publishes it when the run ends.
 * Run number, end flag and results share FLock, so a waiting caller can poll them.
 */
#include "converter/core/Form_WAVEFILE.h"

#include "engine/MyUtils.h"
#include "transcoder/FFEncode.h"
#include "media/WaveInput.h"
#include "platform/Exceptions.h"
#include "platform/MainThread.h"
#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <cstring>

TForm_WAVEFILE* Form_WAVEFILE = nullptr;

bool WaveFileBusy() {
    return Form_WAVEFILE && Form_WAVEFILE->Busy();
}

namespace {

constexpr int32_t kLastBlock = 550000;

// Accepts "12", "12.5", ".5" and "5."; refuses "", ".", "1.2.3", "-1" and "1e3". CommandLine
// inserts the text unquoted, so a space in it would split into further arguments.
bool IsPlainDuration(const std::string& s) {
    if (s.empty() || s.size() > 32) return false;
    int dots = 0, digits = 0;
    for (char c : s) {
        if (c == '.')
            ++dots;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            return false;
    }
    return dots <= 1 && digits > 0;
}

} // namespace

TForm_WAVEFILE::TForm_WAVEFILE()
    : FWIA(std::make_unique<TWaveInputAdapter>()), FEncoder(std::make_unique<TZOVudodir>()) {
    FWIA->SetOnReadWaveData(&TForm_WAVEFILE::WIAReadWaveData);
}

TForm_WAVEFILE::~TForm_WAVEFILE() {
    // The encoder first: it stops its task, which reads the adapter.
    FEncoder.reset();
    FWIA.reset();
}

bool TForm_WAVEFILE::FormCreate(const std::string& APath) {
    // With the libraries already loaded, APath is not used and only the registration runs.
    if (!FEncoder->AVLibLoaded() && !FEncoder->LoadAVLib(APath)) return false;
    RegisterWaveInput();
    return true;
}

std::string TForm_WAVEFILE::CommandLine(const std::string& AFileName, const std::string& ADuration) const {
    if (!IsPlainDuration(ADuration))
        throw plat::Exception("Invalid duration \"" + ADuration + "\" for the silent track.");
    return "-f waveinput -ar 44100 -ac 2 -sample_fmt s16 -t " + ADuration + " -i " + FWIA->InputName() + " -y " +
           QuoteFileArg(AFileName);
}

bool TForm_WAVEFILE::MakeSilenceWave(const std::string& AFileName, const std::string& ADuration) {
    std::string error;
    try {
        // Busy() releases the lock before the new run number is taken further down, so this test
        // holds only while starts come from one thread.
        if (Busy()) {
            error = "A silent track is still being written.";
        } else {
            const std::string cmd = CommandLine(AFileName, ADuration);
            FEncoder->ClearTasks();
            if (FEncoder->AddTask(cmd) < 0) {
                error = FEncoder->LastErrMsg();
                if (error.empty()) error = "The engine refused the silent track's task.";
            } else {
                // The number is taken only after the encoder accepted the task, so a refusal never
                // makes the generator busy. The state must be reset before Start, because reports
                // are judged against it. The preset error text remains if the run ends without a
                // task report.
                int64_t run;
                {
                    std::lock_guard<std::mutex> lk(FLock);
                    run = ++FRun;
                    FRunEnded = false;
                    FTaskOk = false;
                    FTaskError = "The silent track's task did not report its end.";
                }
                // The run's own handler: the component keeps the handler a
                // report was raised with, so a late report of an earlier
                // run names that run.
                FEncoder->SetOnTerminate([this, run](TObject*, const TTerminateInfo& t) { RunReport(run, t); });
                FEncoder->Start(1);
                return true;
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Only the error text changes here: LastSucceeded() still gives the outcome of the last run
    // that ended.
    std::lock_guard<std::mutex> lk(FLock);
    FLastError = error;
    return false;
}

bool TForm_WAVEFILE::Busy() const {
    std::lock_guard<std::mutex> lk(FLock);
    return FRun > 0 && !FRunEnded;
}

bool TForm_WAVEFILE::WaitWhileBusy(int ATimeoutMs) {
    // A limit of 0 looks once and returns false if the run is still busy. False therefore means a
    // timeout or a failed run; Busy() tells them apart. A timeout does not stop the encoder.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ATimeoutMs, 0));
    while (Busy()) {
        if (ATimeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return false;
        if (plat::IsMainThread())
            plat::CheckSynchronize(10);
        else
            plat::Sleep(10);
    }
    return LastSucceeded();
}

bool TForm_WAVEFILE::LastSucceeded() const {
    std::lock_guard<std::mutex> lk(FLock);
    return FLastOk;
}

std::string TForm_WAVEFILE::LastError() const {
    std::lock_guard<std::mutex> lk(FLock);
    return FLastError;
}

int TForm_WAVEFILE::WIAReadWaveData(TObject*, void* AData, TInputWaveInfo* AWaveInfo) {
    // Block 550000 is still filled; 550001 is the first to end the input.
    if (!AWaveInfo || !AData || AWaveInfo->FrameNumber > kLastBlock) return -1;
    const int channels = std::max(AWaveInfo->Channels, 1);
    // FrameSize counts bytes: 4096 with two channels gives 4096 / 2 / 2 = 1024 frames, so 2048
    // samples are filled. The minimum of one channel avoids a division by zero.
    const int frames = AWaveInfo->FrameSize / 2 / channels;
    auto* out = static_cast<int16_t*>(AData);
    std::fill(out, out + size_t(frames) * size_t(channels), int16_t(1));
    return AWaveInfo->FrameSize;
}

void TForm_WAVEFILE::ZOVudodir1Terminate(TObject*, const TTerminateInfo& ATerminateInfo) {
    int64_t run;
    {
        std::lock_guard<std::mutex> lk(FLock);
        // Copied in its own scope because RunReport takes the same non-recursive mutex.
        run = FRun;
    }
    RunReport(run, ATerminateInfo);
}

void TForm_WAVEFILE::RunReport(int64_t ARun, const TTerminateInfo& ATerminateInfo) {
    std::lock_guard<std::mutex> lk(FLock);
    if (ARun == 0 || ARun != FRun || FRunEnded)
        return; // none started, a report of an earlier run, or after this one ended
    if (ATerminateInfo.TaskIndex >= 0) {
        FTaskOk = ATerminateInfo.Finished && !ATerminateInfo.Exception;
        FTaskError = FTaskOk                                ? std::string()
                     : !ATerminateInfo.ExceptionMsg.empty() ? ATerminateInfo.ExceptionMsg
                                                            : "The silent track was not written.";
        return;
    }
    // The run's end: always after its task's report.
    FRunEnded = true;
    // Published only here, so during a run the getters still show the previous outcome.
    FLastOk = FTaskOk;
    FLastError = FTaskError;
}
