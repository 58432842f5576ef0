// The report file: created once per process from FFREPORT or -report, named
// by its pattern, and fed every FFmpeg line, also after help output and
// after the log worker's callback was put back. The log worker keeps getting
// every line meanwhile.
#include "engine/CmdUtils.h"

#include "engine/FFEntryPoints.h"
#include "engine/OptCommon.h"
#include "platform/Files.h"
#include "tests/support/FileText.h"
#include "tests/support/OptsTestSupport.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace optstest;

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

TEST(CmdUtilsReportTest, ReportFromFFREPORTGetsEveryLine) {
    LoadLibraries();
    ASSERT_EQ(ReportFileName(), "") << "this test needs a process of its own";
    std::string dir = testsupport::MakeTempDir("report");
    std::vector<TOptionDef> table(kCommonOptionCount + 1);
    InitCommonOptions(table.data());
    TDefaultOptions ctx{};
    ctx.av_class = HostObjectClass();

    // Bad FFREPORT texts open nothing.
    Log().Clear();
    EXPECT_EQ(init_report("level=abc", nullptr), AVERROR(EINVAL));
    EXPECT_TRUE(Log().Contains("Invalid report file level")) << Log().All();
    EXPECT_EQ(init_report(("file=" + dir + "no/such/dir/x.log").c_str(), nullptr), -1);
    EXPECT_TRUE(Log().Contains("Failed to open report \"" + dir + "no/such/dir/x.log\"")) << Log().All();
    EXPECT_EQ(ReportFileName(), "");

    // The pre-pass opens the report from FFREPORT and writes the command line.
    std::string env = "nosuchkey=1:file=" + dir + "%p-%t-%%.log:level=32";
    std::optional<std::string> oldEnv = plat::GetEnv("FFREPORT");
    plat::SetEnv("FFREPORT", env);
    TArgs args({"-i", "in put.mp4", "-title", "a\"b$", "out.mp4"});
    Log().Clear();
    parse_loglevel(&ctx, args.argc(), args.argv(), table.data());
    plat::SetEnv("FFREPORT", oldEnv);
    EXPECT_TRUE(Log().Contains("Unknown key 'nosuchkey' in FFREPORT")) << Log().All();
    std::string name = ReportFileName();
    std::string program = plat::ExtractFileName(plat::ExePath());
    ASSERT_TRUE(std::regex_match(name, std::regex(dir + program + R"(-\d{8}-\d{6}-%\.log)"))) << name;

    std::string text = testsupport::FileText(name);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(program + R"( started on \d{4}-\d{2}-\d{2} at \d{2}:\d{2}:\d{2}\n)" + "Report written to \"" +
                         std::regex_replace(name, std::regex(R"([.%])"), R"(\$&)") + "\"\nLog level: 32\n")))
        << text;
    EXPECT_NE(text.find("Command line:\n-i \"in put.mp4\" -title \"a\\\"b\\$\" out.mp4\n"), std::string::npos) << text;
    // The log worker saw the header too.
    EXPECT_TRUE(Log().Contains("Report written to")) << Log().All();

    // FFmpeg lines reach both, up to the report level.
    Log().Clear();
    ff::av_log(&ctx, AV_LOG_INFO, "line one\n");
    ff::av_log(nullptr, AV_LOG_DEBUG, "a debug line\n");
    EXPECT_TRUE(Log().Contains("[NULL] line one"));

    // Help output: captured for its own message, the report keeps receiving
    // what other threads log meanwhile and everything after it.
    ctx.show_help_default = [](TObject*, const char*, const char*) {
        ff::av_log(nullptr, AV_LOG_INFO, "default help text\n");
        std::thread([] { ff::av_log(nullptr, AV_LOG_WARNING, "another job during help\n"); }).join();
    };
    Log().Clear();
    ASSERT_EQ(show_help(&ctx, "h", nullptr), 0);
    ff::av_log(nullptr, AV_LOG_WARNING, "after help\n");
    EXPECT_TRUE(Log().Contains("default help text"));
    EXPECT_TRUE(Log().Contains("another job during help"));
    EXPECT_TRUE(Log().Contains("after help"));

    // A library load puts the worker's callback back; the next use of the
    // report (a job with -report) brings the report back too.
    FFLogWorker.InstallAVLogCallback();
    FILE* f = nullptr;
    TArgs again({"-report", "out.mp4"});
    parse_loglevel(&ctx, again.argc(), again.argv(), table.data());
    ASSERT_EQ(init_report(nullptr, &f), 0);
    EXPECT_TRUE(f);
    EXPECT_EQ(ReportFileName(), name);
    Log().Clear();
    ff::av_log(nullptr, AV_LOG_ERROR, "after reuse\n");
    EXPECT_TRUE(Log().Contains("after reuse"));

    text = testsupport::FileText(name);
    EXPECT_NE(text.find("line one\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("a debug line"), std::string::npos) << text;
    EXPECT_EQ(text.find("default help text"), std::string::npos) << text;
    EXPECT_NE(text.find("another job during help\n"), std::string::npos) << text;
    EXPECT_NE(text.find("after help\n"), std::string::npos) << text;
    EXPECT_NE(text.find("after reuse\n"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "started on"), 1) << text;
    EXPECT_NE(text.find("Command line:\n-report out.mp4\n"), std::string::npos) << text;

    // Lines of parallel threads stay whole.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; i++) {
                ff::av_log(nullptr, AV_LOG_INFO, "thread %d ", t);
                ff::av_log(nullptr, AV_LOG_INFO, "line %d\n", i);
            }
        });
    for (int i = 0; i < 10; i++)
        init_report(nullptr, nullptr);
    for (auto& t : threads)
        t.join();
    text = testsupport::FileText(name);
    std::istringstream lines(text);
    int parallel = 0;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("thread ") == std::string::npos) continue;
        EXPECT_TRUE(std::regex_match(l, std::regex(R"(thread \d line \d+)"))) << l;
        parallel++;
    }
    EXPECT_EQ(parallel, 400);
}

} // namespace
