/*
 * Performs blocking web transfers with a fresh libcurl handle for each call and returns their
 * outcome in a response record. HttpRequest sets the options and hands libcurl a TTransfer, whose
 * static callbacks fill the response and consult the caller's sink and progress functions while
 * the transfer runs. Status, length and type are read from the handle afterwards. The process-wide
 * state is the one-time library set-up and the test CA name, which has its own lock.
 * RunKeepingWindowsAlive can move such a blocking call off the calling thread.
 */
#include "shell/model/HttpsClient.h"

#include "platform/Files.h"
#include "platform/Text.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

void EnsureCurl() {
    static std::once_flag once;
    // Concurrent first requests wait here until the set-up has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::mutex& TestCALock() {
    static std::mutex m;
    return m;
}
std::string& TestCA() {
    static std::string file;
    return file;
}

struct TTransfer {
    const THttpRequest* request = nullptr;
    THttpResponse* response = nullptr;

    // Returning fewer bytes than were offered makes libcurl end the transfer with an error; that
    // is how a refusal by the sink or the limit stops it.
    static size_t Write(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<TTransfer*>(self);
        const size_t n = size * count;
        THttpResponse& r = *t->response;
        if (t->request->Sink) {
            if (!t->request->Sink(data, n)) {
                r.Aborted = true;
                return 0;
            }
        } else {
            // Tested before appending, so Body stays within the limit: with the default, 16777216
            // bytes pass and one more aborts. The refused piece is not counted in Received either.
            if (static_cast<int64_t>(r.Body.size() + n) > t->request->MaxBodyBytes) {
                r.Aborted = r.TooLarge = true;
                return 0;
            }
            r.Body.append(data, n);
        }
        r.Received += static_cast<int64_t>(n);
        return n;
    }
    // Header lines of every response (redirects included): a status line
    // starts a new response, so what is kept is the last one's.
    static size_t Header(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<TTransfer*>(self);
        const size_t n = size * count;
        // The data has no terminating zero, so the length must be given.
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            // Drops the value of a redirect's response, which would otherwise survive when the
            // final one has no such header.
            t->response->ContentRange.clear();
        } else {
            const size_t colon = line.find(':');
            // Header names are compared in lower case because HTTP ignores their case.
            if (colon != std::string::npos && plat::LowerCaseASCII(line.substr(0, colon)) == "content-range") {
                std::string v = line.substr(colon + 1);
                const size_t b = v.find_first_not_of(" \t");
                t->response->ContentRange = b == std::string::npos ? "" : v.substr(b);
            }
        }
        return n;
    }
    static int Progress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        auto* t = static_cast<TTransfer*>(self);
        if (!t->request->OnProgress) return 0;
        // libcurl reports an unknown total as 0, which the caller sees as -1. A nonzero return
        // from this callback aborts the transfer.
        if (t->request->OnProgress(now, total > 0 ? total : -1)) return 0;
        t->response->Aborted = true;
        return 1;
    }
};

} // namespace

void SetTestCAFile(const std::string& file) {
    std::lock_guard<std::mutex> g(TestCALock());
    TestCA() = file;
}

std::string TestCAFile() {
    std::lock_guard<std::mutex> g(TestCALock());
    return TestCA();
}

bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
    // "bytes 0-19/1000" (a total of "*" is not a whole answer here).
    const std::string v = plat::LowerCaseASCII(value);
    if (v.rfind("bytes ", 0) != 0) return false;
    const char* p = v.c_str() + 6;
    // Reads digits at p and leaves p on the first character after them; at least one digit is
    // required.
    auto number = [&p](int64_t& out) {
        if (*p < '0' || *p > '9') return false;
        int64_t n = 0;
        while (*p >= '0' && *p <= '9') {
            // Keeps n * 10 + 9 within int64_t, so an overlong number is refused before it can
            // overflow.
            if (n > (INT64_MAX - 9) / 10) return false;
            n = n * 10 + (*p++ - '0');
        }
        out = n;
        return true;
    };
    if (!number(first) || *p++ != '-' || !number(last) || *p++ != '/' || !number(total) || *p != '\0') return false;
    // last is an inclusive position, so "bytes 0-19/20" is accepted and "bytes 0-19/19" is not.
    return first <= last && last < total;
}

THttpResponse HttpRequest(const THttpRequest& q) {
    EnsureCurl();
    THttpResponse r;
    std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
    if (!curl) {
        r.Error = "cannot create a transfer";
        return r;
    }
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string agent = q.UserAgent.empty() ? plat::ExtractFileName(plat::ExePath()) : q.UserAgent;
    const std::string ca = q.CAFile.empty() ? TestCAFile() : q.CAFile;
    // Both ends go out as given: 0 and 499 become "0-499", which asks for 500 bytes.
    const std::string range =
        q.RangeFirst >= 0 ? std::to_string(q.RangeFirst) + "-" + std::to_string(q.RangeLast) : std::string();
    // libcurl does not copy this list, so it must outlive the transfer.
    std::unique_ptr<curl_slist, TSlistFree> list;
    for (const std::string& h : q.Headers)
        list.reset(curl_slist_append(list.release(), h.c_str()));
    TTransfer t;
    t.request = &q;
    t.response = &r;
    curl_easy_setopt(c, CURLOPT_URL, q.Url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, q.Protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, q.Protocols.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    // Keeps libcurl from using signals for timeouts, which matters when requests run on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(q.ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds, so the value is rounded up: 1500 ms gives 2 s, and 500 ms gives
    // 1 rather than 0, which would switch the check off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((q.StallTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTransfer::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TTransfer::Header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TTransfer::Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // The progress callback is not called unless this is turned off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (q.Head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    const CURLcode code = curl_easy_perform(c);
    // Read after a failure too, so a transfer that broke off in the body still shows its status.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.Status);
    curl_off_t len = -1;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0) r.ContentLength = len;
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) r.ContentType = type;
    // An error status such as 404 still counts as completed; callers must look at Status as well.
    r.Completed = code == CURLE_OK;
    // The buffer holds the more specific text when libcurl wrote one.
    if (!r.Completed) r.Error = errbuf[0] ? errbuf : curl_easy_strerror(code);
    return r;
}

void RunKeepingWindowsAlive(const std::function<void()>& fn, const std::function<void()>& processMessages) {
    if (!processMessages) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            fn();
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is carried
            // over to the caller.
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    for (;;) {
        // Runs without the lock, so the worker can report its end meanwhile.
        processMessages();
        std::unique_lock<std::mutex> g(m);
        // Waits at most 10 ms between rounds of messages, and wakes sooner when fn ends.
        if (cv.wait_for(g, std::chrono::milliseconds(10), [&] { return done; })) break;
    }
    // The worker uses this function's locals, so it must be gone before the rethrow or the return.
    worker.join();
    if (error) std::rethrow_exception(error);
}
