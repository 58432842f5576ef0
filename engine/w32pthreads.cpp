#include "engine/w32pthreads.h"

#include "platform/Exceptions.h"
#include "platform/Threads.h"

#include <cerrno>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
}

namespace w32 {

namespace {

// Runs the record's function and stores its result in the record.
class TRecordThread final : public plat::TThread {
public:
    explicit TRecordThread(pthread_t* rec) : plat::TThread(true), rec_(rec) {}

protected:
    void Execute() override { rec_->ret = rec_->func(rec_->arg); }

private:
    pthread_t* rec_;
};

} // namespace

pthread_t::pthread_t() = default;

// A record destroyed while its thread still runs waits for the thread, as a
// join would (TThread's destructor).
pthread_t::~pthread_t() = default;

int pthread_create(pthread_t* thread, const pthread_attr_t* /*attr*/, pthread_func func, void* arg) {
    MOVANTA_ASSERT(thread != nullptr && func != nullptr);
    MOVANTA_ASSERT(!thread->handle);
    thread->func = func;
    thread->arg = arg;
    thread->ret = nullptr;
    std::unique_ptr<plat::TThread> t;
    try {
        t = std::make_unique<TRecordThread>(thread);
        t->Start();
    } catch (const std::system_error& e) {
        // The object's destructor finds no joinable thread and returns.
        t.reset();
        const int code = e.code().value();
        return code != 0 ? code : 1;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    thread->handle = std::move(t);
    return 0;
}

int pthread_join(pthread_t& thread, void** value_ptr) {
    if (!thread.handle || !thread.handle->Started()) return AVERROR(EINVAL);
    const plat::ThreadId id = thread.handle->ThreadID();
    if (id != 0 && id == plat::CurrentThreadID()) return AVERROR(EDEADLK);
    try {
        thread.handle->WaitFor();
    } catch (const plat::Exception&) {
        return AVERROR(EDEADLK);
    }
    if (value_ptr) *value_ptr = thread.ret;
    thread.handle.reset();
    return 0;
}

} // namespace w32
