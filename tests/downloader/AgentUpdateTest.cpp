// The download agent's update against a local HTTPS server with throw-away
// certificate authorities: the version reading, the 50 checked ranges, the
// retries (a test policy with short pauses), the fixed user agent, the
// signature check with a test signing key made by the openssl tool, and the
// safe install that leaves the installed agent as it was on every failure.
#include "downloader/core/AgentProcess.h"
#include "downloader/core/AgentSignature.h"
#include "downloader/core/AgentUpdate.h"
#include "downloader/core/ThreadReadDL.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/HttpsClient.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace downloader;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Hex(const std::string& raw) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : raw)
        h += d[c >> 4], h += d[c & 15];
    return h;
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A file of n bytes that shows any misplaced range.
std::string Pattern(size_t n, int seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + size_t(seed) * 7 + i / 251) & 0xFF);
    return s;
}

class AgentUpdateTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new testsupport::THttpsTestServer;
        keyDir_ = new std::string(testsupport::MakeTempDir("agentkey"));
        ASSERT_EQ(testsupport::RunCommand("openssl genpkey -algorithm ed25519 -out " + *keyDir_ +
                                          "key.pem && "
                                          "openssl pkey -in " +
                                          *keyDir_ + "key.pem -pubout -outform DER -out " + *keyDir_ + "pub.der"),
                  0);
        const std::string der = ReadFile(*keyDir_ + "pub.der");
        ASSERT_GE(der.size(), 32u);
        testKey_ = new std::string(der.substr(der.size() - 32));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete keyDir_;
        delete testKey_;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->Start());
        server_->ClearRequests();
        dir_ = testsupport::MakeTempDir("agentupdate");
        mkdir((dir_ + "Bin").c_str(), 0700);
        shell::ConfigDir = dir_;
        plat::TIniFile(shell::ConfigIniFile()).WriteString("Setup", "UpdateHost", server_->Host());
        SetTestCAFile(server_->CAFile());
        SetAgentPublicKeyForTests(*testKey_);
        // No agent is shipped unless a test says so.
        dl::SetShippedAgentFile(dir_ + "none/dl");
        ResetAgentUpdateState();
        policy_.SizeTries = 3;
        policy_.SizePauseMs = 1;
        policy_.RangeTries = 30;
        policy_.RangePauseMs = 1;
        policy_.ConnectTimeoutMs = 20000;
        policy_.StallTimeoutMs = 20000;
    }
    void TearDown() override {
        SetTestCAFile("");
        SetAgentPublicKeyForTests("");
        dl::SetShippedAgentFile("");
        ResetAgentUpdateState();
        shell::ConfigDir.clear();
        testsupport::RunCommand("rm -rf '" + dir_ + "'");
    }
    // The signature line of `file` as version `version`, signed with the test key.
    static std::string SignatureLine(int version, const std::string& file) {
        const std::string msg = *keyDir_ + "msg", sig = *keyDir_ + "sig";
        std::ofstream(msg, std::ios::binary) << AgentSignedMessage(version, file);
        EXPECT_EQ(testsupport::RunCommand("openssl pkeyutl -sign -rawin -inkey " + *keyDir_ + "key.pem -in " + msg +
                                          " -out " + sig),
                  0);
        return "signature " + Hex(ReadFile(sig)) + "\n";
    }
    // The server announces `version` with the signature of `signedFile` and serves `served`.
    void Announce(int version, const std::string& signedFile, const std::string& served,
                  testsupport::THttpsTestServer::TRoute route = {}) {
        server_->Serve(kAgentVersionPath, std::to_string(version) + "\n" + SignatureLine(version, signedFile),
                       "text/plain");
        route.Body = served;
        server_->Serve(kAgentProgramPath, route);
    }
    void InstallOld(const std::string& bytes, int version) {
        std::ofstream(AgentFileName(), std::ios::binary) << bytes;
        chmod(AgentFileName().c_str(), 0755);
        plat::TIniFile(shell::ConfigIniFile()).WriteInteger("Setup", "Dlver", version);
    }
    TAgentCheck Check() {
        TAgentUpdateSeams seams;
        seams.ShowWait = [this] { ++waits_; };
        seams.CloseWait = [this] { ++closes_; };
        seams.ShowFailed = [this] { ++failures_; };
        return CheckAgentUpdate(seams, policy_);
    }
    std::vector<testsupport::THttpsTestServer::TRequest> RequestsFor(const std::string& method,
                                                                     const std::string& path) {
        std::vector<testsupport::THttpsTestServer::TRequest> list;
        for (auto& r : server_->Requests())
            if (r.Method == method && r.Path == path) list.push_back(r);
        return list;
    }
    int Dlver() { return plat::TIniFile(shell::ConfigIniFile()).ReadInteger("Setup", "Dlver", 0); }
    // The installed agent is exactly `bytes`, and no temporary file is left.
    void ExpectInstalled(const std::string& bytes) {
        EXPECT_EQ(ReadFile(AgentFileName()), bytes);
        EXPECT_EQ(FilesIn(dir_ + "Bin"), std::vector<std::string>{"dl"});
    }

    static testsupport::THttpsTestServer* server_;
    static std::string* keyDir_;
    static std::string* testKey_;
    std::string dir_;
    TFetchPolicy policy_;
    int waits_ = 0, closes_ = 0, failures_ = 0;
};
testsupport::THttpsTestServer* AgentUpdateTest::server_ = nullptr;
std::string* AgentUpdateTest::keyDir_ = nullptr;
std::string* AgentUpdateTest::testKey_ = nullptr;

} // namespace

TEST(AgentVersionText, LeadingDigitsAndRanges) {
    EXPECT_EQ(ReadAgentVersion("12\nmore text"), 12);
    EXPECT_EQ(ReadAgentVersion("13signature"), 13);
    EXPECT_EQ(ReadAgentVersion("abc"), -1);
    EXPECT_EQ(ReadAgentVersion(""), -1);
    EXPECT_EQ(ReadAgentVersion(" 12"), -1);
    EXPECT_EQ(ReadAgentVersion("99999999999\n"), 1); // too long for a 32-bit number

    auto r = AgentRanges(1000);
    ASSERT_EQ(r.size(), 50u);
    for (size_t j = 0; j < 49; ++j)
        EXPECT_EQ(r[j], std::make_pair(int64_t(j * 20), int64_t(j * 20 + 19)));
    EXPECT_EQ(r[49], std::make_pair(int64_t(980), int64_t(999)));
    r = AgentRanges(10007);
    ASSERT_EQ(r.size(), 50u);
    EXPECT_EQ(r[1], std::make_pair(int64_t(200), int64_t(399)));
    EXPECT_EQ(r[49], std::make_pair(int64_t(9800), int64_t(10006)));
    r = AgentRanges(7); // under 50 bytes: one range a byte, never an empty one
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[6], std::make_pair(int64_t(6), int64_t(6)));
    EXPECT_TRUE(AgentRanges(0).empty());
}

TEST(AgentVersionText, SignatureLine) {
    const std::string sig(64, '\x5a');
    EXPECT_EQ(AgentSignatureFromVersionText("13\nsignature " + Hex(sig) + "\r\n"), sig);
    EXPECT_EQ(AgentSignatureFromVersionText("13\nsignature " + Hex(sig).substr(2) + "\n"), "");
    EXPECT_EQ(AgentSignatureFromVersionText("13\nsignature " + Hex(sig).substr(2) + "zz\n"), "");
    EXPECT_EQ(AgentSignatureFromVersionText("13\n"), "");
}

TEST_F(AgentUpdateTest, NewerVersionFetchedInFiftyRangesVerifiedAndInstalled) {
    for (size_t size : {size_t(1000), size_t(10007)}) {
        SCOPED_TRACE(size);
        ResetAgentUpdateState();
        server_->ClearRequests();
        InstallOld("old agent", 12);
        const std::string agent = Pattern(size, int(size));
        Announce(13, agent, agent);
        EXPECT_EQ(Check(), TAgentCheck::Proceed);
        ExpectInstalled(agent);
        struct stat st {};
        ASSERT_EQ(stat(AgentFileName().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_EQ(Dlver(), 13);
        EXPECT_EQ(LatestAgentVersion, 13);
        EXPECT_EQ(waits_, closes_);
        EXPECT_EQ(failures_, 0);

        // One version request with a cache-busting value, one HEAD, and the
        // 50 ranges, each asked for once.
        auto texts = RequestsFor("GET", kAgentVersionPath);
        ASSERT_EQ(texts.size(), 1u);
        ASSERT_EQ(texts[0].Query.rfind("value=", 0), 0u);
        const int value = std::atoi(texts[0].Query.c_str() + 6);
        EXPECT_TRUE(value >= 0 && value <= 99999);
        EXPECT_EQ(RequestsFor("HEAD", kAgentProgramPath).size(), 1u);
        std::set<std::string> ranges, expected;
        for (const auto& rq : RequestsFor("GET", kAgentProgramPath))
            ranges.insert(rq.Header("range"));
        for (const auto& [a, b] : AgentRanges(int64_t(size)))
            expected.insert("bytes=" + std::to_string(a) + "-" + std::to_string(b));
        EXPECT_EQ(RequestsFor("GET", kAgentProgramPath).size(), 50u);
        EXPECT_EQ(ranges, expected);
        // Every request carries the fixed user agent.
        for (const auto& rq : server_->Requests())
            EXPECT_EQ(rq.Header("user-agent"), kAgentFetchUserAgent) << rq.Method << " " << rq.Path;
    }
}

// A config.ini that cannot be written after the install (here: a file-size
// limit below its size, in a child process) does not throw out of the check:
// the new agent is in place and the analysis goes on.
TEST_F(AgentUpdateTest, AVersionThatCannotBeStoredDoesNotEndTheCheck) {
    InstallOld("old agent", 12);
    {
        std::ofstream pad(shell::ConfigIniFile(), std::ios::binary | std::ios::app);
        pad << "[Padding]\n";
        for (int i = 0; i < 200; ++i)
            pad << "Line" << i << "=a line that makes the settings file larger than the limit\n";
    }
    const std::string agent = Pattern(1000, 1000);
    Announce(13, agent, agent);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        int rc = 3;
        try {
            rc = Check() == TAgentCheck::Proceed ? 0 : 1;
        } catch (...) {
            rc = 2;
        }
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the check threw";
    ExpectInstalled(agent);
    EXPECT_EQ(Dlver(), 12); // not stored: the next run fetches the agent again
}

TEST_F(AgentUpdateTest, SameVersionFetchesNothingAndOneCheckARun) {
    InstallOld("agent 12", 12);
    const std::string agent = Pattern(1000);
    Announce(12, agent, agent);
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    EXPECT_EQ(RequestsFor("GET", kAgentVersionPath).size(), 1u);
    EXPECT_TRUE(RequestsFor("HEAD", kAgentProgramPath).empty());
    ExpectInstalled("agent 12");
    EXPECT_EQ(waits_, 0);
}

TEST_F(AgentUpdateTest, RangeRetriedAndRangeFailingEveryTryLeavesTheAgent) {
    const std::string agent = Pattern(10007);
    testsupport::THttpsTestServer::TRoute twice;
    twice.FailRanges = {{200, 2}, {9800, 2}};
    InstallOld("old agent bytes", 12);
    Announce(13, agent, agent, twice);
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    ExpectInstalled(agent);
    EXPECT_EQ(RequestsFor("GET", kAgentProgramPath).size(), 54u);

    // Range 200-399 fails 30 times (every try): 49 ranges arrived, nothing is written.
    ResetAgentUpdateState();
    server_->ClearRequests();
    const std::string old = Pattern(5000, 9);
    InstallOld(old, 12);
    testsupport::THttpsTestServer::TRoute always;
    always.FailRanges = {{200, 30}};
    Announce(13, agent, agent, always);
    EXPECT_EQ(Check(), TAgentCheck::Proceed); // an older agent is installed: go on with it
    ExpectInstalled(old);
    EXPECT_EQ(Dlver(), 12);
    EXPECT_EQ(failures_, 1);
    int tries = 0;
    for (const auto& rq : RequestsFor("GET", kAgentProgramPath))
        tries += rq.Header("range") == "bytes=200-399";
    EXPECT_EQ(tries, 30);
    // No second update in this run.
    server_->ClearRequests();
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(AgentUpdateTest, ServerIgnoringRangeOrBadSignatureInstallsNothing) {
    const std::string agent = Pattern(1000);
    const std::string old = "old agent";
    struct Case {
        const char* what;
        int announced; // the version the text names
        int signedAs;  // the version the signature was made for
        std::string signedFile;
        std::string served;
        bool ignoreRange;
        bool noSignature;
    } cases[] = {
        {"server ignores Range", 13, 13, agent, agent, true, false},
        {"tampered file", 13, 13, agent, Pattern(1000, 2), false, false},
        {"signature of an older version", 13, 12, agent, agent, false, false},
        {"no signature", 13, 13, agent, agent, false, true},
    };
    policy_.RangeTries = 2; // a refused range fails every try: two are enough here
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetAgentUpdateState();
        InstallOld(old, 12);
        failures_ = 0;
        testsupport::THttpsTestServer::TRoute route;
        route.IgnoreRange = c.ignoreRange;
        route.Body = c.served;
        std::string text = std::to_string(c.announced) + "\n";
        if (!c.noSignature) text += SignatureLine(c.signedAs, c.signedFile);
        server_->Serve(kAgentVersionPath, text, "text/plain");
        server_->Serve(kAgentProgramPath, route);
        EXPECT_EQ(Check(), TAgentCheck::Proceed);
        ExpectInstalled(old);
        EXPECT_EQ(Dlver(), 12);
        EXPECT_EQ(failures_, 1);
    }
    // The project's built-in key does not accept a file signed with the test key.
    ResetAgentUpdateState();
    SetAgentPublicKeyForTests("");
    InstallOld(old, 12);
    Announce(13, agent, agent);
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    ExpectInstalled(old);
}

TEST_F(AgentUpdateTest, FirstInstallFailureEndsTheAnalysisAndTheNextOneTriesAgain) {
    const std::string agent = Pattern(1000);
    testsupport::THttpsTestServer::TRoute route;
    route.IgnoreRange = true;
    policy_.RangeTries = 2;
    Announce(13, agent, agent, route);
    EXPECT_EQ(Check(), TAgentCheck::EndAnalysis);
    EXPECT_EQ(LatestAgentVersion, -1);
    EXPECT_EQ(failures_, 1);
    EXPECT_FALSE(plat::FileExists(AgentFileName()));
    Announce(13, agent, agent);
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    EXPECT_EQ(RequestsFor("GET", kAgentVersionPath).size(), 2u);
    ExpectInstalled(agent);
    EXPECT_EQ(GetDlVersion(), 13);

    // A version text without digits: no fetch, and no second request this run.
    ResetAgentUpdateState();
    server_->ClearRequests();
    unlink(AgentFileName().c_str());
    server_->Serve(kAgentVersionPath, "no version here\n", "text/plain");
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    EXPECT_EQ(RequestsFor("GET", kAgentVersionPath).size(), 1u);
    EXPECT_TRUE(RequestsFor("HEAD", kAgentProgramPath).empty());
}

// The agent shipped with the program (the real one) has its own version,
// installed or not yet: a failed or refused update keeps it in use, and
// every analysis goes on with it.
TEST_F(AgentUpdateTest, AFailedOrRefusedUpdateKeepsTheShippedAgentInUse) {
    dl::SetShippedAgentFile(std::string(MOVANTA_SOURCE_DIR) + "/downloader/agent/dl");
    const std::string agent = Pattern(1000);
    policy_.RangeTries = 2;
    struct Case {
        const char* what;
        bool installed; // the shipped agent was installed at an earlier use
        bool ignoreRange;
        std::string served;
    } cases[] = {
        {"not installed yet, the fetch fails", false, true, agent},
        {"installed, the fetch fails", true, true, agent},
        {"installed, the file is refused", true, false, Pattern(1000, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetAgentUpdateState();
        server_->ClearRequests();
        unlink(AgentFileName().c_str());
        failures_ = 0;
        std::string error;
        if (c.installed) {
            ASSERT_TRUE(dl::EnsureAgentInstalled(error)) << error;
        }
        EXPECT_EQ(GetDlVersion(), 1);
        testsupport::THttpsTestServer::TRoute route;
        route.IgnoreRange = c.ignoreRange;
        Announce(13, agent, c.served, route);
        EXPECT_EQ(Check(), TAgentCheck::Proceed);
        EXPECT_EQ(failures_, 1);
        EXPECT_EQ(Dlver(), 0);
        // No second try in this run, and no second message.
        EXPECT_EQ(Check(), TAgentCheck::Proceed);
        EXPECT_EQ(failures_, 1);
        EXPECT_EQ(RequestsFor("GET", kAgentVersionPath).size(), 1u);
        // The agent works: installed at its use and answering.
        ASSERT_TRUE(dl::EnsureAgentInstalled(error)) << error;
        EXPECT_EQ(dl::AgentVersionText(AgentFileName()).rfind("movanta-dl 1 (", 0), 0u);
        EXPECT_EQ(GetDlVersion(), 1);
    }
    // The same version announced: nothing is fetched.
    ResetAgentUpdateState();
    server_->ClearRequests();
    failures_ = 0;
    Announce(1, agent, agent);
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    EXPECT_TRUE(RequestsFor("HEAD", kAgentProgramPath).empty());
    EXPECT_EQ(failures_, 0);
}

TEST_F(AgentUpdateTest, CertificateFromAnotherAuthorityIsRefused) {
    ASSERT_TRUE(server_->Start(true));
    plat::TIniFile(shell::ConfigIniFile()).WriteString("Setup", "UpdateHost", server_->Host());
    InstallOld("old agent", 12);
    const std::string agent = Pattern(1000);
    Announce(13, agent, agent);
    // The version text cannot be fetched: no update, no message, the window goes on.
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    ExpectInstalled("old agent");
    EXPECT_EQ(failures_, 0);
    // The fetch itself refuses the peer as well: no size, nothing written.
    TMainDownload fetch(server_->Url(kAgentProgramPath), AgentFileName(), policy_);
    bool installed = false;
    fetch.Install = [&](const std::string&, const std::string&) { return installed = true; };
    fetch.StartDownload();
    fetch.WaitUntilEnded();
    EXPECT_TRUE(fetch.AllEnd());
    EXPECT_FALSE(fetch.AllSuccess());
    EXPECT_FALSE(installed);
    // The server saw no request: the handshake failed before any.
    EXPECT_TRUE(server_->Requests().empty());
    THttpRequest q;
    q.Url = server_->Url(kAgentVersionPath);
    const THttpResponse r = HttpRequest(q);
    EXPECT_FALSE(r.Completed);
    EXPECT_NE(r.Error, "");
}

TEST_F(AgentUpdateTest, NoUpdateServerNoCheck) {
    plat::TIniFile(shell::ConfigIniFile()).WriteString("Setup", "UpdateHost", "");
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    plat::TIniFile(shell::ConfigIniFile()).WriteString("Setup", "UpdateHost", "evil.example/path?x");
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_EQ(LatestAgentVersion, -1);
}

// The built-in key accepts a file signed with the project's key (made by
// tools/sign-agent.sh for the file "fake agent" as version 13), and nothing else.
TEST(AgentSignature, BuiltInKeyKnownAnswer) {
    SetAgentPublicKeyForTests("");
    const std::string text =
        "13\nsignature "
        "f4f8d4660aa710e0580edc60af59fa97015d20f9e02827c57b1cfdf5d51fccca2cc378e230e74a1e1d3b9b4f682eb45a"
        "1d861f91173f18e1ccfc2824b968030d\n";
    const std::string sig = AgentSignatureFromVersionText(text);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(VerifyAgentSignature(13, "fake agent", sig));
    EXPECT_FALSE(VerifyAgentSignature(14, "fake agent", sig));
    EXPECT_FALSE(VerifyAgentSignature(13, "fake agenT", sig));
    std::string flipped = sig;
    flipped[10] ^= 1;
    EXPECT_FALSE(VerifyAgentSignature(13, "fake agent", flipped));
    EXPECT_FALSE(VerifyAgentSignature(13, "fake agent", ""));
}

// The release script's version text is what the program reads and verifies.
TEST_F(AgentUpdateTest, ReleaseScriptSignsWhatTheProgramVerifies) {
    const std::string agent = Pattern(3000, 5);
    const std::string file = dir_ + "agent.bin";
    std::ofstream(file, std::ios::binary) << agent;
    std::string text;
    ASSERT_EQ(testsupport::RunCommand(std::string("bash '") + MOVANTA_SOURCE_DIR + "/tools/sign-agent.sh' " + *keyDir_ +
                                          "key.pem '" + file + "' 0021",
                                      &text),
              0);
    EXPECT_EQ(ReadAgentVersion(text), 21);
    EXPECT_TRUE(VerifyAgentSignature(21, agent, AgentSignatureFromVersionText(text)));
    EXPECT_FALSE(VerifyAgentSignature(21, agent + "x", AgentSignatureFromVersionText(text)));
}

// The fetch alone (no signature check): a whole-file answer to a range
// request is no range, and a size that comes only after failed HEADs is
// taken within the policy's tries.
TEST_F(AgentUpdateTest, FetchChecksEveryRangeAnswerAndRetriesTheSize) {
    const std::string agent = Pattern(1000);
    struct Case {
        const char* what;
        bool ignoreRange;
        int failHeads;
        bool success;
    } cases[] = {
        {"ranges honoured", false, 0, true},
        {"server ignores Range", true, 0, false},
        {"two HEADs fail, the third answers", false, 2, true},
        {"every HEAD fails", false, 3, false},
    };
    policy_.RangeTries = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::THttpsTestServer::TRoute route;
        route.Body = agent;
        route.IgnoreRange = c.ignoreRange;
        route.FailHeads = c.failHeads;
        server_->Serve(kAgentProgramPath, route);
        TMainDownload fetch(server_->Url(kAgentProgramPath), AgentFileName(), policy_);
        std::string got;
        fetch.Install = [&](const std::string& file, const std::string&) {
            got = file;
            return true;
        };
        fetch.StartDownload();
        fetch.WaitUntilEnded();
        EXPECT_TRUE(fetch.AllEnd());
        EXPECT_EQ(fetch.AllSuccess(), c.success);
        EXPECT_EQ(got, c.success ? agent : "");
    }
}

// A server whose HEAD names a size past the limit gets no range request
// (each would be held in memory), and the fetch ends unsuccessful at once.
TEST_F(AgentUpdateTest, SizePastTheLimitFetchesNoRange) {
    const std::string agent = Pattern(1000);
    server_->Serve(kAgentProgramPath, agent);
    for (int64_t limit : {int64_t(999), int64_t(1000)}) {
        SCOPED_TRACE(limit);
        server_->ClearRequests();
        policy_.MaxFileBytes = limit;
        TMainDownload fetch(server_->Url(kAgentProgramPath), AgentFileName(), policy_);
        std::string got;
        fetch.Install = [&](const std::string& file, const std::string&) {
            got = file;
            return true;
        };
        fetch.StartDownload();
        fetch.WaitUntilEnded();
        EXPECT_TRUE(fetch.AllEnd());
        const bool fits = limit >= 1000;
        EXPECT_EQ(fetch.AllSuccess(), fits);
        EXPECT_TRUE(got == (fits ? agent : "")) << got.size() << " bytes installed";
        EXPECT_EQ(RequestsFor("HEAD", kAgentProgramPath).size(), 1u);
        EXPECT_EQ(RequestsFor("GET", kAgentProgramPath).size(), fits ? 50u : 0u);
    }
}

// A file that cannot be written is no update: "Dlver" stays, the tip shows.
TEST_F(AgentUpdateTest, UnwritableFolderInstallsNothingAndKeepsTheVersion) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    InstallOld("old agent", 12);
    const std::string agent = Pattern(1000);
    Announce(13, agent, agent);
    chmod((dir_ + "Bin").c_str(), 0500);
    EXPECT_EQ(Check(), TAgentCheck::Proceed);
    chmod((dir_ + "Bin").c_str(), 0700);
    ExpectInstalled("old agent");
    EXPECT_EQ(Dlver(), 12);
    EXPECT_EQ(failures_, 1);
}
