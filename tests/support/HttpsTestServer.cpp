/*
 * Runs a Python HTTPS server as a child process and steers it through files in one temporary
 * directory. The constructor writes the script, the certificates and an empty route table; Start
 * spawns the interpreter and learns the port from its standard output. Routes set from the test go
 * into a JSON file that the child reads again for each request, so they can change before or after
 * Start. In the other direction the child appends a line per request to a log, which Requests
 * parses. URLs are usable only after a successful Start, because the port is 0 until then.
 */
#include "tests/support/HttpsTestServer.h"

#include "tests/support/MediaFixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; Start hands it to the child as its environment.
extern char** environ;

namespace testsupport {

namespace {

// argv: routes file, log file, certificate, key. Prints the port, then serves.
const char* kServer = R"PY(
import http.server, json, os, ssl, sys, threading, time
threading.Timer(300, lambda: os._exit(0)).start()   # never outlives the test
routes_file, log_file, cert, key = sys.argv[1:5]
lock = threading.Lock()
failed = {}
def routes():
    try:
        with open(routes_file) as f: return json.load(f)
    except Exception: return {}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def record(self):
        path, _, query = self.path.partition("?")
        heads = "\x1f".join(k.lower() + ":" + v for k, v in self.headers.items())
        with lock:
            with open(log_file, "a") as f: f.write("\t".join([self.command, path, query, heads]) + "\n")
        return path
    def answer(self, code, body, ctype, extra=(), head=False, length=None):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        for k, v in extra: self.send_header(k, v)
        self.end_headers()
        if not head: self.wfile.write(body)
    def serve(self, head):
        path = self.record()
        r = routes().get(path)
        if r is None: return self.answer(404, b"not found", "text/plain", head=head)
        with open(r["body"], "rb") as f: body = f.read()
        gen = r["gen"]
        if r["delayMs"]: time.sleep(r["delayMs"] / 1000.0)
        if head:
            with lock:
                n = failed.get((gen, path, "head"), 0)
                if n < r["failHeads"]: failed[(gen, path, "head")] = n + 1
            if n < r["failHeads"]: return self.answer(503, b"", "text/plain", head=True)
            return self.answer(r["status"], b"", r["type"], [("Accept-Ranges", "bytes")], head=True, length=len(body))
        rng = self.headers.get("Range")
        if rng and not r["ignoreRange"] and rng.startswith("bytes="):
            a, _, b = rng[6:].partition("-")
            a = int(a); b = min(int(b) if b else len(body) - 1, len(body) - 1)
            with lock:
                n = failed.get((gen, path, a), 0)
                fail = n < r["failRanges"].get(str(a), 0)
                if fail: failed[(gen, path, a)] = n + 1
            if fail: return self.answer(503, b"busy", "text/plain")
            if a > b or a >= len(body):
                return self.answer(416, b"", "text/plain", [("Content-Range", "bytes */%d" % len(body))])
            return self.answer(206, body[a:b + 1], r["type"], [("Content-Range", "bytes %d-%d/%d" % (a, b, len(body)))])
        self.answer(r["status"], body, r["type"])
    def do_GET(self): self.serve(False)
    def do_HEAD(self): self.serve(True)
class S(http.server.ThreadingHTTPServer):
    request_queue_size = 128
    daemon_threads = True
    def finish_request(self, request, client_address):
        request.settimeout(30)
        try: request = ctx.wrap_socket(request, server_side=True)
        except Exception: return
        self.RequestHandlerClass(request, client_address, self)
    def handle_error(self, request, client_address): pass
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv = S(("127.0.0.1", 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        // Without the cast, a byte such as 0xC3 is negative where char is signed and would be
        // taken for a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Makes two self-signed authorities and one server certificate under each. File names are appended
// directly to d, so it must end in a slash.
bool MakeCertificates(const std::string& d) {
    auto ca = [&](const std::string& name, const std::string& cn) {
        return RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj '/CN=" +
                          cn + "' -keyout '" + d + name + ".key' -out '" + d + name + ".pem' >/dev/null 2>&1") == 0;
    };
    // Two steps: a key with a signing request, then the authority's signature. The extensions come
    // from san.ext, which must therefore exist before this runs.
    auto server = [&](const std::string& name, const std::string& caName) {
        return RunCommand("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
                          "-keyout '" +
                          d + name + ".key' -out '" + d + name +
                          ".csr' >/dev/null 2>&1 && "
                          "openssl x509 -req -in '" +
                          d + name + ".csr' -CA '" + d + caName + ".pem' -CAkey '" + d + caName +
                          ".key' -CAcreateserial -days 2 -extfile '" + d + "san.ext' -out '" + d + name +
                          ".pem' >/dev/null 2>&1") == 0;
    };
    // The temporary stream closes at the end of the statement, so openssl reads a complete file.
    // Clients connect by address, which is why the certificate must list the IP.
    std::ofstream(d + "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
    // The authorities come first, because signing reads their certificate and key files.
    return ca("ca", "Movanta test CA") && ca("otherca", "Another test CA") && server("server", "ca") &&
           server("otherserver", "otherca");
}

} // namespace

THttpsTestServer::THttpsTestServer() {
    FDir = MakeTempDir("https_server");
    FCA = FDir + "ca.pem";
    FOtherCA = FDir + "otherca.pem";
    std::ofstream(FDir + "server.py") << kServer;
    // An empty FCA marks the failure, and Start then returns false.
    if (!MakeCertificates(FDir)) FCA.clear();
    WriteRoutes();
}

// The child is stopped before the directory it reads from and logs to is deleted.
THttpsTestServer::~THttpsTestServer() {
    Stop();
    RunCommand("rm -rf '" + FDir + "'");
}

// Returns true only once the child has printed its port. A running server is stopped first; routes
// and the request log carry over, but the fail counters live in the child's memory and start
// again.
bool THttpsTestServer::Start(bool certificateFromOtherCA) {
    Stop();
    if (FCA.empty()) return false;
    const std::string cert = FDir + (certificateFromOtherCA ? "otherserver" : "server");
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 places on
    // its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string script = FDir + "server.py", routes = FDir + "routes.json", log = FDir + "requests.log",
                      pem = cert + ".pem", key = cert + ".key";
    // The order is the one the script unpacks from sys.argv. The pointers refer to the strings
    // above, which must outlive the spawn call.
    const char* argv[] = {"/usr/bin/python3", script.c_str(), routes.c_str(), log.c_str(),
                          pem.c_str(),        key.c_str(),    nullptr};
    const int rc = posix_spawn(&FPid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        // FPid is unspecified after a failed spawn, so it is reset before Stop could signal it.
        FPid = -1;
        ::close(out[0]);
        return false;
    }
    // The first line is the port (a generous deadline for a slow machine).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // The short poll lets the loop check the deadline again at least about every 200 ms while
        // the child is silent.
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // With the parent's write end closed, a child that exits early gives end of file here,
        // which ends the wait without using up the deadline.
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    ::close(out[0]);
    // A line without a number gives 0, which counts as a failed start; Stop then ends and reaps
    // the child.
    FPort = std::atoi(line.c_str());
    if (FPort <= 0) {
        Stop();
        return false;
    }
    return true;
}

// May be called repeatedly or without a start. The check on FPid matters, since kill with -1 would
// signal every process the user may signal.
void THttpsTestServer::Stop() {
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int status = 0;
        // Waiting reaps the child, so no zombie stays behind; an interrupted wait is repeated.
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    FPid = -1;
    FPort = 0;
}

std::string THttpsTestServer::Host() const {
    return "127.0.0.1:" + std::to_string(FPort);
}

std::string THttpsTestServer::Url(const std::string& path) const {
    return "https://" + Host() + path;
}

// Replaces an earlier route for the same path. The script looks paths up without their query, so
// the key must not contain one.
void THttpsTestServer::Serve(const std::string& path, const TRoute& route) {
    FRoutes[path] = route;
    WriteRoutes();
}

void THttpsTestServer::Serve(const std::string& path, const std::string& body, const std::string& contentType) {
    TRoute r;
    r.Body = body;
    r.ContentType = contentType;
    Serve(path, r);
}

// An unknown path erases nothing, yet the table is still rewritten and the fail counters restart.
void THttpsTestServer::Remove(const std::string& path) {
    FRoutes.erase(path);
    WriteRoutes();
}

// Each writing is a new generation: the fail counters start again.
void THttpsTestServer::WriteRoutes() {
    // The script keys its counters by this number. A route with FailHeads 1 that has already
    // failed once fails once more after any other route is set.
    ++FGeneration;
    std::ostringstream j;
    j << "{";
    int i = 0;
    for (const auto& [path, r] : FRoutes) {
        // The generation in the name, as in body3_0, keeps earlier body files untouched, so a
        // request that has already read the previous table still finds its body.
        const std::string body = FDir + "body" + std::to_string(FGeneration) + "_" + std::to_string(i);
        std::ofstream(body, std::ios::binary) << r.Body;
        j << (i++ ? "," : "") << JsonText(path) << ":{\"body\":" << JsonText(body)
          << ",\"type\":" << JsonText(r.ContentType) << ",\"status\":" << r.Status << ",\"gen\":" << FGeneration
          << ",\"ignoreRange\":" << (r.IgnoreRange ? "true" : "false") << ",\"failHeads\":" << r.FailHeads
          << ",\"delayMs\":" << r.DelayMs << ",\"failRanges\":{";
        int k = 0;
        // JSON keys must be strings, and the script looks up the range's first byte as text: {0:
        // 2, 500: 1} becomes {"0":2,"500":1}.
        for (const auto& [first, times] : r.FailRanges)
            j << (k++ ? "," : "") << "\"" << first << "\":" << times;
        j << "}}";
    }
    j << "}";
    const std::string tmp = FDir + "routes.tmp";
    std::ofstream(tmp) << j.str();
    // Renaming within the directory replaces the table in one step, so a request reads either the
    // old or the new one, never half of it.
    std::rename(tmp.c_str(), (FDir + "routes.json").c_str());
}

// Gives an empty string for a missing header, just as for an empty one.
std::string THttpsTestServer::TRequest::Header(const std::string& lowerName) const {
    auto it = Headers.find(lowerName);
    return it == Headers.end() ? "" : it->second;
}

// Each log line holds method, path, query and headers, separated by tabs. Before the first request
// there is no log file and the list is empty.
std::vector<THttpsTestServer::TRequest> THttpsTestServer::Requests() const {
    std::vector<TRequest> list;
    std::ifstream f(FDir + "requests.log");
    std::string line;
    while (std::getline(f, line)) {
        std::vector<std::string> parts;
        std::stringstream s(line);
        std::string part;
        while (std::getline(s, part, '\t'))
            parts.push_back(part);
        // getline yields no part after a trailing tab, so a line with an empty last field is
        // padded back to four.
        parts.resize(4);
        TRequest r{parts[0], parts[1], parts[2], {}};
        std::stringstream h(parts[3]);
        while (std::getline(h, part, '\x1f')) {
            const size_t colon = part.find(':');
            if (colon != std::string::npos) r.Headers[part.substr(0, colon)] = part.substr(colon + 1);
        }
        list.push_back(std::move(r));
    }
    return list;
}

void THttpsTestServer::ClearRequests() {
    // The script opens the log anew for each request in append mode, so later entries start at the
    // top of the emptied file.
    std::ofstream(FDir + "requests.log", std::ios::trunc);
}

} // namespace testsupport
