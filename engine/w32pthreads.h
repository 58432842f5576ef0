// Thread start and join with a result, for the pipeline's node threads.
//
// The transcoder's code starts a thread that runs one function with one
// argument and later joins it, collecting the function's pointer-sized
// result. These stand-ins keep that shape on top of the platform layer's
// threads (plat::TThread). They live in namespace w32 so that nothing here
// collides with the system's POSIX thread functions of the same names.
//
// A thread joined from the main thread keeps running pending main-thread
// calls while it waits (plat::TThread::WaitFor), so a node thread that hands
// an event to the main thread cannot deadlock a job stopped there.
#pragma once

#include <memory>

namespace plat {
class TThread;
}

namespace w32 {

// The thread function: argument -> pointer-sized result.
using pthread_func = void* (*)(void* arg);

// Attributes are accepted and ignored (default stack size, running at once).
struct pthread_attr_t {};

// The thread record. It lives in the caller's memory, which must stay in
// place until the thread has been joined: the thread writes `ret` into it.
struct pthread_t {
    std::unique_ptr<plat::TThread> handle; // the running thread; empty when none
    pthread_func func = nullptr;
    void* arg = nullptr;
    void* ret = nullptr; // written by the thread when func returns

    pthread_t();
    ~pthread_t();
    pthread_t(const pthread_t&) = delete;
    pthread_t& operator=(const pthread_t&) = delete;
};

// Stores func and arg in the record and starts a thread that runs func(arg)
// and stores its result in `ret`. Returns 0, or the system's error number of
// the failed creation (1 when that number is 0). The record must not hold a
// thread that was not joined yet (that is an assertion failure).
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, pthread_func func, void* arg);

// Waits for the thread without time limit. On success stores `ret` in
// *value_ptr (when given), releases the handle and returns 0; the record can
// then be used for another thread. A record without a started thread gives
// AVERROR(EINVAL); a thread that tries to join itself gets AVERROR(EDEADLK)
// and the thread is left running (detached when the record is destroyed).
int pthread_join(pthread_t& thread, void** value_ptr);

} // namespace w32
