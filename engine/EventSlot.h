// An event handler that one thread may set while another raises it (a
// component's handlers are set on the main thread and raised on worker
// threads). Raising takes a copy, so a handler runs without the lock held.
#pragma once

#include <mutex>
#include <utility>

template <class F> class TEventSlot {
public:
    void Set(F Value) {
        std::lock_guard lock(FLock);
        FHandler = std::move(Value);
    }
    F Get() const {
        std::lock_guard lock(FLock);
        return FHandler;
    }

private:
    mutable std::mutex FLock;
    F FHandler;
};
