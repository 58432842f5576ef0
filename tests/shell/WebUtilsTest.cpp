// The web helpers against local servers started by the test itself (python's
// http.server on 127.0.0.1, bounded in time): an HTTPS server with a
// self-signed certificate made at test time, and an HTTP server with bodies
// of known and unknown length, short and oversized ones.
#include "shell/model/WebUtils.h"

#include "engine/MyUtils.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "shell/model/ChildProcess.h"
#include "tests/support/MediaFixture.h"

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// Takes two arguments: a certificate path, or "-" for plain HTTP, and the target of the /tohttp
// redirect. Binding port 0 lets the system pick a free port, which is printed as the first line
// for TLocalServer to read. In send, length=True declares the real size, False declares none, and
// a number is declared as it stands, so /short promises 100 bytes and sends 10. HTTP/1.0 closes
// the connection after a reply, which is what ends a body of undeclared length.
const char* kServer = R"PY(
import http.server, os, ssl, sys, threading
threading.Timer(60, lambda: os._exit(0)).start()   # never outlives the test
BIG = b"x" * (2 << 20)
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *a): pass
    def send(self, code, body, ctype="application/octet-stream", length=True):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        if length is True: self.send_header("Content-Length", str(len(body)))
        elif length: self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        if p == "/len": self.send(200, b"hello world", "text/plain; charset=UTF-8")
        elif p == "/nolen": self.send(200, b"y" * 5000, length=False)
        elif p == "/short": self.send(200, b"0123456789", length=100)
        elif p == "/big": self.send(200, BIG, length=False)
        elif p == "/latin1": self.send(200, "Grüße".encode("utf-8"), "text/plain; charset=ISO-8859-1")
        elif p == "/reallatin1": self.send(200, "Grüße".encode("latin-1"), "text/plain; charset=ISO-8859-1")
        elif p == "/nocharset": self.send(200, "Grüße €".encode("utf-8"), "text/plain")
        elif p == "/cp1252": self.send(200, b"\x80 5", 'text/plain; charset="windows-1252"')
        elif p == "/tohttp":
            self.send_response(302); self.send_header("Location", sys.argv[2]); self.send_header("Content-Length", "0"); self.end_headers()
        else: self.send(404, b"not found")
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
if sys.argv[1] != "-":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[1].replace("cert", "key"))
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// One server process, run by the program's own child runner on a thread and
// cancelled at the end.
class TLocalServer {
public:
    // Returns once the server has printed its port, the child has ended, or about 30 s have passed
    // (6000 waits of 5 ms). Callers must check that Port() is above 0.
    TLocalServer(const std::string& script, const std::string& certOrDash, const std::string& redirect) {
        // The strings are captured by value because the thread outlives the constructor's
        // arguments. The thread starts in the body, when the members declared after thread_ are
        // already initialised.
        thread_ = std::thread([=, this] {
            TRunOptions o;
            o.Cancelled = [this] { return stop_.load(); };
            o.OnLines = [this](std::vector<std::string>& lines) {
                std::lock_guard<std::mutex> lock(lock_);
                // atoi gives 0 for a line that is no number, so port_ then stays open for a later
                // batch of lines.
                if (port_ == 0 && !lines.empty()) port_ = std::atoi(lines[0].c_str());
            };
            RunChildProcess({"/usr/bin/python3", script, certOrDash, redirect}, o);
            std::lock_guard<std::mutex> lock(lock_);
            // The child ended without naming a port. The -1 releases the waiting constructor at
            // once instead of letting it run out its 30 s.
            if (port_ == 0) port_ = -1;
        });
        for (int i = 0; i < 6000 && Port() == 0; ++i)
            ::usleep(5000);
    }
    // The flag has to be set before the join: the server serves without end, so the join would
    // otherwise last until the script's own 60 s timer.
    ~TLocalServer() {
        stop_ = true;
        thread_.join();
    }
    int Port() {
        std::lock_guard<std::mutex> lock(lock_);
        return port_;
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    int port_ = 0;
};

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Names beginning with a dot are not counted, which also leaves out "." and "..". A directory that
// cannot be opened counts as 0.
int FilesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// Both servers and the certificate are made once and shared by the tests of this suite, so a test
// must not stop or change them.
class WebUtilsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(testsupport::MakeTempDir("web"));
        const std::string script = *dir_ + "server.py";
        std::ofstream(script) << kServer;
        // The script finds the key by replacing "cert" with "key" in this path, so the two files
        // must stay side by side under these names.
        cert_ = new std::string(*dir_ + "cert.pem");
        const int rc = testsupport::RunCommand(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " +
            *dir_ + "key.pem -out " + *cert_ + " 2>/dev/null");
        ASSERT_EQ(rc, 0);
        http_ = new TLocalServer(script, "-", "");
        ASSERT_GT(http_->Port(), 0);
        // Must follow the start of the plain server, because Http() needs its port for the
        // redirect target.
        https_ = new TLocalServer(script, *cert_, Http("/len"));
        ASSERT_GT(https_->Port(), 0);
    }
    // Deleting a server stops and joins it. Pointers still null after a failed setup are harmless
    // to delete.
    static void TearDownTestSuite() {
        delete http_;
        delete https_;
        delete cert_;
        delete dir_;
    }
    static std::string Http(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(http_->Port()) + path;
    }
    static std::string Https(const std::string& path, const std::string& host = "127.0.0.1") {
        return "https://" + host + ":" + std::to_string(https_->Port()) + path;
    }
    // A self-signed certificate is its own issuer, so naming it as the CA file is enough to accept
    // the server.
    static TWebOptions Trusting() {
        TWebOptions o;
        o.CAFile = *cert_;
        return o;
    }
    static std::string* dir_;
    static std::string* cert_;
    static TLocalServer* http_;
    static TLocalServer* https_;
};
std::string* WebUtilsTest::dir_ = nullptr;
std::string* WebUtilsTest::cert_ = nullptr;
TLocalServer* WebUtilsTest::http_ = nullptr;
TLocalServer* WebUtilsTest::https_ = nullptr;

TEST_F(WebUtilsTest, ASelfSignedServerIsRefusedUnlessTrusted) {
    EXPECT_THROW(HttpGetText(Https("/len")), plat::Exception);
    EXPECT_EQ(HttpGetText(Https("/len"), Trusting()), "hello world");
    // Trusted certificate, other host name: still refused.
    EXPECT_THROW(HttpGetText(Https("/len", "localhost"), Trusting()), plat::Exception);
    // The length query reports a refused certificate as -1, where the text query throws. The 11 is
    // the size of "hello world".
    EXPECT_EQ(GetUrlContentLength(Https("/len")), -1);
    EXPECT_EQ(GetUrlContentLength(Https("/len"), Trusting()), 11);
}

TEST_F(WebUtilsTest, TextsComeOverHttpsOnlyAndAsUTF8) {
    EXPECT_THROW(HttpGetText(Http("/len")), plat::Exception);
    // The target is the plain server's /len, which would answer normally, so the exception has to
    // come from the change of scheme.
    EXPECT_THROW(HttpGetText(Https("/tohttp"), Trusting()), plat::Exception) << "no redirect to http";
    EXPECT_THROW(HttpGetText(Https("/missing"), Trusting()), plat::Exception);
    EXPECT_EQ(HttpGetText(""), "");
    // The declared charset does not always win. /latin1 is labelled ISO-8859-1 but holds valid
    // UTF-8, which is kept. In /reallatin1 the same letters are single bytes that are not valid
    // UTF-8, so the label applies. /cp1252 sends byte 0x80, the euro sign in windows-1252, with
    // the charset name in quotes.
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"/latin1", "Grüße"},
        {"/reallatin1", "Grüße"},
        {"/nocharset", "Grüße €"},
        {"/cp1252", "€ 5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpGetText(Https(c.path), Trusting()), c.text) << c.path;
}

// A missing length, an error status, a failed connection and another scheme all give the same -1
// and no exception.
TEST_F(WebUtilsTest, ContentLength) {
    EXPECT_EQ(GetUrlContentLength(Http("/len")), 11);
    EXPECT_EQ(GetUrlContentLength(Http("/nolen")), -1);
    EXPECT_EQ(GetUrlContentLength(Http("/missing")), -1);
    EXPECT_EQ(GetUrlContentLength("http://127.0.0.1:1/len"), -1);
    EXPECT_EQ(GetUrlContentLength("ftp://127.0.0.1/x"), -1);
}

TEST_F(WebUtilsTest, DownloadsWholeBodiesOnly) {
    const std::string out = testsupport::MakeTempDir("download");
    EXPECT_TRUE(DownloadUrlToFile(Http("/len"), out + "a.txt"));
    EXPECT_EQ(ReadFile(out + "a.txt"), "hello world");
    EXPECT_TRUE(DownloadUrlToFile(Http("/nolen"), out + "b.bin")) << "no Content-Length is fine";
    EXPECT_EQ(ReadFile(out + "b.bin"), std::string(5000, 'y'));
    EXPECT_TRUE(DownloadUrlToFile(Https("/len"), out + "c.txt", Trusting()));
    EXPECT_EQ(FilesIn(out), 3);

    // A short body, a body over the limit, an error and a refused
    // certificate write nothing; an existing file stays as it was.
    TWebOptions small;
    // The limit is 1 MiB and /big sends 2 MiB without declaring a length, so the excess can be
    // noticed only while the body arrives.
    small.MaxFileBytes = 1 << 20;
    // Aims at the existing a.txt on purpose: 10 of 100 promised bytes must not replace its good
    // content.
    EXPECT_FALSE(DownloadUrlToFile(Http("/short"), out + "a.txt"));
    EXPECT_FALSE(DownloadUrlToFile(Http("/big"), out + "d.bin", small));
    EXPECT_FALSE(DownloadUrlToFile(Http("/missing"), out + "e.bin"));
    EXPECT_FALSE(DownloadUrlToFile(Https("/len"), out + "f.txt"));
    EXPECT_EQ(ReadFile(out + "a.txt"), "hello world");
    EXPECT_EQ(FilesIn(out), 3) << "no partial or temporary file is left";
}

// A downloaded file is an ordinary new file: its mode follows the umask.
TEST_F(WebUtilsTest, DownloadedFilesTakeTheUmask) {
    const std::string out = testsupport::MakeTempDir("download_mode");
    // The expected mode is 0666 without the umask bits, for example 0666 with 022 removed is 0644.
    struct Case {
        mode_t umask, mode;
    } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}, {0, 0666}};
    for (const auto& c : cases) {
        // The umask belongs to the whole process, so it is put back before the assertion, which
        // could leave the test early.
        const mode_t old = ::umask(c.umask);
        // The name holds the mask in decimal, so 022 gives m18.txt. Different names keep each
        // download a new file.
        const std::string file = out + "m" + std::to_string(c.umask) + ".txt";
        const bool ok = DownloadUrlToFile(Http("/len"), file);
        ::umask(old);
        ASSERT_TRUE(ok);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.umask;
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST_F(WebUtilsTest, LimitsAndProgress) {
    TWebOptions small = Trusting();
    // The text has 11 bytes, more than the 4 allowed, and the call must throw rather than return a
    // shortened text.
    small.MaxBodyBytes = 4;
    EXPECT_THROW(HttpGetText(Https("/len"), small), plat::Exception);

    const std::string out = testsupport::MakeTempDir("progress");
    int calls = 0;
    int64_t last = 0;
    TWebOptions watched;
    // The first argument is a running total, not the size of the latest piece, so the last call
    // must report the full 2 MiB. Returning true lets the transfer go on.
    watched.OnProgress = [&](int64_t received, int64_t) {
        ++calls;
        last = received;
        return true;
    };
    EXPECT_TRUE(DownloadUrlToFile(Http("/big"), out + "big.bin", watched));
    EXPECT_GT(calls, 0);
    EXPECT_EQ(last, int64_t(2) << 20);

    TWebOptions abort;
    // Turns false once 64 KiB have arrived, well before the end of the 2 MiB body. Only big.bin
    // may remain afterwards.
    abort.OnProgress = [](int64_t received, int64_t) { return received < 65536; };
    EXPECT_FALSE(DownloadUrlToFile(Http("/big"), out + "aborted.bin", abort));
    EXPECT_EQ(FilesIn(out), 1);
}

} // namespace
