/*
 * Presents a component's handlers to FFmpeg as a demuxer with one PCM audio stream. WaveReadHeader
 * resolves the input name to an adapter, checks the options and fixes the block size in the
 * context's WaveInfo; WaveReadPacket then gets one block per call from the handler and derives its
 * times from the bytes delivered so far. The context keeps the adapter's id instead of a pointer,
 * so header, packet and close each look the adapter up again and can find it gone. The adapter is
 * handed a pointer to the context's WaveInfo, which it drops at close.
 */
#include "media/WaveInput.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFUtils.h"
#include "media/InputFormat.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstddef>

// --- The adapter ------------------------------------------------------------

TWaveInputAdapter::TWaveInputAdapter(TObject* AOwner) : TFFBaseComponent(AOwner), FLive(this) {}

// Retiring comes before the handlers are cleared, so an input that looks the adapter up later
// finds none and ends with an error, not with the normal end that an empty handler slot would
// give.
TWaveInputAdapter::~TWaveInputAdapter() {
    // No input may reach the adapter from here on.
    FLive.Retire();
    FOnReadHeader.Set(nullptr);
    FOnReadClose.Set(nullptr);
    FOnReadWaveData.Set(nullptr);
}

// The record is stored first so that the handler, which receives only the sender, can read it
// through WaveInfo(). The local copy makes the handler tested the same one that is called, even if
// another thread replaces it in between.
void TWaveInputAdapter::DoReadHeader(PInputWaveInfo AWaveInfo) {
    FWaveInfo = AWaveInfo;
    TNotifyEvent handler = FOnReadHeader.Get();
    if (handler) handler(this);
}

int TWaveInputAdapter::DoReadWaveData(void* AData, PInputWaveInfo AWaveInfo) {
    TReadWaveDataEvent handler = FOnReadWaveData.Get();
    return handler ? handler(this, AData, AWaveInfo) : -1;
}

// The handler runs while WaveInfo() still returns the record. If a second input has opened the
// same adapter meanwhile, FWaveInfo holds that input's record and the exchange leaves it alone.
void TWaveInputAdapter::DoReadClose(PInputWaveInfo AWaveInfo) {
    TNotifyEvent handler = FOnReadClose.Get();
    if (handler) handler(this);
    // Forget the record only when it is still this input's.
    FWaveInfo.compare_exchange_strong(AWaveInfo, nullptr);
}

struct TWaveInputAccess {
    static void ReadHeader(TWaveInputAdapter& a, PInputWaveInfo wi) { a.DoReadHeader(wi); }
    static int ReadWaveData(TWaveInputAdapter& a, void* data, PInputWaveInfo wi) { return a.DoReadWaveData(data, wi); }
    static void ReadClose(TWaveInputAdapter& a, PInputWaveInfo wi) { a.DoReadClose(wi); }
};

// --- The input format -------------------------------------------------------

namespace {

constexpr int kBlockFrames = 1024;
constexpr int kRetryMicroseconds = 10000;

// The format's private data (allocated and freed by FFmpeg; the options
// below point into it).
struct TWaveInputContext {
    // Must stay the first member: FFmpeg finds the options of private data through an AVClass
    // pointer at its start.
    const AVClass* Class;
    // The options write SampleRate and Channels before the header is read; WaveReadHeader fills in
    // the rest.
    TInputWaveInfo WaveInfo;
    char* SampleFmtText;
    char* ChLayoutText;
    AVCodecID Codec;
    AVSampleFormat SampleFmt;
    int BlockAlign;
    uint64_t Adapter;
    int HeaderDone; // OnReadHeader was raised, so OnReadClose is due
};

constexpr int kDec = AV_OPT_FLAG_DECODING_PARAM;

// FFmpeg writes each value at the given offset in the context. The ranges let 0 through for rate
// and channels, so WaveReadHeader has to reject it. The entry with a null name ends the table.
const AVOption gWaveInputOptions[] = {
    {"sample_rate",
     "set audio sampling rate (in Hz)",
     offsetof(TWaveInputContext, WaveInfo.SampleRate),
     AV_OPT_TYPE_INT,
     {.i64 = 44100},
     0,
     INT32_MAX,
     kDec,
     nullptr},
    {"channels",
     "set number of audio channels",
     offsetof(TWaveInputContext, WaveInfo.Channels),
     AV_OPT_TYPE_INT,
     {.i64 = 2},
     0,
     INT32_MAX,
     kDec,
     nullptr},
    {"sample_fmt",
     "set sample format",
     offsetof(TWaveInputContext, SampleFmtText),
     AV_OPT_TYPE_STRING,
     {.str = "s16"},
     0,
     0,
     kDec,
     nullptr},
    {"ch_layout",
     "set channel layout (sets the number of channels)",
     offsetof(TWaveInputContext, ChLayoutText),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDec,
     nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

AVClass gWaveInputClass = media::InputClass("WaveInputFormat", gWaveInputOptions);

TWaveInputContext* ContextOf(AVFormatContext* s) {
    return static_cast<TWaveInputContext*>(s->priv_data);
}

// OnReadHeader is raised only after every check has passed. A failed open leaves HeaderDone at 0,
// so WaveReadClose raises nothing for it.
int WaveReadHeader(AVFormatContext* s) {
    TWaveInputContext* c = ContextOf(s);
    TInputWaveInfo& wi = c->WaveInfo;
    const char* name = s->url ? s->url : "";

    uint64_t id = 0;
    switch (ParseLiveId(name, id)) {
    case TLiveIdParse::lipNotNumber:
        ff::av_log(s, AV_LOG_ERROR,
                   "Could not parse WaveInputAdapter: \"%s\", it should be address of WaveInputAdapter\n", name);
        return AVERROR(EINVAL);
    case TLiveIdParse::lipZero:
        ff::av_log(s, AV_LOG_ERROR, "Invalid WaveInputAdapter\n");
        return AVERROR(EINVAL);
    case TLiveIdParse::lipOK:
        break;
    }
    auto adapter = TLivePin<TWaveInputAdapter>::Acquire(id);
    if (!adapter) {
        ff::av_log(s, AV_LOG_ERROR, "Invalid WaveInputAdapter: no WaveInputAdapter has the id %s\n", name);
        return AVERROR(EINVAL);
    }

    const char* fmtText = c->SampleFmtText && *c->SampleFmtText ? c->SampleFmtText : "s16";
    int bits = 0;
    // Only the interleaved formats match; a planar name such as "s16p" or an unknown one ends in
    // the default branch.
    switch (ff::av_get_sample_fmt(fmtText)) {
    case AV_SAMPLE_FMT_U8:
        bits = 8, c->Codec = AV_CODEC_ID_PCM_U8, c->SampleFmt = AV_SAMPLE_FMT_U8;
        break;
    case AV_SAMPLE_FMT_S16:
        bits = 16, c->Codec = AV_CODEC_ID_PCM_S16LE, c->SampleFmt = AV_SAMPLE_FMT_S16;
        break;
    case AV_SAMPLE_FMT_S32:
        bits = 32, c->Codec = AV_CODEC_ID_PCM_S32LE, c->SampleFmt = AV_SAMPLE_FMT_S32;
        break;
    default:
        ff::av_log(s, AV_LOG_ERROR, "Invalid sample format: \"%s\", it should be u8, s16 or s32\n", fmtText);
        return AVERROR(EINVAL);
    }

    AVChannelLayout layout = {};
    if (c->ChLayoutText && *c->ChLayoutText) {
        if (ff::av_channel_layout_from_string(&layout, c->ChLayoutText) < 0 || layout.nb_channels <= 0) {
            ff::av_log(s, AV_LOG_ERROR, "Invalid channel layout: \"%s\"\n", c->ChLayoutText);
            ff::av_channel_layout_uninit(&layout);
            return AVERROR(EINVAL);
        }
        // The layout wins over the channels option: "mono" gives 1 channel even though that option
        // defaults to 2.
        wi.Channels = layout.nb_channels;
        // "-ac N" arrives as "NC" (N channels, order unknown): give those
        // the default layout of N channels, as the channels option does.
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC) ff::av_channel_layout_uninit(&layout);
    }
    if (wi.SampleRate <= 0) {
        ff::av_log(s, AV_LOG_ERROR, "Invalid sample rate %d\n", wi.SampleRate);
        ff::av_channel_layout_uninit(&layout);
        return AVERROR(EINVAL);
    }
    // Reached only without a layout text, since a layout has already set a positive count; there
    // is no layout to release here.
    if (wi.Channels <= 0) {
        ff::av_log(s, AV_LOG_ERROR, "Invalid channels %d\n", wi.Channels);
        return AVERROR(EINVAL);
    }
    // Keep a block (and the bit rate) within 32 bits.
    if (static_cast<int64_t>(wi.Channels) * bits / 8 * kBlockFrames > INT32_MAX / 2) {
        // With s16 the largest count that passes is 524287: 524287 x 2 x 1024 = 1073739776, just
        // below the limit of 1073741823.
        ff::av_log(s, AV_LOG_ERROR, "Invalid channels %d\n", wi.Channels);
        ff::av_channel_layout_uninit(&layout);
        return AVERROR(EINVAL);
    }

    AVStream* st = ff::avformat_new_stream(s, nullptr);
    if (!st) {
        ff::av_channel_layout_uninit(&layout);
        return AVERROR(ENOMEM);
    }
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = c->Codec;
    par->format = c->SampleFmt;
    par->sample_rate = wi.SampleRate;
    // The count is 0 when no layout was given or when its order was unknown and it was cleared
    // above; both cases get the default layout.
    if (layout.nb_channels > 0)
        par->ch_layout = layout; // takes it over
    else
        ff::av_channel_layout_default(&par->ch_layout, wi.Channels);
    par->bits_per_coded_sample = ff::av_get_bits_per_sample(c->Codec);
    // Bytes of one sample frame: stereo s16 gives 16 x 2 / 8 = 4, and so a block of 4 x 1024 =
    // 4096 bytes.
    c->BlockAlign = std::max(1, par->bits_per_coded_sample * wi.Channels / 8);
    par->block_align = c->BlockAlign;
    par->bit_rate = static_cast<int64_t>(wi.SampleRate) * wi.Channels * par->bits_per_coded_sample;
    // The block size in bytes goes to FrameSize only: codecpar's frame_size
    // counts samples.
    wi.FrameSize = c->BlockAlign * kBlockFrames;
    wi.SampleFormat = bits;
    wi.TimeStamp = 0;
    wi.FrameNumber = 0;
    wi.TotalSize = 0;
    // A time base of one microsecond lets WaveReadPacket use TimeStamp as pts without scaling.
    ff::avpriv_set_pts_info(st, 64, 1, 1000000);
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;

    // Both are set before the event, so an input that raised OnReadHeader can find its adapter
    // again and raise OnReadClose.
    c->Adapter = id;
    c->HeaderDone = 1;
    TWaveInputAccess::ReadHeader(*adapter, &wi);
    return 0;
}

int WaveReadPacket(AVFormatContext* s, AVPacket* pkt) {
    TWaveInputContext* c = ContextOf(s);
    TInputWaveInfo& wi = c->WaveInfo;
    // Allocated once at full block size, so retries fill the same buffer; each failing exit below
    // must release it.
    if (ff::av_new_packet(pkt, wi.FrameSize) < 0) return AVERROR(ENOMEM);
    wi.FrameNumber++;
    // Times come from the running byte total, so rounding errors do not add up. For 44100 Hz
    // stereo s16, unit is 500000 and frameBytes 88200 (samples per second over all channels):
    // after 4096 bytes the time is 23219, after 8192 it is 46439.
    const int64_t unit = 1000000 / (wi.SampleFormat / 8); // microseconds x sample bytes
    const int64_t frameBytes = static_cast<int64_t>(wi.SampleRate) * wi.Channels;
    wi.TimeStamp = unit * wi.TotalSize / frameBytes;
    pkt->pts = pkt->dts = wi.TimeStamp;
    pkt->stream_index = 0;

    for (;;) {
        int n;
        {
            // Looked up anew for each attempt and let go at the end of this block, so the adapter
            // is not held during the sleep below.
            auto adapter = TLivePin<TWaveInputAdapter>::Acquire(c->Adapter);
            if (!adapter) {
                ff::av_log(s, AV_LOG_ERROR, "The WaveInputAdapter %s has been freed while open\n",
                           LiveIdText(c->Adapter).c_str());
                ff::av_packet_unref(pkt);
                return AVERROR(EIO);
            }
            n = TWaveInputAccess::ReadWaveData(*adapter, pkt->data, &wi);
        }
        if (n == 0) {
            // No data yet: ask again shortly, unless the reader gives up.
            const AVIOInterruptCB& cb = s->interrupt_callback;
            if (cb.callback && cb.callback(cb.opaque)) {
                ff::av_packet_unref(pkt);
                return AVERROR_EXIT;
            }
            ff::av_usleep(kRetryMicroseconds);
            continue;
        }
        if (n < 0) {
            ff::av_log(s, AV_LOG_INFO, "reading wave data return %d\n", n);
            ff::av_packet_unref(pkt);
            // -1 equals AVERROR(EPERM), so a handler cannot report that error; it reads as the
            // normal end.
            return n == -1 || n == AVERROR_EOF ? AVERROR_EOF : n;
        }
        if (n > wi.FrameSize) {
            ff::av_log(s, AV_LOG_ERROR, "reading wave data returned %d bytes, more than the block of %d\n", n,
                       wi.FrameSize);
            ff::av_packet_unref(pkt);
            return AVERROR(EINVAL);
        }
        wi.TotalSize += n;
        ff::av_shrink_packet(pkt, n);
        // TotalSize already includes this block, so the duration reaches exactly to the next
        // packet's time: 46439 - 23219 = 23220 for the second block above.
        pkt->duration = unit * wi.TotalSize / frameBytes - wi.TimeStamp;
        return n;
    }
}

// An adapter that is already gone is skipped silently. Clearing HeaderDone keeps a repeated close
// from raising the event twice.
int WaveReadClose(AVFormatContext* s) {
    TWaveInputContext* c = ContextOf(s);
    if (c->HeaderDone)
        if (auto adapter = TLivePin<TWaveInputAdapter>::Acquire(c->Adapter))
            TWaveInputAccess::ReadClose(*adapter, &c->WaveInfo);
    c->HeaderDone = 0;
    return 0;
}

// AVFMT_NOFILE stops FFmpeg from opening the input name as a file; it reaches WaveReadHeader as
// plain text in the url.
const AVInputFormat gWaveInputFormat = media::InputFormat({
    .Name = "waveinput",
    .LongName = "Wave input",
    .Flags = AVFMT_NOFILE,
    .Class = &gWaveInputClass,
    .PrivateSize = sizeof(TWaveInputContext),
    .ReadHeader = WaveReadHeader,
    .ReadPacket = WaveReadPacket,
    .ReadClose = WaveReadClose,
});

} // namespace

void RegisterWaveInput() {
    media::RegisterInputFormat(gWaveInputClass, gWaveInputFormat);
}
