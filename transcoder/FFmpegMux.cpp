// The muxer of an output file: its thread takes the encoded and the copied
// packets from the scheduler, gates and retimes copied packets, runs the
// bitstream filters, interleaves through the packet sync queue, repairs
// timestamps and writes; header, SDP, trailer, final statistics, and
// freeing an output file.
#include "transcoder/FFmpegMuxPriv.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFLog.h"
#include "transcoder/FFmpegInternal.h"
#include "engine/FFmpegSched.h"
#include "engine/SyncQueue.h"
#include "engine/ThreadQueue.h"
#include "platform/Format.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The packet marker (opaque) of a fix-sub-duration heartbeat; 1 marks a
// subtitle heartbeat of the demuxer.
constexpr intptr_t kPktOpaqueFixSubDuration = 2;

// The messages that end a muxer are logged asynchronously: the job's thread
// may be waiting on the log worker while the muxer ends.
void LogAsync(void* ctx, int level, const char* text) {
    LogTextQueued(ctx, level, text);
}

// Returns -1 when there is no I/O context. A pipe or network output has no size to report, and a
// fresh file may still report 0 while its data sits in the buffer, so the current position then
// stands in; seeking by 0 from SEEK_CUR moves nothing.
int64_t IoSize(AVIOContext* pb) {
    if (!pb) return -1;
    int64_t s = ff::avio_size(pb);
    if (s <= 0) s = ff::avio_seek(pb, 0, SEEK_CUR);
    return s;
}

// Logs the packet as it goes to the muxer, with the time it spent between stages. Seven wallclock
// stamps come from the frame data attached to the packet, and the current time serves as the
// eighth. Without frame data, or with no stamp set, the latency stays "N/A".
void mux_log_debug_ts(TMuxStream* ms, const AVPacket* pkt) {
    static const char* const names[] = {"demux", "decode", "decode", "filter", "filter", "encode", "encode", "mux"};
    std::string latency = "N/A";
    if (pkt->opaque_ref) {
        const TFrameData* fd = reinterpret_cast<const TFrameData*>(pkt->opaque_ref->data);
        const int64_t now = ff::av_gettime_relative();
        int64_t probes[8];
        for (int i = 0; i < 7; i++)
            probes[i] = fd->wallclock[i];
        probes[7] = now;
        int first = -1;
        for (int i = 0; i < 7; i++)
            if (probes[i] != INT64_MIN && probes[i] != 0) {
                first = i;
                break;
            }
        if (first >= 0) {
            const double total = double(now - probes[first]) / 1000.0;
            char buf[512];
            snprintf(buf, sizeof(buf), "total:%gms", total);
            latency = buf;
            // Unset stages are bridged. With stamps 10000 and 40000 us at indexes 0 and 5 and now
            // at 50000, the total is 40 ms and the text gains "demux-encode: 30ms/75%" and
            // "encode-mux: 10ms/25%".
            for (int i = first; i < 7; i++) {
                if (probes[i] == INT64_MIN || probes[i] == 0) continue;
                int next = i + 1;
                // The search needs no check for a missing end: index 7 holds the current time and
                // is always set.
                while (next < 7 && (probes[next] == INT64_MIN || probes[next] == 0))
                    next++;
                const double dt = double(probes[next] - probes[i]) / 1000.0;
                // Steps of 5% of the total or less are left out to keep the line short, and a zero
                // total never reaches the division below.
                if (total > 0 && dt > total * 0.05) {
                    latency += ", ";
                    if (!strcmp(names[i], names[next]))
                        latency += names[i];
                    else {
                        latency += names[i];
                        latency += "-";
                        latency += names[next];
                        latency += ":";
                    }
                    snprintf(buf, sizeof(buf), " %gms/%d%%", dt, int(dt * 100 / total));
                    latency += buf;
                }
                if (latency.size() > 511) latency.resize(511);
            }
        }
    }
    ff::av_log(ms, AV_LOG_INFO,
               "muxer <- pts:%s pts_time:%s dts:%s dts_time:%s duration:%s duration_time:%s size:%d latency(%s)\n",
               TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, pkt->time_base).c_str(), TsText(pkt->dts).c_str(),
               TsTimeText(pkt->dts, pkt->time_base).c_str(), TsText(pkt->duration).c_str(),
               TsTimeText(pkt->duration, pkt->time_base).c_str(), pkt->size, latency.c_str());
}

// Brings a packet into the stream's time base, then repairs its timestamps in that unit: first a
// dts above its pts, then a dts that does not advance on the previous one. The rescaling has to
// come first because last_mux_dts is kept in the stream's time base. Fails only for a
// non-monotonic dts under Fexit_on_error.
int mux_fixup_ts(TMuxer* mux, TMuxStream* ms, AVPacket* pkt) {
    TOutputStream* ost = static_cast<TOutputStream*>(ms);
    TBaseFFmpeg* job = mux->owner;
    AVStream* st = ost->st;

    if (ost->type_ == AVMEDIA_TYPE_VIDEO && ms->ts_drop) pkt->pts = pkt->dts = AV_NOPTS_VALUE;

    // Stream-copied audio keeps sample accuracy.
    if (ost->type_ == AVMEDIA_TYPE_AUDIO && !ost->enc && pkt->dts != AV_NOPTS_VALUE && st->codecpar->sample_rate > 0 &&
        timebase_valid(pkt->time_base)) {
        // The length in samples follows from the packet size; where the codec gives none, the
        // fixed frame size is used.
        int duration = ff::av_get_audio_frame_duration2(st->codecpar, pkt->size);
        if (!duration) duration = st->codecpar->frame_size;
        // ts_rescale_delta_last carries the running sample position, so a coarse input clock adds
        // no jitter. For 1024-sample frames at 48000 Hz stamped 0, 21, 43 in milliseconds, a
        // stream time base of 1/48000 gets 0, 1024, 2048, where plain rescaling would give 0,
        // 1008, 2064.
        pkt->dts = ff::av_rescale_delta(pkt->time_base, pkt->dts, AVRational{1, st->codecpar->sample_rate}, duration,
                                        &ms->ts_rescale_delta_last, st->time_base);
        // Copied audio has no reordering, so the sample-accurate dts also serves as pts and the
        // incoming pts is dropped.
        pkt->pts = pkt->dts;
        pkt->duration = ff::av_rescale_q(pkt->duration, pkt->time_base, st->time_base);
    } else if (timebase_valid(pkt->time_base)) {
        ff::av_packet_rescale_ts(pkt, pkt->time_base, st->time_base);
    }
    pkt->time_base = st->time_base;

    if (!(mux->fc->oformat->flags & AVFMT_NOTIMESTAMPS)) {
        if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
            ff::av_log(ms, AV_LOG_WARNING, "Invalid DTS: %" PRId64 " PTS: %" PRId64 ", replacing by guess\n", pkt->dts,
                       pkt->pts);
            // The median of pts, dts and last_mux_dts + 1.
            const int64_t a = pkt->pts, b = pkt->dts, c = ms->last_mux_dts + 1;
            // With pts 10, dts 15 and last_mux_dts 11 the candidates are 10, 15 and 12, and both
            // timestamps become 12. Before any dts is known, c is hugely negative and the smaller
            // of the two, the pts, wins.
            pkt->pts = pkt->dts = a + b + c - std::min(a, std::min(b, c)) - std::max(a, std::max(b, c));
        }
        if ((ost->type_ == AVMEDIA_TYPE_AUDIO || ost->type_ == AVMEDIA_TYPE_VIDEO ||
             ost->type_ == AVMEDIA_TYPE_SUBTITLE) &&
            pkt->dts != AV_NOPTS_VALUE && ms->last_mux_dts != AV_NOPTS_VALUE) {
            // The lowest dts the format accepts: one above the previous for strict formats, the
            // same value for those flagged AVFMT_TS_NONSTRICT. After 100, a strict format needs at
            // least 101.
            const int64_t max = ms->last_mux_dts + !(mux->fc->oformat->flags & AVFMT_TS_NONSTRICT);
            if (pkt->dts < max) {
                // Audio and subtitle packets that are off by one or two ticks are logged at debug
                // level only, as rounding easily causes that.
                int level = (max - pkt->dts > 2 || ost->type_ == AVMEDIA_TYPE_VIDEO) ? AV_LOG_WARNING : AV_LOG_DEBUG;
                if (job->Fexit_on_error) level = AV_LOG_ERROR;
                ff::av_log(ms, level, "Non-monotonic DTS; previous: %" PRId64 ", current: %" PRId64 "; ",
                           ms->last_mux_dts, pkt->dts);
                if (job->Fexit_on_error) {
                    ff::av_log(ms, AV_LOG_ERROR, "\n");
                    return AVERROR(EINVAL);
                }
                ff::av_log(ms, level,
                           "changing to %" PRId64 ". This may result in incorrect timestamps in the output file.\n",
                           max);
                // Raises the pts along with the dts so that it does not fall below it. A missing
                // pts is INT64_MIN, fails the comparison and stays missing.
                if (pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, max);
                pkt->dts = max;
            }
        }
    }
    // Also stores AV_NOPTS_VALUE when the packet has no dts; the monotonic check is then skipped
    // for the next packet, as there is nothing to compare with.
    ms->last_mux_dts = pkt->dts;

    if (job->Fdebug_ts) mux_log_debug_ts(ms, pkt);
    return 0;
}

// A write that the job's write time-out aborted (the peer stopped taking
// data) fails the job with that reason, unless the user stopped the job: a
// stop that meets a stalled write (the trailer's, or one the stop found
// blocked) stays a stop, as on the reading side.
void note_write_timeout(TMuxer* mux, int ret) {
    TBaseFFmpeg* job = mux->owner;
    // The flag matters only after a failed call; a write that got through in the end is no
    // time-out.
    if (ret >= 0 || !job->FWriteTimedOut.load() || job->FBroken.load()) return;
    if (auto* cjob = dynamic_cast<TCustomFFmpeg*>(job))
        cjob->SetFatal(
            plat::FormatC("Writing output #%d timed out: no data written for %d ms.", mux->index, job->WriteTimeout()));
}

// Writes one packet and uses it up whatever the result: the interleaver takes over its data, and
// the fail label unreferences it on the other paths. Callers can therefore reuse the packet at
// once.
int write_packet(TMuxer* mux, TOutputStream* ost, AVPacket* pkt) {
    TMuxStream* ms = ms_from_ost(ost);
    AVFormatContext* s = mux->fc;
    int ret;

    // The size is taken before the write, so the limit stops the packet after the one that crossed
    // it, and the file may end slightly above limit_filesize. The stored value is what
    // of_filesize() reports in the meantime.
    const int64_t fsize = IoSize(s->pb);
    mux->last_filesize.store(fsize);
    if (fsize >= mux->limit_filesize) {
        // This end of file comes without stream_eof being set here, which mux_step() and
        // muxer_thread() take as the end of the whole muxer and not of one stream.
        ret = AVERROR_EOF;
        goto fail;
    }

    ret = mux_fixup_ts(mux, ms, pkt);
    if (ret < 0) goto fail;

    // The size has to be read here, since the write below leaves the packet blank. It is the size
    // after the bitstream filters.
    ms->data_size_mux += pkt->size;
    {
        // fetch_add() returns the value before the increment, so the first packet is number 0 in
        // the statistics.
        const int64_t frame_num = ost->packets_written.fetch_add(1);
        pkt->stream_index = ost->index;
        if (ms->stats.io) enc_stats_write(ost, &ms->stats, nullptr, pkt, frame_num);
    }

    {
        // The data goes back to the thread that sent it once written, to be
        // freed where it was allocated (see sch_mux_return_buffer); a direct
        // muxer writes on that thread, and the muxer's own release frees it.
        AVBufferRef* sent_data =
            pkt->buf && !sch_mux_is_direct(mux->sch, unsigned(mux->sch_idx)) ? ff::av_buffer_ref(pkt->buf) : nullptr;
        // The two stamps enclose the call that can block, so the write clock runs only during a
        // write. It goes back to idle before the result is looked at, so that a failed write does
        // not leave it running.
        mux->owner->StampWrite(ff::av_gettime_relative());
        ret = ff::av_interleaved_write_frame(s, pkt);
        mux->owner->StampWrite(TBaseFFmpeg::kClockIdle);
        // Comes before the error check so that the extra reference is handed back after a failed
        // write as well.
        sch_mux_return_buffer(mux->sch, unsigned(mux->sch_idx), &sent_data);
    }
    if (ret < 0) {
        note_write_timeout(mux, ret);
        ff::av_log(ms, AV_LOG_ERROR,
                   "Error submitting a packet to the muxer: %s\nPlease check error log message(reported by "
                   "RIZirovu) to find out more detail information.\n",
                   ErrorCodeText(ret).c_str());
        goto fail;
    }
    return 0;
fail:
    ff::av_packet_unref(pkt);
    return ret;
}

// Passes a packet to the writer, through the sync queue if the stream belongs to one. A null
// packet marks the end of the stream: the queue is told, while without a queue there is nothing
// left to do.
int sync_queue_process(TMuxer* mux, TOutputStream* ost, AVPacket* pkt, int* stream_eof) {
    TMuxStream* ms = ms_from_ost(ost);
    if (ms->sq_idx_mux >= 0) {
        int ret = sq_send(mux->sq_mux, ms->sq_idx_mux, SQPKT(pkt));
        if (ret < 0) {
            if (pkt) ff::av_packet_unref(pkt);
            // The queue takes no more from this stream. Setting stream_eof limits the end to this
            // stream and lets the others go on.
            if (ret == AVERROR_EOF) {
                *stream_eof = 1;
                return AVERROR_EOF;
            }
            return ret;
        }
        for (;;) {
            // One packet sent may release several, of other streams too, so the queue is drained
            // until it has nothing ready. The result is the index of the stream the packet belongs
            // to and is used directly on mux->streams, so queue and stream numbering must agree.
            ret = sq_receive(mux->sq_mux, -1, SQPKT(mux->sq_pkt));
            // EAGAIN only means that the queue waits for more input. An end of file here concerns
            // the whole queue and is passed on without stream_eof, which ends the muxer.
            if (ret < 0) return ret == AVERROR(EAGAIN) ? 0 : ret;
            ret = write_packet(mux, mux->streams[ret], mux->sq_pkt);
            if (ret < 0) return ret;
        }
    }
    if (pkt) return write_packet(mux, ost, pkt);
    return 0;
}

// Decides whether a copied packet is written and shifts its timestamps so that the output starts
// at zero. Returns 0 to write it, EAGAIN to drop it and EOF once the recording time is over. The
// limits are checked against dts_est, which is in AV_TIME_BASE units, not in the packet's time
// base.
int of_streamcopy(TMuxer* mux, TOutputStream* ost, AVPacket* pkt) {
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    TMuxStream* ms = ms_from_ost(ost);
    const TFrameData* fd = pkt->opaque_ref ? reinterpret_cast<const TFrameData*>(pkt->opaque_ref->data) : nullptr;
    const int64_t dts = fd ? fd->dts_est : AV_NOPTS_VALUE;
    const int64_t start_time = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;

    // With a start of 10 s and a recording time of 5 s, the stream ends at the first dts_est of
    // 15000000 or more. INT64_MAX stands for no limit and has to be ruled out before the sum,
    // which would overflow.
    if (of->recording_time != INT64_MAX && dts != AV_NOPTS_VALUE && dts >= of->recording_time + start_time)
        return AVERROR_EOF;

    // These gates apply only until one packet has passed. Dropping later packets for the same
    // reasons would tear holes into a running stream.
    if (!ms->streamcopy_started) {
        // A stream that begins between key frames cannot be decoded from its start, so packets are
        // dropped up to the first key frame unless the leading ones were asked for.
        if (!(pkt->flags & AV_PKT_FLAG_KEY) && !ms->copy_initial_nonkeyframes) return AVERROR(EAGAIN);
        if (!ms->copy_prior_start) {
            const int64_t ts_copy_start = ff::av_rescale_q(ms->ts_copy_start, AV_TIME_BASE_Q, pkt->time_base);
            const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (ts != AV_NOPTS_VALUE && ts < ts_copy_start) return AVERROR(EAGAIN);
        }
        if (of->start_time != AV_NOPTS_VALUE && dts != AV_NOPTS_VALUE && dts < of->start_time) return AVERROR(EAGAIN);
    }

    // A start of 10 s is 900000 in a 1/90000 time base, so a pts of 990000 leaves as 90000.
    const int64_t offset = ff::av_rescale_q(start_time, AV_TIME_BASE_Q, pkt->time_base);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= offset;
    if (pkt->dts == AV_NOPTS_VALUE) {
        // The estimate is still on the input's timeline; the offset comes off below, together with
        // that of a real dts.
        if (dts != AV_NOPTS_VALUE) pkt->dts = ff::av_rescale_q(dts, AV_TIME_BASE_Q, pkt->time_base);
    } else if (ost->type_ == AVMEDIA_TYPE_AUDIO) {
        // Replaces the pts shifted above. The dts is not shifted yet at this point, so the offset
        // is subtracted here, and both end up equal.
        pkt->pts = pkt->dts - offset;
    }
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= offset;
    ms->streamcopy_started = 1;
    return 0;
}

// Takes a packet, or null at the end of the stream, through the copy gate, the heartbeat, the
// bitstream filters and the sync queue. Returns 0 also for a dropped packet or one a filter holds
// back. EOF with stream_eof set ends this stream, without it the muxer.
int mux_packet_filter(TMuxer* mux, TOutputStream* ost, AVPacket* pkt, int* stream_eof) {
    TMuxStream* ms = ms_from_ost(ost);
    const char* err_msg;
    int ret = 0;

    if (pkt && !ost->enc) {
        ret = of_streamcopy(mux, ost, pkt);
        // A dropped packet is no error; mux_step() unreferences it.
        if (ret == AVERROR(EAGAIN)) return 0;
        if (ret == AVERROR_EOF) {
            // The end of the recording time becomes a flush: with a null packet, the filters and
            // the sync queue below still give out what they hold and learn that the stream is
            // over.
            ff::av_packet_unref(pkt);
            pkt = nullptr;
            ret = 0;
            *stream_eof = 1;
        } else if (ret < 0) {
            err_msg = "";
            goto fail;
        }
    }

    // Only a stream marked for heartbeats has decoders to send them to (the
    // muxer's set-up registers them): other key frames, every audio packet
    // among them, cost nothing here.
    if (pkt && (pkt->flags & AV_PKT_FLAG_KEY) && ms->sch_idx >= 0 && ost->fix_sub_duration_heartbeat) {
        // Subtitle heartbeat for the decoders that fix subtitle durations.
        AVPacket* hb = ff::av_packet_alloc();
        if (hb) {
            // The heartbeat carries only a time and the marker, no data. The pts is still in the
            // packet's own time base, as the rescaling for the filters follows later.
            hb->pts = pkt->pts;
            hb->time_base = pkt->time_base;
            hb->opaque = reinterpret_cast<void*>(kPktOpaqueFixSubDuration);
            ret = sch_mux_sub_heartbeat(mux->sch, mux->sch_idx, ms->sch_idx, hb);
            ff::av_packet_free(&hb);
            if (ret < 0) {
                err_msg = "submitting a packet for heartbeat";
                goto fail;
            }
        }
    }

    if (ms->bsf_ctx) {
        int bsf_eof = 0;
        // av_packet_rescale_ts() converts the timestamps but leaves the time_base field alone, so
        // it is set separately. A null packet skips both and tells the filters that the stream has
        // ended.
        if (pkt) ff::av_packet_rescale_ts(pkt, pkt->time_base, ms->bsf_ctx->time_base_in);
        if (pkt) pkt->time_base = ms->bsf_ctx->time_base_in;
        ret = ff::av_bsf_send_packet(ms->bsf_ctx, pkt);
        if (ret < 0) {
            err_msg = "submitting a packet for bitstream filtering";
            goto fail;
        }
        while (!bsf_eof) {
            ret = ff::av_bsf_receive_packet(ms->bsf_ctx, ms->bsf_pkt);
            // The filters need more input before they give out another packet; this is the normal
            // way out of the loop while the stream runs.
            if (ret == AVERROR(EAGAIN)) return 0;
            if (ret == AVERROR_EOF)
                bsf_eof = 1;
            else if (ret < 0) {
                ff::av_log(ms, AV_LOG_ERROR, "Error applying bitstream filters to a packet: %s\n",
                           ErrorCodeText(ret).c_str());
                // A filter error ends the muxer only under Fexit_on_error; otherwise it is logged
                // and the loop asks the filters again.
                if (mux->owner->Fexit_on_error) return ret;
                continue;
            }
            // Filters may change the time base, and mux_fixup_ts() rescales from the one stored in
            // the packet.
            if (!bsf_eof) ms->bsf_pkt->time_base = ms->bsf_ctx->time_base_out;
            // One input packet can yield several, each sent on by itself. The end of the filters
            // goes on as a null packet, so the sync queue hears of it only after the last filtered
            // packet.
            ret = sync_queue_process(mux, ost, bsf_eof ? nullptr : ms->bsf_pkt, stream_eof);
            if (ret < 0) goto mux_fail;
        }
        *stream_eof = 1;
    } else {
        ret = sync_queue_process(mux, ost, pkt, stream_eof);
        if (ret < 0) goto mux_fail;
    }
    return *stream_eof ? AVERROR_EOF : 0;

mux_fail:
    err_msg = "submitting a packet to the muxer";
fail:
    // EOF also travels through the fail labels but is a regular end, so it is not reported as an
    // error.
    if (ret != AVERROR_EOF) ff::av_log(ms, AV_LOG_ERROR, "Error %s: %s\n", err_msg, ErrorCodeText(ret).c_str());
    return ret;
}

// Gives the output stream its codec parameters, directly or by way of the bitstream filters. The
// filters' input parameters and time base must be set before av_bsf_init(), and their output side
// can be read only after it.
int bsf_init(TMuxStream* ms) {
    TOutputStream* ost = static_cast<TOutputStream*>(ms);
    AVBSFContext* ctx = ms->bsf_ctx;
    if (!ctx) return ff::avcodec_parameters_copy(ost->st->codecpar, ost->par_in);

    int ret = ff::avcodec_parameters_copy(ctx->par_in, ost->par_in);
    if (ret < 0) return ret;
    ctx->time_base_in = ost->st->time_base;
    ret = ff::av_bsf_init(ctx);
    if (ret < 0) {
        ff::av_log(ms, AV_LOG_ERROR, "Error initializing bitstream filter: %s\n", ctx->filter->name);
        return ret;
    }
    ret = ff::avcodec_parameters_copy(ost->st->codecpar, ctx->par_out);
    if (ret < 0) return ret;
    // Packets leave the filters in this time base, so the stream takes it over before the header
    // is written.
    ost->st->time_base = ctx->time_base_out;
    ms->bsf_pkt = ff::av_packet_alloc();
    if (!ms->bsf_pkt) return AVERROR(ENOMEM);
    return 0;
}

// Needs last_filesize to hold the size after the trailer, so of_write_trailer() stores that first.
// The per-stream lines appear at verbose level, the summary at info level.
void mux_final_stats(TMuxer* mux) {
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    uint64_t total_packets = 0, total_size = 0;
    uint64_t video_size = 0, audio_size = 0, subtitle_size = 0, extra_size = 0, other_size = 0;

    ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, "Output file #%d (%s):\n", of->index,
               of->url ? of->url : "");
    for (int j = 0; j < of->nb_streams; j++) {
        TOutputStream* ost = of->streams[j];
        TMuxStream* ms = ms_from_ost(ost);
        const uint64_t s = ms->data_size_mux;
        const uint64_t packets = uint64_t(ost->packets_written.load());
        switch (ost->type_) {
        case AVMEDIA_TYPE_VIDEO:
            video_size += s;
            break;
        case AVMEDIA_TYPE_AUDIO:
            audio_size += s;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            subtitle_size += s;
            break;
        default:
            other_size += s;
            break;
        }
        extra_size += ost->par_in ? ost->par_in->extradata_size : 0;
        total_size += s;
        total_packets += packets;

        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, "  Output stream #%d:%d (%s): ", of->index, j,
                   ff::av_get_media_type_string(ost->type_) ? ff::av_get_media_type_string(ost->type_) : "unknown");
        if (ost->enc) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, "%" PRIu64 " frames encoded",
                       uint64_t(ost->frames_encoded));
            if (ost->type_ == AVMEDIA_TYPE_AUDIO)
                ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, " (%" PRIu64 " samples)",
                           uint64_t(ost->samples_encoded));
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, "; ");
        }
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, "%" PRIu64 " packets muxed (%" PRIu64 " bytes); \n",
                   packets, s);
    }
    ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE,
               "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) muxed\n", total_packets, total_size);

    const int64_t file_size = mux->last_filesize.load();
    char overhead[64] = "unknown";
    // A payload of 1000000 bytes in a file of 1020000 gives 2.000000%. The overhead stays
    // "unknown" with no payload, without a known size or when the file is smaller than the
    // payload, where the unsigned subtraction would wrap around.
    if (total_size && file_size > 0 && uint64_t(file_size) >= total_size)
        snprintf(overhead, sizeof(overhead), "%f%%",
                 double(uint64_t(file_size) - total_size) * 100.0 / double(total_size));
    ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_INFO,
               "video:%1.0fKiB audio:%1.0fKiB subtitle:%1.0fKiB other streams:%1.0fKiB global headers:%1.0fKiB "
               "muxing overhead: %s\n",
               video_size / 1024.0, audio_size / 1024.0, subtitle_size / 1024.0, other_size / 1024.0,
               extra_size / 1024.0, overhead);
}

// Reports outputs that got no packets. In Fabort_on_flags, bit 1 makes an empty file an error and
// bit 2 an empty stream; otherwise an empty file only gives a warning. It also marks a file for
// removal when the job was stopped before any packet, which fc_close() acts on later.
int check_written(TMuxer* mux) {
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    TBaseFFmpeg* job = mux->owner;
    uint64_t total = 0;
    int pass1_only = 1;
    int ret = 0;
    for (int i = 0; i < of->nb_streams; i++) {
        TOutputStream* ost = of->streams[i];
        const int64_t n = ost->packets_written.load();
        total += uint64_t(n);
        // pass1_only survives only if each encoder runs a first pass and not a second; such a run
        // is expected to leave no output, so the message then omits the hint about parameters.
        // Copied streams have no encoder context and do not count.
        if (ost->enc_ctx &&
            (!(ost->enc_ctx->flags & AV_CODEC_FLAG_PASS1) || (ost->enc_ctx->flags & AV_CODEC_FLAG_PASS2)))
            pass1_only = 0;
        if (!n && (job->Fabort_on_flags & 2)) {
            ff::av_log(ms_from_ost(ost), AV_LOG_FATAL, "Empty output stream\n");
            ret = AVERROR(EINVAL);
        }
    }
    if (!total) {
        int level = AV_LOG_WARNING;
        if (job->Fabort_on_flags & 1) {
            level = AV_LOG_FATAL;
            ret = AVERROR(EINVAL);
        }
        ff::av_log(static_cast<TOutputFile*>(mux), level, "%s",
                   pass1_only
                       ? "Output file is empty, nothing was encoded\n"
                       : "Output file is empty, nothing was encoded(check -ss / -t / -frames parameters if used)\n");
        // A stop before the first packet: no file rather than one that
        // holds nothing to play.
        if (job->FBroken.load() && mux->created_path) mux->remove_created = true;
    }
    return ret;
}

// Removes the output this muxer created itself when it ended up empty (or
// holds no packet after a stop): only a regular file (no link followed),
// never a device, a FIFO or a file that existed before the parse.
void RemoveIfEmpty(TMuxer* mux) {
    const char* path = mux->created_path;
    if (!path || !*path) return;
    struct stat sb;
    // remove_created covers a file that already holds a header and so is not of size 0, although
    // nothing playable was written.
    if (lstat(path, &sb) == 0 && S_ISREG(sb.st_mode) && (sb.st_size == 0 || mux->remove_created)) {
        if (sb.st_size)
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_INFO,
                       "Removing output file %s: the task was stopped before any packet was written into it\n", path);
        unlink(path);
    }
}

void fc_close(TMuxer* mux) {
    AVFormatContext* fc = mux->fc;
    if (!fc) return;
    // AVFMT_NOFILE formats do their own I/O, so there is no context to close and no file to
    // remove. After of_write_trailer() pb is already null and the close does nothing. Closing
    // comes before the removal check so that buffered data counts in the file size.
    if (!(fc->oformat->flags & AVFMT_NOFILE)) {
        ff::avio_closep(&fc->pb);
        RemoveIfEmpty(mux);
    }
    ff::avformat_free_context(fc);
    mux->fc = nullptr;
}

// The pointers are nulled and the count is reset, so a second call finds nothing to free.
void enc_stats_uninit(TEncStats* es) {
    for (int i = 0; i < es->nb_components; i++)
        ff::av_freep(&es->components[i].str);
    ff::av_freep(&es->components);
    es->nb_components = 0;
    es->lock_initialized = 0;
}

} // namespace

std::string LocalFilePath(const char* url) {
    if (!url || !*url) return {};
    const char* p = url;
    if (!strncmp(p, "file:", 5))
        p += 5;
    else {
        // Any other "proto:" prefix is not a local file.
        const char* colon = strchr(p, ':');
        const char* slash = strchr(p, '/');
        // A colon after the first slash belongs to the file name, as in "dir/a:b.mp4". A single
        // letter before it is a drive, as in "C:/a.mp4". Both count as paths.
        if (colon && (!slash || colon < slash) && colon - p > 1) return {};
    }
    // Still needed after the prefix test: it catches a plain "-" and the forms that follow
    // "file:".
    if (!strcmp(p, "-") || !strncmp(p, "pipe:", 5)) return {};
    return p;
}

// Handles one packet, or the end of a stream when pkt is null. A negative stream_idx means that
// all streams are done. The caller has to read EOF together with stream_eof: set, only this stream
// is finished; clear, the muxer is.
int mux_step(void* arg, int stream_idx, AVPacket* pkt, int* stream_eof) {
    TMuxer* mux = static_cast<TMuxer*>(arg);
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    *stream_eof = 0;
    if (stream_idx < 0) {
        LogAsync(of, AV_LOG_VERBOSE, "All streams finished\n");
        return AVERROR_EOF;
    }
    // The scheduler numbers only the streams it feeds, so its index is translated into the output
    // file's own.
    TOutputStream* ost = of->streams[mux->sch_stream_idx[stream_idx]];
    if (pkt) {
        pkt->stream_index = ost->index;
        pkt->flags &= ~AV_PKT_FLAG_TRUSTED;
    }

    const int ret = mux_packet_filter(mux, ost, pkt, stream_eof);
    // Needed for packets that were dropped or failed on the way; after a successful write the
    // packet is already blank and this does nothing.
    if (pkt) ff::av_packet_unref(pkt);
    if (ret == AVERROR_EOF) {
        if (!*stream_eof) ff::av_log(of, AV_LOG_VERBOSE, "Muxer returned EOF\n");
        return AVERROR_EOF;
    }
    if (ret < 0) LogAsync(of, AV_LOG_ERROR, "Error muxing a packet\n");
    return ret;
}

// Receives packets until mux_step() reports the end of the muxer or an error. A finished stream is
// reported to the scheduler, and the loop goes on with the others.
int muxer_thread(void* arg) {
    TMuxer* mux = static_cast<TMuxer*>(arg);
    int ret = 0;

    AVPacket* pkt = ff::av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);

    for (;;) {
        int stream_eof = 0;
        ret = sch_mux_receive(mux->sch, mux->sch_idx, pkt);
        // Saved before mux_step(), which overwrites the field with the output file's index. It is
        // read even when the receive fails, as it then names the stream that ended, or is negative
        // if all have.
        const int stream_idx = pkt->stream_index;
        ret = mux_step(mux, stream_idx, ret < 0 ? nullptr : pkt, &stream_eof);
        ff::av_packet_unref(pkt);
        if (ret == AVERROR_EOF && stream_eof) {
            sch_mux_receive_finish(mux->sch, mux->sch_idx, unsigned(stream_idx));
            continue;
        }
        if (ret < 0) break;
    }
    ff::av_packet_free(&pkt);
    // The end of every stream, or the muxer's own end (-fs), ends it normally.
    return ret == AVERROR_EOF ? 0 : ret;
}

// Opens the output and writes the header, in this order because the header already needs the I/O
// context. header_written is set only on success, and of_write_trailer() refuses to run without
// it.
int mux_check_init(void* arg) {
    TMuxer* mux = static_cast<TMuxer*>(arg);
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    AVFormatContext* fc = mux->fc;

    int ret = of_open_output_io(mux);
    if (ret < 0) return ret;
    mux->owner->StampWrite(ff::av_gettime_relative());
    ret = ff::avformat_write_header(fc, &mux->opts);
    mux->owner->StampWrite(TBaseFFmpeg::kClockIdle);
    if (ret < 0) {
        note_write_timeout(mux, ret);
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_ERROR,
                   "Could not write header (incorrect codec parameters ?): %s\n", ErrorCodeText(ret).c_str());
        return ret;
    }
    mux->header_written = 1;
    ff::av_dump_format(fc, of->index, fc->url, 1);
    mux->owner->Fnb_output_dumped.fetch_add(1);
    return 0;
}

// Completes a stream once its parameters are known. bsf_init() must run first, since it may
// replace the stream's time base, in which the duration is then expressed. The scheduler is told
// last, when the stream is ready for packets; a negative sch_idx marks a stream it does not feed.
int of_stream_init(TOutputFile* of, TOutputStream* ost) {
    TMuxer* mux = mux_from_of(of);
    TMuxStream* ms = ms_from_ost(ost);

    int ret = bsf_init(ms);
    if (ret < 0) return ret;

    if (ms->stream_duration)
        ost->st->duration = ff::av_rescale_q(ms->stream_duration, ms->stream_duration_tb, ost->st->time_base);

    if (ms->sch_idx >= 0) return sch_mux_stream_ready(mux->sch, mux->sch_idx, ms->sch_idx);
    return 0;
}

int SdpWriter(void* owner, const char* filename) {
    return owner ? print_sdp(*static_cast<TBaseFFmpeg*>(owner), filename) : AVERROR(EINVAL);
}

// Writes one session description covering all RTP outputs of the job, to the log if no filename is
// given. Having no RTP output is an error.
int print_sdp(TBaseFFmpeg& jobref, const char* filename) {
    TBaseFFmpeg* job = &jobref;
    std::vector<AVFormatContext*> avc;
    for (int i = 0; i < job->Fnb_output_files; i++) {
        TMuxer* mux = mux_from_of(job->Foutput_files[i]);
        if (mux->fc && !strcmp(mux->fc->oformat->name, "rtp")) avc.push_back(mux->fc);
    }
    if (avc.empty()) {
        ff::av_log(nullptr, AV_LOG_ERROR, "No output streams in the SDP.\n");
        return AVERROR(EINVAL);
    }
    // Grow the buffer while the description fills it up.
    std::vector<char> sdp(16384);
    int ret;
    for (;;) {
        ret = ff::av_sdp_create(avc.data(), int(avc.size()), sdp.data(), int(sdp.size()));
        if (ret < 0) return ret;
        // A text that leaves no spare byte may have been cut off, so the buffer is enlarged
        // fourfold and the description built again. Starting at 16384 bytes, five rounds reach the
        // 16 MiB cap, where the result is taken as it is.
        if (strlen(sdp.data()) + 1 < sdp.size() || sdp.size() >= (16u << 20)) break;
        sdp.resize(sdp.size() * 4);
    }
    if (!filename) {
        ff::av_log(nullptr, AV_LOG_INFO, "SDP:\n%s\n", sdp.data());
        return 0;
    }
    AVIOContext* sdp_pb = nullptr;
    // The callback lets the job interrupt an open or a write that blocks.
    const AVIOInterruptCB cb = WriteInterruptCB(*job);
    ret = ff::avio_open2(&sdp_pb, filename, AVIO_FLAG_WRITE, &cb, nullptr);
    if (ret < 0) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to open sdp file '%s'\n", filename);
        return ret;
    }
    job->StampWrite(ff::av_gettime_relative());
    ff::avio_write(sdp_pb, reinterpret_cast<const unsigned char*>(sdp.data()), int(strlen(sdp.data())));
    // avio_write() returns nothing and may only fill the buffer, so closing is where a write error
    // shows up; its result becomes the function's.
    ret = ff::avio_closep(&sdp_pb);
    job->StampWrite(TBaseFFmpeg::kClockIdle);
    return ret;
}

// Finishes an output: trailer, final size, close, statistics, and the check for empty output. A
// failed trailer does not cut this short, so the file is still closed and reported, and the errors
// are merged into one result.
int of_write_trailer(TOutputFile* of) {
    TMuxer* mux = mux_from_of(of);
    AVFormatContext* fc = mux->fc;
    int ret, mux_result = 0;

    if (!mux->header_written) {
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_ERROR,
                   "Nothing was written into output file, because at least one of its streams received no "
                   "packets.\n");
        return AVERROR(EINVAL);
    }

    mux->owner->StampWrite(ff::av_gettime_relative());
    ret = ff::av_write_trailer(fc);
    mux->owner->StampWrite(TBaseFFmpeg::kClockIdle);
    if (ret < 0) {
        note_write_timeout(mux, ret);
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_ERROR, "Error writing trailer: %s\n",
                   ErrorCodeText(ret).c_str());
        mux_result = ret;
    }
    // Must come before the close, which sets pb to null. The size now includes the trailer, as the
    // overhead calculation requires.
    mux->last_filesize.store(IoSize(fc->pb));

    if (!(fc->oformat->flags & AVFMT_NOFILE)) {
        ret = ff::avio_closep(&fc->pb);
        if (ret < 0) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_ERROR, "Error closing file: %s\n",
                       ErrorCodeText(ret).c_str());
            mux_result = err_merge(mux_result, ret);
        }
    }

    mux_final_stats(mux);
    mux_result = err_merge(mux_result, check_written(mux));
    return mux_result;
}

int64_t of_filesize(TOutputFile* of) {
    return mux_from_of(of)->last_filesize.load();
}

TBaseFFmpeg* ost_job(const TOutputStream* ost) {
    return static_cast<const TMuxer*>(ost->file_)->owner;
}

// Frees a stream with all it owns and sets the caller's pointer to null. The encoder goes first,
// while the codec context still exists.
void ost_free(TOutputStream** post) {
    TOutputStream* ost = *post;
    if (!ost) return;
    TMuxStream* ms = ms_from_ost(ost);

    enc_free(&ost->enc);
    fg_free(&ost->fg_simple);

    if (ost->logfile2pass) {
        if (fclose(ost->logfile2pass))
            ff::av_log(ms, AV_LOG_ERROR, "Error closing logfile, loss of information possible\n");
        ost->logfile2pass = nullptr;
    }

    ff::avcodec_parameters_free(&ost->par_in);
    ff::av_bsf_free(&ms->bsf_ctx);
    ff::av_packet_free(&ms->bsf_pkt);
    ff::av_packet_free(&ms->pkt);
    ff::av_freep(&ost->kf.pts);
    ff::av_expr_free(ost->kf.pexpr);
    ost->kf.pexpr = nullptr;
    ff::av_freep(&ost->logfile_prefix);
    ff::av_freep(&ost->attachment_filename);
    ff::av_freep(&ms->apad);
    ff::av_freep(&ms->pass_logfile);
    // For an encoder, stats_in belongs to the caller and avcodec_free_context() does not free it,
    // so it has to go before the context does.
    if (ost->enc_ctx) ff::av_freep(&ost->enc_ctx->stats_in);
    ff::avcodec_free_context(&ost->enc_ctx);

    enc_stats_uninit(&ost->enc_stats_pre);
    enc_stats_uninit(&ost->enc_stats_post);
    enc_stats_uninit(&ms->stats);

    // ost is the base part of the same object, so this deletes it as well, and neither pointer may
    // be used afterwards.
    delete ms;
    *post = nullptr;
}

// Frees an output file and sets the caller's pointer to null. The streams are freed before the
// format context, because their AVStream pointers lead into it.
void of_free(TOutputFile** pof) {
    TOutputFile* of = *pof;
    if (!of) return;
    TMuxer* mux = mux_from_of(of);

    sq_free(&mux->sq_mux);
    // A failure while freeing one stream must not leak the others (their
    // encoders, bitstream chains and two-pass logs).
    for (int i = 0; i < of->nb_streams; i++) {
        try {
            ost_free(&of->streams[i]);
        } catch (const std::exception& e) {
            LogFmtQueued(mux->owner, AV_LOG_ERROR, "ost_free() exception: %s\n", e.what());
        }
    }
    ff::av_freep(&of->streams);
    of->nb_streams = 0;
    ff::av_freep(&mux->sch_stream_idx);
    ff::av_dict_free(&mux->opts);
    ff::av_dict_free(&mux->enc_opts_used);
    ff::av_packet_free(&mux->sq_pkt);
    // May remove the file by way of created_path, so that string is freed only afterwards.
    fc_close(mux);
    ff::av_freep(&mux->created_path);
    ff::av_freep(const_cast<char**>(&of->url));

    // of is the base part of this object and is gone with it.
    delete mux;
    *pof = nullptr;
}
