// dos_command: a self-freeing runner thread that runs one console command,
// streams its output into a memo's lines and tells its caller through two
// flags when it has finished.
//
// The caller sets its running flag, creates the runner and processes
// messages until the runner clears the flag; setting the stop flag meanwhile
// cancels the child (its process group is ended and reaped). The command is
// one text (the program first), split by the engine's ParseCmdLine; outside
// text goes into it only through QuoteArg / QuoteFileArg. For the console
// ffmpeg tool build it with ConsoleToolCommand (shell/model/ChildProcess.h).
//
// Lines reach the memo on the main thread, as whole UTF-8 lines, the last
// one included even without a final line feed.
//
// When the child cannot be started the runner shows "Download failed! Error
// code:9527." through the plain message service, sets the stop flag and
// then clears the running flag. The optional result record (owned by the
// caller, written before the running flag clears) tells a failed start, a
// cancel, a failure of the tool and a success apart.
#pragma once

#include "platform/StringList.h"
#include "platform/Threads.h"
#include "shell/model/ChildProcess.h"

#include <atomic>
#include <string>

class dos_command final : public plat::TThread {
public:
    // Starts at once and frees itself when done. _m may be null.
    dos_command(const std::string& _COMMAND, plat::TStringList* _m, std::atomic<bool>* _stop, std::atomic<bool>* _work,
                bool _auto, TProcessResult* _result = nullptr);

    static constexpr const char* kFailureText = "Download failed! Error code:9527.";

protected:
    void Execute() override;

private:
    // Runs fn on the main thread; false when the program is ending.
    bool OnMainThread(const std::function<void()>& fn);

    std::atomic<bool>* stop;
    std::atomic<bool>* work;
    bool auto_;
    plat::TStringList* m;
    std::string DosCommand;
    TProcessResult* result_;
};
