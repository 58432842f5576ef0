// Media text helpers, picture wrappers and the registry of the program's own
// input formats with its "CustomFormatContext" class.
#include "engine/FFUtils.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "tests/support/LogCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// --- the program's own input formats as plain AVInputFormat records ---------

struct TTestPriv {
    // The class pointer has to stay the first member: FFmpeg's option and log code finds an
    // object's AVClass in its first bytes, and ClassItemName reads it the same way through its
    // cast.
    const AVClass* cls;
    int64_t myopt;
};

// One private option, then the closing empty entry.
AVOption kTestOptions[2];
// The lambda runs once during static initialization and fills entry 0. Entry 1 stays zeroed, and
// its null name ends the list for FFmpeg's option walk.
const bool kTestOptionsFilled = [] {
    AVOption& o = kTestOptions[0];
    o.name = "myopt";
    o.help = "test option";
    o.offset = offsetof(TTestPriv, myopt);
    o.type = AV_OPT_TYPE_INT64;
    // The default of 1 differs from the 7 that the opening test passes in, so finding 7 there
    // proves that the option was set and not just initialized.
    o.default_val.i64 = 1;
    o.min = 0;
    o.max = 1000;
    o.flags = AV_OPT_FLAG_DECODING_PARAM;
    return true;
}();

const char* ClassItemName(void* ctx) {
    return (*static_cast<const AVClass**>(ctx))->class_name;
}

// The classes built here are compared by address in the tests, so each one lives in a constant of
// its own. Both share kTestOptions, which suits them since both describe a TTestPriv.
AVClass MakeClass(const char* name) {
    AVClass c{};
    c.class_name = name;
    c.item_name = ClassItemName;
    c.option = kTestOptions;
    c.version = LIBAVUTIL_VERSION_INT;
    c.category = AV_CLASS_CATEGORY_DEMUXER;
    return c;
}

const AVClass kJoinClass = MakeClass("ffjoin demuxer");
const AVClass kWaveClass = MakeClass("waveinput demuxer");

// Adds a single data stream, which the opening test counts through nb_streams. A failed allocation
// is passed on as ENOMEM, so the open call fails too.
int TestReadHeader(AVFormatContext* s) {
    AVStream* st = ff::avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    return 0;
}
int TestReadPacket(AVFormatContext*, AVPacket*) {
    return AVERROR_EOF;
}

AVInputFormat MakeInput(const char* name, const AVClass* priv) {
    AVInputFormat f{};
    f.name = name;
    f.long_name = name;
    // With AVFMT_NOFILE, avformat_open_input opens no file itself, so a made-up name such as
    // "joined" will do and the context gets no I/O context.
    f.flags = AVFMT_NOFILE;
    f.priv_class = priv;
    // FFmpeg allocates priv_data in this size and stores the class pointer at its start before
    // applying options. Without a class there is nothing to hold, hence 0.
    f.priv_data_size = priv ? sizeof(TTestPriv) : 0;
    f.read_header = TestReadHeader;
    f.read_packet = TestReadPacket;
    return f;
}

// Records live as long as the process, as the real ones do.
const AVInputFormat kJoin = MakeInput("ffjoin", &kJoinClass);
const AVInputFormat kWave = MakeInput("waveinput", &kWaveClass);
const AVInputFormat kNoClass = MakeInput("noclassinput", nullptr);
const AVInputFormat kShadowWav = MakeInput("wav", nullptr);

// Collects what FFmpeg logs meanwhile: delivered at once, without time and
// thread prefixes; the worker's settings come back afterwards.
class TUtilsLogCapture : public testsupport::TScopedLogCollector {
public:
    // The base class is built first, so collecting has begun before the worker is changed. The
    // prefixes go off because the tests compare whole lines, and a time or thread number would
    // differ from run to run.
    TUtilsLogCapture() {
        FFLogWorker.SetLogWithTime(false);
        FFLogWorker.SetLogWithThreadID(false);
        FFLogWorker.InstallAVLogCallback();
    }
    ~TUtilsLogCapture() {
        FFLogWorker.SetLogWithTime(true);
        FFLogWorker.SetLogWithThreadID(true);
    }
};

class FFUtilsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The three records stay registered for all its
    // tests, and kNoClass sits between the two records with classes, so that walking the classes
    // has to step over it.
    static void SetUpTestSuite() {
        FFmpeg = FFLoader().Load(TLibraries{TLibrary::avUtil, TLibrary::avCodec, TLibrary::avFormat});
        AddInputFormat(&kJoin);
        AddInputFormat(&kNoClass);
        AddInputFormat(&kWave);
    }
    static void TearDownTestSuite() {
        if (FFmpeg) FFLoader().Unload(TLibraries{TLibrary::avUtil, TLibrary::avCodec, TLibrary::avFormat});
    }
    // Without the libraries each test of this fixture is skipped with the loader's message instead
    // of failing. The FFUtilsTextTest cases use no fixture and run anyway.
    void SetUp() override {
        if (!FFmpeg) GTEST_SKIP() << FFLoader().LastErrMsg();
    }
    static bool FFmpeg;
};
bool FFUtilsTest::FFmpeg = false;

TEST_F(FFUtilsTest, RegistrationIsOncePerRecord) {
    // Both records were already added in SetUpTestSuite, so these calls return the existing
    // indexes. Asking again in the opposite order shows that the index belongs to the record and
    // not to the call.
    int join = AddInputFormat(&kJoin);
    int wave = AddInputFormat(&kWave);
    EXPECT_EQ(AddInputFormat(&kWave), wave);
    EXPECT_EQ(AddInputFormat(&kJoin), join);
    EXPECT_LT(join, wave);
    int pos = 0, seenWave = 0, count = 0;
    // NextAddedInputFormat moves pos on by one for each record it returns, so after the walk pos
    // equals the number of records counted.
    while (const AVInputFormat* f = NextAddedInputFormat(pos)) {
        ++count;
        if (f == &kWave) ++seenWave;
    }
    EXPECT_EQ(seenWave, 1);
    EXPECT_EQ(pos, count); // the end leaves the position alone
    EXPECT_EQ(NextAddedInputFormat(pos), nullptr);
    EXPECT_EQ(pos, count);
    EXPECT_THROW(AddInputFormat(nullptr), plat::EAssertionFailed);
}

TEST_F(FFUtilsTest, LookupByExactName) {
    // Rows cover another case, a name cut short, a name with a suffix, an empty name and a null
    // one. A null name is a plain miss here, whereas adding a null record throws.
    struct Row {
        const char* name;
        const AVInputFormat* found;
    } rows[] = {{"ffjoin", &kJoin},   {"waveinput", &kWave}, {"FFJOIN", nullptr}, {"ffjoi", nullptr},
                {"ffjoin2", nullptr}, {"", nullptr},         {nullptr, nullptr}};
    for (const Row& r : rows)
        EXPECT_EQ(FindAddedInputFormat(r.name), r.found) << (r.name ? r.name : "(null)");
    EXPECT_EQ(FindAddedOutputFormat("ffjoin"), nullptr);
    EXPECT_EQ(FindAddedOutputFormat(nullptr), nullptr);
    int pos = 0;
    EXPECT_EQ(NextAddedOutputFormat(pos), nullptr);
    EXPECT_EQ(pos, 0);
}

TEST_F(FFUtilsTest, AddedFormatsComeAheadOfFFmpegs) {
    EXPECT_EQ(FindInputFormat("ffjoin"), &kJoin);
    const AVInputFormat* ffWav = ff::av_find_input_format("wav");
    ASSERT_NE(ffWav, nullptr);
    // Must be checked before kShadowWav is added: as long as no added record is called "wav", the
    // lookup falls through to FFmpeg's own demuxer. Afterwards the added record wins, while
    // "matroska" still reaches FFmpeg.
    EXPECT_EQ(FindInputFormat("wav"), ffWav);
    AddInputFormat(&kShadowWav);
    EXPECT_EQ(FindInputFormat("wav"), &kShadowWav);
    EXPECT_EQ(FindInputFormat("matroska"), ff::av_find_input_format("matroska"));
    EXPECT_EQ(FindInputFormat("no-such-format"), nullptr);
    EXPECT_EQ(FindInputFormat(nullptr), nullptr);
}

TEST_F(FFUtilsTest, CustomFormatContextClassFields) {
    const AVClass* c = CustomFormatContextClass();
    EXPECT_STREQ(c->class_name, "CustomFormatContext");
    EXPECT_EQ(c->version, LIBAVUTIL_VERSION_INT);
    EXPECT_EQ(c->category, AV_CLASS_CATEGORY_MUXER);
    // An offset of 0 tells av_log that the context has no log level offset field, and likewise for
    // the parent context below.
    EXPECT_EQ(c->log_level_offset_offset, 0);
    EXPECT_EQ(c->parent_log_context_offset, 0);

    AVFormatContext s{};
    EXPECT_STREQ(c->item_name(&s), "NULL");
    EXPECT_EQ(c->get_category(&s), AV_CLASS_CATEGORY_MUXER);
    const AVOutputFormat* mp4 = ff::av_guess_format("mp4", nullptr, nullptr);
    ASSERT_NE(mp4, nullptr);
    s.oformat = mp4;
    EXPECT_STREQ(c->item_name(&s), "mp4");
    EXPECT_EQ(c->get_category(&s), AV_CLASS_CATEGORY_MUXER);
    // The mp4 output format is still set at this point, so the next checks show that the input
    // format takes precedence for both the name and the category.
    s.iformat = &kJoin;
    EXPECT_STREQ(c->item_name(&s), "ffjoin");
    EXPECT_EQ(c->get_category(&s), AV_CLASS_CATEGORY_DEMUXER);
}

TEST_F(FFUtilsTest, CustomFormatContextChildren) {
    const AVClass* c = CustomFormatContextClass();
    TTestPriv priv{&kJoinClass, 0};
    AVIOContext pb{};
    AVFormatContext s{};
    EXPECT_EQ(c->child_next(&s, nullptr), nullptr);
    s.iformat = &kJoin;
    s.priv_data = &priv;
    // child_next works as a chain: null yields the private data, the private data yields the I/O
    // context, and the I/O context ends it. A link that is missing or has no class is passed over.
    EXPECT_EQ(c->child_next(&s, nullptr), &priv);
    EXPECT_EQ(c->child_next(&s, &priv), nullptr);
    s.pb = &pb; // an I/O context without a class is no child
    EXPECT_EQ(c->child_next(&s, &priv), nullptr);
    pb.av_class = &kWaveClass;
    EXPECT_EQ(c->child_next(&s, &priv), &pb);
    EXPECT_EQ(c->child_next(&s, &pb), nullptr);
    // priv_data still points to priv here. It is skipped because the format has no priv_class, so
    // the decision does not rest on the pointer alone.
    s.iformat = &kNoClass; // no private class: straight to the I/O context
    EXPECT_EQ(c->child_next(&s, nullptr), &pb);
}

TEST_F(FFUtilsTest, ChildClassesAreThePrivateClassesOfTheAddedFormats) {
    const AVClass* c = CustomFormatContextClass();
    std::vector<const AVClass*> seen;
    void* iter = nullptr;
    while (const AVClass* k = c->child_class_iterate(&iter))
        seen.push_back(k);
    EXPECT_EQ(c->child_class_iterate(&iter), nullptr); // stays at the end
    // The filter keeps the order of the walk, so the comparison checks registration order too. The
    // equal sizes then show that no other class turned up. The 200 further records carrying
    // kWaveClass are added only in a later test.
    std::vector<const AVClass*> ours;
    for (const AVClass* k : seen)
        if (k == &kJoinClass || k == &kWaveClass) ours.push_back(k);
    EXPECT_EQ(ours, (std::vector<const AVClass*>{&kJoinClass, &kWaveClass}));
    EXPECT_EQ(seen.size(), ours.size()); // records without a class are skipped
}

// A context of an added format, as the engine opens it: the class swapped
// for "CustomFormatContext" keeps the generic options and reaches the
// format's private ones; the log names the format.
TEST_F(FFUtilsTest, OpeningAnAddedFormatThroughTheCustomClass) {
    AVFormatContext* s = ff::avformat_alloc_context();
    ASSERT_NE(s, nullptr);
    // av_opt_free finds the fields to release through the class in place, so it runs before the
    // swap. The defaults are then written through the options of the new class.
    ff::av_opt_free(s);
    s->av_class = CustomFormatContextClass();
    ff::av_opt_set_defaults(s);
    AVDictionary* opts = nullptr;
    // The three entries take different routes: "myopt" belongs to the format's private data,
    // "probesize" is a generic number, and "format_whitelist" is a generic string that must name
    // the format or the open is refused. Being a string, it also leaves memory for the close to
    // free.
    ff::av_dict_set(&opts, "myopt", "7", 0);
    ff::av_dict_set(&opts, "probesize", "5000", 0);
    ff::av_dict_set(&opts, "format_whitelist", "ffjoin", 0);
    ASSERT_EQ(ff::avformat_open_input(&s, "joined", &kJoin, &opts), 0);
    EXPECT_EQ(ff::av_dict_count(opts), 0); // every option found its place
    ff::av_dict_free(&opts);
    EXPECT_EQ(static_cast<TTestPriv*>(s->priv_data)->myopt, 7);
    EXPECT_EQ(s->probesize, 5000);
    EXPECT_EQ(s->nb_streams, 1u);
    EXPECT_NE(ff::av_opt_find(s, "myopt", nullptr, 0, AV_OPT_SEARCH_CHILDREN), nullptr);
    const AVClass* c = CustomFormatContextClass();
    // The search above goes through the live context and its children. This one has only a class,
    // passed as a fake object, so it reaches "myopt" through child_class_iterate.
    EXPECT_NE(ff::av_opt_find(&c, "myopt", nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ), nullptr);

    {
        // The capture starts after the open, so that only the one message below is counted. Its
        // prefix comes from the item_name of the swapped class, and the closing line break is not
        // part of the collected text.
        TUtilsLogCapture log;
        ff::av_log(s, AV_LOG_ERROR, "hello\n");
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Texts()[0], plat::FormatC("[ffjoin @ %p] [Error] hello", static_cast<void*>(s)));
    }
    ff::avformat_close_input(&s); // frees the string options too (checked by ASan)
}

// Lookups from several threads while another registers (ThreadSanitizer).
TEST_F(FFUtilsTest, LookupsWhileRegistering) {
    // The registry keeps pointers to the records, and each record points into its name, so both
    // must outlive the test. The full size is set up front because growing a vector would move the
    // elements.
    static std::vector<AVInputFormat> records(200);
    static std::vector<std::string> names(200);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            const AVClass* c = CustomFormatContextClass();
            while (!stop) {
                EXPECT_EQ(FindAddedInputFormat("ffjoin"), &kJoin);
                void* iter = nullptr;
                while (c->child_class_iterate(&iter)) {
                }
                int pos = 0;
                while (NextAddedInputFormat(pos)) {
                }
            }
        });
    for (size_t i = 0; i < records.size(); ++i) {
        names[i] = "added" + std::to_string(i);
        // Name and record are complete before AddInputFormat makes them visible to the readers,
        // and neither is changed afterwards.
        records[i] = MakeInput(names[i].c_str(), &kWaveClass);
        AddInputFormat(&records[i]);
    }
    // The readers use stop by reference and loop until it is set, so they are joined before it
    // goes out of scope.
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(FindAddedInputFormat("added199"), &records[199]);
}

// --- texts ------------------------------------------------------------------

TEST_F(FFUtilsTest, CodecNames) {
    struct Row {
        AVCodecID id;
        bool encoder, longName;
        const char* expected;
    } rows[] = {
        {AV_CODEC_ID_NONE, false, true, "none"},
        {AV_CODEC_ID_H264, false, false, "h264"},
        {AV_CODEC_ID_H264, true, true, "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)"},
        {AV_CODEC_ID_PCM_S16LE, false, true, "pcm_s16le(PCM signed 16-bit little-endian)"},
        {static_cast<AVCodecID>(0x3f000), false, true, "unknown_codec"},
    };
    // The long name follows in parentheses only for a codec FFmpeg knows: "none" and
    // "unknown_codec" stay bare although their rows ask for it. H.264 reads "h264" with the
    // encoder flag as well.
    for (const Row& r : rows) {
        AVCodecParameters par{};
        par.codec_id = r.id;
        EXPECT_EQ(GetCodecName(&par, r.encoder, r.longName), r.expected);
    }
    EXPECT_EQ(GetCodecName(nullptr, false, false), "none");
}

TEST_F(FFUtilsTest, UnknownCodecLogsAWarning) {
    TUtilsLogCapture log;
    AVCodecParameters par{};
    par.codec_id = static_cast<AVCodecID>(0x3f000);
    GetCodecName(&par, true, false);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"[Warning] Codec 0x3f000 is not in the full list."});
}

TEST(FFUtilsTextTest, MediaAndPictureTypeNames) {
    struct M {
        int type;
        const char* name;
    } media[] = {
        {AVMEDIA_TYPE_VIDEO, "Video"},       {AVMEDIA_TYPE_AUDIO, "Audio"},           {AVMEDIA_TYPE_DATA, "Data"},
        {AVMEDIA_TYPE_SUBTITLE, "Subtitle"}, {AVMEDIA_TYPE_ATTACHMENT, "Attachment"}, {AVMEDIA_TYPE_UNKNOWN, "Unknown"},
        {AVMEDIA_TYPE_NB, "Unknown"}};
    for (const M& m : media)
        EXPECT_EQ(GetMediaTypeName(static_cast<AVMediaType>(m.type)), m.name);
    // The index is the AVPictureType value, from 0 for no type to 7 for BI. The ninth entry stands
    // for 8, which is past the last type and gives "Unknown" as well.
    const char* pict[] = {"Unknown",          "Intra",           "Predicted",           "Bi-dir predicted",
                          "S(GMC)-VOP MPEG4", "Switching Intra", "Switching Predicted", "BI type",
                          "Unknown"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(GetPictureTypeName(static_cast<AVPictureType>(i)), pict[i]) << i;
}

TEST(FFUtilsTextTest, FrameDuration) {
    // The duration is 1000000 * den / num with the fraction dropped: 30000/1001 gives 33366.67, so
    // 33366. A zero on either side falls back to 40000, which is 25 frames per second, and a
    // negative rate keeps its sign.
    struct Row {
        AVRational rate;
        int64_t us;
    } rows[] = {{{30000, 1001}, 33366}, {{0, 1}, 40000},    {{25, 0}, 40000}, {{25, 1}, 40000},
                {{1, 2}, 2000000},      {{-25, 1}, -40000}, {{60, 1}, 16666}};
    for (const Row& r : rows)
        EXPECT_EQ(GetFrameDuration(r.rate), r.us) << r.rate.num << "/" << r.rate.den;
}

TEST(FFUtilsTextTest, FormatDurationOfMicroseconds) {
    // 5000 us are added before cutting to milliseconds: 4995 becomes 9995 and shows .009, while
    // -1000000 becomes -995000 and shows -.995. The sign survives even when the digits are zero,
    // as -5001 becomes -1. INT64_MAX keeps its own .775, so the addition does not wrap around.
    // INT64_MIN is AV_NOPTS_VALUE, hence the + 1 in the last row.
    struct Row {
        int64_t us;
        const char* text;
    } rows[] = {
        {0, "00:00:00.005"},
        {3723456789, "01:02:03.461"},
        {90 * 60 * INT64_C(1000000), "01:30:00.005"},
        {AV_NOPTS_VALUE, "N/A"},
        {999, "00:00:00.005"},
        {4995, "00:00:00.009"},
        {5000, "00:00:00.010"},
        {-1000000, "-00:00:00.995"},
        {-5000, "00:00:00.000"},
        {-5001, "-00:00:00.000"},
        {100 * 3600 * INT64_C(1000000), "100:00:00.005"},
        {INT64_MAX, "2562047788:00:54.775"},
        {INT64_MIN + 1, "-2562047788:00:54.770"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FormatDuration(r.us), r.text) << r.us;
}

TEST_F(FFUtilsTest, FormatDurationInATimeBase) {
    // The timestamp is first converted to microseconds and then gets the same 5000 us: 1234567
    // becomes 1239567 and shows 1.239. A time base with a zero or negative denominator gives
    // "N/A", like a missing timestamp.
    struct Row {
        int64_t ts;
        AVRational tb;
        const char* text;
    } rows[] = {
        {90000, {1, 90000}, "00:00:01.005"}, {3, {1, 1}, "00:00:03.005"}, {1234567, {1, 1000000}, "00:00:01.239"},
        {AV_NOPTS_VALUE, {1, 90000}, "N/A"}, {5, {0, 0}, "N/A"},          {5, {1, -3}, "N/A"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FormatDuration(r.ts, r.tb), r.text) << r.ts;
}

TEST_F(FFUtilsTest, DictValues) {
    AVDictionary* d = nullptr;
    ff::av_dict_set(&d, "title", "Grüße 日本", 0);
    // The literal is split because a hex escape takes in all hex digits that follow, and "b" is
    // one. The stray byte 0xFF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
    ff::av_dict_set(&d, "bad",
                    "a\xff"
                    "b",
                    0);
    EXPECT_EQ(GetDictValue(d, "title", true, "none"), "Grüße 日本");
    // The third argument asks for an exact match of case, so only with false does "TITLE" find
    // "title".
    EXPECT_EQ(GetDictValue(d, "TITLE", false, "none"), "Grüße 日本");
    EXPECT_EQ(GetDictValue(d, "artist", true, "none"), "none");
    EXPECT_EQ(GetDictValue(d, "bad", true), "a\xEF\xBF\xBD"
                                            "b");
    EXPECT_EQ(GetDictValue(nullptr, "title", true, "x"), "x");
    EXPECT_EQ(GetDictValue(d, nullptr, true, "x"), "x");
    ff::av_dict_free(&d);
}

// --- pictures ---------------------------------------------------------------

TEST_F(FFUtilsTest, PictureSizeFillAndCopy) {
    // 4x4 in YUV420P takes 16 bytes of luma and two chroma planes of 4, so 24. RGB24 at 3x2 takes
    // 3 * 3 * 2 = 18, so rows are not padded.
    EXPECT_EQ(PictureGetSize(AV_PIX_FMT_YUV420P, 4, 4), 24);
    EXPECT_EQ(PictureGetSize(AV_PIX_FMT_RGB24, 3, 2), 18);
    EXPECT_LT(PictureGetSize(AV_PIX_FMT_YUV420P, -4, 4), 0);
    EXPECT_LT(PictureGetSize(AV_PIX_FMT_NONE, 4, 4), 0);

    std::vector<uint8_t> a(24), b(24, 0);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<uint8_t>(i + 1);
    TAVPicture src{}, dst{};
    EXPECT_EQ(PictureFill(&src, a.data(), AV_PIX_FMT_YUV420P, 4, 4), 24);
    EXPECT_EQ(src.data[0], a.data());
    EXPECT_EQ(src.data[1], a.data() + 16);
    EXPECT_EQ(src.data[2], a.data() + 20);
    EXPECT_EQ(src.linesize[0], 4);
    EXPECT_EQ(src.linesize[1], 2);
    // PictureFill only points the planes into the given buffer, so copying to dst writes into b.
    // That is why the two vectors can be compared directly.
    EXPECT_EQ(PictureFill(&dst, b.data(), AV_PIX_FMT_YUV420P, 4, 4), 24);
    EXPECT_EQ(PictureCopy(&dst, &src, AV_PIX_FMT_YUV420P, 4, 4), 0);
    EXPECT_EQ(a, b);

    AVFrame* f = ff::av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 4;
    f->height = 4;
    ASSERT_EQ(ff::av_frame_get_buffer(f, 0), 0);
    // The rows of an allocated frame may be longer than the picture is wide, so each one is
    // addressed through linesize. The copy has to drop that padding: b[15] is the end of the last
    // luma row, b[16] starts the second plane and b[23] ends the third.
    for (int y = 0; y < 4; ++y)
        std::memset(f->data[0] + y * f->linesize[0], 0x40 + y, 4);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 2; ++y)
            std::memset(f->data[p] + y * f->linesize[p], 0x80 + p, 2);
    EXPECT_EQ(PictureCopy(&dst, f, AV_PIX_FMT_YUV420P, 4, 4), 0);
    EXPECT_EQ(b[0], 0x40);
    EXPECT_EQ(b[15], 0x43);
    EXPECT_EQ(b[16], 0x81);
    EXPECT_EQ(b[23], 0x82);
    ff::av_frame_free(&f);

    TAVPicture bad{};
    EXPECT_LT(PictureFill(&bad, a.data(), AV_PIX_FMT_YUV420P, 0, 4), 0);
    EXPECT_EQ(bad.data[0], nullptr);
    struct Row {
        int w, h;
        AVPixelFormat fmt;
    } rows[] = {{0, 4, AV_PIX_FMT_YUV420P},
                {4, -1, AV_PIX_FMT_YUV420P},
                {4, 4, AV_PIX_FMT_NONE},
                {1 << 30, 1 << 30, AV_PIX_FMT_YUV420P}};
    for (const Row& r : rows)
        EXPECT_EQ(PictureCopy(&dst, &src, r.fmt, r.w, r.h), AVERROR(EINVAL)) << r.w << "x" << r.h;
    EXPECT_EQ(PictureCopy(nullptr, &src, AV_PIX_FMT_YUV420P, 4, 4), AVERROR(EINVAL));
    // The cast picks the overload, since PictureCopy takes an AVFrame as source too and a bare
    // nullptr would fit both.
    EXPECT_EQ(PictureCopy(&dst, static_cast<const TAVPicture*>(nullptr), AV_PIX_FMT_YUV420P, 4, 4), AVERROR(EINVAL));
}

// --- small helpers ----------------------------------------------------------

TEST(FFUtilsTextTest, Int64TextAndFormatAnsi) {
    EXPECT_EQ(Int64Text(0), "0");
    EXPECT_EQ(Int64Text(-42), "-42");
    // The smallest value has no positive counterpart in 64 bits, so a conversion that simply
    // negates its input would fail on it.
    EXPECT_EQ(Int64Text(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(Int64Text(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(FormatAnsi("%s #%d", "stream", 3), "stream #3");
    const char* texts[] = {"a", "b", "c"};
    EXPECT_STREQ(TextItem(texts, 2), "c");
    int values[] = {5, 6, 7};
    // RecordItem returns a reference, so the assignment lands in the array itself.
    RecordItem(values, 1) = 9;
    EXPECT_EQ(values[1], 9);
}

} // namespace
