// The log worker: line format, level filter, delivery modes and threads,
// the ring, FFmpeg's pieces and repeats, the log file, shut-down.
#include "engine/FFLog.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/MainThread.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCollector.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Collects what OnLog receives, from whatever thread it runs on.
using TCollector = testsupport::TLogCollector;

// Runs main-thread hand-overs until pred holds (generous bound so that a
// fault fails the test instead of hanging it).
template <class Pred> bool LogPumpUntil(Pred pred) {
    // The loop is bounded at 4000 rounds, and each one runs waiting hand-overs. That matters
    // because queued OnLog calls are delivered from CheckSynchronize by default: a test that
    // merely slept here would not see its lines.
    for (int i = 0; i < 4000; ++i) {
        if (pred()) return true;
        plat::CheckSynchronize(5);
    }
    // One last look, since the final CheckSynchronize may be the one that makes pred true.
    return pred();
}

// The declaration is separate because GCC does not accept the attribute in this place on a
// definition. It makes the compiler check the arguments from the fourth on against the format in
// the third.
void CallAV(void* ctx, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Stands in for av_log: it packs the arguments into a va_list and enters the worker's callback
// directly. Tests built on it can drive the callback without loading avUtil.
void CallAV(void* ctx, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    av_log_callback(ctx, level, fmt, ap);
    va_end(ap);
}

// FFmpeg-style contexts: the first member points at the class.
const char* TestItemName(void*) {
    return "test";
}
// The two zeros after the version are offsets; a parent offset of 0 means the context has no
// parent. The prefix comes from TestItemName, so lines show "test" and not "TestCtx".
const AVClass kTestClass = {
    "TestCtx", TestItemName, nullptr, LIBAVUTIL_VERSION_INT, 0, 0, AV_CLASS_CATEGORY_NA, nullptr,
    nullptr,   nullptr,      nullptr};
// The class pointer has to stay the first member, because FFmpeg's convention reads an AVClass
// pointer from the start of whatever context it is handed.
struct TTestCtx {
    const AVClass* cls = &kTestClass;
};

// Same layout rule as TTestCtx, plus a link to an enclosing context. kChildClass publishes the
// position of parent through offsetof, so the two must change together. A null parent is valid and
// yields no parent prefix.
struct TChildCtx {
    const AVClass* cls;
    void* parent;
};
const char* ChildItemName(void*) {
    return "child";
}
// The offsetof entry is the parent offset: the callback reads the pointer stored there to find the
// context whose prefix goes in front of the child's.
const AVClass kChildClass = {"Child",
                             ChildItemName,
                             nullptr,
                             LIBAVUTIL_VERSION_INT,
                             0,
                             offsetof(TChildCtx, parent),
                             AV_CLASS_CATEGORY_NA,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
const char* HostItemName(void*) {
    return "OutputFile";
}
// ContextPrefixes expects a context of this class to print as "[OutputFile]" with no address,
// unlike "[test @ ...]" for kTestClass.
const AVClass kHostClass = {
    "HostObject", HostItemName, nullptr, LIBAVUTIL_VERSION_INT, 0, 0, AV_CLASS_CATEGORY_NA, nullptr,
    nullptr,      nullptr,      nullptr};

// A sender with both a class name and a component name, which the worker renders as
// "[TCustomEncoder.Enc1] ".
class TTestEncoder : public TFFBaseComponent {
public:
    TTestEncoder() { SetName("Enc1"); }
    const char* ClassName() const override { return "TCustomEncoder"; }
};
// A sender that is a plain TObject without a component name, so the prefix has no dot part:
// "[TCustomFFmpeg] ".
class TTestJob : public TObject {
public:
    const char* ClassName() const override { return "TCustomFFmpeg"; }
};

using testsupport::FileText;

// Renders a thread id as the worker prints it: upper-case hex padded with zeros to eight digits,
// so 4660 becomes 00001234.
std::string Hex8(uint32_t id) {
    return plat::FormatC("%.8X", id);
}

// Every test starts with a fresh worker in its default state.
class FFLogTest : public ::testing::Test {
protected:
    void SetUp() override { Restart(); }
    // Runs after the test body's locals are gone. The notifier and some OnLog handlers capture
    // such locals by reference, so both are dropped here before anything else can log through
    // them.
    void TearDown() override {
        SetLogFailureNotifier(nullptr);
        Restart();
    }
    // Shuts the worker down and brings it up again, which discards settings, the handler and any
    // folded or unfinished text. Table tests call it between rows. Some tests have already called
    // FFLogFinalization themselves, so a second call in a row has to be harmless.
    static void Restart() {
        FFLogFinalization();
        FFLogInitialization();
    }
    // Synchronous delivery without time stamps: exact lines in the caller's thread.
    void Plain() {
        // Delivery is complete when Log returns, so tests can compare texts without pumping. The
        // level prefix stays on; tests that want the bare text also call SetLogWithLevel(false).
        FFLogWorker.SetSynchronous(true);
        FFLogWorker.SetLogWithTime(false);
        FFLogWorker.SetLogWithThreadID(false);
        FFLogWorker.SetOnLog(C.Handler());
    }
    TCollector C;
};

// The rows sit on the edges of the ranges. A value between two FFmpeg levels belongs to the lower
// one: 7 is still Panic and 8 is Fatal. Below zero, -8 and less are Quiet while -7 is already
// Panic, and 64, above FFmpeg's highest level, stays Trace.
TEST_F(FFLogTest, LevelMappingBothWays) {
    struct Row {
        int ff;
        TLogLevel level;
    } rows[] = {{-100, TLogLevel::llQuiet}, {-8, TLogLevel::llQuiet},   {-7, TLogLevel::llPanic},
                {0, TLogLevel::llPanic},    {7, TLogLevel::llPanic},    {8, TLogLevel::llFatal},
                {16, TLogLevel::llError},   {24, TLogLevel::llWarning}, {32, TLogLevel::llInfo},
                {40, TLogLevel::llVerbose}, {48, TLogLevel::llDebug},   {56, TLogLevel::llTrace},
                {64, TLogLevel::llTrace}};
    for (const Row& r : rows)
        EXPECT_EQ(FFLevelToLogLevel(r.ff), r.level) << r.ff;
    // The way back gives the exact FFmpeg constant of each level, so Quiet is -8 and not one of
    // the lower values that also map to it.
    EXPECT_EQ(LogLevelToFFLevel(TLogLevel::llQuiet), -8);
    EXPECT_EQ(LogLevelToFFLevel(TLogLevel::llInfo), 32);
    EXPECT_EQ(LogLevelToFFLevel(TLogLevel::llTrace), 56);
}

TEST_F(FFLogTest, DefaultsAndSingleInstance) {
    EXPECT_TRUE(FFLogWorker.Active());
    EXPECT_FALSE(FFLogWorker.LogToFile());
    EXPECT_EQ(FFLogWorker.LogFile(), "");
    EXPECT_TRUE(FFLogWorker.LogWithTime());
    EXPECT_TRUE(FFLogWorker.LogWithThreadID());
    EXPECT_TRUE(FFLogWorker.LogWithLevel());
    EXPECT_FALSE(FFLogWorker.Synchronous());
    EXPECT_TRUE(FFLogWorker.TriggerEventInMainThread());
    // 3 is AV_LOG_SKIP_REPEATED (1) plus AV_LOG_PRINT_LEVEL (2): folding of repeats and the level
    // prefix are both on by default. The second bit is the same switch as LogWithLevel.
    EXPECT_EQ(FFLogWorker.LogFlags(), 3);
    EXPECT_EQ(FFLogWorker.LogLevel(), TLogLevel::llInfo);
    // The fixture's worker already exists, so the constructor must throw before ADD_FAILURE is
    // reached. The text is searched for and not compared whole, which leaves room for more around
    // it in the exception's message.
    try {
        TFFLogWorker second;
        ADD_FAILURE() << "a second worker was created";
    } catch (const plat::EAssertionFailed& e) {
        EXPECT_NE(std::string(e.what()).find("Allow creating only one instance of TFFLogWorker."), std::string::npos);
    }
}

// The line format over sources, levels, threads and prefix switches.
TEST_F(FFLogTest, LineFormatTable) {
    TTestEncoder enc;
    TTestJob job;
    // The columns after the level are the prefix switches for time, thread id and level;
    // mainThread picks the thread that logs. The expected order is time, thread id, sender, level,
    // text, and the asterisk after the id marks the main thread.
    struct Row {
        const TObject* sender;
        TLogLevel level;
        bool time, thread, level_, mainThread;
        const char* expected; // {time}: a time stamp; {id}: the thread's id
    } rows[] = {
        {&enc, TLogLevel::llWarning, false, false, true, true, "[TCustomEncoder.Enc1] [Warning] hello"},
        {&enc, TLogLevel::llError, false, false, false, true, "[TCustomEncoder.Enc1] hello"},
        {&job, TLogLevel::llInfo, false, false, true, true, "[TCustomFFmpeg] [Info] hello"},
        {nullptr, TLogLevel::llFatal, false, false, true, true, "[Fatal] hello"},
        {nullptr, TLogLevel::llQuiet, false, false, false, true, "hello"},
        {&job, TLogLevel::llPanic, false, true, true, true, "[{id}]* [TCustomFFmpeg] [Panic] hello"},
        {&job, TLogLevel::llPanic, false, true, true, false, "[{id}] [TCustomFFmpeg] [Panic] hello"},
        {&enc, TLogLevel::llInfo, true, true, true, true, "{time}[{id}]* [TCustomEncoder.Enc1] [Info] hello"},
        {&enc, TLogLevel::llInfo, true, false, false, false, "{time}[TCustomEncoder.Enc1] hello"},
        {nullptr, TLogLevel::llInfo, true, true, false, false, "{time}[{id}] hello"},
    };
    // Eight characters of time, a dot, three digits and a space make 13 characters, the length cut
    // off below.
    const std::regex timeRe(R"(^\d\d:\d\d:\d\d\.\d\d\d )");
    for (const Row& r : rows) {
        TCollector c;
        FFLogWorker.SetSynchronous(true);
        FFLogWorker.SetOnLog(c.Handler());
        FFLogWorker.SetLogWithTime(r.time);
        FFLogWorker.SetLogWithThreadID(r.thread);
        FFLogWorker.SetLogWithLevel(r.level_);
        // Filled inside logIt, so it holds the id of the thread that really logs, be it this one
        // or the temporary one. The join makes it readable here.
        uint32_t tid = 0;
        auto logIt = [&] {
            tid = plat::CurrentThreadID();
            FFLogWorker.Log(r.sender, r.level, "hello");
        };
        if (r.mainThread)
            logIt();
        else
            std::thread(logIt).join();
        auto lines = c.Lines();
        ASSERT_EQ(lines.size(), 1u) << r.expected;
        std::string got = lines[0].text;
        std::string want = r.expected;
        if (want.rfind("{time}", 0) == 0) {
            EXPECT_TRUE(std::regex_search(got, timeRe)) << got;
            // The stamp differs on each run, so it is checked by pattern and then removed from
            // both sides: 13 characters from the real line, the 6 of "{time}" from the expected
            // one. The min keeps substr from throwing when a faulty line is shorter than the
            // stamp.
            got = got.substr(std::min<size_t>(13, got.size()));
            want = want.substr(6);
        }
        // After this replacement, the text can be compared exactly, including the asterisk or its
        // absence.
        size_t p = want.find("{id}");
        if (p != std::string::npos) want.replace(p, 4, Hex8(tid));
        EXPECT_EQ(got, want);
        EXPECT_EQ(lines[0].thread, tid);
        EXPECT_EQ(lines[0].level, r.level);
    }
}

TEST_F(FFLogTest, SenderIsAnIdAndThePrefixNeverTheObject) {
    Plain();
    auto enc = std::make_unique<TTestEncoder>();
    // The address is saved as a number while the object lives. Afterwards it serves purely for
    // comparison and is not turned back into a pointer.
    const uintptr_t id = reinterpret_cast<uintptr_t>(enc.get());
    // Plain chose synchronous delivery, which would finish before the object is destroyed. Queued
    // delivery on the log thread lets the line outlive its sender, so the prefix must have been
    // built when Log was called.
    FFLogWorker.SetSynchronous(false);
    FFLogWorker.SetTriggerEventInMainThread(false);
    FFLogWorker.Log(enc.get(), TLogLevel::llError, "bye");
    enc.reset(); // gone before the line is delivered
    ASSERT_TRUE(LogPumpUntil([&] { return C.Count() == 1; }));
    auto l = C.Lines()[0];
    EXPECT_EQ(l.sender.Id, id);
    // The stored prefix includes its closing space, so the line is put together by joining the
    // parts.
    EXPECT_EQ(l.sender.Info, "[TCustomEncoder.Enc1] ");
    EXPECT_EQ(l.text, "[TCustomEncoder.Enc1] [Error] bye");
}

// Time and thread id are still on here, since Plain is not called. The one-argument Log must
// nevertheless deliver the bare text, and at level Quiet it still passes where even a Panic line
// with a sender is dropped.
TEST_F(FFLogTest, PlainLogHasNoPrefixAndIgnoresTheLevel) {
    FFLogWorker.SetSynchronous(true);
    FFLogWorker.SetOnLog(C.Handler());
    FFLogWorker.SetLogLevel(TLogLevel::llQuiet);
    TTestJob job;
    FFLogWorker.Log(&job, TLogLevel::llPanic, "dropped");
    FFLogWorker.Log("bare line");
    EXPECT_EQ(C.Texts(), std::vector<std::string>{"bare line"});
}

// The limit is inclusive: with llError set, Error passes and Warning does not. Quiet as a line's
// own level ranks below all the others and so passes too.
TEST_F(FFLogTest, LevelFilter) {
    Plain();
    FFLogWorker.SetLogWithLevel(false);
    FFLogWorker.SetLogLevel(TLogLevel::llError);
    struct Row {
        TLogLevel level;
        bool passes;
    } rows[] = {{TLogLevel::llQuiet, true}, {TLogLevel::llPanic, true},    {TLogLevel::llFatal, true},
                {TLogLevel::llError, true}, {TLogLevel::llWarning, false}, {TLogLevel::llInfo, false},
                {TLogLevel::llTrace, false}};
    std::vector<std::string> want;
    for (const Row& r : rows) {
        // Each line carries its level's name as text, so a mismatch shows which level was wrongly
        // kept or lost. The index relies on LogLevelNames having the order of the enum.
        std::string text = LogLevelNames[static_cast<int>(r.level)];
        FFLogWorker.Log(nullptr, r.level, text);
        if (r.passes) want.push_back(text);
    }
    EXPECT_EQ(C.Texts(), want);
}

TEST_F(FFLogTest, FormatsOnlyWhenSomeoneReads) {
    // Skip is false when the worker is active and has a reader: either a handler, or file logging
    // switched on together with a file name. Either half of the file setting alone is not enough,
    // and an inactive worker skips even with both.
    struct Row {
        bool active, handler, toFile, fileName, skip;
    } rows[] = {
        {true, false, false, false, true}, {true, true, false, false, false}, {false, true, false, false, true},
        {true, false, true, false, true},  {true, false, false, true, true},  {true, false, true, true, false},
        {false, false, true, true, true},
    };
    std::string dir = testsupport::MakeTempDir("logskip");
    for (const Row& r : rows) {
        FFLogWorker.SetActive(r.active);
        // An empty TLogEvent removes the handler left by the row before; without it the later rows
        // would still count as having a reader.
        FFLogWorker.SetOnLog(r.handler ? C.Handler() : TLogEvent{});
        FFLogWorker.SetLogToFile(r.toFile);
        FFLogWorker.SetLogFile(r.fileName ? dir + "skip.log" : "");
        EXPECT_EQ(FFLogWorker.Skip(), r.skip) << r.active << r.handler << r.toFile << r.fileName;
    }
}

TEST_F(FFLogTest, LineBreaksBecomeCRLF) {
    Plain();
    // Covers the three kinds of break in one line: a lone LF and a lone CR each become CRLF, while
    // an existing CRLF is kept and not doubled.
    FFLogWorker.Log("a\nb\r\nc\rd");
    EXPECT_EQ(C.Texts(), std::vector<std::string>{"a\r\nb\r\nc\r\nd"});
}

TEST_F(FFLogTest, OnLogRunsOnTheMainThread) {
    FFLogWorker.SetOnLog(C.Handler());
    uint32_t worker = 0;
    std::thread t([&] {
        worker = plat::CurrentThreadID();
        FFLogWorker.Log(nullptr, TLogLevel::llInfo, "from a worker");
    });
    t.join(); // the worker only queued: it never waits for the main thread
    ASSERT_TRUE(LogPumpUntil([&] { return C.Count() == 1; }));
    auto l = C.Lines()[0];
    // Two thread ids are kept apart: handlerThread is where OnLog ran, thread is where the line
    // was logged. The prefix shows the second, and without an asterisk because the worker thread
    // is not the main one.
    EXPECT_EQ(l.handlerThread, plat::MainThreadID());
    EXPECT_EQ(l.thread, worker);
    EXPECT_NE(l.text.find("[" + Hex8(worker) + "] "), std::string::npos) << l.text;
}

TEST_F(FFLogTest, WithoutMainThreadHandOverOnLogRunsOnTheLogThread) {
    // With the hand-over off, OnLog runs on the log thread itself. The pumping below then serves
    // as a wait and is not what delivers the line.
    FFLogWorker.SetTriggerEventInMainThread(false);
    FFLogWorker.SetOnLog(C.Handler());
    FFLogWorker.Log(nullptr, TLogLevel::llInfo, "x");
    ASSERT_TRUE(LogPumpUntil([&] { return C.Count() == 1; }));
    auto l = C.Lines()[0];
    EXPECT_NE(l.handlerThread, plat::MainThreadID());
    EXPECT_NE(l.handlerThread, 0u);
}

TEST_F(FFLogTest, SynchronousWritesInTheCallersThreadNeverTheMainThread) {
    FFLogWorker.SetSynchronous(true);
    FFLogWorker.SetOnLog(C.Handler()); // TriggerEventInMainThread stays on
    FFLogWorker.Log(nullptr, TLogLevel::llInfo, "main");
    EXPECT_EQ(C.Count(), 1u); // already delivered when Log returns
    uint32_t worker = 0;
    std::thread t([&] {
        worker = plat::CurrentThreadID();
        FFLogWorker.Log(nullptr, TLogLevel::llInfo, "worker");
    });
    t.join(); // would hang if the worker waited for the main thread
    auto lines = C.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].handlerThread, plat::MainThreadID());
    EXPECT_EQ(lines[1].handlerThread, worker);
}

TEST_F(FFLogTest, SyncScopeChoosesTheModeForOneThread) {
    FFLogWorker.SetOnLog(C.Handler());
    FFLogWorker.SetTriggerEventInMainThread(false);
    {
        // The scope overrides the worker's setting for lines logged by this thread while it lives.
        // The line is there as soon as Log returns, though the worker itself is in queued mode.
        TLogSyncScope sync(true);
        FFLogWorker.Log(nullptr, TLogLevel::llInfo, "now");
        EXPECT_EQ(C.Count(), 1u);
        EXPECT_EQ(C.Lines()[0].handlerThread, plat::CurrentThreadID());
    }
    EXPECT_FALSE(FFLogWorker.Synchronous());
    // Now the reverse case: the worker is synchronous and the scope asks for queueing. Since the
    // main-thread hand-over is off, a handler thread other than this one shows that the line went
    // through the queue.
    FFLogWorker.SetSynchronous(true);
    {
        TLogSyncScope queued(false);
        FFLogWorker.Log(nullptr, TLogLevel::llInfo, "later");
        ASSERT_TRUE(LogPumpUntil([&] { return C.Count() == 2; }));
        EXPECT_NE(C.Lines()[1].handlerThread, plat::CurrentThreadID());
    }
    EXPECT_TRUE(FFLogWorker.Synchronous());
}

// A handler that logs, in every delivery mode: no deadlock, no recursion,
// and its own line arrives too.
TEST_F(FFLogTest, HandlerThatLogsDoesNotDeadlock) {
    struct Row {
        bool sync, mainThread;
    } rows[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Row& r : rows) {
        // A fresh worker for each row also lets go of the handler of the row before, which
        // captured that row's locals.
        Restart();
        TCollector c;
        auto inner = c.Handler();
        FFLogWorker.SetSynchronous(r.sync);
        FFLogWorker.SetTriggerEventInMainThread(r.mainThread);
        std::atomic<int> depth{0}, maxDepth{0};
        // Depth counts the handler calls in progress. If the nested Log called the handler
        // directly, depth would reach 2; the expected maximum of 1 means the nested line is held
        // back until the running call has returned. The text "inner" does not contain "outer", so
        // the chain stops after two lines.
        FFLogWorker.SetOnLog([&](const TLogSender& s, uint32_t tid, TLogLevel l, const std::string& m) {
            int d = ++depth;
            maxDepth = std::max(maxDepth.load(), d);
            inner(s, tid, l, m);
            if (m.find("outer") != std::string::npos) FFLogWorker.Log(nullptr, TLogLevel::llInfo, "inner");
            --depth;
        });
        // Logged from another thread so that a synchronous delivery which waited for the main
        // thread would hang at the join.
        std::thread t([] { FFLogWorker.Log(nullptr, TLogLevel::llInfo, "outer"); });
        t.join();
        ASSERT_TRUE(LogPumpUntil([&] { return c.Count() == 2; })) << r.sync << r.mainThread;
        FFLogFinalization(); // joins the log thread: the handler is done with the locals
        EXPECT_EQ(maxDepth.load(), 1);
    }
}

// The log thread waits for the main thread with a line while the main
// thread delivers one synchronously itself.
TEST_F(FFLogTest, MainThreadSynchronousWhileLogThreadWaitsForIt) {
    FFLogWorker.SetOnLog(C.Handler());
    std::thread t([] { FFLogWorker.Log(nullptr, TLogLevel::llInfo, "queued"); });
    t.join();
    // This wait sets up the critical moment: the log thread is blocked in its hand-over and has
    // not delivered "queued" yet. If it kept a lock that synchronous delivery needs, the Log call
    // below would block for good, as nobody would be pumping.
    while (plat::PendingSynchronizeCount() == 0) // the log thread now waits for us
        plat::Sleep(1);
    {
        TLogSyncScope sync(true);
        FFLogWorker.Log(nullptr, TLogLevel::llInfo, "direct");
    }
    // Just the number of lines is checked, because "direct" may overtake "queued".
    ASSERT_TRUE(LogPumpUntil([&] { return C.Count() == 2; }));
}

TEST_F(FFLogTest, HandlerExceptionIsReportedAndLoggingGoesOn) {
    std::vector<std::string> shown;
    // Replaces the usual way of telling the user, so the test can record the caption and the text
    // of each report.
    SetLogFailureNotifier([&](const std::string& cap, const std::string& text) { shown.push_back(cap + ": " + text); });
    FFLogWorker.SetSynchronous(true);
    int calls = 0;
    FFLogWorker.SetOnLog([&](const TLogSender&, uint32_t, TLogLevel, const std::string&) {
        // The first call alone throws. The count of 2 shows that the handler stays installed after
        // a failure, and the single entry in shown that the failure was reported once.
        if (++calls == 1) throw plat::Exception("handler broke");
    });
    FFLogWorker.Log("one");
    FFLogWorker.Log("two");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(shown, std::vector<std::string>{"Information: handler broke"});
}

TEST_F(FFLogTest, AThreadThatLogsRunsMasked) {
    Plain();
    // Both flags start at the opposite of what is expected, so a lambda that failed to set them
    // would fail the test.
    bool before = true, after = false;
    std::thread([&] {
        // Floating-point traps belong to a thread, so unmasking them in a temporary one leaves the
        // test's own thread alone. After one Log call they must be masked again, as FFLog leaves a
        // logging thread in that state.
        feenableexcept(FE_DIVBYZERO | FE_INVALID);
        before = FPUAllExceptionsMasked();
        FFLogWorker.Log(nullptr, TLogLevel::llInfo, "x");
        after = FPUAllExceptionsMasked();
    }).join();
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
}

// --- the ring ---------------------------------------------------------------

TEST(FFLogQueueTest, OverflowDropsTheOldestAndKeepsOrder) {
    auto q = std::make_unique<TLogQueue>();
    for (int i = 0; i < 1024; ++i) {
        TLogItem it;
        it.LogMsg = std::to_string(i);
        q->Push(std::move(it));
    }
    EXPECT_EQ(q->Count(), 1023);
    TLogItem it;
    for (int i = 1; i < 1024; ++i) {
        ASSERT_TRUE(q->Pop(it));
        EXPECT_EQ(it.LogMsg, std::to_string(i));
    }
    EXPECT_FALSE(q->Pop(it));
    // With the ring empty and a wait of 0, the call has to come back at once and say there is
    // nothing.
    EXPECT_FALSE(q->WaitForItems(0));
}

TEST_F(FFLogTest, BlockedLogThreadLosesOnlyTheFirstOf1024) {
    FFLogWorker.SetTriggerEventInMainThread(false);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    auto collect = C.Handler();
    FFLogWorker.SetLogWithTime(false);
    FFLogWorker.SetLogWithThreadID(false);
    FFLogWorker.SetLogWithLevel(false);
    // The handler stops on "block", which keeps the log thread from emptying the ring while the
    // main thread fills it. The lock is released before collect runs.
    FFLogWorker.SetOnLog([&](const TLogSender& s, uint32_t tid, TLogLevel l, const std::string& msg) {
        if (msg == "block") {
            std::unique_lock lk(m);
            entered = true;
            cv.notify_all();
            cv.wait(lk, [&] { return release; });
        }
        collect(s, tid, l, msg);
    });
    FFLogWorker.Log("block");
    {
        std::unique_lock lk(m);
        // Needed before filling the ring: "block" must already have left it. If it were still
        // queued, it would be the oldest entry and would be dropped as well, and the expected
        // count would not be reached.
        cv.wait(lk, [&] { return entered; });
    }
    // None of these calls may wait for room, because the log thread is released only afterwards.
    // The ring keeps 1023 of the 1024, so "m0" is lost.
    for (int i = 0; i < 1024; ++i)
        FFLogWorker.Log(plat::FormatC("m%d", i));
    {
        std::lock_guard lk(m);
        release = true;
        cv.notify_all();
    }
    // "block" plus the 1023 lines that stayed in the ring make 1024.
    ASSERT_TRUE(LogPumpUntil([&] { return C.Count() == 1024; }));
    auto texts = C.Texts();
    EXPECT_EQ(texts[0], "block");
    EXPECT_EQ(texts[1], "m1");
    EXPECT_EQ(texts[1023], "m1023");
    for (int i = 1; i < 1024; ++i)
        ASSERT_EQ(texts[i], plat::FormatC("m%d", i));
}

// --- FFmpeg's callback ------------------------------------------------------

TEST_F(FFLogTest, PiecesFromOneThreadBecomeOneLineWithTheFirstPiecesSource) {
    Plain();
    TTestCtx first, other;
    // Unfinished text is kept per thread. "abc" waits while thread b delivers a complete line of
    // its own, and "def" then completes the waiting text. That is why "xyz" arrives first although
    // it was logged second.
    std::thread a1([&] {
        CallAV(&first, AV_LOG_WARNING, "abc");
        std::thread b([&] { CallAV(&other, AV_LOG_INFO, "xyz\n"); }); // another thread in between
        b.join();
        CallAV(&other, AV_LOG_ERROR, "def\n");
    });
    a1.join();
    auto lines = C.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, plat::FormatC("[test @ %p] [Info] xyz", static_cast<void*>(&other)));
    // The joined line takes context and level from the piece that began it: first and Warning, not
    // other and Error from the piece that ended it.
    EXPECT_EQ(lines[1].text, plat::FormatC("[test @ %p] [Warning] abcdef", static_cast<void*>(&first)));
    EXPECT_EQ(lines[1].level, TLogLevel::llWarning);
    // Lines from the callback have no TObject as sender, so the worker gives its own address as
    // the id.
    EXPECT_EQ(lines[1].sender.Id, reinterpret_cast<uintptr_t>(&FFLogWorker));
}

TEST_F(FFLogTest, TextAfterTheLastLineFeedStaysPending) {
    Plain();
    FFLogWorker.SetLogWithLevel(false);
    // "a" goes out at its line feed, while "b" waits and is joined with the "c" of the next call
    // to make "bc".
    CallAV(nullptr, AV_LOG_INFO, "a\nb");
    EXPECT_EQ(C.Texts(), std::vector<std::string>{"a"});
    CallAV(nullptr, AV_LOG_INFO, "c\n");
    EXPECT_EQ(C.Texts(), (std::vector<std::string>{"a", "bc"}));
    // Text that arrives in one call is delivered as one message up to its last break. The inner
    // breaks become CRLF and the closing one is removed, so this gives one entry and not three.
    CallAV(nullptr, AV_LOG_INFO, "x\ny\nz\r\n");
    EXPECT_EQ(C.Texts(), (std::vector<std::string>{"a", "bc", "x\r\ny\r\nz"}));
}

TEST_F(FFLogTest, ContextPrefixes) {
    Plain();
    FFLogWorker.SetLogWithLevel(false);
    TTestCtx parent;
    // The parent's prefix comes before the child's. The orphan uses the same class with a null
    // parent, which must lead to its own prefix alone.
    TChildCtx child{&kChildClass, &parent};
    TChildCtx orphan{&kChildClass, nullptr};
    TTestCtx host{&kHostClass};
    CallAV(&child, AV_LOG_INFO, "c\n");
    CallAV(&orphan, AV_LOG_INFO, "o\n");
    CallAV(&host, AV_LOG_INFO, "h\n");
    auto t = C.Texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0],
              plat::FormatC("[test @ %p] [child @ %p] c", static_cast<void*>(&parent), static_cast<void*>(&child)));
    EXPECT_EQ(t[1], plat::FormatC("[child @ %p] o", static_cast<void*>(&orphan)));
    EXPECT_EQ(t[2], "[OutputFile] h");
}

TEST_F(FFLogTest, ControlBytesAndOverlongTextAreSafe) {
    Plain();
    FFLogWorker.SetLogWithLevel(false);
    // The control bytes 1 and 27 come in through %c, so they are replaced after formatting. Each
    // becomes a question mark, while the tab is kept.
    CallAV(nullptr, AV_LOG_INFO, "a%cb\tc%cd\n", 1, 27);
    std::string big(50000, 'x');
    CallAV(nullptr, AV_LOG_INFO, "%s\n", big.c_str());
    auto t = C.Texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "a?b\tc?d");
    // The bounds allow for a cut somewhere between 10000 and 10239 characters. The search for
    // anything but "x" shows that the cut adds no stray bytes.
    EXPECT_GE(t[1].size(), 10000u);
    EXPECT_LT(t[1].size(), 10240u);
    EXPECT_EQ(t[1].find_first_not_of('x'), std::string::npos);
}

// A line that grows past the limit piece by piece is cut, but it still ends
// at its line feed, and the thread's next lines come through whole.
TEST_F(FFLogTest, OverlongLineInPiecesIsCutAndLaterLinesSurvive) {
    Plain();
    FFLogWorker.SetLogWithLevel(false);
    const std::string chunk(1000, 'x');
    // Twelve pieces of 1000 characters make 12000, more than a line may hold, though no single
    // piece is too long. The lone line feed that follows must still end the line even though there
    // is no room left.
    for (int i = 0; i < 12; ++i)
        CallAV(nullptr, AV_LOG_INFO, "%s", chunk.c_str());
    CallAV(nullptr, AV_LOG_INFO, "\n");
    CallAV(nullptr, AV_LOG_INFO, "next\n");
    // Checks that the thread's buffer is usable at normal size again: a line of over 1000
    // characters arrives uncut, with a second one after it in the same message.
    CallAV(nullptr, AV_LOG_INFO, "%s tail\nlast\n", chunk.c_str());
    auto t = C.Texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_GE(t[0].size(), 10000u);
    EXPECT_LT(t[0].size(), 10240u);
    EXPECT_EQ(t[0].find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(t[1], "next");
    EXPECT_EQ(t[2], chunk + " tail\r\nlast");
}

TEST_F(FFLogTest, CallbackLevelFilter) {
    Plain();
    FFLogWorker.SetLogLevel(TLogLevel::llWarning);
    CallAV(nullptr, AV_LOG_INFO, "info\n");
    // AV_LOG_C puts a tint in the bits above the lowest byte: 24 | (3 << 8) is 792. Compared as it
    // stands, that would lie far above the Warning limit and be dropped. With the tint masked off
    // it is 24 again and passes.
    CallAV(nullptr, AV_LOG_WARNING | AV_LOG_C(3), "tinted warning\n");
    EXPECT_EQ(C.Texts(), std::vector<std::string>{"[Warning] tinted warning"});
}

// Repeat folding: what each history shows. "|" flushes, "#" shuts down.
TEST_F(FFLogTest, RepeatFoldingTable) {
    // The first of a run goes out at once and the repeats are held. For x, x, x, y the arrival of
    // y releases "x (repeated 2 times)" before y itself. A single held repeat goes out as the
    // plain line without a count. A flush also ends the run, so an x after it is shown anew.
    struct Row {
        int flags;
        std::vector<std::string> in;
        std::vector<std::string> out;
    } rows[] = {
        {3, {"x", "x", "x", "y"}, {"x", "x (repeated 2 times)", "y"}},
        {3, {"x", "x", "y"}, {"x", "x", "y"}},
        {3, {"x", "y", "x"}, {"x", "y", "x"}},
        {3, {"x", "x", "x", "|"}, {"x", "x (repeated 2 times)"}},
        {3, {"x", "x", "|"}, {"x", "x"}},
        {3, {"x", "x", "x", "x", "|", "x"}, {"x", "x (repeated 3 times)", "x"}},
        {2, {"x", "x", "x", "y"}, {"x", "x", "x", "y"}},
    };
    for (const Row& r : rows) {
        // Otherwise the last line of one row could fold with the first of the next.
        Restart();
        TCollector c;
        FFLogWorker.SetSynchronous(true);
        FFLogWorker.SetLogWithTime(false);
        FFLogWorker.SetLogWithThreadID(false);
        // Removes the level prefix but keeps the folding bit under test: 3 becomes 1 with folding
        // on, and 2 becomes 0 with folding off.
        FFLogWorker.SetLogFlags(r.flags & ~AV_LOG_PRINT_LEVEL);
        FFLogWorker.SetOnLog(c.Handler());
        TTestCtx ctx;
        for (const std::string& s : r.in) {
            if (s == "|")
                FFLogWorker.FlushRepeats();
            else
                CallAV(&ctx, AV_LOG_INFO, "%s\n", s.c_str());
        }
        std::vector<std::string> got;
        std::string prefix = plat::FormatC("[test @ %p] ", static_cast<void*>(&ctx));
        for (std::string t : c.Texts()) {
            // Each line, the one with the repeat count included, must carry the prefix of its
            // context. It is cut off so that the table can hold the bare texts.
            EXPECT_EQ(t.rfind(prefix, 0), 0u) << t;
            got.push_back(t.substr(prefix.size()));
        }
        EXPECT_EQ(got, r.out);
    }
}

// The first two lines differ in thread, the first and third in context. A folded line would be
// held back and not delivered, so a count of 3 right away means that nothing was folded.
TEST_F(FFLogTest, RepeatsFromAnotherThreadOrContextDoNotFold) {
    Plain();
    FFLogWorker.SetLogWithLevel(false);
    CallAV(nullptr, AV_LOG_INFO, "same\n");
    std::thread([] { CallAV(nullptr, AV_LOG_INFO, "same\n"); }).join();
    TTestCtx ctx;
    CallAV(&ctx, AV_LOG_INFO, "same\n");
    EXPECT_EQ(C.Count(), 3u);
}

TEST_F(FFLogTest, WhatAThreadLeavesIsFlushedWhenItEndsAndNeverGluedToAnother) {
    // An exiting thread's unfinished line and its folded repeat belong to
    // that thread only: they go out when it ends, and a later thread (which
    // the kernel may give the same id) starts afresh.
    Plain();
    FFLogWorker.SetLogWithLevel(false);
    // The line has no line feed, so nothing but the end of the thread can release it. It must be
    // out by the time join returns.
    std::thread([] { CallAV(nullptr, AV_LOG_INFO, "unfinished"); }).join();
    EXPECT_EQ(C.Texts(), std::vector<std::string>{"unfinished"});
    std::thread([] { CallAV(nullptr, AV_LOG_INFO, "next thread\n"); }).join();
    EXPECT_EQ(C.Texts(), (std::vector<std::string>{"unfinished", "next thread"}));

    // The three equal lines give "same" at once and leave two repeats held, which come out as a
    // count when the thread ends. The next thread logs the same text and gets a full line, as it
    // does not continue the run of the first.
    std::thread([] {
        for (int i = 0; i < 3; ++i)
            CallAV(nullptr, AV_LOG_INFO, "same\n");
    }).join();
    std::thread([] { CallAV(nullptr, AV_LOG_INFO, "same\n"); }).join();
    EXPECT_EQ(C.Texts(),
              (std::vector<std::string>{"unfinished", "next thread", "same", "same (repeated 2 times)", "same"}));
}

TEST_F(FFLogTest, RealFFmpegLogReachesTheWorker) {
    // The test needs the real library and is skipped where it cannot be loaded.
    if (!FFLoader().Load(TLibrary::avUtil)) GTEST_SKIP() << FFLoader().LastErrMsg();
    Plain();
    FFLogWorker.InstallAVLogCallback();
    // Sent in two pieces through FFmpeg's own av_log, so the installed callback and the joining of
    // pieces are both exercised.
    ff::av_log(nullptr, AV_LOG_ERROR, "from %s ", "FFmpeg");
    ff::av_log(nullptr, AV_LOG_ERROR, "itself\n");
    EXPECT_EQ(C.Texts(), std::vector<std::string>{"[Error] from FFmpeg itself"});
    FFLoader().Unload(TLibrary::avUtil);
}

// --- the log file -----------------------------------------------------------

TEST_F(FFLogTest, FileIsCreatedAppendedClearedAndUTF8) {
    std::string dir = testsupport::MakeTempDir("logfile");
    std::string path = dir + "movanta.log";
    FFLogWorker.SetSynchronous(true);
    FFLogWorker.SetLogFile(path);
    EXPECT_TRUE(FFLogWorker.Skip()); // file logging still off
    FFLogWorker.Log("not written");
    FFLogWorker.SetLogToFile(true);
    // Time and thread id are still on, but the one-argument Log adds no prefixes, so the file's
    // content can be compared byte for byte. Each line ends in CRLF.
    FFLogWorker.Log("one");
    EXPECT_EQ(FileText(path), "one\r\n"); // created when missing
    FFLogWorker.SetLogToFile(false);
    FFLogWorker.SetLogToFile(true); // closed and opened again: appended
    // Compared as raw bytes, so the UTF-8 text must reach the file unconverted and without a mark
    // at the start of the file.
    FFLogWorker.Log("Grüße 日本");
    EXPECT_EQ(FileText(path), "one\r\nGrüße 日本\r\n");

    FFLogWorker.ClearLogFile(); // open: emptied, writing goes on at offset 0
    EXPECT_EQ(FileText(path), "");
    FFLogWorker.Log("after");
    EXPECT_EQ(FileText(path), "after\r\n");

    FFLogWorker.SetLogToFile(false); // closed: clearing deletes the file
    FFLogWorker.ClearLogFile();
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(FFLogTest, FileAppendsToExistingContentFromTheLogThread) {
    std::string path = testsupport::MakeTempDir("logappend") + "old.log";
    // Binary mode keeps the CRLF exactly as given. The old content is therefore 5 bytes long, the
    // number the wait below uses to tell that something was appended.
    std::ofstream(path, std::ios::binary) << "old\r\n";
    FFLogWorker.SetLogFile(path);
    FFLogWorker.SetLogToFile(true);
    FFLogWorker.SetLogWithTime(false);
    FFLogWorker.SetLogWithThreadID(false);
    TTestJob job;
    // No handler is set: the file alone counts as a reader. The line is queued, so it is the log
    // thread that opens the file and writes.
    FFLogWorker.Log(&job, TLogLevel::llWarning, "new");
    ASSERT_TRUE(LogPumpUntil([&] { return FileText(path).size() > 5; }));
    EXPECT_EQ(FileText(path), "old\r\n[TCustomFFmpeg] [Warning] new\r\n");
}

TEST_F(FFLogTest, FileFailureSwitchesFileLoggingOffAndTellsTheUser) {
    std::vector<std::string> shown;
    SetLogFailureNotifier([&](const std::string& cap, const std::string&) { shown.push_back(cap); });
    FFLogWorker.SetSynchronous(true);
    FFLogWorker.SetOnLog(C.Handler());
    // The folder does not exist, so the file cannot be opened. The worker then turns file logging
    // off, and the user gets one message.
    FFLogWorker.SetLogFile("/nonexistent-folder/x/movanta.log");
    FFLogWorker.SetLogToFile(true);
    FFLogWorker.Log("still shown");
    EXPECT_FALSE(FFLogWorker.LogToFile());
    EXPECT_EQ(shown, std::vector<std::string>{"Information"});
    EXPECT_EQ(C.Texts(), std::vector<std::string>{"still shown"}); // OnLog still works
}

// --- shut-down --------------------------------------------------------------

TEST_F(FFLogTest, ShutDownKeepsTheRepeatCountAndUnfinishedLines) {
    std::string path = testsupport::MakeTempDir("logshutdown") + "end.log";
    FFLogWorker.SetLogFile(path);
    FFLogWorker.SetLogToFile(true);
    FFLogWorker.SetLogWithTime(false);
    FFLogWorker.SetLogWithThreadID(false);
    FFLogWorker.SetLogWithLevel(false);
    FFLogWorker.SetOnLog(C.Handler()); // cleared by the shut-down, never called after it
    // The first "again" goes out and two repeats are held. "unfinished" then waits as an open line
    // behind them, so this thread leaves both kinds of remainder for the shut-down.
    for (int i = 0; i < 3; ++i)
        CallAV(nullptr, AV_LOG_INFO, "again\n");
    CallAV(nullptr, AV_LOG_INFO, "unfinished");
    // A thread that ends leaves its line at once; the shut-down flushes what
    // the threads still running left.
    std::thread([] { CallAV(nullptr, AV_LOG_INFO, "other thread, unfinished"); }).join();
    FFLogFinalization();
    // The order follows from when each text was released: the other thread's line at its end, then
    // this thread's repeat count, then its open line. The count has to come before the open line
    // because it belongs to earlier text.
    EXPECT_EQ(FileText(path), "again\r\nother thread, unfinished\r\nagain (repeated 2 times)\r\nunfinished\r\n");
    // Every entry point is harmless now.
    FFLogWorker.Log("ignored");
    CallAV(nullptr, AV_LOG_INFO, "ignored\n");
    FFLogWorker.FlushRepeats();
    EXPECT_TRUE(FFLogWorker.Skip());
}

// FFmpeg threads keep logging (through FFmpeg itself and straight into the
// callback, as a thread does that read the callback just before the switch)
// while the worker shuts down.
TEST_F(FFLogTest, NoCrashWhenFFmpegThreadsLogDuringShutDown) {
    if (!FFLoader().Load(TLibrary::avUtil)) GTEST_SKIP() << FFLoader().LastErrMsg();
    std::string path = testsupport::MakeTempDir("logrun") + "run.log";
    FFLogWorker.SetLogFile(path);
    FFLogWorker.SetLogToFile(true);
    FFLogWorker.SetLogLevel(TLogLevel::llTrace);
    FFLogWorker.SetOnLog(C.Handler());
    FFLogWorker.InstallAVLogCallback();
    ff::av_log_set_level(AV_LOG_QUIET); // FFmpeg's own callback prints nothing afterwards
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            TTestCtx ctx;
            // The direct call has no line feed, so its text stays open and is joined with the next
            // av_log line of the same thread. The shut-down thus meets threads that nearly always
            // have something pending.
            for (int i = 0; !stop; ++i) {
                ff::av_log(&ctx, AV_LOG_INFO, "thread %d line %d\n", t, i);
                CallAV(&ctx, AV_LOG_INFO, "direct %d ", i);
                if (i == 200) done++;
            }
        });
    // Pumping is needed here: OnLog is handed to the main thread, and the log thread would
    // otherwise stand still with its first line.
    while (done < 4)
        plat::CheckSynchronize(1);
    FFLogFinalization();
    size_t delivered = C.Count();
    // Gives a late hand-over the chance to arrive while the threads are still logging, so that a
    // delivery after the shut-down would change the count.
    for (int i = 0; i < 100; ++i)
        plat::CheckSynchronize(1);
    stop = true;
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(C.Count(), delivered); // nothing after the shut-down
    EXPECT_NE(FileText(path).find("line 200"), std::string::npos);
    FFLogInitialization();
    // The level is global to the FFmpeg library, so the silence set above is lifted for whatever
    // uses it next.
    ff::av_log_set_level(AV_LOG_INFO);
    FFLoader().Unload(TLibrary::avUtil);
}

// The real end of a program: exit() runs the unit's shut-down while FFmpeg
// threads still log; the count of the folded line reaches the file.
TEST_F(FFLogTest, ProgramExitWithLoggingThreads) {
    // In this style the child starts the test program anew, which keeps it from inheriting the
    // state of a process that already runs threads such as the log thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test again: it finds the parent's file name
    // in the environment.
    const char* inherited = std::getenv("MOVANTA_LOG_EXIT_FILE");
    std::string path = inherited ? inherited : testsupport::MakeTempDir("logexit") + "exit.log";
    // Set before EXPECT_EXIT so that the child finds it. Without it the child would make a folder
    // of its own and the parent would look into an empty one.
    setenv("MOVANTA_LOG_EXIT_FILE", path.c_str(), 1);
    // The block runs in the child. Three equal lines leave two repeats held, and nothing flushes
    // them before exit. Exit code 3 means that FFmpeg could not be loaded, which fails the check
    // for 0.
    EXPECT_EXIT(
        {
            if (!FFLoader().Load(TLibrary::avUtil)) std::exit(3);
            FFLogWorker.SetLogFile(path);
            FFLogWorker.SetLogToFile(true);
            FFLogWorker.SetLogWithTime(false);
            FFLogWorker.SetLogWithThreadID(false);
            FFLogWorker.SetLogWithLevel(false);
            FFLogWorker.InstallAVLogCallback();
            for (int i = 0; i < 3; ++i)
                ff::av_log(nullptr, AV_LOG_INFO, "folded\n");
            FFLogWorker.SetLogLevel(TLogLevel::llQuiet); // the threads below log nothing that is kept
            ff::av_log_set_level(AV_LOG_QUIET);
            for (int t = 0; t < 3; ++t)
                std::thread([] {
                    // These threads do not end and are detached, so they are still inside av_log
                    // when exit runs the shut-down.
                    for (;;)
                        ff::av_log(nullptr, AV_LOG_INFO, "busy\n");
                }).detach();
            plat::Sleep(20);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("MOVANTA_LOG_EXIT_FILE");
    // Read by the parent once the child is gone. The second line can come only from the shut-down,
    // and it is written although the level was set to Quiet after the lines were logged.
    EXPECT_EQ(FileText(path), "folded\r\nfolded (repeated 2 times)\r\n");
}

// --- concurrency (run under ThreadSanitizer too) ---------------------------

TEST_F(FFLogTest, ManyThreadsKeepTheirOwnOrder) {
    FFLogWorker.SetTriggerEventInMainThread(false);
    FFLogWorker.SetLogWithTime(false);
    FFLogWorker.SetLogWithThreadID(false);
    FFLogWorker.SetLogWithLevel(false);
    FFLogWorker.SetOnLog(C.Handler());
    std::string path = testsupport::MakeTempDir("logmany") + "many.log";
    FFLogWorker.SetLogFile(path);
    FFLogWorker.SetLogToFile(true);
    // 6 threads with 40 lines make 240, well below the 1023 the ring holds, so no line can be lost
    // to overflow.
    constexpr int kThreads = 6, kLines = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Threads with even numbers deliver in place and the others through the queue, so both
            // paths run at once into the same handler and file.
            TLogSyncScope mode(t % 2 == 0);
            for (int i = 0; i < kLines; ++i) {
                // Each thread alternates between the direct Log and FFmpeg's callback. Its order
                // must hold across the two, and no two lines in a row are equal, so folding has
                // nothing to hold back.
                if (i % 2)
                    FFLogWorker.Log(plat::FormatC("T%d %d", t, i));
                else
                    CallAV(nullptr, AV_LOG_INFO, "T%d %d\n", t, i);
            }
        });
    // Settings change meanwhile.
    for (int i = 0; i < 20; ++i) {
        // The changes are picked so that they cannot alter the result: Trace and Info both let
        // these lines through, and flags of 0 or 1 switch folding while leaving the level prefix
        // off.
        FFLogWorker.SetLogLevel(i % 2 ? TLogLevel::llTrace : TLogLevel::llInfo);
        FFLogWorker.SetLogFlags(i % 2);
        plat::CheckSynchronize(1);
    }
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(LogPumpUntil([&] { return C.Count() == kThreads * kLines; }));
    // Holds the next line number expected from each thread. Lines of different threads may mix
    // freely; within one thread they must run from 0 to 39 without a gap.
    std::vector<int> next(kThreads, 0);
    for (const std::string& s : C.Texts()) {
        int t = -1, i = -1;
        // The pattern starts with "T", so a line with an unwanted prefix fails too. ASSERT stops
        // the test before t, still -1, is used as an index.
        ASSERT_EQ(std::sscanf(s.c_str(), "T%d %d", &t, &i), 2) << s;
        EXPECT_EQ(i, next[t]) << s;
        next[t] = i + 1;
    }
}

// --- the log component ------------------------------------------------------

TEST_F(FFLogTest, LogComponentForwardsAndIsUnique) {
    auto logger = std::make_unique<TRIZirovu>();
    // The first component is still alive, so a second one must be refused. The check further down
    // shows that destroying it makes room for another.
    EXPECT_THROW(TRIZirovu second, plat::EAssertionFailed);
    logger->SetLogLevel(TLogLevel::llDebug);
    EXPECT_EQ(FFLogWorker.LogLevel(), TLogLevel::llDebug);
    logger->SetLogWithLevel(false);
    // From the default of 3, switching off the level prefix clears its bit and leaves folding,
    // which is 1.
    EXPECT_EQ(FFLogWorker.LogFlags(), 1);
    logger->SetSynchronous(true);
    logger->SetLogWithTime(false);
    logger->SetLogWithThreadID(false);
    logger->SetOnLog(C.Handler());
    EXPECT_FALSE(FFLogWorker.Skip());
    // Unlike the worker's Log, this one takes a format with arguments. The component was given no
    // name, so nothing follows the dot in its prefix.
    logger->Log(logger.get(), TLogLevel::llInfo, "%d apples", 3);
    EXPECT_EQ(C.Texts(), std::vector<std::string>{"[TRIZirovu.] 3 apples"});
    // The component takes its handler with it when it goes. With no file set either, nobody is
    // left to read, so Skip becomes true.
    logger.reset(); // removes its own handler
    EXPECT_FALSE(FFLogWorker.OnLog());
    EXPECT_TRUE(FFLogWorker.Skip());

    auto again = std::make_unique<TRIZirovu>(); // one may exist again
    TCollector other;
    again->SetOnLog(C.Handler());
    // The component may remove a handler only if it is still the one it installed. Clearing OnLog
    // regardless would silence the code that set its own in the meantime.
    FFLogWorker.SetOnLog(other.Handler()); // someone else's handler ...
    again.reset();                         // ... survives the component
    EXPECT_TRUE(FFLogWorker.OnLog());
}

} // namespace
