// A picture subtitle file for the tests: one DVD subtitle, a
// white box on a 320 x 240 subtitle picture, drawn by the library's DVD
// subtitle encoder (the ffmpeg tool cannot turn text into picture
// subtitles).
#pragma once

#include "engine/FFEntryPoints.h"

#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

constexpr int kSubW = 320, kSubH = 240;
// The subtitle's white box on the 320 x 240 subtitle picture, shown from 0
// for kShownMs unless told otherwise.
constexpr int kBoxX = 100, kBoxY = 200, kBoxW = 120, kBoxH = 24, kShownMs = 600;

// A Matroska file holding one DVD subtitle at AStartMs, shown for AShownMs: the
// white box, drawn by the library's DVD subtitle encoder (the ffmpeg tool
// cannot turn text into picture subtitles). "" on failure, with the reason
// in AError.
inline std::string WriteDvdSubtitle(const std::string& APath, std::string& AError, int AShownMs = kShownMs,
                                    int AStartMs = 0) {
    const AVCodec* codec = ff::avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec) return AError = "no DVD subtitle encoder", "";
    AVCodecContext* enc = ff::avcodec_alloc_context3(codec);
    AVFormatContext* oc = nullptr;
    AVPacket* pkt = ff::av_packet_alloc();
    std::vector<uint8_t> indices(size_t(kBoxW) * kBoxH, 1);
    uint32_t palette[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
    AVSubtitleRect rect{};
    rect.x = kBoxX, rect.y = kBoxY, rect.w = kBoxW, rect.h = kBoxH, rect.nb_colors = 4;
    rect.type = SUBTITLE_BITMAP;
    rect.data[0] = indices.data();
    rect.linesize[0] = kBoxW;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    rect.linesize[1] = 4 * 4;
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle sub{};
    sub.format = 0;
    sub.start_display_time = 0;
    sub.end_display_time = uint32_t(AShownMs);
    sub.num_rects = 1;
    sub.rects = rects;
    sub.pts = 0;
    std::vector<uint8_t> buf(1 << 16);
    int size = -1;
    AVStream* st = nullptr;
    if (!enc || !pkt) {
        AError = "out of memory";
    } else {
        enc->width = kSubW, enc->height = kSubH, enc->time_base = AVRational{1, 1000};
        if (ff::avcodec_open2(enc, codec, nullptr) < 0)
            AError = "the encoder does not open";
        else if ((size = ff::avcodec_encode_subtitle(enc, buf.data(), int(buf.size()), &sub)) <= 0)
            AError = "the subtitle is not encoded";
        else if (ff::avformat_alloc_output_context2(&oc, nullptr, "matroska", APath.c_str()) < 0 || !oc ||
                 !(st = ff::avformat_new_stream(oc, nullptr)) ||
                 ff::avcodec_parameters_from_context(st->codecpar, enc) < 0)
            AError = "no Matroska output";
        else {
            st->time_base = AVRational{1, 1000};
            if (ff::avio_open(&oc->pb, APath.c_str(), AVIO_FLAG_WRITE) < 0 ||
                ff::avformat_write_header(oc, nullptr) < 0 || ff::av_new_packet(pkt, size) < 0)
                AError = "the file does not open";
            else {
                std::memcpy(pkt->data, buf.data(), size_t(size));
                pkt->stream_index = 0;
                pkt->pts = pkt->dts = AStartMs;
                pkt->duration = ff::av_rescale_q(AShownMs, AVRational{1, 1000}, st->time_base);
                pkt->flags |= AV_PKT_FLAG_KEY;
                if (ff::av_interleaved_write_frame(oc, pkt) < 0 || ff::av_write_trailer(oc) < 0)
                    AError = "the subtitle is not written";
            }
        }
    }
    if (oc && oc->pb) ff::avio_closep(&oc->pb);
    if (oc) ff::avformat_free_context(oc);
    ff::av_packet_free(&pkt);
    ff::avcodec_free_context(&enc);
    return AError.empty() ? APath : "";
}

} // namespace testsupport
