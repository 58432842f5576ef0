// TDIZuzoziv: audio decoding into PCM of the desired format, and the
// combined decode.
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "media/FFDecodePriv.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// --- Desired format ----------------------------------------------------------

void TDIZuzoziv::ResetWaveInfo() {
    // Every field is rebuilt from the desired format, so a description left from an earlier chunk
    // can't be taken for a new one. DecodeAudioPacket calls this before it sends its packet, and
    // the format setters call it after a change.
    FWaveInfo.Channels = FDesireAudioChannels;
    FWaveInfo.SampleRate = FDesireAudioSampleRate;
    FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
    // The function pointer is tested because the entry can be null. The size is then 0, and
    // DecodeAudioPacket leaves Duration unset in that case instead of dividing by zero.
    FWaveInfo.BytesPerSample =
        ff::av_get_bytes_per_sample ? ff::av_get_bytes_per_sample(AVSampleFormat(FDesireAudioSampleFormat)) : 0;
    // For example, 2 bytes per sample at 44100 Hz with 2 channels gives 176400 bytes per second.
    FWaveInfo.BytesPerSecond = FWaveInfo.BytesPerSample * FDesireAudioSampleRate * FDesireAudioChannels;
    FWaveInfo.PTS = FWaveInfo.OriginalDTS = FWaveInfo.OriginalPTS = AV_NOPTS_VALUE;
    FWaveInfo.StreamIndex = -1;
    FWaveInfo.Ready = false;
    // This drops just the pointer. The memory stays in FH->FAudioBuffer, which ResampleAudio
    // reuses for the next chunk.
    FWaveInfo.Buffer = nullptr;
    FWaveInfo.Size = 0;
    FWaveInfo.Duration = AV_NOPTS_VALUE;
}

void TDIZuzoziv::FreeResampler() {
    // ResampleAudio builds a new context when it next meets a frame that needs conversion. Samples
    // still held in the old context are lost with it.
    FH->FAudioParam.swr_ctx.reset();
}

void TDIZuzoziv::SetDesireAudioChannels(int Value) {
    // Setting the same value again must not go further, since that would discard the current
    // chunk's description and the samples held in the resampler.
    if (Value == FDesireAudioChannels) return;
    FDesireAudioChannels = Value;
    ff::av_channel_layout_uninit(&FH->FDesireChannelLayout);
    ff::av_channel_layout_default(&FH->FDesireChannelLayout, Value);
    ResetWaveInfo();
    // The context was set up for the old output format and can't be switched in place, so it has
    // to go whenever a desired value changes.
    FreeResampler();
}

void TDIZuzoziv::SetDesireAudioSampleRate(int Value) {
    if (Value == FDesireAudioSampleRate) return;
    FDesireAudioSampleRate = Value;
    ResetWaveInfo();
    FreeResampler();
}

void TDIZuzoziv::SetDesireAudioSampleFormat(int Value) {
    // The chunk is one interleaved buffer: a planar format becomes its packed
    // form (the resampler would otherwise write through plane pointers that
    // do not exist).
    if (Value >= 0 && ff::av_get_packed_sample_fmt) Value = ff::av_get_packed_sample_fmt(AVSampleFormat(Value));
    // The comparison comes after the change to the packed form. Asking for planar 16-bit while
    // packed 16-bit is set is therefore no change, and the resampler survives.
    if (Value == FDesireAudioSampleFormat) return;
    FDesireAudioSampleFormat = Value;
    ResetWaveInfo();
    FreeResampler();
}

// --- Choosing and opening ------------------------------------------------------

int TDIZuzoziv::SelectAudioStream(int AIndex) {
    if (!CheckOwnHandle()) return -1;
    // A negative index: the chosen stream, else the first audio stream.
    int idx = SelectStream(AIndex < 0 ? FDesireAudioIndex : AIndex, AVMEDIA_TYPE_AUDIO, "audio");
    if (idx < 0) return -1;
    // Samples held from the previous stream must not run into the sound of the new one. Choosing
    // the same stream again keeps both the chunk and the resampler.
    if (idx != FDesireAudioIndex) {
        ResetWaveInfo();
        FreeResampler();
    }
    // The seek index follows the audio stream here, so the stream chosen last is the one recorded
    // for seeking.
    FDesireAudioIndex = FSeekIndex = idx;
    return idx;
}

AVCodecContext* TDIZuzoziv::OpenAudioCodec(int AIndex) {
    return OpenCodec(AIndex, false);
}

// --- Decoding ------------------------------------------------------------------

bool TDIZuzoziv::DecodeAudio(int AStreamIndex) {
    // Reads packets until one of them yields samples. On true, FWaveInfo describes the chunk and
    // its bytes lie in FH->FAudioBuffer, where they stay valid until the next decode.
    int idx = SelectAudioStream(AStreamIndex);
    if (idx < 0) return false;
    if (FEOF && FEOFpkt) {
        ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", ClassName(), kDecodeAudio);
        return false;
    }
    AVCodecContext* codec = OpenAudioCodec(idx);
    if (!codec) return false;
    // Video stepping keeps its reference picture only across video decoding.
    FLastPTS = AV_NOPTS_VALUE;
    // One packet object is kept in FH and reused by later calls, and Decode shares it. Its
    // contents must be released after each use, before ReadPacket fills it again.
    if (!FH->FPacket) FH->FPacket.reset(ff::av_packet_alloc());
    AVPacket* pkt = FH->FPacket.get();
    for (;;) {
        switch (ReadPacket(pkt, idx, kDecodeAudio)) {
        case TReadResult::rrFailed:
            return false;
        case TReadResult::rrFlush: {
            // At the end of the file the decoder is drained. FEOF is set just when draining gives
            // nothing, so a call that still gets samples returns true and the next call finds the
            // end.
            int r = DecodeAudioPacket(codec, pkt);
            if (r > 0) return true;
            FEOF = true;
            ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", ClassName(), kDecodeAudio);
            return false;
        }
        case TReadResult::rrPacket:
            if (pkt->stream_index == idx) {
                int r = DecodeAudioPacket(codec, pkt);
                // The packet can be released before the result is tested, because the samples and
                // timestamps have been copied into FH->FAudioBuffer and FWaveInfo by then.
                ff::av_packet_unref(pkt);
                if (r > 0) return true;
                // Zero means that the decoder took the packet but gave no samples yet, so the loop
                // reads on. A negative result ends the call.
                if (r < 0) return false;
            } else {
                ff::av_packet_unref(pkt);
            }
            break;
        }
    }
}

// Decodes one packet into one chunk, appending the output of each frame it yields. Returns 1 when
// FWaveInfo holds samples, 0 when there are none yet, and a negative code at the end of the stream
// or on failure.
int TDIZuzoziv::DecodeAudioPacket(AVCodecContext* ACodec, const AVPacket* APacket) {
    ResetWaveInfo();
    int code = 0;
    if (!SendPacket(ACodec, APacket, code)) return code;
    int offset = 0;
    // The index is used below to look up the stream, so it has to be valid on a flush packet too.
    // Decode sets it by hand before draining for that reason.
    const int streamIndex = APacket->stream_index;
    while (code >= 0) {
        if (!FH->FAudioDecodedFrame) FH->FAudioDecodedFrame.reset(ff::av_frame_alloc());
        AVFrame* frame = FH->FAudioDecodedFrame.get();
        if (!frame) return AVERROR(ENOMEM);
        ff::av_frame_unref(frame);
        code = ff::avcodec_receive_frame(ACodec, frame);
        // EAGAIN is the normal way out: the decoder wants the next packet. Other errors are logged
        // and also leave the loop, but samples gathered before them are still delivered. With none
        // gathered the result is 0, so one damaged packet does not stop the callers.
        if (code < 0) {
            if (code == AVERROR_EOF) {
                FFLogWorker.Log(this, TLogLevel::llInfo, plat::FormatC("audio stream #%d eof reached", streamIndex));
                // The samples the resampler still holds end the sound.
                if (FH->FAudioParam.swr_ctx) {
                    // The tail is appended after the frames decoded in this call and shares their
                    // chunk. A failure here is ignored, so that those frames are not lost.
                    int size = ResampleAudio(offset, nullptr);
                    if (size > 0) offset += size;
                }
            } else if (code != AVERROR(EAGAIN))
                FFLogWorker.Log(
                    this, TLogLevel::llError,
                    FileErrorText(plat::FormatC("Error while decoding audio stream #%d", streamIndex), code));
            break;
        }
        // Has to be set before ResampleAudio runs, which names this stream in its message about a
        // format change.
        FH->FAudioParam.st_idx = streamIndex;
        int size = ResampleAudio(offset, frame);
        if (size < 0) return size;
        if (offset > 0)
            FFLogWorker.Log(this, TLogLevel::llWarning,
                            plat::FormatC("Multiple frames in a packet from stream %d", streamIndex));
        // Two frames that each convert to 4096 bytes go to offsets 0 and 4096, and FWaveInfo.Size
        // ends at 8192.
        offset += size;
    }
    if (offset <= 0) return (code == AVERROR_EOF) ? AVERROR_EOF : 0;

    const AVStream* st = FFileHandle->streams[streamIndex];
    // The decoding time is preferred and the presentation time is the fallback. If neither is
    // known, as can happen when draining, PTS stays AV_NOPTS_VALUE.
    int64_t ts = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
    if (ts == AV_NOPTS_VALUE) {
        FWaveInfo.PTS = AV_NOPTS_VALUE;
    } else {
        // PTS counts from the start of the stream, in microseconds. With a time base of 1/1000, a
        // start of 500 and a dts of 1500, the difference is 1000 ticks and PTS becomes 1000000.
        if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
        FWaveInfo.PTS = ff::av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
    }
    // The original timestamps keep the stream's own time base and are not shifted by its start
    // time, so they can't be compared with PTS directly.
    FWaveInfo.OriginalDTS = APacket->dts;
    FWaveInfo.OriginalPTS = APacket->pts;
    FWaveInfo.StreamIndex = streamIndex;
    FWaveInfo.Ready = true;
    // Duration is in microseconds. A chunk of 4096 bytes with 2 bytes per sample, 44100 Hz and 2
    // channels holds 1024 samples per channel, which gives 23220. The test keeps the three
    // divisors above zero.
    if (FWaveInfo.BytesPerSample > 0 && FDesireAudioSampleRate > 0 && FDesireAudioChannels > 0)
        FWaveInfo.Duration = std::llround(double(FWaveInfo.Size) * 1000000.0 / FWaveInfo.BytesPerSample /
                                          FDesireAudioSampleRate / FDesireAudioChannels);
    return 1;
}

// Converts one frame to the desired format and stores it at AOffset in the chunk; a null frame
// asks for the resampler's remaining samples. Returns the bytes added, not the total, or a
// negative error. AOffset must be the sum of the sizes returned so far for this packet.
int TDIZuzoziv::ResampleAudio(int AOffset, AVFrame* AFrame) {
    TAudioParam& p = FH->FAudioParam;
    // The parameters are those of the last frame seen, not those of the codec, so a stream that
    // changes its rate, format or layout midway is noticed at the first frame that differs.
    if (AFrame && (ff::av_channel_layout_compare(&AFrame->ch_layout, &p.ch_layout) != 0 ||
                   AFrame->sample_rate != p.sample_rate || AFrame->format != p.format)) {
        const char* oldName = ff::av_get_sample_fmt_name(AVSampleFormat(p.format));
        const char* newName = ff::av_get_sample_fmt_name(AVSampleFormat(AFrame->format));
        FFLogWorker.Log(this, TLogLevel::llInfo,
                        plat::FormatC("Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d "
                                      "channels",
                                      p.st_idx, p.sample_rate, oldName ? oldName : "(null)", p.ch_layout.nb_channels,
                                      AFrame->sample_rate, newName ? newName : "(null)",
                                      AFrame->ch_layout.nb_channels));
        // The context is bound to the old input format. Freeing it here makes the code below
        // create one from the parameters stored next.
        FreeResampler();
        ff::av_channel_layout_uninit(&p.ch_layout);
        if (ff::av_channel_layout_copy(&p.ch_layout, &AFrame->ch_layout) < 0) return AVERROR(ENOMEM);
        p.sample_rate = AFrame->sample_rate;
        p.format = AFrame->format;
    }
    AVChannelLayout& want = FH->FDesireChannelLayout;
    ff::av_channel_layout_uninit(&want);
    ff::av_channel_layout_default(&want, FDesireAudioChannels);
    const AVSampleFormat wantFmt = AVSampleFormat(FDesireAudioSampleFormat);
    const int bps = ff::av_get_bytes_per_sample(wantFmt);

    // Runs the resampler into its output buffer, room for `room` samples;
    // the samples it gave, or a negative error (reported).
    auto convert = [&](int room, const uint8_t** in, int inSamples) -> int {
        const int capacity = ff::av_samples_get_buffer_size(nullptr, FDesireAudioChannels, room, wantFmt, 0);
        if (capacity < 0) return capacity;
        // av_fast_malloc reallocates when the block is too small and doesn't keep the old
        // contents. That does no harm, as the output of earlier frames has already been copied
        // into FAudioBuffer. On failure it sets the pointer to null, which is what the next test
        // relies on.
        ff::av_fast_malloc(&FH->FResampledBuffer, &FH->FResampledSize, size_t(capacity));
        if (!FH->FResampledBuffer) {
            ReportError(AV_LOG_ERROR, "av_fast_malloc() failed");
            return AVERROR(ENOMEM);
        }
        // One plane is enough because SetDesireAudioSampleFormat turns planar formats into packed
        // ones.
        uint8_t* outPlanes[1] = {FH->FResampledBuffer};
        int n = ff::swr_convert(p.swr_ctx.get(), outPlanes, room, in, inSamples);
        if (n < 0) ReportError(AV_LOG_ERROR, FileErrorText("swr_convert() failed", n));
        return n;
    };

    const uint8_t* source = nullptr;
    int64_t size = 0;
    if (!AFrame) {
        // Flush: what the resampler holds of the last frames.
        if (!p.swr_ctx) return 0;
        // Null input with a count of zero makes swr_convert hand out its buffered samples, here up
        // to 4096 per channel.
        int n = convert(4096, nullptr, 0);
        if (n < 0) return n;
        size = int64_t(n) * FDesireAudioChannels * bps;
        source = FH->FResampledBuffer;
    } else if (ff::av_channel_layout_compare(&want, &p.ch_layout) != 0 || FDesireAudioSampleRate != p.sample_rate ||
               FDesireAudioSampleFormat != p.format) {
        // The context is kept from frame to frame, because it carries samples over from one call
        // to the next. A new one for each frame would break the sound at the joins.
        if (!p.swr_ctx) {
            SwrContext* swr = nullptr;
            int ret = ff::swr_alloc_set_opts2(&swr, &want, wantFmt, FDesireAudioSampleRate, &p.ch_layout,
                                              AVSampleFormat(p.format), p.sample_rate, 0, nullptr);
            // Ownership is taken before the result is checked, so the error path has nothing to
            // free by hand.
            p.swr_ctx.reset(swr);
            if (ret < 0 || !swr) {
                FFLogWorker.Log(this, TLogLevel::llError, "swr_alloc_set_opts2() failed");
                return ret < 0 ? ret : AVERROR(ENOMEM);
            }
            ret = ff::swr_init(swr);
            if (ret < 0) {
                FFLogWorker.Log(this, TLogLevel::llFatal, "swr_init() failed");
                // An unusable context must not stay behind, since the next frame would find it
                // non-null and convert with it.
                FreeResampler();
                return ret;
            }
            const char* srcName = ff::av_get_sample_fmt_name(AVSampleFormat(p.format));
            const char* dstName = ff::av_get_sample_fmt_name(wantFmt);
            FFLogWorker.Log(this, TLogLevel::llInfo,
                            plat::FormatC("need resample %d Hz %s %d channels to %d Hz %s %d channels", p.sample_rate,
                                          srcName ? srcName : "(null)", p.ch_layout.nb_channels, FDesireAudioSampleRate,
                                          dstName ? dstName : "(null)", FDesireAudioChannels));
        }
        // The expected output, computed in 64 bits: 1024 samples from 48000 to 44100 Hz give 940.
        // The extra 256 leave room for samples held over from earlier frames, so the buffer takes
        // 1196.
        const int64_t out =
            AFrame->sample_rate > 0 ? int64_t(AFrame->nb_samples) * FDesireAudioSampleRate / AFrame->sample_rate : 0;
        int n = convert(int(out + 256), const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
        if (n < 0) return n;
        // Output that fills the room exactly suggests that more was waiting inside the resampler.
        if (n == out + 256) ReportError(AV_LOG_ERROR, "warning: audio buffer is probably too small");
        size = int64_t(n) * FDesireAudioChannels * bps;
        source = FH->FResampledBuffer;
    } else {
        // The frame has the desired (packed) format already. Its line size
        // includes the decoder's padding: only the samples count.
        size = int64_t(AFrame->nb_samples) * FDesireAudioChannels * bps;
        source = AFrame->extended_data[0];
    }

    // The sum is formed in 64 bits because FWaveInfo.Size and the offsets are 32-bit. A chunk that
    // would exceed them is refused before anything is written.
    const int64_t need = int64_t(AOffset) + size;
    if (need > INT32_MAX) return AVERROR(ENOMEM);
    if (!FH->FAudioBuffer || FH->FAudioSize < need) {
        // Reallocation keeps the frames already stored below AOffset. If it fails, the old block
        // is still valid and still owned by FAudioBuffer. If it succeeds, the old pointer is dead,
        // so it is released without being freed before the new one is stored.
        auto* grown = static_cast<uint8_t*>(ff::av_realloc(FH->FAudioBuffer.get(), size_t(need)));
        if (!grown) return AVERROR(ENOMEM);
        (void)FH->FAudioBuffer.release();
        FH->FAudioBuffer.reset(grown);
        FH->FAudioSize = int(need);
    }
    if (size > 0) std::memcpy(FH->FAudioBuffer.get() + AOffset, source, size_t(size));
    // Set again for each frame, since growing the buffer may have moved it.
    FWaveInfo.Buffer = FH->FAudioBuffer.get();
    FWaveInfo.Size = int32_t(need);
    return int(size);
}

// Serves the decoded sound in pieces of the caller's size. FRemainsAudioSize counts the unread
// bytes at the end of the current chunk, and a new chunk is decoded once it reaches zero. Returns
// -1 when no more can be decoded.
int TDIZuzoziv::ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex) {
    if (FRemainsAudioSize <= 0) {
        if (!DecodeAudio(AStreamIndex)) return -1;
        FRemainsAudioSize = FWaveInfo.Size;
    }
    // One call does not cross a chunk border, so it may return less than ACount before the end of
    // the sound. A negative ACount counts as 0.
    const int n = std::max(0, std::min(ACount, FRemainsAudioSize));
    if (ABuffer && n > 0) {
        // The read position follows from the rest: with 4096 bytes in the chunk and 3096 left,
        // copying starts at byte 1000. Without a buffer nothing is consumed, and the count is just
        // reported.
        std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), size_t(n));
        FRemainsAudioSize -= n;
    }
    return n;
}

// --- The combined decode -------------------------------------------------------

TDecodeResult TDIZuzoziv::Decode(TDecodeType AType) {
    // Any type other than audio wants video and any type other than video wants audio, so the
    // combined type wants both. A kind the file has no stream for is dropped without an error.
    const bool wantVideo = AType != TDecodeType::dtAudio && FFileHandle && FVideoStreamCount > 0;
    const bool wantAudio = AType != TDecodeType::dtVideo && FFileHandle && FAudioStreamCount > 0;
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return TDecodeResult::drError;
    }
    const int v = wantVideo ? SelectVideoStream(-1) : -1;
    const int a = wantAudio ? SelectAudioStream(-1) : -1;
    // One usable stream is enough to go on. The call fails here when neither kind could be
    // selected.
    if (v < 0 && a < 0) {
        if (!wantVideo && !wantAudio)
            ReportError(AV_LOG_ERROR, AType == TDecodeType::dtAudio ? "no audio stream." : "no video stream.");
        return TDecodeResult::drError;
    }
    if (FEOF && FEOFpkt) {
        ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", ClassName(), kDecodeBoth);
        return TDecodeResult::drError;
    }
    AVCodecContext* vc = v >= 0 ? OpenVideoCodec(v) : nullptr;
    AVCodecContext* ac = a >= 0 ? OpenAudioCodec(a) : nullptr;
    // Stricter than the selection above: once a stream is selected, failing to open its codec
    // fails the whole call, even if the other one opened.
    if ((v >= 0 && !vc) || (a >= 0 && !ac)) return TDecodeResult::drError;
    if (!FH->FPacket) FH->FPacket.reset(ff::av_packet_alloc());
    AVPacket* pkt = FH->FPacket.get();
    for (;;) {
        // Checked before each read, so a picture that is already waiting goes out ahead of new
        // input.
        if (vc && TakeFilteredPicture()) return TDecodeResult::drVideo;
        switch (ReadPacket(pkt, v >= 0 ? v : a, kDecodeBoth)) {
        case TReadResult::rrFailed:
            return TDecodeResult::drError;
        case TReadResult::rrFlush: {
            // Both decoders are drained, the video decoder first.
            if (vc) {
                // The flush packet belongs to no particular stream, so it is labelled for each
                // decoder in turn. DecodeAudioPacket finds the stream by this index.
                pkt->stream_index = v;
                if (DecodeVideoPacket(vc, pkt) > 0) return TDecodeResult::drVideo;
            }
            if (ac) {
                pkt->stream_index = a;
                // Reached when the video decoder has nothing left. Later calls come through here
                // again until audio is empty too, and then FEOF is set.
                if (DecodeAudioPacket(ac, pkt) > 0) return TDecodeResult::drAudio;
            }
            FEOF = true;
            ReportErrorFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", ClassName(), kDecodeBoth);
            return TDecodeResult::drError;
        }
        case TReadResult::rrPacket: {
            TDecodeResult result = TDecodeResult::drError;
            bool done = false;
            if (vc && pkt->stream_index == v) {
                if (DecodeVideoPacket(vc, pkt) > 0) {
                    result = TDecodeResult::drVideo;
                    done = true;
                }
            } else if (ac && pkt->stream_index == a) {
                int r = DecodeAudioPacket(ac, pkt);
                // An audio error ends the call, while a video packet without a picture, for
                // whatever reason, lets the loop read on. Packets of other streams are released
                // and skipped.
                if (r != 0) {
                    result = r > 0 ? TDecodeResult::drAudio : TDecodeResult::drError;
                    done = true;
                }
            }
            ff::av_packet_unref(pkt);
            if (done) return result;
            break;
        }
        }
    }
}
