/*
 * Drives the "waveinput" FFmpeg input format through real demuxing calls, with TWaveInputAdapter
 * handlers supplying the samples. Opening takes the adapter's InputName, which the format resolves
 * to a live adapter; it then raises the header event, asks the read handler for the data of each
 * packet and raises the close event when the context goes. OpenWave and ReadAll do the opening and
 * reading, and TPlannedSource scripts the handler's results. The tests compare packets, times, log
 * text and events with that script, and end with a WAV conversion and a load through the decoder
 * component. Whatever a handler captures must outlive the open input.
 */
#include "media/WaveInput.h"

#include "engine/FFHandles.h"
#include "engine/FFUtils.h"
#include "media/FFDecode.h"
#include "media/MemoryProtocol.h"
#include "tests/support/FFTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

class WaveInputTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::LoadFFmpeg());
        // Runs again before each test, which relies on repeated registration being harmless;
        // RegistersOnceWithItsOptions checks that.
        RegisterWaveInput();
    }
};

using TOptions = std::vector<std::pair<const char*, const char*>>;

// The result of an open: ctx stays null when error is negative.
struct TWaveOpen {
    ffh::FormatInputPtr ctx;
    int error = 0;
};

// Opens the input the way the engine's input opening does for a format of
// the program's registry: the format context gets the "CustomFormatContext"
// class first, and the options go in as a dictionary.
TWaveOpen OpenWave(const std::string& name, const TOptions& options = {}) {
    TWaveOpen r;
    const AVInputFormat* fmt = FindInputFormat("waveinput");
    EXPECT_NE(fmt, nullptr);
    AVFormatContext* ic = ff::avformat_alloc_context();
    // Frees the option values while the old class still describes them; once av_class is replaced,
    // the defaults have to be set again through the new class.
    ff::av_opt_free(ic);
    ic->av_class = CustomFormatContextClass();
    ff::av_opt_set_defaults(ic);
    ffh::Dict opts;
    for (auto [k, v] : options)
        ff::av_dict_set(opts.addr(), k, v, 0);
    // On failure avformat_open_input frees the context it was given, so the early return below has
    // nothing to release; ctx takes ownership only on success.
    r.error = ff::avformat_open_input(&ic, name.c_str(), fmt, opts.addr());
    if (r.error < 0) return r;
    r.ctx.reset(ic);
    // FFmpeg removes each option it consumes from the dictionary, so an entry still there was
    // recognised by nobody.
    EXPECT_EQ(ff::av_dict_count(opts.get()), 0) << "options the input did not take";
    return r;
}

struct TPacket {
    // Both in the stream's time base, which is microseconds for this input.
    int64_t pts, duration;
    std::vector<uint8_t> data;
};

// Reads until the first negative result and hands that back in lastError, so a caller can tell a
// normal end (AVERROR_EOF) from a failure.
std::vector<TPacket> ReadAll(AVFormatContext* ic, int* lastError = nullptr) {
    std::vector<TPacket> out;
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    int ret;
    while ((ret = ff::av_read_frame(ic, pkt.get())) >= 0) {
        EXPECT_EQ(pkt->stream_index, 0);
        EXPECT_EQ(pkt->dts, pkt->pts);
        // The bytes are copied because the unref below gives the packet's buffer back.
        out.push_back({pkt->pts, pkt->duration, {pkt->data, pkt->data + pkt->size}});
        ff::av_packet_unref(pkt.get());
    }
    if (lastError) *lastError = ret;
    return out;
}

// A handler that plays a plan of results: a positive entry delivers that many
// bytes of a known pattern, others are returned as they are. After the plan
// it ends the input (-1). It records what each call saw.
struct TPlannedSource {
    std::vector<int> Plan;
    size_t Next = 0;
    std::vector<uint8_t> Delivered;
    std::vector<TInputWaveInfo> Seen;

    // The handler captures this, so the source must stay at its address for as long as the adapter
    // may be read.
    void Attach(TWaveInputAdapter& a) {
        a.SetOnReadWaveData([this](TObject*, void* data, PInputWaveInfo wi) {
            // Stores a copy taken before the result is chosen, so each entry shows the state at
            // the start of its call.
            Seen.push_back(*wi);
            int r = Next < Plan.size() ? Plan[Next++] : -1;
            // A zero or negative result writes nothing and goes back unchanged.
            for (int i = 0; i < r; ++i) {
                // The value depends on the position in the whole stream, not in the block: the
                // first bytes are 7, 38 and 69, and a short block is continued where it stopped.
                uint8_t b = static_cast<uint8_t>((Delivered.size() * 31 + 7) & 0xFF);
                static_cast<uint8_t*>(data)[i] = b;
                Delivered.push_back(b);
            }
            return r;
        });
    }
};

TEST_F(WaveInputTest, RegistersOnceWithItsOptions) {
    const AVInputFormat* f = FindAddedInputFormat("waveinput");
    ASSERT_NE(f, nullptr);
    int first = AddInputFormat(f);
    RegisterWaveInput();
    // Adding a format that is already listed must give the number it had before, not a new one.
    EXPECT_EQ(AddInputFormat(f), first);
    EXPECT_EQ(FindAddedInputFormat("waveinput"), f);
    EXPECT_STREQ(f->long_name, "Wave input");
    ASSERT_NE(f->priv_class, nullptr);
    EXPECT_STREQ(f->priv_class->class_name, "WaveInputFormat");
    for (const char* name : {"sample_rate", "channels", "sample_fmt", "ch_layout"}) {
        // AV_OPT_SEARCH_FAKE_OBJ lets the search work on a pointer to the class alone, so the
        // options can be examined without an open context.
        const AVOption* o =
            ff::av_opt_find(const_cast<const AVClass**>(&f->priv_class), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        ASSERT_NE(o, nullptr) << name;
        EXPECT_TRUE(o->flags & AV_OPT_FLAG_DECODING_PARAM) << name;
    }
}

// The generator's settings: 44100 Hz, 2 channels, s16. Full blocks of 4096
// bytes at 500000 x 4096 x n div 88200 microseconds, the pattern intact,
// and the handler's -1 is a normal end, not an error.
TEST_F(WaveInputTest, DeliversBlocksWithTheirTimes) {
    TWaveInputAdapter adapter;
    TPlannedSource src;
    src.Plan = {4096, 4096, 4096, 4096, 4096};
    src.Attach(adapter);
    testsupport::LogCapture log;
    TWaveOpen in = OpenWave(adapter.InputName(), {{"sample_rate", "44100"}, {"channels", "2"}, {"sample_fmt", "s16"}});
    ASSERT_GE(in.error, 0);
    ASSERT_EQ(in.ctx->nb_streams, 1u);
    const AVStream* st = in.ctx->streams[0];
    const AVCodecParameters* par = st->codecpar;
    EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(par->format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(par->sample_rate, 44100);
    EXPECT_EQ(par->ch_layout.nb_channels, 2);
    EXPECT_EQ(par->block_align, 4);
    EXPECT_EQ(par->bits_per_coded_sample, 16);
    // 44100 samples x 2 channels x 16 bits.
    EXPECT_EQ(par->bit_rate, 1411200);
    EXPECT_EQ(par->frame_size, 0); // a sample count; the byte size is FrameSize only
    EXPECT_EQ(st->time_base.num, 1);
    EXPECT_EQ(st->time_base.den, 1000000);
    // Probing may read packets ahead, but FFmpeg buffers them and av_read_frame returns them
    // later, so the reading below still starts at the first block.
    ASSERT_GE(ff::avformat_find_stream_info(in.ctx.get(), nullptr), 0);

    int last = 0;
    auto packets = ReadAll(in.ctx.get(), &last);
    EXPECT_EQ(last, AVERROR_EOF);
    ASSERT_EQ(packets.size(), 5u);
    std::vector<uint8_t> all;
    for (size_t n = 0; n < packets.size(); ++n) {
        EXPECT_EQ(packets[n].data.size(), 4096u);
        EXPECT_EQ(packets[n].pts, int64_t(500000) * 4096 * int64_t(n) / 88200) << n;
        // The duration must reach exactly to the next packet's truncated time, so rounding never
        // adds up. The times run 0, 23219, 46439, which makes the first duration 23219 and the
        // second 23220.
        EXPECT_EQ(packets[n].pts + packets[n].duration, int64_t(500000) * 4096 * int64_t(n + 1) / 88200);
        all.insert(all.end(), packets[n].data.begin(), packets[n].data.end());
    }
    EXPECT_EQ(all, src.Delivered);
    // Five blocks take six calls, the last being the one answered with -1.
    ASSERT_EQ(src.Seen.size(), 6u);
    for (size_t n = 0; n < src.Seen.size(); ++n) {
        EXPECT_EQ(src.Seen[n].FrameNumber, int(n + 1));
        EXPECT_EQ(src.Seen[n].FrameSize, 4096);
        // TotalSize counts the bytes delivered before the call: 0 at the first, 4096 at the
        // second, 20480 at the sixth.
        EXPECT_EQ(src.Seen[n].TotalSize, int64_t(4096 * n));
        EXPECT_EQ(src.Seen[n].SampleRate, 44100);
        EXPECT_EQ(src.Seen[n].SampleFormat, 16);
        EXPECT_EQ(src.Seen[n].Channels, 2);
    }
    EXPECT_TRUE(log.Contains("reading wave data return -1"));
    // FFmpeg's level numbers grow as severity falls, so a value above AV_LOG_ERROR means a warning
    // or something milder.
    for (const auto& m : log.Messages())
        EXPECT_GT(m.level, AV_LOG_ERROR) << m.text;
}

// The other formats, short blocks (the next time follows the bytes really
// delivered), "no data yet" answers (asked again, same block) and the
// channel layout option that the engine fills from -ac.
TEST_F(WaveInputTest, FormatsShortBlocksAndRetries) {
    struct Case {
        TOptions options;
        AVCodecID codec;
        int rate, channels, bits, blockAlign;
    };
    // An empty sample_fmt falls back to s16, and options left out give 44100 Hz and 2 channels. A
    // channel layout wins over the channels option: "4C" with channels 1 gives 4 channels.
    const Case cases[] = {
        {{{"sample_fmt", "u8"}, {"sample_rate", "8000"}, {"channels", "1"}}, AV_CODEC_ID_PCM_U8, 8000, 1, 8, 1},
        {{{"sample_fmt", "s32"}, {"sample_rate", "48000"}, {"channels", "3"}}, AV_CODEC_ID_PCM_S32LE, 48000, 3, 32, 12},
        {{{"sample_fmt", ""}}, AV_CODEC_ID_PCM_S16LE, 44100, 2, 16, 4},
        {{{"ch_layout", "1C"}}, AV_CODEC_ID_PCM_S16LE, 44100, 1, 16, 2},
        {{{"ch_layout", "4C"}, {"channels", "1"}}, AV_CODEC_ID_PCM_S16LE, 44100, 4, 16, 8},
        {{{"ch_layout", "5.1"}, {"channels", "2"}}, AV_CODEC_ID_PCM_S16LE, 44100, 6, 16, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockAlign);
        TWaveInputAdapter adapter;
        TPlannedSource src;
        // A full block is taken as 1024 sample frames, which is 4096 bytes at a block align of 4
        // and 12288 at 12.
        int block = c.blockAlign * 1024;
        // Six results make four packets, as the two zeros produce none. At a block align of 4 the
        // packets hold 4096, 2048, 12 and 4096 bytes.
        src.Plan = {block, 0, 0, block / 2, c.blockAlign * 3, block};
        src.Attach(adapter);
        TWaveOpen in = OpenWave(adapter.InputName(), c.options);
        ASSERT_GE(in.error, 0);
        const AVCodecParameters* par = in.ctx->streams[0]->codecpar;
        EXPECT_EQ(par->codec_id, c.codec);
        EXPECT_EQ(par->sample_rate, c.rate);
        EXPECT_EQ(par->ch_layout.nb_channels, c.channels);
        // In FFmpeg's syntax "4C" gives a bare count without a channel order, yet the stream has
        // to carry a native layout.
        EXPECT_EQ(par->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
        EXPECT_EQ(par->block_align, c.blockAlign);
        EXPECT_EQ(par->bits_per_coded_sample, c.bits);

        auto packets = ReadAll(in.ctx.get());
        ASSERT_EQ(packets.size(), 4u);
        // Microseconds per second divided by the bytes of one sample: 1000000 for u8, 500000 for
        // s16, 250000 for s32.
        const int64_t unit = 1000000 / (c.bits / 8);
        int64_t total = 0;
        std::vector<uint8_t> all;
        for (const TPacket& p : packets) {
            // total holds the bytes before this packet. For s32 at 48000 Hz with 3 channels the
            // second packet starts at 250000 x 12288 / 144000 = 21333.
            EXPECT_EQ(p.pts, unit * total / (int64_t(c.rate) * c.channels));
            total += int64_t(p.data.size());
            all.insert(all.end(), p.data.begin(), p.data.end());
        }
        EXPECT_EQ(all, src.Delivered);
        // The two "no data yet" answers asked for the same block again.
        ASSERT_GE(src.Seen.size(), 4u);
        // Seen[0] is the first full block, Seen[1] and Seen[2] are the calls answered with 0, and
        // Seen[3] is the half block; the number moves on only after data was delivered.
        EXPECT_EQ(src.Seen[1].FrameNumber, 2);
        EXPECT_EQ(src.Seen[2].FrameNumber, 2);
        EXPECT_EQ(src.Seen[3].FrameNumber, 2);
        EXPECT_EQ(src.Seen[4].FrameNumber, 3);
    }
}

// Bad names and options fail the open with a clear text and raise no event.
TEST_F(WaveInputTest, RefusesForgedNamesAndBadOptions) {
    // The id of an adapter that is destroyed at the end of the inner block, so it was once valid
    // but must no longer be found.
    uint64_t stale = 0;
    {
        TWaveInputAdapter gone;
        stale = gone.AdapterId();
    }
    // A live object with an id of its own but of another class; its id must be refused just like
    // an unknown one.
    TCustomEventStream notAnAdapter;
    TWaveInputAdapter adapter;
    int events = 0;
    adapter.SetOnReadHeader([&](TObject*) { ++events; });
    adapter.SetOnReadClose([&](TObject*) { ++events; });
    const std::string good = adapter.InputName();
    struct Case {
        std::string name;
        TOptions options;
        const char* text;
    };
    // The first three names do not parse as an id, the next four parse but lead to no adapter, and
    // the rest pair a good name with one bad option, so that option alone causes the refusal.
    const Case cases[] = {
        {"abc", {}, "Could not parse WaveInputAdapter: \"abc\", it should be address of WaveInputAdapter"},
        {"", {}, "Could not parse WaveInputAdapter: \"\""},
        {"-3", {}, "Could not parse WaveInputAdapter: \"-3\""},
        {"0", {}, "Invalid WaveInputAdapter"},
        {LiveIdText(stale), {}, "no WaveInputAdapter has the id"},
        {"140737488355328", {}, "no WaveInputAdapter has the id 140737488355328"},
        {LiveIdText(notAnAdapter.StreamId()), {}, "no WaveInputAdapter has the id"},
        {good, {{"sample_fmt", "flt"}}, "Invalid sample format: \"flt\", it should be u8, s16 or s32"},
        {good, {{"sample_fmt", "s16p"}}, "Invalid sample format: \"s16p\""},
        {good, {{"sample_rate", "0"}}, "Invalid sample rate 0"},
        {good, {{"channels", "0"}}, "Invalid channels 0"},
        {good, {{"ch_layout", "nonsense"}}, "Invalid channel layout: \"nonsense\""},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a text logged by an earlier case cannot satisfy this
        // one. The error code is the same for all of them, and only the text tells the reasons
        // apart.
        testsupport::LogCapture log;
        TWaveOpen in = OpenWave(c.name, c.options);
        EXPECT_EQ(in.error, AVERROR(EINVAL)) << c.name << " " << c.text;
        EXPECT_TRUE(log.Contains(c.text)) << c.text;
    }
    EXPECT_EQ(events, 0);
    // A refused open must not leave the adapter attached to an input.
    EXPECT_EQ(adapter.WaveInfo(), nullptr);
}

TEST_F(WaveInputTest, EventsAndWaveInfoFollowTheOpenInput) {
    TWaveInputAdapter adapter;
    int headers = 0, closes = 0;
    PInputWaveInfo seenAtHeader = nullptr;
    adapter.SetOnReadHeader([&](TObject* sender) {
        EXPECT_EQ(sender, &adapter);
        // WaveInfo must already be available inside the header event, and the checks below expect
        // the same pointer for as long as the input is open.
        seenAtHeader = adapter.WaveInfo();
        ++headers;
    });
    adapter.SetOnReadClose([&](TObject*) { ++closes; });
    TPlannedSource src;
    src.Plan = {4096};
    src.Attach(adapter);
    TWaveOpen in = OpenWave(adapter.InputName());
    ASSERT_GE(in.error, 0);
    EXPECT_EQ(headers, 1);
    ASSERT_NE(seenAtHeader, nullptr);
    EXPECT_EQ(adapter.WaveInfo(), seenAtHeader);
    EXPECT_EQ(seenAtHeader->FrameSize, 4096);
    EXPECT_EQ(ReadAll(in.ctx.get()).size(), 1u);
    // Freeing the context closes the input, which raises the close event once and takes WaveInfo
    // back to null.
    in.ctx.reset();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(adapter.WaveInfo(), nullptr);
}

TEST_F(WaveInputTest, HandlerFaultsFailTheReadClearly) {
    struct Case {
        int result;
        int error;
        const char* text;
    };
    // 4097 is one byte over the default block of 4096 and becomes EINVAL; the two FFmpeg error
    // codes must reach the caller of av_read_frame unchanged.
    const Case cases[] = {
        {4097, AVERROR(EINVAL), "reading wave data returned 4097 bytes, more than the block of 4096"},
        {AVERROR(EIO), AVERROR(EIO), "reading wave data return -5"},
        {AVERROR_EOF, AVERROR_EOF, "reading wave data return"},
    };
    for (const Case& c : cases) {
        TWaveInputAdapter adapter;
        // The handler only returns the number and writes nothing, so the oversized case never
        // touches memory past the block.
        adapter.SetOnReadWaveData([&](TObject*, void*, PInputWaveInfo) { return c.result; });
        testsupport::LogCapture log;
        TWaveOpen in = OpenWave(adapter.InputName());
        ASSERT_GE(in.error, 0);
        int last = 0;
        EXPECT_TRUE(ReadAll(in.ctx.get(), &last).empty());
        EXPECT_EQ(last, c.error) << c.text;
        EXPECT_TRUE(log.Contains(c.text)) << c.text;
    }
    // Without a handler the input simply ends.
    TWaveInputAdapter silent;
    TWaveOpen in = OpenWave(silent.InputName());
    ASSERT_GE(in.error, 0);
    int last = 0;
    EXPECT_TRUE(ReadAll(in.ctx.get(), &last).empty());
    EXPECT_EQ(last, AVERROR_EOF);
}

TEST_F(WaveInputTest, AdapterFreedWhileOpenEndsTheInput) {
    // Held by pointer so that it can be destroyed in the middle of the test while the context
    // stays open.
    auto adapter = std::make_unique<TWaveInputAdapter>();
    int closes = 0;
    adapter->SetOnReadClose([&](TObject*) { ++closes; });
    adapter->SetOnReadWaveData([](TObject*, void* data, PInputWaveInfo wi) {
        std::memset(data, 0, size_t(wi->FrameSize));
        return wi->FrameSize;
    });
    TWaveOpen in = OpenWave(adapter->InputName());
    ASSERT_GE(in.error, 0);
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    // One good read first shows that the input worked, so the failure after the reset comes from
    // the missing adapter.
    ASSERT_EQ(ff::av_read_frame(in.ctx.get(), pkt.get()), 0);
    ff::av_packet_unref(pkt.get());
    adapter.reset();
    testsupport::LogCapture log;
    // The loss is reported as an I/O error, not as AVERROR_EOF, so a caller does not take it for a
    // complete recording.
    EXPECT_EQ(ff::av_read_frame(in.ctx.get(), pkt.get()), AVERROR(EIO));
    EXPECT_TRUE(log.Contains("has been freed while open"));
    in.ctx.reset();
    // The close event belonged to the freed adapter, so closing the context afterwards must not
    // call its handler.
    EXPECT_EQ(closes, 0);
}

// A generated tone through "waveinput", stream-copied into a WAV file, holds
// exactly the generated samples (read back by the ffmpeg tool).
TEST_F(WaveInputTest, ToneConvertsToAWaveFileWithTheExpectedSamples) {
    const int rate = 8000, blocks = 4;
    // Interleaved left and right samples, kept as the reference for the comparison at the end.
    std::vector<int16_t> tone;
    TWaveInputAdapter adapter;
    adapter.SetOnReadWaveData([&](TObject*, void* data, PInputWaveInfo wi) {
        // FrameNumber starts at 1, so blocks 1 to 4 deliver data and the fifth call ends the
        // input.
        if (wi->FrameNumber > blocks) return -1;
        // The last block is a short one.
        int frames = wi->FrameNumber == blocks ? 300 : 1024;
        auto* out = static_cast<int16_t*>(data);
        for (int i = 0; i < frames; ++i) {
            // The index of the sample frame over the whole tone, since each frame adds two
            // entries. Taking it from the vector keeps the sine continuous from one block to the
            // next.
            size_t k = tone.size() / 2;
            auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * double(k) / rate)));
            out[2 * i] = v;
            // The right channel is the left one negated, so swapped or merged channels would show
            // in the comparison.
            out[2 * i + 1] = static_cast<int16_t>(-v);
            tone.push_back(v);
            tone.push_back(static_cast<int16_t>(-v));
        }
        // Bytes, not samples: two channels of two bytes each, so 4096 for a full block and 1200
        // for the last.
        return frames * 4;
    });
    TWaveOpen in = OpenWave(adapter.InputName(), {{"sample_rate", "8000"}});
    ASSERT_GE(in.error, 0);

    std::string dir = testsupport::MakeTempDir("waveinput");
    std::string wav = dir + "tone.wav", raw = dir + "tone.raw";
    AVFormatContext* oc = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&oc, nullptr, nullptr, wav.c_str()), 0);
    // Owns the output context from here on, so a failed ASSERT below still frees it.
    ffh::FormatContextPtr ocHolder(oc);
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    ASSERT_GE(ff::avcodec_parameters_copy(st->codecpar, in.ctx->streams[0]->codecpar), 0);
    // Only a suggestion to the muxer: avformat_write_header may choose another time base, which is
    // why each packet is rescaled below.
    st->time_base = in.ctx->streams[0]->time_base;
    ASSERT_GE(ff::avio_open(&oc->pb, wav.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(ff::avformat_write_header(oc, nullptr), 0);
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    while (ff::av_read_frame(in.ctx.get(), pkt.get()) >= 0) {
        ff::av_packet_rescale_ts(pkt.get(), in.ctx->streams[0]->time_base, st->time_base);
        // This call takes over the packet's data and leaves pkt blank, so the loop needs no unref.
        ASSERT_GE(ff::av_interleaved_write_frame(oc, pkt.get()), 0);
    }
    ASSERT_GE(ff::av_write_trailer(oc), 0);
    // Flushes and closes the file before the ffmpeg tool opens it.
    ff::avio_closep(&oc->pb);
    // Three full blocks and the short one make 3372 frames, or 6744 samples.
    ASSERT_EQ(tone.size(), size_t(2 * (3 * 1024 + 300)));

    // Converting to headerless s16le leaves just the samples in the file, so it can be compared
    // byte for byte with the tone.
    ASSERT_EQ(
        testsupport::RunCommand("ffmpeg -nostdin -v error -y -i '" + wav + "' -f s16le -c:a pcm_s16le '" + raw + "'"),
        0);
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), tone.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data(), tone.data(), bytes.size()), 0);
}

// The decoder component finds the format in the program's registry by its
// "-f" and passes the format's own options.
TEST_F(WaveInputTest, DecoderComponentOpensTheInput) {
    // Declared before the decoder, so it is destroyed after it and is still there when the decoder
    // closes its input.
    TWaveInputAdapter adapter;
    TDIZuzoziv dec;
    ASSERT_TRUE(dec.LoadFile(adapter.InputName(), "-f waveinput -sample_rate 8000 -channels 1")) << dec.LastErrMsg();
    EXPECT_EQ(dec.AudioStreamCount(), 1);
    EXPECT_EQ(dec.FirstAudioStreamInfo().SampleRate, 8000);
    EXPECT_EQ(dec.FirstAudioStreamInfo().Channels, 1);
    EXPECT_EQ(dec.FormatName(), "waveinput");
    // A name that reads as a number but belongs to no adapter must fail the load here as well.
    EXPECT_FALSE(dec.LoadFile("12345678901", "-f waveinput"));
}

} // namespace
