// Private header of the output set-up (FFmpegMuxInit*.cpp): the operations
// its files call in each other.
#pragma once

#include "transcoder/FFmpegMuxPriv.h"
#include "transcoder/FFmpegOpt.h"

#include <string>

// Creates one output stream (from an input stream, a complex graph output or
// an attachment when both are null); *post (optional) receives it.
int ost_add(TMuxer* mux, const OptionsContext* o, AVMediaType type, TInputStream* ist, TOutputFilter* ofilter,
            const ViewSpecifier* vs, TOutputStream** post);
int process_forced_keyframes(TMuxer* mux, const OptionsContext* o);
// The first preset file found for `preset` is read into *opts.
int ApplyPresetFile(TOutputStream* ost, const AVCodec* codec, const char* preset, AVDictionary** opts);

// Metadata, chapters, programs, stream groups, dispositions.
int copy_meta(TMuxer* mux, const OptionsContext* o);
int of_add_programs(TMuxer* mux, const OptionsContext* o);
int of_add_metadata(TMuxer* mux, AVFormatContext* oc, const OptionsContext* o);
int set_dispositions(TMuxer* mux, const OptionsContext* o);
