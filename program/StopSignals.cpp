#include "program/StopSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace program {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free counters");

// Async-signal-safe only: the stop itself runs on the main thread.
extern "C" void OnStopSignal(int sig) {
    if (g_count.fetch_add(1) >= 1) _exit(128 + sig);
    int expected = 0;
    g_first.compare_exchange_strong(expected, sig);
    const char why = char(sig);
    const int saved = errno;
    (void)!write(g_pipe[1], &why, 1);
    errno = saved;
}

} // namespace

int ReceivedStopSignal() {
    return g_first.load();
}

void InstallStopSignals(std::function<void(int)> AOnStop) {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Lives as long as the application's event loop; Qt frees it with qApp.
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier, AOnStop = std::move(AOnStop)] {
        char why = 0;
        while (::read(g_pipe[0], &why, 1) > 0) {
        }
        // Once: later signals end the program in their handler.
        notifier->setEnabled(false);
        if (AOnStop) AOnStop(g_first.load());
    });
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace program
