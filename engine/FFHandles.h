// Owning handles for the FFmpeg objects the program creates.
//
// Private header of the engine and media units: it pulls in the FFmpeg
// headers through engine/FFEntryPoints.h and must not be included by headers
// that the windows see. Each handle frees its object through the loader's
// bound entry point; a handle whose library is gone (slot empty) releases
// nothing, because the library took its memory with it.
#pragma once

#include <memory>

#include "engine/FFEntryPoints.h"

namespace ffh {

struct FormatInputDeleter { // an input opened by avformat_open_input
    void operator()(AVFormatContext* p) const {
        if (p && ff::avformat_close_input) ff::avformat_close_input(&p);
    }
};
struct FormatContextDeleter { // a context from avformat_alloc_context (not opened)
    void operator()(AVFormatContext* p) const {
        if (p && ff::avformat_free_context) ff::avformat_free_context(p);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const {
        if (p && ff::avcodec_free_context) ff::avcodec_free_context(&p);
    }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const {
        if (p && ff::av_frame_free) ff::av_frame_free(&p);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const {
        if (p && ff::av_packet_free) ff::av_packet_free(&p);
    }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* p) const {
        if (p && ff::avfilter_graph_free) ff::avfilter_graph_free(&p);
    }
};
struct FilterInOutDeleter {
    void operator()(AVFilterInOut* p) const {
        if (p && ff::avfilter_inout_free) ff::avfilter_inout_free(&p);
    }
};
struct SwsDeleter {
    void operator()(SwsContext* p) const {
        if (p && ff::sws_freeContext) ff::sws_freeContext(p);
    }
};
struct SwrDeleter {
    void operator()(SwrContext* p) const {
        if (p && ff::swr_free) ff::swr_free(&p);
    }
};
struct BsfDeleter {
    void operator()(AVBSFContext* p) const {
        if (p && ff::av_bsf_free) ff::av_bsf_free(&p);
    }
};
struct CodecParametersDeleter {
    void operator()(AVCodecParameters* p) const {
        if (p && ff::avcodec_parameters_free) ff::avcodec_parameters_free(&p);
    }
};
struct AvFreeDeleter { // memory from av_malloc and friends
    void operator()(void* p) const {
        if (p && ff::av_free) ff::av_free(p);
    }
};

using FormatInputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FilterInOutDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
template <class T> using AvMemPtr = std::unique_ptr<T, AvFreeDeleter>;

// A dictionary owned by one scope. AVDictionary is reached through a pointer
// to its pointer (av_dict_set may replace it), so this is a small holder
// rather than a unique_ptr.
class Dict {
public:
    Dict() = default;
    explicit Dict(AVDictionary* d) : d_(d) {}
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;
    Dict(Dict&& o) noexcept : d_(o.release()) {}
    Dict& operator=(Dict&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Dict() { reset(); }

    AVDictionary* get() const { return d_; }
    AVDictionary** addr() { return &d_; } // for calls that fill or replace it
    AVDictionary* release() {
        AVDictionary* d = d_;
        d_ = nullptr;
        return d;
    }
    void reset(AVDictionary* d = nullptr) {
        if (d_ && ff::av_dict_free) ff::av_dict_free(&d_);
        d_ = d;
    }

private:
    AVDictionary* d_ = nullptr;
};

// An array of `count` dictionaries from av_malloc (the per-stream options of
// setup_find_stream_info_opts): every dictionary and the array go together.
class DictArray {
public:
    DictArray() = default;
    DictArray(AVDictionary** a, unsigned count) : a_(a), n_(a ? count : 0) {}
    DictArray(const DictArray&) = delete;
    DictArray& operator=(const DictArray&) = delete;
    ~DictArray() { reset(); }

    AVDictionary** get() const { return a_; }
    unsigned size() const { return n_; }
    AVDictionary** release() {
        AVDictionary** a = a_;
        a_ = nullptr;
        n_ = 0;
        return a;
    }
    void reset(AVDictionary** a = nullptr, unsigned count = 0) {
        if (a_) {
            for (unsigned i = 0; i < n_; i++)
                if (ff::av_dict_free) ff::av_dict_free(&a_[i]);
            if (ff::av_freep) ff::av_freep(&a_);
        }
        a_ = a;
        n_ = a ? count : 0;
    }

private:
    AVDictionary** a_ = nullptr;
    unsigned n_ = 0;
};

} // namespace ffh
