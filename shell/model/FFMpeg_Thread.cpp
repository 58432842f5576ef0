/*
 * Runs one command on a thread whose outcome is kept for the creator. Execute passes output
 * batches to AddLines, which stores the text under FLock and then adds the lines on the main
 * thread. The result is stored before the finished flag is set, and WaitForCompletion polls that
 * flag.
 */
#include "shell/model/FFMpeg_Thread.h"

#include "engine/MyUtils.h"
#include "platform/MainThread.h"

TDOSThread::TDOSThread(plat::TStringList* Memo, const std::string& Command)
    : TThread(true), FMemo(Memo), FCommand(Command) {}

TDOSThread::~TDOSThread() {
    // The thread uses this object's members, so it is cancelled and waited for before they go.
    Terminate();
    WaitFor();
}

void TDOSThread::AddLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    {
        // Released before the call to the main thread, which could otherwise block in LastText on
        // the same lock.
        std::lock_guard<std::mutex> lock(FLock);
        FLastText = text;
    }
    if (!FMemo) return;
    RunInMainThread([&] {
        plat::TStringListUpdate update(*FMemo);
        for (const std::string& line : lines)
            FMemo->Add(line);
    });
}

void TDOSThread::Execute() {
    TProcessResult r;
    try {
        TRunOptions options;
        options.Cancelled = [this] { return Terminated(); };
        options.OnLines = [this](std::vector<std::string>& lines) { AddLines(lines); };
        r = RunChildProcess(SplitArgs(FCommand), options);
    } catch (const std::exception& e) {
        r.Outcome = TProcessOutcome::poStartFailed;
        r.ErrorText = e.what();
    }
    if (r.Outcome == TProcessOutcome::poStartFailed) AddLines({kStartFailureText + r.ErrorText});
    {
        std::lock_guard<std::mutex> lock(FLock);
        FResult = r;
    }
    terminatedFlag_.store(true);
}

void TDOSThread::WaitForCompletion() {
    while (!TerminatedFlag()) {
        // The main thread must serve queued calls here, or the memo updates would wait for it
        // while it waits for them.
        if (plat::IsMainThread())
            plat::CheckSynchronize(10);
        else
            plat::Sleep(10);
    }
    // The flag is set inside Execute, so the thread may still be on its way out.
    WaitFor();
}

TProcessResult TDOSThread::Result() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FResult;
}

std::string TDOSThread::LastText() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLastText;
}
