// Several conversions of one source at once on the encoder component, as the
// editing tests that draw on its output hooks run them.
#pragma once

#include "engine/MyUtils.h"
#include "platform/MainThread.h"
#include "transcoder/FFEncode.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace edtest {

// Converts ASource once per entry of ATails, all at once (Start with their
// number): each command line is "-nostats -loglevel error -y -i <source>
// -an <tail>". AHooks sets the encoder's output hooks before the tasks are
// added (hooks: the events the tasks ask for); AOnTaskEnd, when given,
// hears every task's end, the whole run's (-1) too, first, under the lock.
// The main thread serves the encoder's synchronised calls until the run
// ends. The error texts ("" for each task that finished).
inline std::vector<std::string> ConvertAtOnce(const std::string& ASource, const std::vector<std::string>& ATails,
                                              TEventOptions& hooks, const std::function<void(TZOVudodir&)>& AHooks,
                                              const std::function<void(int)>& AOnTaskEnd = {}) {
    const int together = int(ATails.size());
    std::vector<std::string> errors(ATails.size(), "did not finish");
    std::mutex m;
    bool done = false;
    TZOVudodir enc;
    enc.SetPreviewBitmap(false);
    enc.SetTriggerEventInMainThread(false);
    enc.SetOnTerminate([&](TObject*, const TTerminateInfo& t) {
        std::lock_guard<std::mutex> lk(m);
        if (AOnTaskEnd) AOnTaskEnd(t.TaskIndex);
        if (t.TaskIndex < 0)
            done = true;
        else if (t.TaskIndex < together)
            errors[size_t(t.TaskIndex)] = t.Finished && !t.Exception ? "" : "failed: " + t.ExceptionMsg;
    });
    AHooks(enc);
    for (const std::string& tail : ATails) {
        const std::string line = "-nostats -loglevel error -y -i " + QuoteArg(ASource) + " -an " + tail;
        if (enc.AddTask(line, &hooks) < 0) {
            ADD_FAILURE() << "not added: " << enc.LastErrMsg();
            return errors;
        }
    }
    enc.Start(together);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(m);
            if (done) break;
        }
        plat::CheckSynchronize(5);
    }
    return errors;
}

} // namespace edtest
