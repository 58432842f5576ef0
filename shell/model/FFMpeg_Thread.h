// TDOSThread: a runner thread that runs one console command and adds its
// output to a memo's lines; its creator starts it, waits with
// WaitForCompletion and frees it.
//
// The command is one text (the program first) split by the engine's
// ParseCmdLine (see dos_command). Lines reach the memo on the main thread as
// whole UTF-8 lines. Terminate() cancels the child (its process group is
// ended and reaped). A child that cannot be started gives the memo line
// "Error:进程创建失败: " followed by the system's text. Every path ends with
// TerminatedFlag set; Result() then tells success, failure of the tool,
// cancel and failed start apart.
#pragma once

#include "platform/StringList.h"
#include "platform/Threads.h"
#include "shell/model/ChildProcess.h"

#include <atomic>
#include <mutex>
#include <string>

class TDOSThread : public plat::TThread {
public:
    // Memo may be null. The thread waits for Start().
    TDOSThread(plat::TStringList* Memo, const std::string& Command);
    ~TDOSThread() override;

    // Returns when the thread has finished. On the main thread it runs the
    // pending main-thread calls meanwhile (so the memo lines arrive), and
    // nothing else.
    void WaitForCompletion();

    bool TerminatedFlag() const { return terminatedFlag_.load(); }
    // Valid once TerminatedFlag is set.
    TProcessResult Result() const;
    // The text of the last batch of lines or message.
    std::string LastText() const;

    static constexpr const char* kStartFailureText = "Error:进程创建失败: ";

protected:
    void Execute() override;

private:
    void AddLines(const std::vector<std::string>& lines);

    plat::TStringList* FMemo;
    std::string FCommand;
    mutable std::mutex FLock;
    std::string FLastText;
    TProcessResult FResult;
    std::atomic<bool> terminatedFlag_{false};
};
