// The demuxer thread of an input file: reading, timestamp repair, bitstream
// filters, paced reading, looping and the input's statistics (see
// FFmpegDemux.h).
#include "transcoder/FFmpegDemux.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFHandles.h"
#include "engine/FFLog.h"
#include "engine/ThreadQueue.h"
#include "platform/Format.h"

extern "C" {
#include <libavutil/timestamp.h>
}

#include <cinttypes>
#include <cmath>
#include <cstring>

namespace {

constexpr int kProbeDemux = 0; // TFrameData.wallclock index of the demuxer

// Returns a string copied out of the local buffer, so several results can stand in one log call
// without overwriting each other. AV_NOPTS_VALUE prints as NOPTS.
std::string ts_str(int64_t ts) {
    char buf[AV_TS_MAX_STRING_SIZE];
    return av_ts_make_string(buf, ts);
}

std::string ts_time_str(int64_t ts, AVRational tb) {
    char buf[AV_TS_MAX_STRING_SIZE];
    return av_ts_make_time_string(buf, ts, &tb);
}

// nb_streams_warn is a high-water mark that keeps the log to one warning per new index. With the
// mark at 2, a packet of stream 3 is reported and moves the mark to 4; later packets of streams 0
// to 3 stay silent.
void report_new_stream(TDemuxer* d, const AVPacket* pkt) {
    const AVStream* st = d->ctx->streams[pkt->stream_index];
    if (pkt->stream_index < d->nb_streams_warn) return;
    LogFmt(d, AV_LOG_WARNING, "New %s stream with index %d at pos:%" PRId64 " and DTS:%ss\n",
           ff::av_get_media_type_string(st->codecpar->codec_type), pkt->stream_index, pkt->pos,
           ts_time_str(pkt->dts, st->time_base).c_str());
    d->nb_streams_warn = pkt->stream_index + 1;
}

// Starts the next pass of a looped input. The span from the lowest to the highest pts becomes the
// duration that ts_fixup adds to later packets. Since max_pts already includes earlier passes, the
// span grows: a 10 s file gives 10 s after the first pass and 20 s after the second, so timestamps
// keep rising.
int seek_to_start(TDemuxer* d, Timestamp end_pts) {
    TInputFile* ifile = d;
    AVFormatContext* is = ifile->ctx;
    TBaseFFmpeg& job = *d->owner;

    job.StampRead(ff::av_gettime_relative());
    int ret = ff::avformat_seek_file(is, -1, INT64_MIN, is->start_time, is->start_time, 0);
    // The clock goes back to idle before the result is tested, so a failed seek does not leave it
    // running.
    job.StampRead(TBaseFFmpeg::kClockIdle);
    if (ret < 0) return ret;

    // end_pts is the end timestamp that came back from the decoder flush. It may only raise the
    // maximum; the two values can be in different time bases, hence av_compare_ts.
    if (end_pts.ts != AV_NOPTS_VALUE && (d->max_pts.ts == AV_NOPTS_VALUE ||
                                         ff::av_compare_ts(d->max_pts.ts, d->max_pts.tb, end_pts.ts, end_pts.tb) < 0))
        d->max_pts = end_pts;

    if (d->max_pts.ts != AV_NOPTS_VALUE) {
        // With no pts seen, min_pts still has the time base 1/1, so the zero rescales without a
        // division by zero.
        const int64_t min_pts = d->min_pts.ts == AV_NOPTS_VALUE ? 0 : d->min_pts.ts;
        d->duration.ts = d->max_pts.ts - ff::av_rescale_q(min_pts, d->min_pts.tb, d->max_pts.tb);
    }
    d->duration.tb = d->max_pts.tb;

    // Only a positive count runs down; a negative one stays as it is and the input loops without
    // end.
    if (d->loop > 0) d->loop--;
    return ret;
}

// Compares a packet's dts with the predicted next_dts, in AV_TIME_BASE units; the dts must be set.
// For formats flagged AVFMT_TS_DISCONT a jump is cancelled through ts_offset_discont, which all
// streams of the file share; for others the implausible timestamp is dropped. Example: next_dts
// 10000000 and a packet at 100000000 give a delta of 90000000; once that exceeds the threshold,
// the offset falls by 90000000 and the packet lands on 10000000.
void ts_discontinuity_detect(TDemuxer* d, TInputStream* ist, AVPacket* pkt) {
    TBaseFFmpeg& job = *d->owner;
    TDemuxStream* ds = ds_from_ist(ist);
    TInputFile* ifile = d;
    const int fmt_is_discont = ifile->ctx->iformat->flags & AVFMT_TS_DISCONT;
    int disable_discontinuity_correction = job.Fcopy_ts;
    const int64_t pkt_dts = ff::av_rescale_q_rnd(pkt->dts, pkt->time_base, AV_TIME_BASE_Q,
                                                 AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    const int64_t delta_threshold = int64_t(double(job.Fdts_delta_threshold) * AV_TIME_BASE);
    const int64_t error_threshold = int64_t(double(job.Fdts_error_threshold) * AV_TIME_BASE);

    // With Fcopy_ts the correction is normally off. It comes back on for a counter wrap,
    // recognised when adding one wrap period brings the dts more than ten times closer to the
    // prediction. The limit of 60 bits keeps the shifted value within int64_t.
    if (job.Fcopy_ts && ds->next_dts != AV_NOPTS_VALUE && fmt_is_discont && ist->st->pts_wrap_bits < 60) {
        const int64_t wrap_dts =
            ff::av_rescale_q_rnd(pkt->dts + (int64_t(1) << ist->st->pts_wrap_bits), pkt->time_base, AV_TIME_BASE_Q,
                                 AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (FFABS(wrap_dts - ds->next_dts) < FFABS(pkt_dts - ds->next_dts) / 10) disable_discontinuity_correction = 0;
    }

    if (ds->next_dts != AV_NOPTS_VALUE && !disable_discontinuity_correction) {
        const int64_t delta = pkt_dts - ds->next_dts;
        if (fmt_is_discont) {
            const int64_t cur_dts = ds->dts.load();
            // A step backwards has a tighter limit than the threshold: a dts more than 0.1 s
            // (100000) before the stream's last one also counts as a discontinuity.
            if (FFABS(delta) > delta_threshold ||
                (cur_dts != AV_NOPTS_VALUE && pkt_dts + AV_TIME_BASE / 10 < cur_dts)) {
                d->ts_offset_discont -= delta;
                LogFmt(ist, AV_LOG_WARNING,
                       "timestamp discontinuity (stream id=%d): %" PRId64 ", new offset= %" PRId64 "\n", ist->st->id,
                       delta, d->ts_offset_discont);
                // The offset reaches packets in ts_discontinuity_process, which has already run
                // for this one, so the new delta is taken off here by hand. pts moves by the same
                // amount to keep its distance from dts.
                pkt->dts -= ff::av_rescale_q(delta, AV_TIME_BASE_Q, pkt->time_base);
                if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= ff::av_rescale_q(delta, AV_TIME_BASE_Q, pkt->time_base);
            }
        } else {
            if (FFABS(delta) > error_threshold) {
                LogFmt(ist, AV_LOG_WARNING, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping\n", pkt->dts,
                       ds->next_dts, pkt->stream_index);
                pkt->dts = AV_NOPTS_VALUE;
            }
            // pts is judged on its own against the same prediction, so a packet can lose one
            // timestamp and keep the other. A dropped dts is replaced by the prediction in
            // ist_dts_update.
            if (pkt->pts != AV_NOPTS_VALUE) {
                const int64_t pkt_pts = ff::av_rescale_q(pkt->pts, pkt->time_base, AV_TIME_BASE_Q);
                const int64_t pdelta = pkt_pts - ds->next_dts;
                if (FFABS(pdelta) > error_threshold) {
                    LogFmt(ist, AV_LOG_WARNING, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d\n", pkt->pts,
                           ds->next_dts, pkt->stream_index);
                    pkt->pts = AV_NOPTS_VALUE;
                }
            }
        }
    } else if (ds->next_dts == AV_NOPTS_VALUE && !job.Fcopy_ts && fmt_is_discont && d->last_ts != AV_NOPTS_VALUE) {
        // The stream's first packet has no prediction yet, so it is measured against the last dts
        // read from any audio or video stream of the file. This lines up a stream that starts
        // after a jump.
        const int64_t delta = pkt_dts - d->last_ts;
        if (FFABS(delta) > delta_threshold) {
            d->ts_offset_discont -= delta;
            LogFmt(nullptr, AV_LOG_DEBUG, "Inter stream timestamp discontinuity %" PRId64 ", new offset= %" PRId64 "\n",
                   delta, d->ts_offset_discont);
            pkt->dts -= ff::av_rescale_q(delta, AV_TIME_BASE_Q, pkt->time_base);
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= ff::av_rescale_q(delta, AV_TIME_BASE_Q, pkt->time_base);
        }
    }

    d->last_ts = ff::av_rescale_q(pkt->dts, pkt->time_base, AV_TIME_BASE_Q);
}

// The offset found so far is applied first, so the detection sees only a new jump. Packets of
// every type are shifted, but only audio and video packets with a dts can change the offset.
void ts_discontinuity_process(TDemuxer* d, TInputStream* ist, AVPacket* pkt) {
    const int64_t offset = ff::av_rescale_q(d->ts_offset_discont, AV_TIME_BASE_Q, pkt->time_base);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
    if ((ist->par->codec_type == AVMEDIA_TYPE_VIDEO || ist->par->codec_type == AVMEDIA_TYPE_AUDIO) &&
        pkt->dts != AV_NOPTS_VALUE)
        ts_discontinuity_detect(d, ist, pkt);
}

// The codec frame rate of a stream: 5.1's codec parameters carry none.
AVRational stream_codec_frame_rate(const AVStream* st) {
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) return st->avg_frame_rate;
    // This may still be zero or invalid, so the caller checks both parts before inverting it.
    return st->r_frame_rate;
}

// Keeps two values per stream in AV_TIME_BASE units: dts, the time of this packet, and next_dts,
// the prediction for the following one. A packet without a dts takes the prediction, so pacing,
// the recording limit and fd->dts_est have a value to work with even then.
int ist_dts_update(TDemuxStream* ds, AVPacket* pkt, TFrameData* fd) {
    TInputStream* ist = ds;
    const AVCodecParameters* par = ist->par;

    if (!ds->saw_first_ts) {
        int64_t first = 0;
        // Decoding starts video_delay frames ahead of presentation, so the first dts is guessed
        // that far before the pts. A delay of 2 at 25 fps gives -2 * 1000000 / 25 = -80000, to
        // which the pts is added.
        if (ist->st->avg_frame_rate.num)
            first = -int64_t(par->video_delay) * AV_TIME_BASE / av_q2d(ist->st->avg_frame_rate);
        if (pkt->pts != AV_NOPTS_VALUE) first += ff::av_rescale_q(pkt->pts, pkt->time_base, AV_TIME_BASE_Q);
        ds->first_dts = first;
        ds->dts.store(first);
        ds->saw_first_ts = 1;
    }

    // Without a prediction the stream starts from the estimate above. A real dts in the packet
    // then overrides it, so errors in the prediction do not build up.
    if (ds->next_dts == AV_NOPTS_VALUE) ds->next_dts = ds->dts.load();
    if (pkt->dts != AV_NOPTS_VALUE) {
        const int64_t v = ff::av_rescale_q(pkt->dts, pkt->time_base, AV_TIME_BASE_Q);
        ds->next_dts = v;
        ds->dts.store(v);
    }

    ds->dts.store(ds->next_dts);
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // Audio advances by the samples of one codec frame: 1024 at 48000 Hz gives 21333. The
        // packet's own duration is used only when the sample rate is unknown.
        if (par->sample_rate)
            ds->next_dts += int64_t(AV_TIME_BASE) * par->frame_size / par->sample_rate;
        else
            ds->next_dts += ff::av_rescale_q(pkt->duration, pkt->time_base, AV_TIME_BASE_Q);
        break;
    case AVMEDIA_TYPE_VIDEO:
        // Goes through whole frame numbers so that rounding does not add up. At 25 fps a next_dts
        // of 80000 is frame 2; frame 3 converts back to 120000.
        if (ist->framerate.num) {
            const AVRational time_base_q = AV_TIME_BASE_Q;
            const int64_t next_dts = ff::av_rescale_q(ds->next_dts, time_base_q, av_inv_q(ist->framerate));
            ds->next_dts = ff::av_rescale_q(next_dts + 1, av_inv_q(ist->framerate), time_base_q);
        } else if (pkt->duration) {
            ds->next_dts += ff::av_rescale_q(pkt->duration, pkt->time_base, AV_TIME_BASE_Q);
        } else {
            const AVRational rate = stream_codec_frame_rate(ist->st);
            if (rate.num > 0 && rate.den > 0) {
                const AVCodecParserContext* parser = ff::av_stream_get_parser(ist->st);
                // Time is counted in fields, two to a frame, and halved below. At 25 fps the usual
                // 2 fields give 80000 / 2 = 40000; a repeat_pict of 2 means 3 fields and 60000.
                const int fields = (ds->codec_desc && codec_is_field_coded(ds->codec_desc->id) && parser)
                                       ? 1 + parser->repeat_pict
                                       : 2;
                ds->next_dts += ff::av_rescale_q(fields, av_inv_q(rate), AV_TIME_BASE_Q) / 2;
            }
        }
        break;
    default:
        break;
    }
    // The consumers get the time of this packet, not the prediction, which has already moved on.
    fd->dts_est = ds->dts.load();
    return 0;
}

// Repairs the timestamps in a fixed order: counter wrap, input offset, scale, duration of earlier
// loop passes, discontinuities, and last the dts estimate. The wrap test must come first because
// it compares with the file's own start time, before any shift is applied.
int ts_fixup(TDemuxer* d, AVPacket* pkt, TFrameData* fd) {
    TBaseFFmpeg& job = *d->owner;
    TInputFile* ifile = d;
    TInputStream* ist = ifile->streams[pkt->stream_index];
    TDemuxStream* ds = ds_from_ist(ist);
    const int64_t start_time = ifile->start_time_effective;

    stamp_packet(pkt, ist->st->time_base);

    auto debug_line = [&](const char* what) {
        if (!job.Fdebug_ts) return;
        LogFmt(ist, AV_LOG_INFO,
               "%s -> ist_index:%d:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s duration:%s "
               "duration_time:%s\n",
               what, ifile->index, pkt->stream_index, ff::av_get_media_type_string(ist->st->codecpar->codec_type),
               ts_str(pkt->pts).c_str(), ts_time_str(pkt->pts, pkt->time_base).c_str(), ts_str(pkt->dts).c_str(),
               ts_time_str(pkt->dts, pkt->time_base).c_str(), ts_str(pkt->duration).c_str(),
               ts_time_str(pkt->duration, pkt->time_base).c_str());
    };
    debug_line("demuxer");

    // A timestamp more than half a wrap period above the start is taken as one from before the
    // counter wrapped, and is moved down a full period. With 33 bits, anything over start + 2^32
    // loses 2^33. The flag goes back to 0 whenever a packet was corrected, so the test goes on
    // until a packet needs no correction.
    if (!ds->wrap_correction_done && start_time != AV_NOPTS_VALUE && ist->st->pts_wrap_bits < 64) {
        const int64_t stime = ff::av_rescale_q(start_time, AV_TIME_BASE_Q, pkt->time_base);
        const int64_t stime2 = stime + (uint64_t(1) << ist->st->pts_wrap_bits);
        ds->wrap_correction_done = 1;
        if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE &&
            pkt->dts > stime + (int64_t(1) << (ist->st->pts_wrap_bits - 1))) {
            pkt->dts -= uint64_t(1) << ist->st->pts_wrap_bits;
            ds->wrap_correction_done = 0;
        }
        if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE &&
            pkt->pts > stime + (int64_t(1) << (ist->st->pts_wrap_bits - 1))) {
            pkt->pts -= uint64_t(1) << ist->st->pts_wrap_bits;
            ds->wrap_correction_done = 0;
        }
    }

    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += ff::av_rescale_q(ifile->ts_offset, AV_TIME_BASE_Q, pkt->time_base);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += ff::av_rescale_q(ifile->ts_offset, AV_TIME_BASE_Q, pkt->time_base);

    // The input offset is already in the value and is scaled with it. The loop duration is added
    // afterwards because it was measured on scaled timestamps.
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = int64_t(std::nearbyint(double(pkt->pts) * ds->ts_scale));
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = int64_t(std::nearbyint(double(pkt->dts) * ds->ts_scale));

    const int64_t duration = ff::av_rescale_q(d->duration.ts, d->duration.tb, pkt->time_base);
    if (pkt->pts != AV_NOPTS_VALUE) {
        pkt->pts += duration;
        // The end of a packet normally includes its duration. With have_audio_dec it does not: the
        // end timestamp from the decoders can extend max_pts in seek_to_start.
        const int64_t end = pkt->pts + (d->have_audio_dec ? 0 : pkt->duration);
        if (d->max_pts.ts == AV_NOPTS_VALUE || ff::av_compare_ts(d->max_pts.ts, d->max_pts.tb, end, pkt->time_base) < 0)
            d->max_pts = {end, pkt->time_base};
        if (d->min_pts.ts == AV_NOPTS_VALUE ||
            ff::av_compare_ts(d->min_pts.ts, d->min_pts.tb, pkt->pts, pkt->time_base) > 0)
            d->min_pts = {pkt->pts, pkt->time_base};
    }
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += duration;

    debug_line("demuxer+tsfixup");

    ts_discontinuity_process(d, ist, pkt);
    return ist_dts_update(ds, pkt, fd);
}

// A record of the demuxer's pool, as a new record is made (frame_data_ensure).
AVBufferRef* fd_pool_alloc(void*, size_t size) {
    auto* fd = static_cast<TFrameData*>(ff::av_mallocz(size));
    if (!fd) return nullptr;
    AVBufferRef* ref = ff::av_buffer_create(reinterpret_cast<uint8_t*>(fd), size, frame_data_free, nullptr, 0);
    if (!ref) ff::av_free(fd);
    return ref;
}

// The packet's frame-data record, from the demuxer's pool (packet_data makes
// one of its own when the pool has none to give).
TFrameData* demux_packet_data(TDemuxer* d, AVPacket* pkt) {
    if (!pkt->opaque_ref && d->fd_pool) {
        AVBufferRef* ref = ff::av_buffer_pool_get(d->fd_pool);
        if (ref) {
            // A record comes back as its last user left it (an encoder may
            // have given it parameters): it starts again as a new one does.
            auto* fd = reinterpret_cast<TFrameData*>(ref->data);
            // Must come before the memset, which would wipe the pointer and leak the parameters.
            ff::avcodec_parameters_free(&fd->par_enc);
            std::memset(fd, 0, sizeof(*fd));
            fd->dec.frame_num = UINT64_MAX;
            fd->dec.pts = AV_NOPTS_VALUE;
            for (int64_t& w : fd->wallclock)
                w = INT64_MIN;
            pkt->opaque_ref = ref;
        }
    }
    return packet_data(pkt);
}

// Prepares one packet for sending: attaches the record, repairs the timestamps, marks the
// recording limit and counts the packet. ts_fixup has to run before the checks below because they
// read ds->dts, which it updates.
int input_packet_process(TDemuxer* d, AVPacket* pkt, unsigned* send_flags) {
    TBaseFFmpeg& job = *d->owner;
    TInputFile* f = d;
    TInputStream* ist = f->streams[pkt->stream_index];
    TDemuxStream* ds = ds_from_ist(ist);

    TFrameData* fd = demux_packet_data(d, pkt);
    if (!fd) return AVERROR(ENOMEM);

    int ret = ts_fixup(d, pkt, fd);
    if (ret < 0) return ret;

    int64_t expected = AV_NOPTS_VALUE;
    // Succeeds only while no origin is set, so the first packet processed fixes it, whichever
    // stream it belongs to.
    d->rate_emu_origin.compare_exchange_strong(expected, ds->dts.load());

    // A packet at or past the limit is flagged, not dropped. With Fcopy_ts the timestamps keep
    // their original start, so the limit moves too: 10 s of recording from a start time of 60 s
    // ends at 70 s.
    if (d->recording_time != INT64_MAX) {
        int64_t start_time = 0;
        if (job.Fcopy_ts) {
            start_time += f->start_time != AV_NOPTS_VALUE ? f->start_time : 0;
            start_time += job.Fstart_at_zero ? 0 : f->start_time_effective;
        }
        if (ds->dts.load() >= d->recording_time + start_time) *send_flags |= DEMUX_SEND_STREAMCOPY_EOF;
    }

    ds->data_size += uint64_t(pkt->size);
    ds->nb_packets++;
    fd->wallclock[kProbeDemux] = ff::av_gettime_relative();

    if (job.Fdebug_ts) {
        LogFmt(nullptr, AV_LOG_INFO,
               "demuxer+ffmpeg -> ist_index:%d:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s "
               "duration:%s duration_time:%s off:%s off_time:%s\n",
               f->index, pkt->stream_index, ff::av_get_media_type_string(ist->par->codec_type),
               ts_str(pkt->pts).c_str(), ts_time_str(pkt->pts, pkt->time_base).c_str(), ts_str(pkt->dts).c_str(),
               ts_time_str(pkt->dts, pkt->time_base).c_str(), ts_str(pkt->duration).c_str(),
               ts_time_str(pkt->duration, pkt->time_base).c_str(), ts_str(f->ts_offset).c_str(),
               ts_time_str(f->ts_offset, AV_TIME_BASE_Q).c_str());
    }
    return 0;
}

// Holds the thread back until the wall clock, scaled by the rate, has caught up with every
// stream's dts less the burst. Example: at rate 2 after 3 s with no offset, now is 6000000; a dts
// of 7000000 with a burst of 500000 sleeps for 500000 microseconds.
void readrate_sleep(TDemuxer* d) {
    TBaseFFmpeg& job = *d->owner;
    TInputFile* f = d;
    const int64_t file_start =
        job.Fcopy_ts
            ? ((f->start_time_effective != AV_NOPTS_VALUE && !job.Fstart_at_zero) ? f->start_time_effective : 0) +
                  (f->start_time != AV_NOPTS_VALUE ? f->start_time : 0)
            : 0;
    if (!(d->readrate_initial_burst >= 0.0)) // negative or not a number
        d->readrate_initial_burst = 0.5;
    const int64_t burst_until = int64_t(AV_TIME_BASE * d->readrate_initial_burst);
    const float readrate = d->readrate.load();
    // When only rate_emu is set, readrate is 0 and reading runs at normal speed.
    const double rate = readrate > 0.0f ? double(readrate) : 1.0;

    for (int i = 0; i < f->nb_streams; i++) {
        TDemuxStream* ds = ds_from_ist(f->streams[i]);
        // Each stream is timed from its own first dts, but not from earlier than the file's start,
        // so a late first timestamp causes no initial wait.
        const int64_t stream_ts_offset = FFMAX(ds->first_dts != AV_NOPTS_VALUE ? ds->first_dts : 0, file_start);
        const int64_t pts = ds->dts.load();
        if (pts == AV_NOPTS_VALUE) continue; // nothing read from this stream yet
        int64_t expected = AV_NOPTS_VALUE;
        d->rate_emu_origin.compare_exchange_strong(expected, pts);
        // The time spent paused is wall-clock time: it leaves the elapsed
        // time before the rate scales it (at a rate other than 1 reading
        // would otherwise rush or stall after a pause).
        const int64_t elapsed = ff::av_gettime_relative() - d->wallclock_start - job.FTotalPauseTime.load();
        const int64_t now = int64_t(double(elapsed) * rate) + stream_ts_offset;
        if (pts - burst_until > now) ff::av_usleep(unsigned(pts - burst_until - now));
    }
}

// Returns 0 also when this stream's consumers are done but other streams are still in use;
// AVERROR_EOF comes only once the last used stream has finished. The packet's stream_index is
// overwritten with the scheduler's index, so callers must look up the stream beforehand.
int do_send(TDemuxer* d, TDemuxStream* ds, AVPacket* pkt, unsigned flags, const char* pkt_desc) {
    pkt->stream_index = ds->sch_idx_stream;
    const int ret = sch_demux_send(d->sch, unsigned(d->index), pkt, flags);
    if (ret == AVERROR_EOF) {
        ff::av_packet_unref(pkt);
        LogFmt(ds, AV_LOG_VERBOSE, "All consumers of this stream are done\n");
        ds->finished = 1;
        if (++d->nb_streams_finished == d->nb_streams_used) {
            LogFmt(d, AV_LOG_VERBOSE, "All consumers are done\n");
            return AVERROR_EOF;
        }
    } else if (ret < 0) {
        if (ret != AVERROR_EXIT)
            LogFmt(d, AV_LOG_ERROR, "Unable to send %s packet to consumers: %s\n", pkt_desc,
                   ErrorCodeText(ret).c_str());
        // Unlike the end-of-stream case, the packet is not unreferenced here; that is left to the
        // caller.
        return ret;
    }
    return 0;
}

// Sends a packet either directly or through the stream's bitstream filters; a null packet flushes
// the filters. The flush finishes with AVERROR_EOF, which demux_bsf_flush expects.
int demux_send(TDemuxer* d, AVPacket* pkt_bsf, TDemuxStream* ds, AVPacket* pkt, unsigned flags) {
    TInputFile* f = d;
    int ret;

    // A flush only goes through bitstream filters.
    MOVANTA_ASSERT(pkt || ds->bsf);

    // Subtitle streams rendered to video may have no packets for a long time. Before each packet
    // with a pts, they get an empty one carrying that time, marked through opaque, so that their
    // consumers can move forward.
    if (d->pkt_heartbeat && pkt && pkt->pts != AV_NOPTS_VALUE) {
        for (int i = 0; i < f->nb_streams; i++) {
            TDemuxStream* ds1 = ds_from_ist(f->streams[i]);
            if (ds1->finished || !ds1->have_sub2video) continue;
            d->pkt_heartbeat->pts = pkt->pts;
            d->pkt_heartbeat->time_base = pkt->time_base;
            d->pkt_heartbeat->opaque = reinterpret_cast<void*>(intptr_t(PKT_OPAQUE_SUB_HEARTBEAT));
            ret = do_send(d, ds1, d->pkt_heartbeat, 0, "heartbeat");
            if (ret < 0) return ret;
        }
    }

    if (!ds->bsf) return do_send(d, ds, pkt, flags, "demuxed");

    // The filters work in time_base_in, which can differ from the packet's time base; their output
    // is stamped with time_base_out below.
    if (pkt) ff::av_packet_rescale_ts(pkt, pkt->time_base, ds->bsf->time_base_in);
    ret = ff::av_bsf_send_packet(ds->bsf, pkt);
    if (ret < 0) {
        if (pkt) ff::av_packet_unref(pkt);
        LogFmt(ds, AV_LOG_ERROR, "Error submitting a packet for filtering: %s\n", ErrorCodeText(ret).c_str());
        return ret;
    }
    // One packet can yield none, one or several filtered packets, so the filter is drained.
    // AVERROR(EAGAIN) means that it wants more input and is the normal way out.
    while (true) {
        ret = ff::av_bsf_receive_packet(ds->bsf, pkt_bsf);
        if (ret == AVERROR(EAGAIN)) return 0;
        if (ret < 0) {
            if (ret != AVERROR_EOF)
                LogFmt(ds, AV_LOG_ERROR, "Error applying bitstream filters to a packet: %s\n",
                       ErrorCodeText(ret).c_str());
            return ret;
        }
        stamp_packet(pkt_bsf, ds->bsf->time_base_out);
        ret = do_send(d, ds, pkt_bsf, 0, "filtered");
        if (ret < 0) {
            ff::av_packet_unref(pkt_bsf);
            return ret;
        }
    }
}

int demux_bsf_flush(TDemuxer* d, AVPacket* pkt_bsf) {
    TInputFile* f = d;
    for (int i = 0; i < f->nb_streams; i++) {
        TDemuxStream* ds = ds_from_ist(f->streams[i]);
        if (!ds->bsf) continue;
        int ret = demux_send(d, pkt_bsf, ds, nullptr, 0);
        // A complete flush ends with AVERROR_EOF. A 0 would mean that the filter still asks for
        // input after its end, which is reported as an internal error.
        ret = ret == AVERROR_EOF ? 0 : (ret < 0 ? ret : AVERROR_BUG);
        if (ret < 0) {
            LogFmt(ds, AV_LOG_ERROR, "Error flushing BSFs: %s\n", ErrorCodeText(ret).c_str());
            return ret;
        }
        // Clears the end-of-stream state; without it the filter would refuse the packets of the
        // next loop pass.
        ff::av_bsf_flush(ds->bsf);
    }
    return 0;
}

// A program stays enabled if at least one of its streams is in use. Indexes beyond nb_streams
// belong to streams without a TDemuxStream and must not be looked up.
void discard_unused_programs(TInputFile* ifile) {
    for (unsigned j = 0; j < ifile->ctx->nb_programs; j++) {
        AVProgram* p = ifile->ctx->programs[j];
        AVDiscard discard = AVDISCARD_ALL;
        for (unsigned k = 0; k < p->nb_stream_indexes; k++) {
            if (int(p->stream_index[k]) < ifile->nb_streams &&
                !ds_from_ist(ifile->streams[p->stream_index[k]])->discard) {
                discard = AVDISCARD_DEFAULT;
                break;
            }
        }
        p->discard = discard;
    }
}

// The read ended (ret) because the job's read time-out aborted it, not by a
// stop or the end of the input. A demuxer whose I/O the time-out cut may
// answer with the end of the file, and only at a later read (it first hands
// out the packets it still holds): the callback's mark and the I/O
// context's error tell that apart from a real end.
bool read_timed_out(TDemuxer* d, int ret, int64_t read_started) {
    TBaseFFmpeg& job = *d->owner;
    const int timeout_ms = job.ReadTimeout();
    if (job.FBroken.load() || timeout_ms <= 0) return false;
    // The time-out is in milliseconds and the clock in microseconds: 5000 ms becomes 5000000. A
    // read that overran and failed with anything but the end of the file counts as timed out even
    // without the callback's mark.
    const bool long_read = ff::av_gettime_relative() - read_started > int64_t(timeout_ms) * 1000;
    if (long_read && ret != AVERROR_EOF) return true;
    if (!job.FReadTimedOut.load()) return false;
    const AVIOContext* pb = d->ctx ? d->ctx->pb : nullptr;
    return long_read || (pb && pb->error == AVERROR_EXIT);
}

} // namespace

// Runs the input until its end, an error or the end of all consumers. Each packet passes through
// input_packet_process, then readrate_sleep if reading is paced, then demux_send. At the end of
// the file the filters are flushed and, when looping, the file is rewound and the loop goes on.
int input_thread(void* arg) {
    auto* d = static_cast<TDemuxer*>(arg);
    TBaseFFmpeg& job = *d->owner;
    TInputFile* f = d;
    int ret = 0;

    ffh::PacketPtr pkt(ff::av_packet_alloc());
    ffh::PacketPtr pkt_bsf(ff::av_packet_alloc());
    if (!pkt || !pkt_bsf) return AVERROR(ENOMEM);

    if (!d->fd_pool) d->fd_pool = ff::av_buffer_pool_init2(sizeof(TFrameData), nullptr, fd_pool_alloc, nullptr);

    discard_unused_programs(f);
    d->read_started = 1;
    d->wallclock_start = ff::av_gettime_relative();

    while (true) {
        unsigned send_flags = 0;

        const int64_t read_started = ff::av_gettime_relative();
        job.StampRead(read_started);
        ret = ff::av_read_frame(f->ctx, pkt.get());
        job.StampRead(TBaseFFmpeg::kClockIdle);

        // No data at the moment is not an error. read_started is taken anew in each round, so the
        // time-out measures a single read call and not the sum of these waits.
        if (ret == AVERROR(EAGAIN)) {
            ff::av_usleep(10000);
            continue;
        }
        if (ret < 0) {
            if (read_timed_out(d, ret, read_started)) {
                // Not the end of the file: the input stalled.
                LogFmtQueued(d, AV_LOG_ERROR, "Reading input timed out: no data for %d ms\n", job.ReadTimeout());
                // The job's failure names the cause (the first failure's
                // text is the one the job keeps).
                if (auto* cjob = dynamic_cast<TCustomFFmpeg*>(&job))
                    cjob->SetFatal(
                        plat::FormatC("Reading input #%d timed out: no data for %d ms.", f->index, job.ReadTimeout()));
                // Packets still held in the filters are sent on. The result is ignored so that the
                // time-out remains the thread's error.
                demux_bsf_flush(d, pkt_bsf.get());
                ret = AVERROR(ETIMEDOUT);
                break;
            }
            if (ret == AVERROR_EOF) {
                LogFmtQueued(d, AV_LOG_VERBOSE, "EOF while reading input\n");
            } else {
                LogFmtQueued(d, AV_LOG_ERROR, "Error during demuxing: %s\n", ErrorCodeText(ret).c_str());
                // Unless Fexit_on_error is set, a read error is treated as the end of the file,
                // and looping may still follow.
                ret = job.Fexit_on_error ? ret : 0;
            }

            const int ret_bsf = demux_bsf_flush(d, pkt_bsf.get());
            ret = err_merge(ret == AVERROR_EOF ? 0 : ret, ret_bsf);

            // Any nonzero count starts another pass, provided reading and flushing went well. The
            // packet with stream index -1 belongs to no stream, and the scheduler returns the end
            // timestamp in it for seek_to_start.
            if (d->loop && ret >= 0) {
                // Flush the decoders; they answer with the end timestamp.
                pkt->stream_index = -1;
                stamp_packet(pkt.get(), AVRational{1, AV_TIME_BASE});
                ret = sch_demux_send(d->sch, unsigned(f->index), pkt.get(), 0);
                if (ret >= 0) ret = seek_to_start(d, Timestamp{pkt->pts, pkt->time_base});
                ff::av_packet_unref(pkt.get());
                if (ret >= 0) continue;
                // Looping failed: the end as it is.
            }
            break;
        }

        if (job.Fdo_pkt_dump) {
            TLogSyncScope queued(false);
            ff::av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt.get(), job.Fdo_hex_dump, f->ctx->streams[pkt->stream_index]);
        }

        // Streams that appeared after the opening, and streams nobody uses.
        if (pkt->stream_index >= f->nb_streams) {
            report_new_stream(d, pkt.get());
            ff::av_packet_unref(pkt.get());
            continue;
        }
        TDemuxStream* ds = ds_from_ist(f->streams[pkt->stream_index]);
        if (ds->discard || ds->finished) {
            report_new_stream(d, pkt.get());
            ff::av_packet_unref(pkt.get());
            continue;
        }

        if (pkt->flags & AV_PKT_FLAG_CORRUPT) {
            LogFmtQueued(d, job.Fexit_on_error ? AV_LOG_FATAL : AV_LOG_WARNING, "corrupt input packet in stream %d\n",
                         pkt->stream_index);
            // Otherwise the corrupt packet gets a warning and is processed like the others.
            if (job.Fexit_on_error) {
                ff::av_packet_unref(pkt.get());
                ret = AVERROR_INVALIDDATA;
                break;
            }
        }

        ret = input_packet_process(d, pkt.get(), &send_flags);
        if (ret < 0) break;

        // Pacing needs the dts just updated by input_packet_process, and has to wait before the
        // packet is handed over.
        if (d->readrate.load() || d->rate_emu.load()) readrate_sleep(d);

        ret = demux_send(d, pkt_bsf.get(), ds, pkt.get(), send_flags);
        if (ret < 0) break;
    }

    // The end of all consumers and a requested exit are normal ends for the thread; other errors
    // go to the caller.
    return (ret == AVERROR_EOF || ret == AVERROR_EXIT) ? 0 : ret;
}

// Each stream's line is put together from several log calls without a newline until the last.
// Discarded streams and attachments are left out of the totals too.
void demux_final_stats(TDemuxer* d) {
    TInputFile* f = d;
    uint64_t total_packets = 0, total_size = 0;

    LogFmt(f, AV_LOG_VERBOSE, "Input file #%d (%s):\n", f->index, f->ctx ? f->ctx->url : "");
    for (int j = 0; j < f->nb_streams; j++) {
        TInputStream* ist = f->streams[j];
        TDemuxStream* ds = ds_from_ist(ist);
        const AVMediaType type = ist->par->codec_type;
        if (ds->discard || type == AVMEDIA_TYPE_ATTACHMENT) continue;
        total_size += ds->data_size;
        total_packets += ds->nb_packets;
        LogFmt(f, AV_LOG_VERBOSE, "  Input stream #%d:%d (%s): ", f->index, j, ff::av_get_media_type_string(type));
        LogFmt(f, AV_LOG_VERBOSE, "%" PRIu64 " packets read (%" PRIu64 " bytes); ", ds->nb_packets, ds->data_size);
        if (ds->decoding_needed && ist->decoder) {
            LogFmt(f, AV_LOG_VERBOSE, "%" PRIu64 " frames decoded; %" PRIu64 " decode errors",
                   uint64_t(ist->decoder->frames_decoded), uint64_t(ist->decoder->decode_errors));
            if (type == AVMEDIA_TYPE_AUDIO)
                LogFmt(f, AV_LOG_VERBOSE, " (%" PRIu64 " samples)", uint64_t(ist->decoder->samples_decoded));
            LogFmt(f, AV_LOG_VERBOSE, "; ");
        }
        LogFmt(f, AV_LOG_VERBOSE, "\n");
    }
    LogFmt(f, AV_LOG_VERBOSE, "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) demuxed\n", total_packets, total_size);
}

// Switches pacing while the demuxers run. readrate_sleep subtracts FTotalPauseTime from the
// elapsed time, so what was read with the switch off is taken out of that total. With an origin of
// 10 s and a dts of 30 s, the elapsed time gains 20 s and reading does not stall to make up for
// them.
void ifile_set_rate_emulation(TBaseFFmpeg& job, bool on) {
    auto current_dts = [](TInputFile* f) -> int64_t {
        for (int j = 0; j < f->nb_streams; j++) {
            TDemuxStream* ds = ds_from_ist(f->streams[j]);
            const int64_t dts = ds->dts.load();
            if (dts != AV_NOPTS_VALUE) return dts;
        }
        return AV_NOPTS_VALUE;
    };
    if (on) {
        for (int i = 0; i < job.Fnb_input_files; i++) {
            TInputFile* f = job.Finput_files[i];
            const int64_t dts = current_dts(f);
            if (dts == AV_NOPTS_VALUE) continue;
            const int64_t origin = demuxer_from_ifile(f)->rate_emu_origin.load();
            job.FTotalPauseTime.fetch_sub(dts - (origin == AV_NOPTS_VALUE ? 0 : origin));
            // The pause time belongs to the whole job, so only the first input with a known dts
            // may correct it; a second one would shift it again.
            break;
        }
    } else {
        for (int i = 0; i < job.Fnb_input_files; i++) {
            TInputFile* f = job.Finput_files[i];
            // Remembers where unpaced reading begins, for the next switch-on. An input with
            // nothing read yet stores AV_NOPTS_VALUE, and its first packet then sets the origin.
            demuxer_from_ifile(f)->rate_emu_origin.store(current_dts(f));
        }
    }
    // The flags come last, so a demuxer that starts pacing because of them already finds the
    // corrected pause time.
    for (int i = 0; i < job.Fnb_input_files; i++) {
        TDemuxer* d = demuxer_from_ifile(job.Finput_files[i]);
        d->rate_emu.store(on ? 1 : 0);
        d->readrate.store(on ? 1.0f : 0.0f);
    }
}
