// The download list's scheduler and run rules without widgets: fake tasks
// that end when the test says so, so every round can be looked at.
#include "downloader/core/DownloadScheduler.h"
#include "downloader/core/DownloadTask.h"
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace dl;

// Fake tasks: each takes the first queue entry; the test ends them.
struct TFakeTasks {
    struct TTask : TScheduledTask {
        TFakeTasks* owner;
        int index;
        TTask(TFakeTasks* o, int i) : owner(o), index(i) { owner->alive.insert(i); }
        ~TTask() override { owner->alive.erase(index); }
        bool Finished() override { return owner->ended.count(index) > 0; }
    };
    std::set<int> alive;      // tasks not freed yet
    std::set<int> ended;      // tasks that have ended
    std::vector<int> started; // in start order
    int parallel = 1;
    TDownloadScheduler::THooks Hooks() {
        TDownloadScheduler::THooks h;
        h.ParallelCount = [this] { return parallel; };
        h.StartTask = [this](std::deque<int>& q) -> std::unique_ptr<TScheduledTask> {
            const int i = q.front();
            q.pop_front();
            started.push_back(i);
            return std::make_unique<TTask>(this, i);
        };
        return h;
    }
};

// Rounds until nothing changes any more (or 50 rounds).
void Settle(TDownloadScheduler& s) {
    for (int i = 0; i < 50 && s.Round(); ++i) {
    }
}

TEST(DownloadScheduler, StartsAtMostTheParallelSettingAndTheNextWhenOneEnds) {
    struct TCase {
        int parallel;
        std::vector<int> firstWave; // started before any task ends
    };
    for (const TCase& c : std::vector<TCase>{{1, {0}}, {2, {0, 1}}, {3, {0, 1, 2}}}) {
        SCOPED_TRACE("parallel " + std::to_string(c.parallel));
        TFakeTasks fake;
        fake.parallel = c.parallel;
        TDownloadScheduler s(fake.Hooks());
        s.StopFlag().store(false);
        s.Queue() = {0, 1, 2, 3};
        Settle(s);
        EXPECT_EQ(fake.started, c.firstWave);
        EXPECT_EQ(s.RunningCount(), size_t(c.parallel));
        // One task started per round, so the setting is reached one round at a time.
        // The first ends: the next queued row starts in its place.
        fake.ended.insert(0);
        Settle(s);
        std::vector<int> wave = c.firstWave;
        wave.push_back(c.parallel);
        EXPECT_EQ(fake.started, wave);
        EXPECT_EQ(fake.alive.count(0), 0u) << "an ended task is freed";
        for (int i = 0; i < 4; ++i)
            fake.ended.insert(i);
        for (int i = 0; i < 10; ++i)
            s.Round();
        EXPECT_FALSE(s.Busy());
        EXPECT_EQ(fake.started, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(s.MostRunning(), size_t(c.parallel));
        EXPECT_TRUE(fake.alive.empty());
    }
}

TEST(DownloadScheduler, OneTaskStartsPerRound) {
    TFakeTasks fake;
    fake.parallel = 3;
    TDownloadScheduler s(fake.Hooks());
    s.StopFlag().store(false);
    s.Queue() = {0, 1, 2};
    s.Round();
    EXPECT_EQ(s.RunningCount(), 1u);
    s.Round();
    EXPECT_EQ(s.RunningCount(), 2u);
    s.Round();
    EXPECT_EQ(s.RunningCount(), 3u);
}

TEST(DownloadScheduler, TheSettingIsReadAgainAtEveryRound) {
    TFakeTasks fake;
    fake.parallel = 1;
    TDownloadScheduler s(fake.Hooks());
    s.StopFlag().store(false);
    s.Queue() = {0, 1, 2, 3, 4};
    Settle(s);
    EXPECT_EQ(s.RunningCount(), 1u);
    fake.parallel = 3; // the user raises it in the settings window meanwhile
    Settle(s);
    EXPECT_EQ(s.RunningCount(), 3u);
    EXPECT_EQ(fake.started, (std::vector<int>{0, 1, 2}));
    fake.parallel = 1; // lowered: running tasks go on, none starts until below it
    fake.ended.insert(0);
    Settle(s);
    EXPECT_EQ(s.RunningCount(), 2u);
    EXPECT_EQ(fake.started, (std::vector<int>{0, 1, 2}));
    fake.ended.insert(1);
    fake.ended.insert(2);
    Settle(s);
    EXPECT_EQ(fake.started, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(s.RunningCount(), 1u);
}

TEST(DownloadScheduler, AStopEmptiesTheQueueAndFreesEachTaskOnlyOnceItHasEnded) {
    TFakeTasks fake;
    fake.parallel = 2;
    TDownloadScheduler s(fake.Hooks());
    s.StopFlag().store(false);
    s.Queue() = {0, 1, 2, 3};
    Settle(s);
    ASSERT_EQ(s.RunningCount(), 2u);
    s.StopFlag().store(true);
    // The round does not wait for the tasks: it returns, the main thread's
    // hand-overs run, and the next round looks again.
    EXPECT_TRUE(s.Round());
    EXPECT_TRUE(s.Queue().empty());
    EXPECT_EQ(fake.alive, (std::set<int>{0, 1}));
    fake.ended.insert(1);
    EXPECT_TRUE(s.Round());
    EXPECT_EQ(fake.alive, (std::set<int>{0}));
    fake.ended.insert(0);
    EXPECT_FALSE(s.Round());
    EXPECT_TRUE(fake.alive.empty());
    EXPECT_EQ(fake.started, (std::vector<int>{0, 1})) << "no task starts after a stop";
}

TEST(DownloadScheduler, ZeroOrNonsenseSettingsStillRunOneAtATime) {
    for (const char* text : {"0", "", "abc", "-3", " 2"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParallelCountOf(text), std::string(text) == " 2" ? 2 : 1);
    }
    EXPECT_EQ(ParallelCountOf("10"), 10);
}

// --- The list and its run rules ---------------------------------------------

TMYDownload RowIn(int32_t state, const std::string& name) {
    TMYDownload r;
    r.State = state;
    r.OutName = name;
    r.Progress = "some text";
    return r;
}

TEST(DownloadListRun, DownloadAllQueuesEveryRowNotDoneAndAFailedRowRunsAgain) {
    TDownloadList list;
    list.Add(RowIn(tsDone, "done"));
    list.Add(RowIn(tsFailed, "failed"));
    list.Add(RowIn(tsWaiting, "new"));
    list.Add(RowIn(tsNotDownloadable, "gone"));
    std::deque<int> q{7};
    QueueRowsForRun(list, q);
    EXPECT_EQ(q, (std::deque<int>{1, 2, 3}));
    EXPECT_EQ(list.Row(0)->Progress, "some text");
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(list.Row(i)->State, tsWaiting);
        EXPECT_EQ(list.Row(i)->Progress, "");
    }
    EXPECT_EQ(list.CountInState(tsDone), 1);
}

TEST(DownloadListRun, RetryWhileRunningOnlyQueuesAtTheTopAndWhenIdleRunsTheRowAlone) {
    TDownloadList list;
    for (int i = 0; i < 4; ++i)
        list.Add(RowIn(tsFailed, "r" + std::to_string(i)));
    std::deque<int> q{1, 2};
    EXPECT_FALSE(RetryRow(list, 3, q, true));
    EXPECT_EQ(q, (std::deque<int>{3, 1, 2}));
    EXPECT_EQ(list.Row(3)->State, tsWaiting);
    EXPECT_FALSE(RetryRow(list, 2, q, true)) << "already queued: not twice";
    EXPECT_EQ(q, (std::deque<int>{3, 1, 2}));
    std::deque<int> idle{5, 6};
    EXPECT_TRUE(RetryRow(list, 0, idle, false));
    EXPECT_EQ(idle, (std::deque<int>{0}));
    EXPECT_EQ(list.Row(1)->State, tsFailed) << "other unfinished rows are not restarted";
    EXPECT_FALSE(RetryRow(list, 9, idle, false)) << "no such row";
}

TEST(DownloadListRun, RenamesAreCleanedFirstThenRefusedWhenAnotherRowHasTheName) {
    TDownloadList list;
    list.Add(RowIn(0, "Holiday"));
    list.Add(RowIn(0, "a_b"));
    list.Add(RowIn(0, "Été"));
    list.Add(RowIn(0, "mine"));
    struct TCase {
        const char* text;
        bool accepted;
        const char* name;
    };
    for (const TCase& c : std::vector<TCase>{{"HOLIDAY", false, "mine"},
                                             {"a:b", false, "mine"}, // the file would be a_b too
                                             {"été", false, "mine"},
                                             {"x/y\\z:*?\"<>|", true, "x_y_z_______"},
                                             {"MINE", true, "MINE"}}) {
        SCOPED_TRACE(c.text);
        list.Row(3)->OutName = "mine";
        EXPECT_EQ(RenameRow(list, 3, c.text), c.accepted);
        EXPECT_EQ(list.Row(3)->OutName, c.name);
    }
}

TEST(DownloadListRun, RowsOwnTheirPicturesAndNamesStayUnique) {
    TDownloadList list;
    auto pic = std::make_unique<plat::TBitmap>(170, 113, plat::pf24bit);
    plat::TBitmap* raw = pic.get();
    TMYDownload r;
    r.OutName = "clip";
    r.URL = "https://example.org/a";
    EXPECT_EQ(list.Add(r, std::move(pic)), 0);
    EXPECT_EQ(list.Row(0)->ico, raw);
    EXPECT_TRUE(list.HasUrl("https://example.org/a"));
    EXPECT_FALSE(list.HasUrl("https://example.org/b"));
    EXPECT_EQ(list.UniqueOutName("clip"), "clip_1");
    EXPECT_EQ(list.UniqueOutName("other"), "other");
    list.SetPicture(*list.Row(0), nullptr);
    EXPECT_EQ(list.Row(0)->ico, nullptr);
    list.Add(r);
    list.Remove(0);
    EXPECT_EQ(list.Count(), 1);
    list.Remove(5);
    EXPECT_EQ(list.Count(), 1);
}

TEST(DownloadListRun, EndTogglesAndFreeSpace) {
    EXPECT_EQ(EndActionAfterToggle(eaShutdown, true), eaShutdown);
    EXPECT_EQ(EndActionAfterToggle(eaShutdown, false), eaNothing) << "the pressed toggle clicked again";
    // Below half a GiB the run is refused, below 5 GiB the user is asked.
    const struct {
        double gib;
        TSpaceVerdict verdict;
    } verdicts[] = {{0, svRefuse}, {0.49, svRefuse}, {0.5, svAsk},   {4, svAsk},
                    {4.99, svAsk}, {5, svEnough},    {10, svEnough}, {1e6, svEnough}};
    for (const auto& v : verdicts)
        EXPECT_EQ(SpaceVerdict(v.gib), v.verdict) << v.gib;
    // A folder that does not exist yet is measured on its nearest parent
    // (other tests write beside this one: the figures agree within a margin).
    const double parent = FreeSpaceGiB(testing::TempDir());
    EXPECT_GT(parent, 0);
    EXPECT_NEAR(FreeSpaceGiB(testing::TempDir() + "/not/made/yet/"), parent, 1.0);
    SetFreeSpaceProbe([](const std::string&) { return 0.25; });
    EXPECT_EQ(FreeSpaceGiB("/"), 0.25);
    SetFreeSpaceProbe(nullptr);
}

} // namespace
