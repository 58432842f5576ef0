// TDIZuzoziv: seeking and stepping between pictures.
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "media/FFDecodePriv.h"
#include "platform/Format.h"

bool TDIZuzoziv::CanSeek() {
    if (!CheckOwnHandle()) return false;
    if (FFileHandle->iformat && ff::av_strcasecmp(FFileHandle->iformat->name, "image2") == 0) {
        ReportError(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
        return false;
    }
    return true;
}

namespace {
// A target (microseconds) below every timestamp of a file: about 12 days
// before its start, far from overflowing in any stream's time base.
constexpr int64_t kBeforeEveryTimestamp = -(int64_t(1) << 40);

// A format without an index or seek routine of its own, which FFmpeg searches
// with its timestamp reader (MPEG-TS, MPEG-PS): the times it compares are
// decode times, and the packet it lands on need not be a key frame.
bool SearchesByDecodeTime(const AVInputFormat* f) {
    return f && !f->read_seek && !f->read_seek2 && f->read_timestamp && !(f->flags & AVFMT_SEEK_TO_PTS);
}
} // namespace

bool TDIZuzoziv::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
    if (!CanSeek()) return false;
    if (FFileHandle->pb)
        FFLogWorker.Log(this, TLogLevel::llDebug,
                        plat::FormatC("%s.%s: current position %lld bytes", ClassName(), "Seek()",
                                      (long long)ff::avio_seek(FFileHandle->pb, 0, SEEK_CUR)));
    const bool byBytes = ASeekFlags.Contains(TSeekFlag::sfByte);
    const bool videoSeek = FSeekIndex >= 0 && FSeekIndex < int(FFileHandle->nb_streams) &&
                           FFileHandle->streams[FSeekIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    int64_t pos = APTS;
    // Half a frame before the start, so that the first picture is found.
    if (!byBytes && APTS == 0 && FFrameRate.den != 0 && videoSeek) pos = -(FrameDuration() / 2);
    TSeekFlags flags = ASeekFlags;
    if (!byBytes && APTS == 0 && SearchesByDecodeTime(FFileHandle->iformat)) {
        // The first key frame is decoded before the first picture's time (by
        // the B-pictures' delay), and a search by decode time lands on the
        // packet before the target, key frame or not: the decoder would then
        // skip to the next group of pictures. Searching backward from before
        // every timestamp starts at the first packet.
        flags.Include(TSeekFlag::sfBackward);
        pos = kBeforeEveryTimestamp;
    }
    if (!byBytes) {
        int64_t start;
        if (FSeekIndex < 0) {
            start = FFileHandle->start_time;
        } else {
            const AVStream* st = FFileHandle->streams[FSeekIndex];
            pos = ff::av_rescale_q(pos, AV_TIME_BASE_Q, st->time_base);
            start = st->start_time;
        }
        if (start != AV_NOPTS_VALUE) pos += start;
    }
    if (FH->FVideoCodec) ff::avcodec_flush_buffers(FH->FVideoCodec.get());
    if (FH->FAudioCodec) ff::avcodec_flush_buffers(FH->FAudioCodec.get());
    FEOF = FEOFpkt = false;
    ResetPicture();
    ResetWaveInfo();
    FRemainsAudioSize = 0;
    MarkReadStart();

    // Formats with only the newer seek callback take avformat_seek_file; the
    // others av_seek_frame, whose direction follows the backward flag (5.1's
    // avformat_seek_file would derive it from the open range and always go
    // backward).
    const AVInputFormat* ifmt = FFileHandle->iformat;
    const bool newerSeek = ifmt && ifmt->read_seek2 && !ifmt->read_seek;
    auto seekOnce = [&](TSeekFlags flags) {
        if (newerSeek)
            return ff::avformat_seek_file(FFileHandle, FSeekIndex, INT64_MIN, pos, INT64_MAX, SeekFlagsToAVSeek(flags));
        return ff::av_seek_frame(FFileHandle, FSeekIndex, pos, SeekFlagsToAVSeek(flags));
    };
    int ret = seekOnce(flags);
    if (ret < 0) {
        MarkReadStart();
        TSeekFlags other = flags;
        if (other.Contains(TSeekFlag::sfBackward))
            other.Exclude(TSeekFlag::sfBackward);
        else
            other.Include(TSeekFlag::sfBackward);
        ret = seekOnce(other);
    }
    if (ret < 0) {
        if (byBytes)
            ReportErrorFmt(AV_LOG_ERROR, "%s.%s: could not seek to position %lld bytes", ClassName(), "Seek()",
                           (long long)APTS);
        else
            ReportErrorFmt(AV_LOG_ERROR, "%s.%s: could not seek to position %0.3f seconds", ClassName(), "Seek()",
                           APTS / 1000000.0);
    }
    if (FFileHandle->pb)
        FFLogWorker.Log(this, TLogLevel::llDebug,
                        plat::FormatC("%s.%s: seek to position %lld bytes", ClassName(), "Seek()",
                                      (long long)ff::avio_seek(FFileHandle->pb, 0, SEEK_CUR)));
    return ret >= 0;
}

bool TDIZuzoziv::DecodeNextKeyFrame(int AStreamIndex) {
    int idx = SelectVideoStream(AStreamIndex);
    if (idx < 0) return false;
    int64_t target = FrameDuration();
    if (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0) target += FPicture.PTS;
    if (!Seek(target, {})) return false;
    return Decode(idx);
}

bool TDIZuzoziv::DecodePreviousKeyFrame(int AStreamIndex) {
    int idx = SelectVideoStream(AStreamIndex);
    if (idx < 0) return false;
    const int64_t d = FrameDuration();
    int64_t cur = FPicture.PTS;
    if (cur == AV_NOPTS_VALUE) cur = FLastPTS;
    if (cur == AV_NOPTS_VALUE) cur = FFileHandle->duration;
    if (cur == AV_NOPTS_VALUE) cur = 0;
    auto readerPos = [this]() -> int64_t { return FFileHandle->pb ? ff::avio_seek(FFileHandle->pb, 0, SEEK_CUR) : -1; };
    int64_t startpos = readerPos();
    int64_t n = 1, prevpos = -1, pos = -1, keypos = -2;
    for (;;) {
        if (FFileHandle->pb) prevpos = readerPos();
        Seek(cur - n * d, {TSeekFlag::sfBackward});
        if (FFileHandle->pb) {
            pos = readerPos();
            if (pos >= startpos && startpos > 0 && pos != prevpos && n * d <= cur) {
                ++n;
                continue;
            }
            if (keypos == -1) {
                keypos = pos;
            } else if (keypos > 0 && pos >= keypos && n * d <= cur) {
                ++n;
                continue;
            }
        }
        if (keypos == -2) keypos = -1;
        if (!Decode(idx)) {
            if (n * d > cur || FEOF) break;
            ++n;
            continue;
        }
        const int64_t pts = FPicture.PTS;
        if ((pts != AV_NOPTS_VALUE && pts < cur) || pts == AV_NOPTS_VALUE || pts <= 0 || (pts == cur && n * d > cur))
            return true;
        // The seek went before the start and the first picture still lies
        // after cur: there is no earlier key frame to find.
        if (n * d > cur && pts > cur) break;
        if (pts >= cur && pos < keypos) keypos = -1;
        ++n;
    }
    FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
    return false;
}

bool TDIZuzoziv::DecodePreviousFrame(int AStreamIndex) {
    int idx = SelectVideoStream(AStreamIndex);
    if (idx < 0) return false;
    const int64_t d = FrameDuration();
    int64_t cur = FPicture.PTS != AV_NOPTS_VALUE ? FPicture.PTS : FLastPTS != AV_NOPTS_VALUE ? FLastPTS : 0;
    const int64_t target = cur - 2 * d;
    int64_t best = AV_NOPTS_VALUE;
    if (!DecodePreviousKeyFrame(idx)) return false;
    for (;;) {
        if (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > target) return true;
        if (!Decode(idx)) return false;
        if (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS < cur) best = FPicture.PTS;
        if (FPicture.PTS != cur) continue;
        // The picture is cur again: nothing lay between target and cur.
        if (DecodePreviousKeyFrame(idx)) break;
    }
    if (best == AV_NOPTS_VALUE) return true;
    while (FPicture.PTS == AV_NOPTS_VALUE || FPicture.PTS < best)
        if (!Decode(idx)) break;
    return true;
}
