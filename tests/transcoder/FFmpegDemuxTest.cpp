// Input files through the real ifile_open and demuxer thread: the opening
// options and their errors, the program's own input format and URL protocol,
// the read time-out, -stream_loop, disabled streams, -discard values and
// -dump_attachment's file names.
#include "tests/transcoder/InputSideHarness.h"
#include "tests/support/FFTestEnv.h"

#include "engine/CmdUtils.h"
#include "media/MemoryProtocol.h"
#include "media/WaveInput.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace inputside;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Loading the libraries is a fatal check in SetUp, so when it fails gtest skips the test body and
// the loader's own message is the one reported.
class FFmpegDemuxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadFFmpeg()) << FFLoader().LastErrMsg(); }
};

// The tests below rely on the exact shape of this clip: ten frames, one second long, so one frame
// lasts 0.1 s or 100000 µs. Changing the rate or the duration breaks their frame counts and time
// values.
std::string OneSecondClip() {
    return MakeFixture("demux_1s.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -bf 2 -g 5");
}

// Each row's options go in front of "-i clip", which makes them input options. Parse opens the
// file, so these errors and warnings come out without a run.
TEST_F(FFmpegDemuxTest, OpeningOptionsAndTheirErrors) {
    const std::string clip = OneSecondClip();
    ASSERT_FALSE(clip.empty());
    struct TCase {
        std::vector<std::string> args;
        int ret;
        const char* message;
    };
    // Rows that expect 0 are conflicts settled with a warning: opening goes on, but the message
    // has to be logged. The other rows refuse the input. A null message means that the return code
    // alone is checked.
    const TCase cases[] = {
        {{"-f", "nosuchformat"}, AVERROR(EINVAL), "Unknown input format: 'nosuchformat'"},
        {{"-ss", "0.5", "-to", "0.2"}, AVERROR(EINVAL), "-to value smaller than -ss; aborting."},
        {{"-t", "0.5", "-to", "0.8"}, 0, "-t and -to cannot be used together; using -t."},
        {{"-sseof", "0.3"}, AVERROR(EINVAL), "-sseof value must be negative; aborting"},
        {{"-ss", "0.2", "-sseof", "-0.3"}, 0, "Cannot use -ss and -sseof both, using -ss"},
        {{"-re", "-readrate", "2"}, 0, "Both -readrate and -re set. Using -readrate 2.000."},
        {{"-readrate_initial_burst", "1"}, 0, "Option -readrate_initial_burst ignored"},
        {{"-hwaccel", "nosuchaccel"}, AVERROR(EINVAL), "Unrecognized hwaccel: nosuchaccel."},
        {{"-discard:v", "everything"}, AVERROR(EINVAL), "Error parsing discard everything."},
        {{"-apply_cropping", "sideways"}, AVERROR(EINVAL), "Invalid apply_cropping value 'sideways'."},
        {{"-c:v", "nosuchdecoder"}, AVERROR_DECODER_NOT_FOUND, nullptr},
    };
    for (const TCase& c : cases) {
        std::string text;
        for (const std::string& a : c.args)
            text += a + " ";
        SCOPED_TRACE(text);
        // The capture starts before Parse to catch what opening logs, and there is a new one for
        // each case, so a message from an earlier row can't satisfy a later one.
        LogCapture log;
        TInputRun run;
        std::vector<std::string> args = c.args;
        args.push_back("-i");
        args.push_back(clip);
        const int ret = run.Parse(args);
        EXPECT_EQ(ret, c.ret);
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message));
        }
    }
}

TEST_F(FFmpegDemuxTest, StartDurationAndPacing) {
    const std::string clip = OneSecondClip();
    {
        // -t wins over -to; the progress total is what is left after -ss.
        TInputRun run;
        // All times are in microseconds: -ss 0.25 is 250000 and -t 0.5 is 500000. If -to had won,
        // the length would be 0.8 - 0.25 = 0.55 s, or 550000, so the exact check tells the two
        // apart.
        ASSERT_EQ(run.Parse({"-ss", "0.25", "-t", "0.5", "-to", "0.8", "-i", clip}), 0);
        auto* d = demuxer_from_ifile(run.File(0));
        EXPECT_EQ(d->recording_time, 500000);
        EXPECT_EQ(d->start_time, 250000);
        // One second less the 0.25 s start leaves 750000; -t does not shorten this total. The
        // margin of 50000 is half a frame at 10 fps.
        EXPECT_NEAR(double(run.job->FInputDuration), 750000.0, 50000.0);
        EXPECT_EQ(d->readrate.load(), 0.0f);
    }
    {
        // -sseof counts from the end; -re reads at rate 1 and switches the
        // job's frame-rate emulation on; the initial burst defaults to 0.5 s.
        TInputRun run;
        ASSERT_EQ(run.Parse({"-sseof", "-0.4", "-re", "-i", clip}), 0);
        auto* d = demuxer_from_ifile(run.File(0));
        // The end of the clip is at 1.0 s, so -0.4 gives a start of about 0.6 s. It is a near
        // match because the start is derived from the duration of the container.
        EXPECT_NEAR(double(d->start_time), 600000.0, 50000.0);
        EXPECT_EQ(d->readrate.load(), 1.0f);
        EXPECT_EQ(d->rate_emu.load(), 1);
        EXPECT_EQ(run.job->Frate_emu_on_the_fly.load(), 1);
        EXPECT_EQ(d->readrate_initial_burst, 0.5);
    }
    {
        // Two inputs: the longer one is the progress total.
        const std::string shorter =
            MakeFixture("demux_06s.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.6 -c:v mpeg4");
        TInputRun run;
        // The inputs last 0.6 s and 1.0 s. The total must be 1000000, neither the first input's
        // length nor the sum of 1600000.
        ASSERT_EQ(run.Parse({"-i", shorter, "-i", clip}), 0);
        EXPECT_NEAR(double(run.job->FInputDuration), 1000000.0, 50000.0);
    }
}

TEST_F(FFmpegDemuxTest, StreamLoopReadsTheFileTwice) {
    const std::string clip = OneSecondClip();
    TInputRun run;
    // The value counts the extra passes, so 1 means two passes in all: 2 x 10 = 20 frames.
    ASSERT_EQ(run.Parse({"-stream_loop", "1", "-i", clip}), 0);
    TSink* v = run.Decode(0, 0);
    ASSERT_EQ(run.Run(), 0);
    const std::vector<TFrameRecord> frames = v->Frames();
    ASSERT_EQ(frames.size(), 20u);
    // Frame k + 10 is frame k of the second pass. Equal checksums show that decoding started again
    // cleanly at the first picture, with B-frames neither lost nor left over from the end of the
    // first pass.
    for (size_t k = 0; k < 10; k++) {
        EXPECT_EQ(frames[k + 10].md5, frames[k].md5) << k;
        // The second pass continues after the first one's end.
        EXPECT_EQ(ff::av_rescale_q(frames[k + 10].pts, frames[k + 10].tb, AVRational{1, 10}), int64_t(k + 10)) << k;
    }
}

// The output stream is made by hand and passed straight to ist_output_add, so the refusal is
// tested without an output file. Opening with -vn still succeeds and the stream still exists; the
// error comes when something tries to use it.
TEST_F(FFmpegDemuxTest, DisabledStreamCannotBeUsed) {
    const std::string clip = OneSecondClip();
    for (bool encoded : {true, false}) {
        SCOPED_TRACE(encoded ? "decode" : "streamcopy");
        LogCapture log;
        TInputRun run;
        ASSERT_EQ(run.Parse({"-vn", "-i", clip}), 0);
        TOutputStream ost;
        // A non-null enc selects the decoding message, a null one the streamcopy message. The
        // pointer is only the address of ost under another type, so the call has to refuse the
        // stream before it reads anything through it.
        ost.enc = encoded ? reinterpret_cast<TEncoder*>(&ost) : nullptr;
        EXPECT_EQ(ist_output_add(run.File(0)->streams[0], &ost), AVERROR(EINVAL));
        EXPECT_TRUE(log.Contains(encoded ? "Cannot decode a disabled input stream"
                                         : "Cannot streamcopy a disabled input stream"));
    }
}

// Named values and plain numbers are both accepted. "32" gives the same value as "nokey", since
// AVDISCARD_NONKEY is 32.
TEST_F(FFmpegDemuxTest, DiscardValues) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"none", AVDISCARD_NONE},        {"default", AVDISCARD_DEFAULT},
                 {"noref", AVDISCARD_NONREF},     {"bidir", AVDISCARD_BIDIR},
                 {"nointra", AVDISCARD_NONINTRA}, {"nokey", AVDISCARD_NONKEY},
                 {"all", AVDISCARD_ALL},          {"32", 32}};
    for (const auto& c : cases) {
        // No expected value is -1, so a call that returned 0 without storing a result would be
        // noticed.
        int v = -1;
        EXPECT_EQ(parse_discard(c.text, &v), 0) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    int v = 0;
    EXPECT_LT(parse_discard("sometimes", &v), 0);
}

// --- The program's own inputs ----------------------------------------------------

// Blocks of 1024 mono s16 samples with distinct contents.
std::string WaveBlock(int n) {
    // 1024 samples of two bytes each make 2048 bytes. The wave tests depend on this size because
    // one block is to come out as one decoded frame.
    std::string b(2048, '\0');
    for (int i = 0; i < 1024; i++) {
        // The block number shifts the whole ramp, so blocks differ from each other: sample 1 is 37
        // in block 0 and 2037 in block 2. The mask keeps the values within 0 to 32767, so the cast
        // can't overflow.
        const int16_t s = int16_t((i * 37 + n * 1000) & 0x7fff);
        std::memcpy(&b[size_t(i) * 2], &s, 2);
    }
    return b;
}

// Hashes the bare bytes. The result equals a frame's checksum only if the decoded frame holds
// exactly these samples, in the same format and with nothing added.
std::string Md5Of(const std::string& bytes) {
    uint8_t sum[16];
    ff::av_md5_sum(sum, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return Hex(sum, 16);
}

TEST_F(FFmpegDemuxTest, WaveInputThroughTheAddedFormat) {
    // The format has to be registered before Parse, which looks up "-f waveinput" by name.
    RegisterWaveInput();
    TWaveInputAdapter adapter;
    // Atomic because the callback may run on the demuxer thread rather than on the test's thread.
    std::atomic<int> blocks{0};
    adapter.SetOnReadWaveData([&](TObject*, void* data, PInputWaveInfo) {
        const int n = blocks.fetch_add(1);
        // After blocks 0, 1 and 2 a negative result ends the input. Returning 0 would mean
        // "nothing at the moment", which the time-out test below makes use of.
        if (n >= 3) return -1;
        const std::string b = WaveBlock(n);
        std::memcpy(data, b.data(), b.size());
        return int(b.size());
    });
    TInputRun run;
    ASSERT_EQ(run.Parse({"-f", "waveinput", "-ar", "8000", "-ac", "1", "-i", adapter.InputName()}), 0);
    // The class name shows that the program's own format opened the input, not one that the
    // library provides.
    EXPECT_STREQ(run.File(0)->ctx->av_class->class_name, "CustomFormatContext");
    TSink* a = run.Decode(0, 0);
    ASSERT_EQ(run.Run(), 0);
    const std::vector<TFrameRecord> frames = a->Frames();
    // Joining the checksums into one string lets a single comparison check the number of frames,
    // their order and their contents.
    std::string all;
    for (const TFrameRecord& r : frames)
        all += r.md5 + ";";
    std::string expected;
    for (int n = 0; n < 3; n++)
        expected += Md5Of(WaveBlock(n)) + ";";
    EXPECT_EQ(all, expected);
}

// A stream of the program (an event stream over a fixture's bytes) read as
// "eventstream:<id>".
TEST_F(FFmpegDemuxTest, EventStreamURLThroughTheAddedProtocol) {
    // As with the wave format, the protocol must be known before Parse meets a URL that uses it.
    ASSERT_TRUE(RegisterEventStreamProtocol(true));
    const std::string clip = OneSecondClip();
    const std::string bytes = testsupport::FileText(clip);
    ASSERT_FALSE(bytes.empty());

    TCustomEventStream stream;
    // The test's own thread is busy inside Parse and Run, so it could not serve events that were
    // handed over to it.
    stream.SetTriggerEventInMainThread(false);
    // Guards pos, which the read and seek callbacks share.
    std::mutex lock;
    int64_t pos = 0;
    stream.SetOnRead([&](TObject*, void* buf, int32_t count) -> int32_t {
        std::lock_guard<std::mutex> lk(lock);
        // Never copies past the end: with 10 bytes left and 4096 asked for, n is 10. At the end n
        // is 0, and the callback's 0 tells the reader that the stream is over.
        const int64_t n = std::min<int64_t>(count, int64_t(bytes.size()) - pos);
        if (n <= 0) return 0;
        std::memcpy(buf, bytes.data() + pos, size_t(n));
        pos += n;
        return int32_t(n);
    });
    // MP4 files written without the faststart option keep their index at the end, so opening this
    // clip needs seeking as well as reading.
    stream.SetOnSeek([&](TObject*, int64_t offset, plat::TSeekOrigin origin) -> int64_t {
        std::lock_guard<std::mutex> lk(lock);
        const int64_t base = origin == plat::TSeekOrigin::soBeginning ? 0
                             : origin == plat::TSeekOrigin::soCurrent ? pos
                                                                      : int64_t(bytes.size());
        // Keeps pos between 0 and the size, which the arithmetic in the read callback relies on.
        // The new absolute position is returned, whatever origin was used.
        pos = std::clamp<int64_t>(base + offset, 0, int64_t(bytes.size()));
        return pos;
    });

    TInputRun run;
    ASSERT_EQ(run.Parse({"-i", stream.URL()}), 0);
    TSink* v = run.Decode(0, 0);
    ASSERT_EQ(run.Run(), 0);
    // The tool reads the same clip directly from disk, so equal checksums mean that the callbacks
    // delivered the right bytes from the right places.
    const TRefStream ref = ToolFrameMD5(clip, 0);
    const std::vector<TFrameRecord> frames = v->Frames();
    ASSERT_EQ(frames.size(), ref.frames.size());
    for (size_t k = 0; k < frames.size(); k++)
        EXPECT_EQ(frames[k].md5, ref.frames[k].md5) << k;
}

// An input that stops delivering: the job's read time-out aborts the read,
// and the run fails with the time-out instead of ending as if the file were
// complete.
TEST_F(FFmpegDemuxTest, ReadTimeOutEndsTheRunAsAFailure) {
    RegisterWaveInput();
    TWaveInputAdapter adapter;
    std::atomic<int> blocks{0};
    adapter.SetOnReadWaveData([&](TObject*, void* data, PInputWaveInfo) {
        // The count stops at 2, so from then on each call reports no data without ending the
        // input. That is the stall the time-out has to notice.
        if (blocks.load() >= 2) return 0; // no data (ever again)
        const std::string b = WaveBlock(blocks.fetch_add(1));
        std::memcpy(data, b.data(), b.size());
        return int(b.size());
    });
    LogCapture log;
    TInputRun run;
    // In milliseconds; the failure text checked at the end quotes this number.
    run.job->SetReadTimeout(300);
    // With -nofind_stream_info, opening does not read ahead for stream details, so the stall is
    // met in Run and not in Parse.
    ASSERT_EQ(
        run.Parse({"-f", "waveinput", "-ar", "8000", "-ac", "1", "-nofind_stream_info", "-i", adapter.InputName()}), 0);
    TSink* a = run.Decode(0, 0, false);
    EXPECT_EQ(run.Run(), AVERROR(ETIMEDOUT));
    EXPECT_TRUE(log.Contains("Reading input timed out"));
    // What arrived before the stall is not thrown away: both blocks still reach the consumer.
    EXPECT_EQ(a->Frames().size(), 2u);
    // The job's failure text names the cause.
    EXPECT_TRUE(run.job->FatalException());
    EXPECT_EQ(run.job->FatalMessage(), "Reading input #0 timed out: no data for 300 ms.");
}

// --- -dump_attachment ---------------------------------------------------------------

std::string ClipWithAttachment(const std::string& name, const std::string& tag) {
    // The payload is the same for every clip; only the file name tag differs. The inner scope
    // closes the file, so its bytes are on disk before the tool attaches it.
    const std::string payload = FixtureDir() + "demux_attachment.bin";
    {
        std::ofstream out(payload, std::ios::binary);
        out << "attachment payload";
    }
    return MakeFixture(
        name, "-f lavfi -i testsrc=size=32x32:rate=10:duration=0.2 -c:v mpeg4 -attach '" + payload +
                  "' -metadata:s:t:0 mimetype=application/octet-stream -metadata:s:t:0 'filename=" + tag + "'");
}

// Switches the current folder of the whole process and restores it on leaving the scope, also when
// a failed ASSERT returns early. Code on other threads sees the change too.
class TCurrentDir {
public:
    // The old folder is stored in the initializer list, before the body switches away from it. If
    // dir can't be entered, fs::current_path throws and nothing has changed.
    explicit TCurrentDir(const fs::path& dir) : prev_(fs::current_path()) { fs::current_path(dir); }
    ~TCurrentDir() { fs::current_path(prev_); }

private:
    fs::path prev_;
};

TEST_F(FFmpegDemuxTest, DumpAttachmentNeverLeavesItsFolder) {
    const std::string root = MakeTempDir("demux_attach");
    // Two levels below root, so that "../../evil.bin" taken literally would land in root itself,
    // where the test can look for it.
    const fs::path work = fs::path(root) / "a" / "b";
    fs::create_directories(work);
    const std::string traversal = ClipWithAttachment("demux_att_up.mkv", "../../evil.bin");
    const std::string absolute = ClipWithAttachment("demux_att_abs.mkv", root + "abs.bin");
    const std::string dots = ClipWithAttachment("demux_att_dots.mkv", "..");
    ASSERT_FALSE(traversal.empty());
    TCurrentDir cd(work);

    // Only parses, since attachments are written while the input is opened. Each call gets a new
    // TInputRun, so options such as -y don't carry over to the next call.
    auto open = [](std::vector<std::string> args) {
        TInputRun run;
        return run.Parse(args);
    };

    // The tag's last component, in the current folder.
    EXPECT_EQ(open({"-dump_attachment:t", "", "-i", traversal}), 0);
    EXPECT_EQ(testsupport::FileText((work / "evil.bin").string()), "attachment payload");
    EXPECT_FALSE(fs::exists(fs::path(root) / "evil.bin"));

    // An existing file is not replaced by a name the input chose, unless -y.
    { std::ofstream(work / "evil.bin") << "mine"; }
    EXPECT_EQ(open({"-dump_attachment:t", "", "-i", traversal}), AVERROR(EEXIST));
    EXPECT_EQ(testsupport::FileText((work / "evil.bin").string()), "mine");
    EXPECT_EQ(open({"-y", "-dump_attachment:t", "", "-i", traversal}), 0);
    EXPECT_EQ(testsupport::FileText((work / "evil.bin").string()), "attachment payload");

    // An absolute tag: only its name, here.
    EXPECT_EQ(open({"-dump_attachment:t", "", "-i", absolute}), 0);
    EXPECT_TRUE(fs::exists(work / "abs.bin"));
    EXPECT_FALSE(fs::exists(fs::path(root) / "abs.bin"));

    // No usable name at all.
    EXPECT_EQ(open({"-dump_attachment:t", "", "-i", dots}), AVERROR(EINVAL));

    // A name the user gave is used as given.
    EXPECT_EQ(open({"-dump_attachment:t", "mine.bin", "-i", dots}), 0);
    EXPECT_EQ(testsupport::FileText((work / "mine.bin").string()), "attachment payload");
}

TEST_F(FFmpegDemuxTest, AttachmentFileNames) {
    // A user name that is not empty wins unchanged. Otherwise the tag is cut after its last slash
    // or backslash: "dir/sub/font.ttf" gives "font.ttf", while "dir/" leaves nothing. An empty
    // result means there is no usable name, as for ".", ".." and a name with a line break in it.
    const struct {
        const char* user;
        const char* tag;
        const char* expected;
    } cases[] = {
        {"given.bin", "../x", "given.bin"},
        {nullptr, "font.ttf", "font.ttf"},
        {"", "dir/sub/font.ttf", "font.ttf"},
        {nullptr, "..\\..\\win.ttf", "win.ttf"},
        {nullptr, "/etc/passwd", "passwd"},
        {nullptr, "..", ""},
        {nullptr, ".", ""},
        {nullptr, "dir/", ""},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
        {nullptr, "bad\nname", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attachment_file_name(c.user, c.tag), c.expected) << (c.tag ? c.tag : "(null)");
}

} // namespace
