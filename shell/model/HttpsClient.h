// The program's one HTTP(S) client, on libcurl: every web request of the
// program (texts, lengths, files, the ranged fetch of the download agent)
// goes through HttpRequest.
//
// Certificate and host name verification are always on: the system's trusted
// certificates, or the bundle a request names in CAFile. There is no switch
// to turn verification off. Tests that run their own HTTPS server name their
// throw-away CA either per request or, for code that builds its requests
// itself, once for the process with SetTestCAFile (never set by the
// program). Redirects are followed within the request's protocols only.
// libcurl is initialised once, on the first request; requests may run on
// any thread, each with its own transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct THttpRequest {
    std::string Url;
    bool Head = false; // a HEAD request (no body)
    // A byte range "bytes=First-Last" (both inclusive) when First >= 0.
    int64_t RangeFirst = -1, RangeLast = -1;
    // Allowed protocols, for the address and for redirects ("https" or "http,https").
    std::string Protocols = "https";
    // The User-Agent header; empty: the program's file name.
    std::string UserAgent;
    std::vector<std::string> Headers; // extra "Name: value" lines
    int ConnectTimeoutMs = 15000;
    // A transfer that moves less than one byte a second for this long fails.
    int StallTimeoutMs = 30000;
    // A PEM file of trusted certificates in place of the system's; empty:
    // the process's test CA file when one is set, else the system's.
    std::string CAFile;
    // The body, piece by piece; false aborts the transfer. Empty: the body
    // is collected into THttpResponse::Body up to MaxBodyBytes.
    std::function<bool(const char* data, size_t size)> Sink;
    int64_t MaxBodyBytes = 16 << 20;
    // (bytes received, total or -1 when unknown); false aborts the transfer.
    std::function<bool(int64_t received, int64_t total)> OnProgress;
};

struct THttpResponse {
    // The transfer ran to its end (any status); false: it failed or was aborted.
    bool Completed = false;
    bool Aborted = false;  // the sink, the progress callback or the body limit stopped it
    bool TooLarge = false; // the body limit stopped it
    long Status = 0;       // the last response's status (0: none)
    int64_t ContentLength = -1;
    std::string ContentType;
    std::string ContentRange; // the Content-Range header's value ("" when absent)
    std::string Error;        // why it did not complete
    std::string Body;         // when the request had no sink
    int64_t Received = 0;
};

THttpResponse HttpRequest(const THttpRequest& ARequest);

// Runs fn on a worker thread and waits for it, running `processMessages`
// meanwhile (the windows stay responsive during a blocking request); with
// no processMessages, runs fn on the calling thread. An exception of fn
// reaches the caller.
void RunKeepingWindowsAlive(const std::function<void()>& fn, const std::function<void()>& processMessages);

// The test CA file used by requests that name none (tests only; "" clears).
void SetTestCAFile(const std::string& file);
std::string TestCAFile();

// "bytes First-Last/Total" of a Content-Range value; false when it is not one.
bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total);
