/*
 * Loads FFmpeg for the tests and routes its log either to nowhere or into the current LogCapture.
 * FFmpeg's callback has no user argument of its own, so the capture is found through one global
 * pointer. Messages can come from several threads, so the list is guarded by the object's lock.
 */
#include "tests/support/FFTestEnv.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace testsupport {

namespace {

std::atomic<LogCapture*> g_capture{nullptr};

void silent_callback(void*, int, const char*, va_list) {}

// An FFmpeg log context begins with a pointer to its AVClass, hence the double indirection.
std::string item_name(void* ctx) {
    if (!ctx) return "";
    const AVClass* cls = *static_cast<const AVClass**>(ctx);
    if (!cls) return "";
    return cls->item_name ? cls->item_name(ctx) : cls->class_name;
}

std::string parent_name(void* ctx) {
    if (!ctx) return "";
    const AVClass* cls = *static_cast<const AVClass**>(ctx);
    // The offset is where the context stores its parent's pointer, in bytes; 0 means it has none.
    if (!cls || !cls->parent_log_context_offset) return "";
    void* parent = *reinterpret_cast<void**>(static_cast<char*>(ctx) + cls->parent_log_context_offset);
    return item_name(parent);
}

} // namespace

bool LoadFFmpeg() {
    // Runs once, and a failure is remembered too: later calls do not try again.
    static const bool loaded = [] {
        const bool ok = FFLoader().Load(kLibEncoder);
        if (ok) ff::av_log_set_callback(silent_callback);
        return ok;
    }();
    return loaded;
}

void SilenceFFmpegLog() {
    ff::av_log_set_callback(silent_callback);
}

LogCapture::LogCapture() {
    saved_level_ = ff::av_log_get_level();
    ff::av_log_set_level(AV_LOG_TRACE);
    // Set before the callback is installed, so the first message already finds its target.
    g_capture.store(this);
    ff::av_log_set_callback(Callback);
}

LogCapture::~LogCapture() {
    ff::av_log_set_callback(silent_callback);
    g_capture.store(nullptr);
    ff::av_log_set_level(saved_level_);
}

void LogCapture::Callback(void* ctx, int level, const char* fmt, va_list vl) {
    LogCapture* self = g_capture.load();
    if (!self) return;
    LoggedMessage m;
    m.ctx = ctx;
    m.item = item_name(ctx);
    m.parent = parent_name(ctx);
    m.level = level;
    // Longer messages are cut to 1023 characters.
    char buf[1024];
    std::vsnprintf(buf, sizeof(buf), fmt, vl);
    m.text = buf;
    std::lock_guard<std::mutex> lk(self->lock_);
    self->messages_.push_back(std::move(m));
}

std::vector<LoggedMessage> LogCapture::Messages() const {
    std::lock_guard<std::mutex> lk(lock_);
    return messages_;
}

std::vector<LoggedMessage> LogCapture::Find(const std::string& part) const {
    std::lock_guard<std::mutex> lk(lock_);
    std::vector<LoggedMessage> out;
    for (const LoggedMessage& m : messages_)
        if (m.text.find(part) != std::string::npos) out.push_back(m);
    return out;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lk(lock_);
    messages_.clear();
}

} // namespace testsupport
