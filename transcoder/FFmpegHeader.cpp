/*
 * Sets up the job object and supplies the interrupt callbacks through which blocking FFmpeg I/O is
 * aborted. FFmpeg polls a callback with the job as context; it compares the job's last-activity
 * stamp with its time-out, and a nonzero result ends the blocked call. The state they read is
 * atomic. Small helpers for thread counts, atomic loads and moving packets or frames complete it.
 */
#include "transcoder/FFmpegHeader.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLog.h"
#include "transcoder/FFmpegPipeline.h"
#include "engine/ThreadQueue.h"

#include <algorithm>

// Both callbacks store `this`, so the job must stay at its address while a context uses them.
TBaseFFmpeg::TBaseFFmpeg() : FPipeline(&CurrentJobPipeline()) {
    FReadCallback = {&TBaseFFmpeg::read_interrupt_cb, this};
    FWriteCallback = {&TBaseFFmpeg::write_interrupt_cb, this};
}

TBaseFFmpeg::~TBaseFFmpeg() = default;

// 0 is FFmpeg's convention for an automatic count. With 16 CPUs and 3 tasks each gets 5; with 4
// CPUs and 8 tasks the division gives 0, which max lifts to 1.
int TBaseFFmpeg::AutoThreadCount() const {
    if (FCheckOnly.load()) return 1;
    const int tasks = FTasksAtOnce.load();
    if (tasks <= 1) return 0;
    return std::max(1, ff::av_cpu_count() / tasks);
}

namespace {

// Steps 2 to 4 of both callbacks: the clock against the time-out.
int ClockTimedOut(const TBaseFFmpeg* job, int64_t stamp, int timeout_ms, const char* timeout_text,
                  const char* cancel_text) {
    if (stamp == TBaseFFmpeg::kClockIdle || timeout_ms <= 0) return 0;
    int64_t elapsed = ff::av_gettime_relative() - stamp;
    // The stamp is in microseconds and the time-out in milliseconds; widening first avoids int
    // overflow. A stamp of 0 makes the elapsed time the whole clock value, hence the separate
    // cancel text.
    if (elapsed <= int64_t(timeout_ms) * 1000) return 0;
    FFLogWorker.Log(job, TLogLevel::llInfo, "%s", stamp != 0 ? timeout_text : cancel_text);
    return 1;
}

} // namespace

int TBaseFFmpeg::read_interrupt_cb(void* ctx) {
    auto* job = static_cast<TBaseFFmpeg*>(ctx);
    if (job->FBroken.load()) {
        // FFmpeg polls this often while blocked: one line per job is enough.
        if (!job->FBrokenLogged.exchange(true)) FFLogWorker.Log(job, TLogLevel::llInfo, "%s", "reading broken");
        return 1;
    }
    if (!ClockTimedOut(job, job->FLastRead.load(), job->FReadTimeout.load(), "connecting/reading timeout",
                       "connecting/reading canceled"))
        return 0;
    job->FReadTimedOut.store(true);
    return 1;
}

// Checks only the clock, not FBroken, so breaking a job doesn't by itself interrupt writing here.
int TBaseFFmpeg::write_interrupt_cb(void* ctx) {
    auto* job = static_cast<TBaseFFmpeg*>(ctx);
    if (!ClockTimedOut(job, job->FLastWrite.load(), job->FWriteTimeout.load(), "connecting/writing timeout",
                       "connecting/writing canceled"))
        return 0;
    job->FWriteTimedOut.store(true);
    return 1;
}

int atomic_int_load(const std::atomic<int>& v) {
    // A sequentially consistent load is ordered after every earlier
    // sequentially consistent operation of this thread: a full barrier.
    return v.load(std::memory_order_seq_cst);
}

void pkt_move(void* dst, void* src) {
    tq_packet_move(dst, src);
}

void frame_move(void* dst, void* src) {
    tq_frame_move(dst, src);
}
