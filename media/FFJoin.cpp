#include "media/FFJoin.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFUtils.h"
#include "media/FFDecodePriv.h"
#include "media/InputFormat.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The reading input's record: FFmpeg allocates it (zeroed) as the format's
// private data and frees it after read_close. Its fields other than Class
// are used under the joiner's lock.
struct TJoinerReader {
    const AVClass* Class;
    uint64_t Joiner;    // the joiner's live id
    int ResetRequested; // set by Reset: the joiner's files are gone
    int Reading;        // 1 while a packet is being read
    int VideoIndex;     // -1: no video stream
    int VideoFrameSize; // bytes of one output picture
    int AudioIndex;     // -1: no audio stream
    int VideoWidth, VideoHeight, VideoFormat;
    int64_t VideoFrameDuration; // microseconds of one picture of the joined stream
};

namespace {

constexpr const char* kLockedText = "VIDadeva is locked.";
constexpr const char* kEmptyText = "VIDadeva is empty.";
constexpr const char* kDefaultPadColor = "violet";
constexpr const char* kSelfText = "VIDadeva cannot join itself.";

// The joiners this thread is busy with: a read callback holding the
// joiner's lock, or an Add opening its file (lock not held). A callback of
// such a joiner further down the same thread is the join reaching itself,
// directly or through other joiners: taking the lock again would wait for
// ever, so the callbacks refuse (or, for the close, finish under the lock
// this thread already holds).
struct TBusyJoiner {
    const TCustomJoiner* Joiner;
    bool LockHeld;
    bool* SelfReached; // Add's flag: its file opens this joiner again
};
thread_local std::vector<TBusyJoiner> tBusyJoiners;

class TBusyMark {
public:
    TBusyMark(const TCustomJoiner* joiner, bool lockHeld, bool* selfReached = nullptr) {
        tBusyJoiners.push_back({joiner, lockHeld, selfReached});
    }
    ~TBusyMark() { tBusyJoiners.pop_back(); }
    TBusyMark(const TBusyMark&) = delete;
    TBusyMark& operator=(const TBusyMark&) = delete;
};

// The innermost mark of `joiner` on this thread, or null.
const TBusyJoiner* BusyHere(const TCustomJoiner* joiner) {
    for (auto it = tBusyJoiners.rbegin(); it != tBusyJoiners.rend(); ++it)
        if (it->Joiner == joiner) return &*it;
    return nullptr;
}

bool LockHeldHere(const TCustomJoiner* joiner) {
    for (const TBusyJoiner& b : tBusyJoiners)
        if (b.Joiner == joiner && b.LockHeld) return true;
    return false;
}

// A value rounded to the nearest integer (halves to even), then down to an
// even number.
int64_t EvenDown(double v) {
    auto r = static_cast<int64_t>(std::nearbyint(v));
    return r - (r & 1);
}

int64_t EvenUp(int64_t v) {
    return v + (v & 1);
}

bool ColorValid(const std::string& color) {
    uint8_t rgba[4];
    return ff::av_parse_color && ff::av_parse_color(rgba, color.c_str(), -1, nullptr) >= 0;
}

enum class TRotation { rNone, r90, r180, r270, rOther };

TRotation ClassifyRotation(double angle) {
    if (angle == 0) return TRotation::rNone;
    if (std::fabs(angle - 90) < 1) return TRotation::r90;
    if (std::fabs(angle - 180) < 1) return TRotation::r180;
    if (std::fabs(angle - 270) < 1) return TRotation::r270;
    if (std::fabs(angle) > 1) return TRotation::rOther;
    return TRotation::rNone;
}

const char* PixFmtName(int fmt) {
    const char* n = ff::av_get_pix_fmt_name(AVPixelFormat(fmt));
    return n ? n : "none";
}

} // namespace

void JoinRotatedSize(int AWidth, int AHeight, double ARotation, int& AOutWidth, int& AOutHeight) {
    switch (ClassifyRotation(ARotation)) {
    case TRotation::r90:
    case TRotation::r270:
        AOutWidth = AHeight;
        AOutHeight = AWidth;
        return;
    case TRotation::rOther: {
        // The bounding box of the turned picture.
        const double r = ARotation * M_PI / 180;
        AOutWidth = int(std::lround(std::fabs(AWidth * std::cos(r)) + std::fabs(AHeight * std::sin(r))));
        AOutHeight = int(std::lround(std::fabs(AWidth * std::sin(r)) + std::fabs(AHeight * std::cos(r))));
        return;
    }
    default:
        AOutWidth = AWidth;
        AOutHeight = AHeight;
        return;
    }
}

std::string BuildJoinFilters(int AWidth, int AHeight, double ARotation, const std::string& APadColor, bool AKeepAspect,
                             int ADesireWidth, int ADesireHeight, int ASourceFormat, int ADesireFormat) {
    std::string text = ",";
    int a = AWidth, b = AHeight;
    const int64_t W = ADesireWidth, H = ADesireHeight;
    JoinRotatedSize(AWidth, AHeight, ARotation, a, b);
    switch (ClassifyRotation(ARotation)) {
    case TRotation::r90:
        text = ",transpose=clock,";
        break;
    case TRotation::r180:
        text = ",hflip,vflip,";
        break;
    case TRotation::r270:
        text = ",transpose=cclock,";
        break;
    case TRotation::rOther:
        // The output is the bounding box (the filter keeps iw x ih unless
        // told), so that the sizing below works on what comes out.
        text = plat::FormatC(",rotate=%f*PI/180:ow=%d:oh=%d,", ARotation, a, b);
        break;
    case TRotation::rNone:
        break;
    }

    if ((a != W || b != H) && a > 0 && b > 0 && W > 0 && H > 0) {
        const std::string color = ColorValid(APadColor) ? APadColor : kDefaultPadColor;
        auto pad = [&](int64_t pw, int64_t ph, int64_t x, int64_t y) {
            text += plat::FormatC("pad=width=%lld:height=%lld:x=%lld:y=%lld:color=%s,", (long long)pw, (long long)ph,
                                  (long long)x, (long long)y, color.c_str());
        };
        auto scale = [&](int64_t w, int64_t h) {
            text += plat::FormatC("scale=width=%lld:height=%lld,", (long long)w, (long long)h);
        };
        // The padded size is never below the picture and always even (the
        // pad filter rounds odd sizes of subsampled formats down), and what
        // comes out is always exactly W x H.
        const int64_t aH = int64_t(a) * H, bW = int64_t(b) * W;
        if (!AKeepAspect) {
            scale(W, H);
        } else if (a <= W && b <= H) {
            int64_t pw = a, ph = b;
            if (aH < bW) { // narrower than W/H
                const double full = double(b) * W / H;
                pw = std::max(EvenDown(full), EvenUp(a));
                ph = EvenUp(b);
                pad(pw, ph, std::clamp<int64_t>(EvenDown((full - a) / 2), 0, pw - a), 0);
            } else if (aH > bW) { // wider
                const double full = double(a) * H / W;
                pw = EvenUp(a);
                ph = std::max(EvenDown(full), EvenUp(b));
                pad(pw, ph, 0, std::clamp<int64_t>(EvenDown((full - b) / 2), 0, ph - b));
            }
            if (pw != W || ph != H) scale(W, H);
        } else {
            const int64_t pw = EvenUp(W), ph = EvenUp(H);
            if (aH < bW) {
                const double sw = double(a) * H / b;
                const int64_t w = std::max<int64_t>(EvenDown(sw), 2);
                scale(w, H);
                pad(pw, ph, std::clamp<int64_t>(EvenDown((W - sw) / 2), 0, pw - w), 0);
            } else if (aH > bW) {
                const double sh = double(b) * W / a;
                const int64_t h = std::max<int64_t>(EvenDown(sh), 2);
                scale(W, h);
                pad(pw, ph, 0, std::clamp<int64_t>(EvenDown((H - sh) / 2), 0, ph - h));
            } else {
                scale(W, H);
            }
            if (!(aH == bW) && (pw != W || ph != H)) scale(W, H);
        }
    }

    if (ASourceFormat != ADesireFormat && ADesireFormat >= 0)
        text += plat::FormatC("format=pix_fmts=%s,", PixFmtName(ADesireFormat));
    if (text == ",") return "";
    return text.substr(1, text.size() - 2);
}

// --- The joiner -----------------------------------------------------------------

namespace {

// The length a file takes in the join. A converted part's picture runs a
// frame or two past its sound (its frame rate rounds the last picture up):
// its sound's length is then the part's, and the picture is cut there, so
// that the next part's picture and sound start together. Otherwise (no
// sound, no picture, or a picture that is really longer) the container's.
int64_t JoinedLength(TDIZuzoziv& d) {
    const int64_t whole = d.GetFileStreamInfo().Duration;
    if (d.VideoStreamCount() <= 0 || d.AudioStreamCount() <= 0) return whole;
    const TVideoStreamInfo vi = d.FirstVideoStreamInfo();
    const int64_t audio = d.FirstAudioStreamInfo().DurationScaled;
    const int64_t video = vi.DurationScaled;
    if (audio <= 0 || video <= audio) return whole;
    int64_t frame = GetFrameDuration(ToAVRational(vi.FrameRate));
    if (frame <= 0) frame = 40000;
    return video - audio <= std::max<int64_t>(3 * frame, 150000) ? audio : whole;
}

} // namespace

TCustomJoiner::TJoinedFile::TJoinedFile() = default;
TCustomJoiner::TJoinedFile::TJoinedFile(TJoinedFile&&) noexcept = default;
TCustomJoiner::TJoinedFile& TCustomJoiner::TJoinedFile::operator=(TJoinedFile&&) noexcept = default;
TCustomJoiner::TJoinedFile::~TJoinedFile() = default;

TCustomJoiner::TCustomJoiner(TObject* AOwner) : TFFBaseComponent(AOwner), FLive(this) {
    Reset();
}

TCustomJoiner::~TCustomJoiner() {
    // No input can reach the joiner from here on; one that is reading now
    // has finished its call.
    FLive.Retire();
    Reset();
}

void TCustomJoiner::CheckUnlocked() {
    if (FLocked.load()) throw plat::Exception(kLockedText);
}

int TCustomJoiner::Add(const std::string& AFileName, const std::string& AOptions) {
    {
        std::lock_guard lock(FLock);
        if (FLocked.load()) {
            FLastErrMsg = kLockedText;
            return -1;
        }
    }
    // Opened outside the lock: the file may itself be an input of the
    // program that reaches a joiner. One that opens this joiner again (its
    // own name, or another joiner that reaches it) is refused.
    TJoinedFile file;
    bool selfReached = false;
    try {
        file.Decoder = std::make_unique<TDIZuzoziv>(nullptr);
        bool opened;
        {
            TBusyMark adding(this, false, &selfReached);
            opened = file.Decoder->LoadFile(AFileName, AOptions);
        }
        if (!opened || selfReached) {
            std::string text = selfReached ? kSelfText : file.Decoder->LastErrMsg();
            file.Decoder.reset();
            std::lock_guard lock(FLock);
            FLastErrMsg = text;
            return -1;
        }
        if (file.Decoder->VideoStreamCount() > 0 && file.Decoder->AutoRotate())
            file.Rotation = file.Decoder->FirstVideoStreamInfo().Rotation;
    } catch (const std::exception& e) {
        file.Decoder.reset();
        std::lock_guard lock(FLock);
        FLastErrMsg = e.what();
        return -1;
    }
    std::unique_lock lock(FLock);
    if (FLocked.load()) {
        FLastErrMsg = kLockedText;
        lock.unlock();
        return -1; // the file goes with `file`
    }
    const int index = int(FFiles.size());
    file.Decoder->SetName(Name() + "_" + std::to_string(index));
    FFiles.push_back(std::move(file));
    return index;
}

void TCustomJoiner::Reset() {
    std::vector<TJoinedFile> old;
    {
        std::lock_guard lock(FLock);
        // A read in progress holds the lock: the files are never freed
        // under it. An input still open afterwards only answers that it has
        // been reset.
        if (FReader) FReader->ResetRequested = 1;
        FReader = nullptr;
        FCurrentIndex = -1;
        FLocked = false;
        old.swap(FFiles);
        FDesireVideoWidth = FDesireVideoHeight = 0;
        FDesireAudioChannels = FDesireAudioSampleRate = 0;
        FDesireVideoFormat = AV_PIX_FMT_NONE;
        FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
    }
    // Freed outside the lock (a file's close may reach another joiner).
    old.clear();
}

void TCustomJoiner::Exchange(int AIndex1, int AIndex2) {
    std::lock_guard lock(FLock);
    CheckUnlocked();
    const int n = int(FFiles.size());
    if (AIndex1 < 0 || AIndex1 >= n || AIndex2 < 0 || AIndex2 >= n)
        throw plat::Exception(
            plat::FormatC("List index out of bounds (%d)", AIndex1 < 0 || AIndex1 >= n ? AIndex1 : AIndex2));
    std::swap(FFiles[size_t(AIndex1)], FFiles[size_t(AIndex2)]);
}

void TCustomJoiner::Remove(int AIndex) {
    TJoinedFile gone;
    {
        std::lock_guard lock(FLock);
        CheckUnlocked();
        if (AIndex < 0 || AIndex >= int(FFiles.size()))
            throw plat::Exception(plat::FormatC("List index out of bounds (%d)", AIndex));
        gone = std::move(FFiles[size_t(AIndex)]);
        FFiles.erase(FFiles.begin() + AIndex);
    }
}

int TCustomJoiner::IndexOf(const TDIZuzoziv* ADIZuzoziv) {
    std::lock_guard lock(FLock);
    for (size_t i = 0; i < FFiles.size(); ++i)
        if (FFiles[i].Decoder.get() == ADIZuzoziv) return int(i);
    return -1;
}

int TCustomJoiner::FileCount() {
    std::lock_guard lock(FLock);
    return int(FFiles.size());
}

TDIZuzoziv* TCustomJoiner::Files(int AIndex) {
    std::lock_guard lock(FLock);
    if (AIndex < 0 || AIndex >= int(FFiles.size()))
        throw plat::Exception(plat::FormatC("List index out of bounds (%d)", AIndex));
    return FFiles[size_t(AIndex)].Decoder.get();
}

AVFormatContext* TCustomJoiner::Handles(int AIndex) {
    return Files(AIndex)->FileHandle();
}

int64_t TCustomJoiner::DurationLocked() {
    int64_t sum = 0;
    for (TJoinedFile& f : FFiles) {
        const int64_t d = JoinedLength(*f.Decoder);
        if (d <= 0) return AV_NOPTS_VALUE;
        sum += d;
    }
    return sum;
}

int64_t TCustomJoiner::Duration() {
    std::lock_guard lock(FLock);
    return DurationLocked();
}

std::string TCustomJoiner::LastErrMsg() {
    std::lock_guard lock(FLock);
    return FLastErrMsg;
}

// --- Properties -----------------------------------------------------------------

#define JOINER_PROPERTY(Type, Name)                                                                                    \
    Type TCustomJoiner::Name() {                                                                                       \
        std::lock_guard lock(FLock);                                                                                   \
        return F##Name;                                                                                                \
    }                                                                                                                  \
    void TCustomJoiner::Set##Name(Type Value) {                                                                        \
        std::lock_guard lock(FLock);                                                                                   \
        CheckUnlocked();                                                                                               \
        F##Name = Value;                                                                                               \
    }
JOINER_PROPERTY(int, DesireVideoWidth)
JOINER_PROPERTY(int, DesireVideoHeight)
JOINER_PROPERTY(int, DesireAudioChannels)
JOINER_PROPERTY(int, DesireAudioSampleRate)
JOINER_PROPERTY(bool, DisableAudio)
JOINER_PROPERTY(bool, DisableVideo)
JOINER_PROPERTY(bool, KeepAspect)
#undef JOINER_PROPERTY

std::string TCustomJoiner::PadColor() {
    std::lock_guard lock(FLock);
    return FPadColor;
}

void TCustomJoiner::SetPadColor(const std::string& Value) {
    std::lock_guard lock(FLock);
    CheckUnlocked();
    if (Value.empty()) {
        FPadColor = kDefaultPadColor;
        return;
    }
    if (ff::av_parse_color && !ColorValid(Value))
        throw plat::Exception(plat::FormatC("Invalid 0xRRGGBB[AA] color string: '%s'", Value.c_str()));
    FPadColor = Value;
}

// --- Reading --------------------------------------------------------------------

bool TCustomJoiner::PrepareInputs(AVFormatContext* s) {
    if (FLocked.load()) {
        FLastErrMsg = kLockedText;
        return false;
    }
    if (FFiles.empty()) {
        FLastErrMsg = kEmptyText;
        return false;
    }
    // Unset values come from the first file that has them; the picture size
    // is the first video file's as shown, after its rotation.
    for (TJoinedFile& f : FFiles) {
        TDIZuzoziv& d = *f.Decoder;
        if (d.VideoStreamCount() > 0 && (FDesireVideoWidth < 1 || FDesireVideoHeight < 1 || FDesireVideoFormat < 0)) {
            const TVideoStreamInfo vi = d.FirstVideoStreamInfo();
            int w = vi.Width, h = vi.Height;
            JoinRotatedSize(vi.Width, vi.Height, f.Rotation, w, h);
            if (FDesireVideoWidth < 1) FDesireVideoWidth = w;
            if (FDesireVideoHeight < 1) FDesireVideoHeight = h;
            if (FDesireVideoFormat < 0) FDesireVideoFormat = vi.PixFmt;
        }
        if (d.AudioStreamCount() > 0 && (FDesireAudioChannels < 1 || FDesireAudioSampleRate < 1)) {
            const TAudioStreamInfo ai = d.FirstAudioStreamInfo();
            if (FDesireAudioChannels < 1) FDesireAudioChannels = ai.Channels;
            if (FDesireAudioSampleRate < 1) FDesireAudioSampleRate = ai.SampleRate;
        }
    }
    int64_t start = 0;
    for (TJoinedFile& f : FFiles) {
        TDIZuzoziv& d = *f.Decoder;
        f.Start = start;
        f.NextVideo = f.NextAudio = 0;
        const int64_t duration = JoinedLength(d);
        start = (start == AV_NOPTS_VALUE || duration <= 0) ? AV_NOPTS_VALUE : start + duration;
        f.End = start;
        if (d.VideoStreamCount() > 0) {
            const TVideoStreamInfo vi = d.FirstVideoStreamInfo();
            // The rotation is in the filter string: the decoder must not
            // turn the picture again.
            d.Fautorotate = 0;
            f.FrameDuration = GetFrameDuration(ToAVRational(vi.FrameRate));
            if (f.FrameDuration <= 0) f.FrameDuration = 40000;
            const std::string filters =
                BuildJoinFilters(vi.Width, vi.Height, f.Rotation, FPadColor, FKeepAspect, FDesireVideoWidth,
                                 FDesireVideoHeight, vi.PixFmt, FDesireVideoFormat);
            d.SetVideoFilters(filters);
            if (!filters.empty()) {
                const std::string name = d.FileName();
                ff::av_log(s, AV_LOG_INFO, "%s will change frame from %dx%d@%s to %dx%d@%s\n", name.c_str(), vi.Width,
                           vi.Height, PixFmtName(vi.PixFmt), FDesireVideoWidth, FDesireVideoHeight,
                           PixFmtName(FDesireVideoFormat));
                ff::av_log(s, AV_LOG_VERBOSE, "%s will apply video filter: %s\n", name.c_str(), filters.c_str());
            }
            d.FFilterVideoFormat = FDesireVideoFormat;
        }
        if (d.AudioStreamCount() > 0) {
            d.SetDesireAudioChannels(FDesireAudioChannels);
            d.SetDesireAudioSampleRate(FDesireAudioSampleRate);
            d.SetDesireAudioSampleFormat(FDesireAudioSampleFormat);
        }
    }
    return true;
}

bool TCustomJoiner::ReopenJoined(AVFormatContext* s, TJoinedFile& AFile) {
    TDIZuzoziv& d = *AFile.Decoder;
    const bool ok = d.ReopenFile();
    AFile.NextVideo = AFile.NextAudio = 0;
    // The option text may switch the rotation on again.
    d.Fautorotate = 0;
    if (!ok) {
        FLastErrMsg = d.LastErrMsg();
        ff::av_log(s, AV_LOG_ERROR, "cannot reopen %s: %s\n", d.FileName().c_str(), FLastErrMsg.c_str());
    }
    return ok;
}

int TCustomJoiner::ReadHeader(AVFormatContext* s, TJoinerReader* r) {
    r->VideoIndex = r->AudioIndex = -1;
    if (const TBusyJoiner* busy = BusyHere(this)) {
        // A file of this join (or one being added) opens the join itself.
        if (busy->SelfReached) *busy->SelfReached = true;
        ff::av_log(s, AV_LOG_ERROR, "%s\n", kSelfText);
        return AVERROR(ELOOP);
    }
    std::lock_guard lock(FLock);
    TBusyMark busy(this, true);
    if (FLocked.load()) {
        FLastErrMsg = kLockedText;
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva is locked.\n");
        return AVERROR(EINVAL);
    }
    if (FFiles.empty()) {
        FLastErrMsg = kEmptyText;
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva is empty.\n");
        return AVERROR(EINVAL);
    }
    if (!PrepareInputs(s)) {
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva is not ready.\n");
        return AVERROR(EINVAL);
    }

    const TJoinedFile* firstVideo = nullptr;
    bool anyAudio = false;
    for (const TJoinedFile& f : FFiles) {
        if (!firstVideo && f.Decoder->VideoStreamCount() > 0) firstVideo = &f;
        anyAudio = anyAudio || f.Decoder->AudioStreamCount() > 0;
    }

    if (firstVideo && !FDisableVideo) {
        const int size = PictureGetSize(FDesireVideoFormat, FDesireVideoWidth, FDesireVideoHeight);
        if (size <= 0) {
            ff::av_log(s, AV_LOG_ERROR, "VIDadeva is not ready: no picture of %dx%d@%s\n", FDesireVideoWidth,
                       FDesireVideoHeight, PixFmtName(FDesireVideoFormat));
            return AVERROR(EINVAL);
        }
        AVStream* st = ff::avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        AVCodecParameters* par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->width = FDesireVideoWidth;
        par->height = FDesireVideoHeight;
        par->format = FDesireVideoFormat;
        AVRational rate = ToAVRational(firstVideo->Decoder->FirstVideoStreamInfo().FrameRate);
        if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
        st->avg_frame_rate = st->r_frame_rate = rate;
        par->bit_rate = std::llround(double(size) * av_q2d(rate) * 8);
        s->bit_rate += par->bit_rate;
        r->VideoIndex = st->index;
        r->VideoFrameSize = size;
        r->VideoWidth = FDesireVideoWidth;
        r->VideoHeight = FDesireVideoHeight;
        r->VideoFormat = FDesireVideoFormat;
        r->VideoFrameDuration = GetFrameDuration(rate);
        if (r->VideoFrameDuration <= 0) r->VideoFrameDuration = 40000;
        ff::av_log(s, AV_LOG_INFO, "ready for reading %ix%i video frames\n", FDesireVideoWidth, FDesireVideoHeight);
    }

    if (anyAudio && !FDisableAudio) {
        AVCodecID codec;
        switch (FDesireAudioSampleFormat) {
        case AV_SAMPLE_FMT_U8:
            codec = AV_CODEC_ID_PCM_U8;
            break;
        case AV_SAMPLE_FMT_S16:
            codec = AV_CODEC_ID_PCM_S16LE;
            break;
        case AV_SAMPLE_FMT_S32:
            codec = AV_CODEC_ID_PCM_S32LE;
            break;
        default:
            ff::av_log(s, AV_LOG_ERROR, "unsupported audio sample format, must be one of u8, s16 or s32\n");
            return AVERROR(EINVAL);
        }
        if (FDesireAudioChannels < 1 || FDesireAudioSampleRate < 1) {
            ff::av_log(s, AV_LOG_ERROR, "VIDadeva is not ready: %d channels at %d Hz\n", FDesireAudioChannels,
                       FDesireAudioSampleRate);
            return AVERROR(EINVAL);
        }
        AVStream* st = ff::avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        AVCodecParameters* par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = codec;
        par->format = FDesireAudioSampleFormat;
        par->sample_rate = FDesireAudioSampleRate;
        ff::av_channel_layout_default(&par->ch_layout, FDesireAudioChannels);
        const int bps = ff::av_get_bytes_per_sample(AVSampleFormat(FDesireAudioSampleFormat));
        par->bits_per_coded_sample = bps * 8;
        par->block_align = bps * FDesireAudioChannels;
        par->bit_rate = int64_t(bps) * 8 * FDesireAudioSampleRate * FDesireAudioChannels;
        s->bit_rate += par->bit_rate;
        r->AudioIndex = st->index;
        ff::av_log(s, AV_LOG_INFO, "ready for reading audio frames\n");
    }

    if (s->nb_streams == 0) {
        ff::av_log(s, AV_LOG_ERROR, "no video/audio\n");
        return AVERROR(EINVAL);
    }
    for (unsigned i = 0; i < s->nb_streams; ++i)
        ff::avpriv_set_pts_info(s->streams[i], 64, 1, 1000000);
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;

    const int64_t duration = DurationLocked();
    if (duration != AV_NOPTS_VALUE) s->duration = duration;
    FCurrentIndex = 0;
    FLocked = true;
    FReader = r;
    r->Joiner = FLive.Id();
    r->ResetRequested = 0;
    r->Reading = 0;
    return 0;
}

namespace {

// Clears the reading mark on every way out of a read.
struct TReadingMark {
    int& Mark;
    explicit TReadingMark(int& m) : Mark(m) { Mark = 1; }
    ~TReadingMark() { Mark = 0; }
};

// A frame's time in the join: the file's start plus the frame's own time,
// or, without one, the time just after the frame before it (`next`, updated
// to the end of this frame). Unknown when the file's start is.
int64_t JoinedTime(int64_t start, int64_t own, int64_t duration, int64_t& next) {
    if (own == AV_NOPTS_VALUE) own = next;
    next = own == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : own + std::max<int64_t>(duration, 0);
    if (start == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return own == AV_NOPTS_VALUE ? start : start + own;
}

// A file's sound ends where the next file starts: coded sound runs past the
// container's duration (AAC codes whole blocks of samples, a resampler gives
// out its remainder at the end), and the next file's times would go back.
// Cuts the packet to the samples before `end`; false when none is left.
bool EndSoundAtFileEnd(AVPacket* pkt, int64_t end, const TWaveInfo& wi) {
    if (end == AV_NOPTS_VALUE || pkt->pts == AV_NOPTS_VALUE) return true;
    if (pkt->pts + pkt->duration <= end) return true;
    const int frameBytes = wi.Channels * ff::av_get_bytes_per_sample(AVSampleFormat(wi.SampleFormat));
    if (pkt->pts >= end || frameBytes <= 0 || wi.SampleRate <= 0) return false;
    const int64_t samples = ff::av_rescale_rnd(end - pkt->pts, wi.SampleRate, AV_TIME_BASE, AV_ROUND_DOWN);
    if (samples <= 0) return false;
    if (samples * frameBytes < pkt->size) ff::av_shrink_packet(pkt, int(samples * frameBytes));
    pkt->duration = end - pkt->pts;
    return true;
}

// A black picture of the format (the join shows a file without a picture
// as black): planar YUV gets black luma and neutral chroma (video range),
// every other format zeroes.
void FillBlackPicture(uint8_t* buf, int size, int fmt, int width, int height) {
    std::memset(buf, 0, size_t(size));
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(AVPixelFormat(fmt));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB) || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        desc->nb_components < 3)
        return;
    uint8_t* data[4] = {};
    int lines[4] = {};
    if (ff::av_image_fill_arrays(data, lines, buf, AVPixelFormat(fmt), width, height, 1) < 0) return;
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor& comp = desc->comp[c];
        const bool chroma = c == 1 || c == 2;
        const int rows = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        const int cols = chroma ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
        const int shift = std::max(comp.depth - 8, 0);
        const int value = c == 3 ? (1 << comp.depth) - 1 : (chroma ? 128 : 16) << shift;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = data[comp.plane] + ptrdiff_t(y) * lines[comp.plane] + comp.offset;
            for (int x = 0; x < cols; ++x) {
                uint8_t* at = row + ptrdiff_t(x) * comp.step;
                if (comp.depth <= 8) {
                    *at = uint8_t(value);
                } else {
                    const uint16_t v = uint16_t(value);
                    std::memcpy(at, &v, sizeof v);
                }
            }
        }
    }
}

} // namespace

int TCustomJoiner::FillToFileEnd(AVFormatContext* s, TJoinerReader* r, TJoinedFile& f, AVPacket* pkt) {
    if (f.Start == AV_NOPTS_VALUE || f.End == AV_NOPTS_VALUE) return 0;
    TDIZuzoziv& d = *f.Decoder;
    // Silence after the file's sound (or for a file without one), up to its
    // end, in pieces of at most a tenth of a second.
    const bool silence = r->AudioIndex >= 0 && f.NextAudio != AV_NOPTS_VALUE && f.Start + f.NextAudio < f.End;
    // Black pictures for a file without a picture of its own.
    const bool black = r->VideoIndex >= 0 && d.VideoStreamCount() == 0 && f.NextVideo != AV_NOPTS_VALUE &&
                       f.Start + f.NextVideo < f.End;
    if (silence && (!black || f.NextAudio <= f.NextVideo)) {
        const int bytes = FDesireAudioChannels * ff::av_get_bytes_per_sample(AVSampleFormat(FDesireAudioSampleFormat));
        const int64_t left = std::min<int64_t>(f.End - f.Start - f.NextAudio, 100000);
        const int64_t samples = ff::av_rescale_rnd(left, FDesireAudioSampleRate, AV_TIME_BASE, AV_ROUND_UP);
        if (bytes <= 0 || samples <= 0) {
            f.NextAudio = f.End - f.Start;
            return AVERROR(EAGAIN);
        }
        if (ff::av_new_packet(pkt, int(samples * bytes)) < 0) return AVERROR(ENOMEM);
        uint8_t* planes[1] = {pkt->data};
        ff::av_samples_set_silence(planes, 0, int(samples), FDesireAudioChannels,
                                   AVSampleFormat(FDesireAudioSampleFormat));
        pkt->pts = pkt->dts = f.Start + f.NextAudio;
        pkt->duration = ff::av_rescale(samples, AV_TIME_BASE, FDesireAudioSampleRate);
        pkt->stream_index = r->AudioIndex;
        pkt->flags |= AV_PKT_FLAG_KEY;
        f.NextAudio += std::max<int64_t>(pkt->duration, 1);
        ff::av_log(s, AV_LOG_DEBUG, "%s: %lld us of silence at %lld\n", d.FileName().c_str(), (long long)pkt->duration,
                   (long long)pkt->pts);
        return pkt->size;
    }
    if (black) {
        if (ff::av_new_packet(pkt, r->VideoFrameSize) < 0) return AVERROR(ENOMEM);
        FillBlackPicture(pkt->data, r->VideoFrameSize, r->VideoFormat, r->VideoWidth, r->VideoHeight);
        pkt->pts = pkt->dts = f.Start + f.NextVideo;
        pkt->duration = r->VideoFrameDuration;
        pkt->stream_index = r->VideoIndex;
        pkt->flags |= AV_PKT_FLAG_KEY;
        f.NextVideo += r->VideoFrameDuration;
        return pkt->size;
    }
    return 0;
}

int TCustomJoiner::ReadReachingItself(AVFormatContext* s, TJoinerReader* r) {
    // This thread holds the lock further up: the fields may be read.
    if (r->ResetRequested || FReader != r) {
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva has been reset.\n");
        return AVERROR(EIO);
    }
    ff::av_log(s, AV_LOG_ERROR, "%s\n", kSelfText);
    return AVERROR(ELOOP);
}

int TCustomJoiner::ReadPacket(AVFormatContext* s, TJoinerReader* r, AVPacket* pkt) {
    if (LockHeldHere(this)) return ReadReachingItself(s, r);
    std::lock_guard lock(FLock);
    TBusyMark busy(this, true);
    if (r->ResetRequested || FReader != r) {
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva has been reset.\n");
        return AVERROR(EIO);
    }
    TReadingMark mark(r->Reading);
    for (;;) {
        if (FCurrentIndex < 0) return AVERROR(EIO);
        if (FCurrentIndex >= int(FFiles.size())) return AVERROR_EOF;
        TJoinedFile& f = FFiles[size_t(FCurrentIndex)];
        TDIZuzoziv& d = *f.Decoder;
        const bool video = r->VideoIndex >= 0 && d.VideoStreamCount() > 0;
        const bool audio = r->AudioIndex >= 0 && d.AudioStreamCount() > 0;
        // A file with nothing for the join's streams is passed over.
        TDecodeResult res = TDecodeResult::drError;
        if (video || audio)
            res = d.Decode(video && audio ? TDecodeType::dtBoth : video ? TDecodeType::dtVideo : TDecodeType::dtAudio);
        if (res == TDecodeResult::drError) {
            if ((video || audio) && !d.Eof()) {
                // A file that fails to decode ends early: the join goes on,
                // but the output lacks the rest of this file.
                ff::av_log(s, AV_LOG_ERROR, "decoding %s failed, the rest of it is left out: %s\n",
                           d.FileName().c_str(), d.LastErrMsg().c_str());
            }
            if (d.Eof() || !(video || audio)) {
                int filled = 0;
                while ((filled = FillToFileEnd(s, r, f, pkt)) == AVERROR(EAGAIN)) {
                }
                if (filled != 0) return filled;
            }
            FLastErrMsg = d.LastErrMsg();
            ++FCurrentIndex;
            return FCurrentIndex < int(FFiles.size()) ? AVERROR(EAGAIN) : AVERROR_EOF;
        }

        if (res == TDecodeResult::drVideo) {
            const TFrameInfo& fi = d.FrameInfo();
            if (!fi.Ready || !fi.Buffer || fi.Width != r->VideoWidth || fi.Height != r->VideoHeight ||
                fi.PixFmt != r->VideoFormat) {
                ff::av_log(s, AV_LOG_ERROR, "a picture of %s is %dx%d@%s, not %dx%d@%s: left out\n",
                           d.FileName().c_str(), fi.Width, fi.Height, PixFmtName(fi.PixFmt), r->VideoWidth,
                           r->VideoHeight, PixFmtName(r->VideoFormat));
                continue;
            }
            if (ff::av_new_packet(pkt, r->VideoFrameSize) < 0) return AVERROR(ENOMEM);
            std::memcpy(pkt->data, fi.Buffer, size_t(r->VideoFrameSize));
            pkt->duration = f.FrameDuration;
            pkt->pts = pkt->dts = JoinedTime(f.Start, fi.PTS, pkt->duration, f.NextVideo);
            pkt->stream_index = r->VideoIndex;
            // A picture past the file's length: the next file starts there.
            if (f.End != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->pts >= f.End) {
                ff::av_packet_unref(pkt);
                continue;
            }
        } else {
            const TWaveInfo& wi = d.WaveInfo();
            if (!wi.Ready || !wi.Buffer || wi.Size <= 0) continue;
            if (ff::av_new_packet(pkt, wi.Size) < 0) return AVERROR(ENOMEM);
            std::memcpy(pkt->data, wi.Buffer, size_t(wi.Size));
            pkt->duration = wi.Duration != AV_NOPTS_VALUE ? wi.Duration : 0;
            pkt->pts = pkt->dts = JoinedTime(f.Start, wi.PTS, pkt->duration, f.NextAudio);
            pkt->stream_index = r->AudioIndex;
            if (!EndSoundAtFileEnd(pkt, f.End, wi)) {
                ff::av_packet_unref(pkt);
                continue;
            }
        }
        pkt->flags |= AV_PKT_FLAG_KEY;
        return pkt->size;
    }
}

int TCustomJoiner::SeekJoined(AVFormatContext* s, TJoinerReader* r, int64_t ATimestamp, int AFlags) {
    if (LockHeldHere(this)) return ReadReachingItself(s, r);
    std::lock_guard lock(FLock);
    TBusyMark busy(this, true);
    if (r->ResetRequested || FReader != r) {
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva has been reset.\n");
        return AVERROR(EIO);
    }
    if (AFlags & AVSEEK_FLAG_BYTE) {
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva doesn't support seeking in bytes\n");
        return AVERROR(EINVAL);
    }
    if (AFlags & AVSEEK_FLAG_FRAME) {
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva doesn't support seeking in frames\n");
        return AVERROR(EINVAL);
    }
    TReadingMark mark(r->Reading);
    const int count = int(FFiles.size());
    if (count == 0) return AVERROR(EIO);
    const int c = std::clamp(FCurrentIndex, 0, count - 1);
    TSeekFlags flags;
    if (AFlags & AVSEEK_FLAG_BACKWARD)
        flags = {TSeekFlag::sfBackward};
    else if (AFlags & AVSEEK_FLAG_ANY)
        flags = {TSeekFlag::sfAny};

    if (ATimestamp <= 0) {
        for (int i = 0; i <= c; ++i)
            if (!ReopenJoined(s, FFiles[size_t(i)])) return -1;
        FCurrentIndex = 0;
        return 0;
    }
    int64_t start = 0;
    for (int i = 0; i < count; ++i) {
        TJoinedFile& f = FFiles[size_t(i)];
        const int64_t duration = JoinedLength(*f.Decoder);
        if (duration <= 0) {
            ff::av_log(s, AV_LOG_ERROR, "unable to seek in %s\n", f.Decoder->FileName().c_str());
            return AVERROR(EIO);
        }
        const int64_t end = start + duration;
        if (end > ATimestamp) {
            f.Decoder->FSeekIndex = -1;
            if (ATimestamp == start) {
                for (int j = i; j <= c; ++j)
                    if (!ReopenJoined(s, FFiles[size_t(j)])) return -1;
            } else {
                if (!f.Decoder->Seek(ATimestamp - start, flags)) return -1;
                f.NextVideo = f.NextAudio = AV_NOPTS_VALUE;
                for (int j = i + 1; j <= c; ++j)
                    if (!ReopenJoined(s, FFiles[size_t(j)])) return -1;
            }
            FCurrentIndex = i;
            return 0;
        }
        start = end;
    }
    // At or past the end of all files: the input is at its end (a file's
    // decoder sought past its end would go back to its last key frame).
    FCurrentIndex = count;
    return 0;
}

void TCustomJoiner::ReadClose(TJoinerReader* r) {
    // Closed from inside one of this joiner's own callbacks (a reopen that
    // reaches it): this thread holds the lock already.
    std::unique_lock lock(FLock, std::defer_lock);
    if (!LockHeldHere(this)) lock.lock();
    if (FReader != r) return;
    FReader = nullptr;
    FLocked = false;
}

// --- The input format -------------------------------------------------------

struct TJoinerAccess {
    static int ReadHeader(TCustomJoiner& j, AVFormatContext* s, TJoinerReader* r) { return j.ReadHeader(s, r); }
    static int ReadPacket(TCustomJoiner& j, AVFormatContext* s, TJoinerReader* r, AVPacket* pkt) {
        return j.ReadPacket(s, r, pkt);
    }
    static int Seek(TCustomJoiner& j, AVFormatContext* s, TJoinerReader* r, int64_t ts, int flags) {
        return j.SeekJoined(s, r, ts, flags);
    }
    static void ReadClose(TCustomJoiner& j, TJoinerReader* r) { j.ReadClose(r); }
};

namespace {

AVClass gJoinClass = media::InputClass("FFJoinFormat");

TJoinerReader* ReaderOf(AVFormatContext* s) {
    return static_cast<TJoinerReader*>(s->priv_data);
}

int JoinReadHeader(AVFormatContext* s) {
    TJoinerReader* r = ReaderOf(s);
    const char* name = s->url ? s->url : "";
    uint64_t id = 0;
    switch (ParseLiveId(name, id)) {
    case TLiveIdParse::lipNotNumber:
        ff::av_log(s, AV_LOG_ERROR, "Could not parse VIDadeva: \"%s\", it should be address of VIDadeva\n", name);
        return AVERROR(EINVAL);
    case TLiveIdParse::lipZero:
        ff::av_log(s, AV_LOG_ERROR, "Invalid VIDadeva\n");
        return AVERROR(EINVAL);
    case TLiveIdParse::lipOK:
        break;
    }
    auto joiner = TLivePin<TCustomJoiner>::Acquire(id);
    if (!joiner) {
        ff::av_log(s, AV_LOG_ERROR, "Invalid VIDadeva: no VIDadeva has the id %s\n", name);
        return AVERROR(EINVAL);
    }
    return TJoinerAccess::ReadHeader(*joiner, s, r);
}

int JoinReadPacket(AVFormatContext* s, AVPacket* pkt) {
    TJoinerReader* r = ReaderOf(s);
    auto joiner = TLivePin<TCustomJoiner>::Acquire(r->Joiner);
    if (!joiner) {
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva has been reset.\n");
        return AVERROR(EIO);
    }
    return TJoinerAccess::ReadPacket(*joiner, s, r, pkt);
}

int JoinReadSeek(AVFormatContext* s, int /*stream_index*/, int64_t timestamp, int flags) {
    TJoinerReader* r = ReaderOf(s);
    auto joiner = TLivePin<TCustomJoiner>::Acquire(r->Joiner);
    if (!joiner) {
        ff::av_log(s, AV_LOG_ERROR, "VIDadeva has been reset.\n");
        return AVERROR(EIO);
    }
    return TJoinerAccess::Seek(*joiner, s, r, timestamp, flags);
}

int JoinReadClose(AVFormatContext* s) {
    TJoinerReader* r = ReaderOf(s);
    if (r->Joiner != 0)
        if (auto joiner = TLivePin<TCustomJoiner>::Acquire(r->Joiner)) TJoinerAccess::ReadClose(*joiner, r);
    r->Joiner = 0;
    return 0;
}

const AVInputFormat gJoinFormat = media::InputFormat({
    .Name = "ffjoin",
    .LongName = "VIDadeva",
    // FFmpeg would seek in bytes on the (absent) I/O context itself.
    .Flags = AVFMT_NOFILE | AVFMT_NO_BYTE_SEEK,
    .Class = &gJoinClass,
    .PrivateSize = sizeof(TJoinerReader),
    .ReadHeader = JoinReadHeader,
    .ReadPacket = JoinReadPacket,
    .ReadClose = JoinReadClose,
    .ReadSeek = JoinReadSeek,
});

} // namespace

void RegisterJoinerInput() {
    media::RegisterInputFormat(gJoinClass, gJoinFormat);
}
