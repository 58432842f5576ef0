// A local HTTPS server for tests: python's http.server on 127.0.0.1 (a free
// port), with a throw-away certificate authority and server certificate made
// at construction by the openssl tool. A second, unrelated authority signs a
// second server certificate, for the "certificate from another CA" case:
// Start(true) serves that one, while CAFile() still names the first.
//
// Routes are canned answers set from the test (they take effect for the next
// request): a body with its content type and status, and per route whether
// Range is honoured (206 with Content-Range) or ignored (200 with the whole
// body), how many times a range starting at a given byte fails (503), and how
// many HEAD requests fail, and a delay before every answer. Unknown paths answer 404. Every request is
// recorded (method, path, query, headers). The server ends with the object,
// and by itself after five minutes.
//
//   testsupport::THttpsTestServer server;
//   ASSERT_TRUE(server.Start());
//   server.Serve("/v.txt", "29.0\n...", "text/plain; charset=UTF-8");
//   TWebOptions o; o.CAFile = server.CAFile();
//   HttpGetText(server.Url("/v.txt"), o);
//   server.Requests()[0].Header("user-agent");
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class THttpsTestServer {
public:
    THttpsTestServer();
    ~THttpsTestServer();
    THttpsTestServer(const THttpsTestServer&) = delete;
    THttpsTestServer& operator=(const THttpsTestServer&) = delete;

    // Starts the server (with the other authority's certificate when asked).
    bool Start(bool certificateFromOtherCA = false);
    void Stop();
    int Port() const { return FPort; }
    // "https://127.0.0.1:<port>" + path, and the host part alone.
    std::string Url(const std::string& path) const;
    std::string Host() const;
    // The trusted authority's certificate (PEM), and the other one's.
    const std::string& CAFile() const { return FCA; }
    const std::string& OtherCAFile() const { return FOtherCA; }

    struct TRoute {
        std::string Body;
        std::string ContentType = "application/octet-stream";
        int Status = 200;
        bool IgnoreRange = false;
        // First byte of a range -> how many times that range fails (503).
        std::map<int64_t, int> FailRanges;
        int FailHeads = 0; // the first n HEAD requests answer 503
        int DelayMs = 0;   // every answer waits this long first
    };
    void Serve(const std::string& path, const TRoute& route);
    void Serve(const std::string& path, const std::string& body,
               const std::string& contentType = "application/octet-stream");
    void Remove(const std::string& path);

    struct TRequest {
        std::string Method, Path, Query;
        std::map<std::string, std::string> Headers; // names in lower case
        std::string Header(const std::string& lowerName) const;
    };
    // The requests so far, in the order they arrived.
    std::vector<TRequest> Requests() const;
    void ClearRequests();

private:
    void WriteRoutes();
    std::string FDir, FCA, FOtherCA;
    std::map<std::string, TRoute> FRoutes;
    int FGeneration = 0;
    int FPort = 0;
    pid_t FPid = -1;
};

} // namespace testsupport
