/*
 * Runs one child process per object and reports through pointers that the caller owns. Execute
 * gathers the output in a local list and also hands each batch to the main thread when there is a
 * memo. The stop flag is read during the run and the work flag is cleared last, so the pointed-to
 * objects must live until then.
 */
#include "shell/model/Dos_pipe.h"

#include "engine/MyUtils.h"
#include "shell/model/SystemServices.h"

dos_command::dos_command(const std::string& _COMMAND, plat::TStringList* _m, std::atomic<bool>* _stop,
                         std::atomic<bool>* _work, bool _auto, TProcessResult* _result)
    : TThread(true), stop(_stop), work(_work), auto_(_auto), m(_m), DosCommand(_COMMAND), result_(_result) {
    // Set before Start, because the thread may reach its end at once.
    SetFreeOnTerminate(true);
    Start();
}

bool dos_command::OnMainThread(const std::function<void()>& fn) {
    return RunInMainThread(fn);
}

void dos_command::Execute() {
    std::vector<std::string> collected;
    TRunOptions options;
    options.Cancelled = [this] { return stop && stop->load(); };
    options.OnLines = [&](std::vector<std::string>& lines) {
        collected.insert(collected.end(), lines.begin(), lines.end());
        if (!m) return;
        OnMainThread([&] {
            plat::TStringListUpdate update(*m);
            for (const std::string& line : lines)
                m->Add(line);
        });
    };
    TProcessResult r;
    try {
        r = RunChildProcess(SplitArgs(DosCommand), options);
    } catch (const std::exception& e) {
        r.Outcome = TProcessOutcome::poStartFailed;
        r.ErrorText = e.what();
    }
    if (r.Outcome == TProcessOutcome::poStartFailed) {
        OnMainThread([] { ShowPlainMessage(kFailureText); });
        if (stop) stop->store(true);
    } else if (auto_ && m) {
        // With auto_ set, the memo's earlier content gives way to the complete output of this run.
        OnMainThread([&] {
            plat::TStringListUpdate update(*m);
            m->Clear();
            for (const std::string& line : collected)
                m->Add(line);
        });
    }
    // Stored before the flag clears, since a waiting caller may read the record right after.
    if (result_) *result_ = r;
    if (work) work->store(false);
}
