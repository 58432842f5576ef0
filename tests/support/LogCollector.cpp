/*
 * Keeps log lines in a state shared between the collector and its handlers, under one mutex, so
 * that one thread can log while another reads. Readers get copies or counts, never references into
 * the list. The scoped variant installs its handler on FFLogWorker and removes it in its
 * destructor.
 */
#include "tests/support/LogCollector.h"

#include "platform/Threads.h"

namespace testsupport {

TLogCollector::TLogCollector() : state_(std::make_shared<TState>()) {}

TLogEvent TLogCollector::Handler() {
    // The captured shared_ptr keeps the mutex and the list alive as long as any copy of the
    // handler exists.
    return [state = state_](const TLogSender& s, uint32_t tid, TLogLevel level, const std::string& msg) {
        std::lock_guard<std::mutex> g(state->lock);
        state->lines.push_back({s, tid, level, msg, plat::CurrentThreadID()});
    };
}

size_t TLogCollector::Count() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->lines.size();
}

std::vector<TLoggedLine> TLogCollector::Lines() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->lines;
}

std::vector<std::string> TLogCollector::Texts() const {
    std::lock_guard<std::mutex> g(state_->lock);
    std::vector<std::string> texts;
    for (const TLoggedLine& l : state_->lines)
        texts.push_back(l.text);
    return texts;
}

int TLogCollector::CountContaining(const std::string& part) const {
    std::lock_guard<std::mutex> g(state_->lock);
    int n = 0;
    for (const TLoggedLine& l : state_->lines)
        if (l.text.find(part) != std::string::npos) n++;
    return n;
}

TLoggedLine TLogCollector::Find(const std::string& part) const {
    std::lock_guard<std::mutex> g(state_->lock);
    for (const TLoggedLine& l : state_->lines)
        if (l.text.find(part) != std::string::npos) return l;
    return {};
}

std::string TLogCollector::All() const {
    std::string all;
    // Texts() takes the lock itself; holding it here too would deadlock, as std::mutex is not
    // recursive.
    for (const std::string& t : Texts())
        all += t + "\n";
    return all;
}

void TLogCollector::Clear() {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->lines.clear();
}

TScopedLogCollector::TScopedLogCollector() : sync_(true) {
    FFLogWorker.SetOnLog(Handler());
}

TScopedLogCollector::~TScopedLogCollector() {
    // Runs before sync_ is destroyed, so the handler goes while synchronous delivery is still on.
    FFLogWorker.SetOnLog(nullptr);
}

} // namespace testsupport
