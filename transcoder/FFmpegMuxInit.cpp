// Output files: each output group of a task's command line becomes a muxer
// with its format context, its streams (explicit -map or automatic
// selection), attachments, metadata, the sync queues for -shortest and
// frame limits, and its registration with the job's scheduler.
#include "transcoder/FFmpegMuxInitPriv.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"
#include "engine/FFUtils.h"
#include "transcoder/FFmpegInternal.h"
#include "engine/FFmpegSched.h"
#include "engine/SyncQueue.h"

#include <cerrno>
#include <new>
#include <cinttypes>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// libav logging passes item_name the same pointer that was given to av_log. The calls here pass
// the muxer as a TOutputFile pointer and the lambda casts it back to TMuxer, so both must share
// one address. The class itself is built once, on first use, and shared by the muxers.
const AVClass* OutputFileClass() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "OutputFile";
        c.item_name = [](void* obj) -> const char* { return static_cast<TMuxer*>(obj)->log_name; };
        c.version = LIBAVUTIL_VERSION_INT;
        c.category = AV_CLASS_CATEGORY_MUXER;
        return c;
    }();
    return &cls;
}

// The new muxer goes into the job's array before anything else is set up. From then on the job's
// array holds it, so of_open can return an error at any later step without deleting it. If the
// array cannot grow, the muxer is deleted here and null is returned, which of_open turns into
// ENOMEM.
TMuxer* mux_alloc(TBaseFFmpeg& job) {
    TMuxer* mux = new (std::nothrow) TMuxer();
    if (!mux) return nullptr;
    if (GROW_ARRAY(job.Foutput_files, job.Fnb_output_files) < 0) {
        delete mux;
        return nullptr;
    }
    job.Foutput_files[job.Fnb_output_files - 1] = mux;
    mux->class_ = OutputFileClass();
    // GROW_ARRAY has already raised the count, so the new slot and the muxer's index are both
    // count - 1; the first output gets index 0 and the log name "out#0".
    mux->index = job.Fnb_output_files - 1;
    mux->owner = &job;
    snprintf(mux->log_name, sizeof(mux->log_name), "out#%d", mux->index);
    return mux;
}

// The two ways of mapping treat such a stream differently: automatic selection passes over it
// silently, while an explicit -map of it is an error.
bool StreamDiscarded(const TInputStream* ist) {
    return ist->user_set_discard == AVDISCARD_ALL;
}

// Consulted for explicit maps; automatic selection uses the bit mask built in create_streams
// instead. Types without a disable option, such as attachments, return false.
bool StreamTypeDisabled(const OptionsContext* o, AVMediaType type) {
    return (type == AVMEDIA_TYPE_VIDEO && o->video_disable) || (type == AVMEDIA_TYPE_AUDIO && o->audio_disable) ||
           (type == AVMEDIA_TYPE_SUBTITLE && o->subtitle_disable) || (type == AVMEDIA_TYPE_DATA && o->data_disable);
}

// Selects at most one video stream in two rounds: the best stream within each input file, then the
// best among those winners. Finding nothing suitable is not an error and returns 0, so the output
// simply gets no automatic video.
int map_auto_video(TMuxer* mux, const OptionsContext* o) {
    TBaseFFmpeg& job = *mux->owner;
    AVFormatContext* oc = mux->fc;
    TInputStream* best_ist = nullptr;
    int64_t best_score = 0;

    if (ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_VIDEO) == AV_CODEC_ID_NONE) return 0;
    const int qcr = ff::avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
    // A muxer that accepts video solely as cover art, such as mp3, answers the codec query with
    // the tag APIC instead of a plain yes or no. In that mode ordinary video is rejected below and
    // attached pictures compete on their real score.
    const bool apic = qcr == int(MKTAG('A', 'P', 'I', 'C'));

    for (int j = 0; j < job.Fnb_input_files; j++) {
        TInputFile* ifile = job.Finput_files[j];
        TInputStream* file_best_ist = nullptr;
        int64_t file_best_score = 0;
        for (int i = 0; i < ifile->nb_streams; i++) {
            TInputStream* ist = ifile->streams[i];
            if (StreamDiscarded(ist) || ist->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            // The score is the picture area plus two bonuses. A default 1280x720 stream scores
            // 921600 + 5000000 = 5921600 and beats a plain 1920x1080 stream with 2073600 in the
            // same file, yet loses to a plain 3840x2160 one with 8294400. A stream that has
            // already delivered packets gains 100000000, which outweighs ordinary picture sizes.
            // The multiplication is done in 64 bits so that large dimensions do not overflow.
            int64_t score = int64_t(ist->st->codecpar->width) * ist->st->codecpar->height +
                            100000000 * !!(ist->st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) +
                            5000000 * !!(ist->st->disposition & AV_DISPOSITION_DEFAULT);
            const bool pic = ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC;
            // For a normal container a cover picture drops to the lowest score that can still win,
            // so it is taken when the file has no real video with a higher score.
            if (!apic && pic) score = 1;
            if (score > file_best_score) {
                // The skip comes before file_best_score is raised; otherwise a rejected video
                // stream would set a bar that the cover pictures after it could not pass.
                if (apic && !pic) continue;
                file_best_score = score;
                file_best_ist = ist;
            }
        }
        if (file_best_ist) {
            // The default bonus counts within one file but not between files. With a default
            // 1280x720 stream in the first file and a plain 1920x1080 one in the second, the
            // comparison is 921600 against 2073600 and the second file wins. A cover picture
            // scored as 1 never received the bonus, so subtracting it would make the score
            // negative and the picture could never be chosen.
            if (apic || !(file_best_ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                file_best_score -= 5000000 * !!(file_best_ist->st->disposition & AV_DISPOSITION_DEFAULT);
            // The comparison is strict, so on a tie the earlier input file keeps its place.
            // Because best_score starts at 0, a stream with no known size and no packets seen is
            // not picked, even if it is marked default.
            if (file_best_score > best_score) {
                best_score = file_best_score;
                best_ist = file_best_ist;
            }
        }
    }
    if (best_ist) return ost_add(mux, o, AVMEDIA_TYPE_VIDEO, best_ist, nullptr, nullptr, nullptr);
    return 0;
}

// Uses the same two rounds as map_auto_video, with the channel count in place of the picture area
// and no special case for cover art.
int map_auto_audio(TMuxer* mux, const OptionsContext* o) {
    TBaseFFmpeg& job = *mux->owner;
    AVFormatContext* oc = mux->fc;
    TInputStream* best_ist = nullptr;
    int64_t best_score = 0;

    if (ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO) == AV_CODEC_ID_NONE) return 0;

    for (int j = 0; j < job.Fnb_input_files; j++) {
        TInputFile* ifile = job.Finput_files[j];
        TInputStream* file_best_ist = nullptr;
        int64_t file_best_score = 0;
        for (int i = 0; i < ifile->nb_streams; i++) {
            TInputStream* ist = ifile->streams[i];
            if (StreamDiscarded(ist) || ist->st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            // Within a file, a default stereo stream scores 5000002 and beats a plain 5.1 stream
            // with 6. Once the bonus is removed for the comparison between files, that same stereo
            // stream counts as 2 and loses to a 5.1 winner from another file.
            const int64_t score = ist->st->codecpar->ch_layout.nb_channels +
                                  100000000 * !!(ist->st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) +
                                  5000000 * !!(ist->st->disposition & AV_DISPOSITION_DEFAULT);
            if (score > file_best_score) {
                file_best_score = score;
                file_best_ist = ist;
            }
        }
        if (file_best_ist) {
            file_best_score -= 5000000 * !!(file_best_ist->st->disposition & AV_DISPOSITION_DEFAULT);
            if (file_best_score > best_score) {
                best_score = file_best_score;
                best_ist = file_best_ist;
            }
        }
    }
    if (best_ist) return ost_add(mux, o, AVMEDIA_TYPE_AUDIO, best_ist, nullptr, nullptr, nullptr);
    return 0;
}

// There is no scoring here: the first compatible subtitle stream, in input file and stream order,
// is mapped and the search ends.
int map_auto_subtitle(TMuxer* mux, const OptionsContext* o) {
    TBaseFFmpeg& job = *mux->owner;
    AVFormatContext* oc = mux->fc;
    const char* subtitle_codec_name = opt_match_per_type_str(&o->codec_names, 's');

    // Without a subtitle encoder for the container's default codec the output gets no automatic
    // subtitles, unless the user named a codec for the type.
    if (!ff::avcodec_find_encoder(oc->oformat->subtitle_codec) && !subtitle_codec_name) return 0;

    for (int j = 0; j < job.Fnb_input_files; j++) {
        TInputFile* ifile = job.Finput_files[j];
        for (int i = 0; i < ifile->nb_streams; i++) {
            TInputStream* ist = ifile->streams[i];
            if (StreamDiscarded(ist) || ist->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
            const AVCodecDescriptor* input_descriptor = ff::avcodec_descriptor_get(ist->st->codecpar->codec_id);
            const AVCodecDescriptor* output_descriptor = nullptr;
            // This can be null when the user named a codec, since the early return lets that case
            // through. The output descriptor then stays null too, and the named codec alone
            // decides the match below.
            const AVCodec* output_codec = ff::avcodec_find_encoder(oc->oformat->subtitle_codec);
            int input_props = 0, output_props = 0;
            if (output_codec) output_descriptor = ff::avcodec_descriptor_get(output_codec->id);
            if (input_descriptor)
                input_props = input_descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB);
            if (output_descriptor)
                output_props = output_descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB);
            // A named codec accepts the first subtitle stream without a compatibility check.
            // Otherwise both sides must share a kind: SubRip text fits a text encoder, while
            // bitmap subtitles against a text encoder give an intersection of 0 and are passed
            // over. The last test looks at the unmasked props, so it applies to a descriptor with
            // no properties at all.
            if (subtitle_codec_name || (input_props & output_props) ||
                // Map dvb teletext which has neither property to any output subtitle encoder.
                (input_descriptor && output_descriptor && (!input_descriptor->props || !output_descriptor->props)))
                return ost_add(mux, o, AVMEDIA_TYPE_SUBTITLE, ist, nullptr, nullptr, nullptr);
        }
    }
    return 0;
}

// Unlike the other automatic maps, this adds every data stream whose codec id equals the one
// guessed for the container, so one output may receive several.
int map_auto_data(TMuxer* mux, const OptionsContext* o) {
    TBaseFFmpeg& job = *mux->owner;
    AVFormatContext* oc = mux->fc;
    const AVCodecID codec_id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_DATA);
    if (codec_id == AV_CODEC_ID_NONE) return 0;
    for (int j = 0; j < job.Fnb_input_files; j++) {
        TInputFile* ifile = job.Finput_files[j];
        for (int i = 0; i < ifile->nb_streams; i++) {
            TInputStream* ist = ifile->streams[i];
            if (StreamDiscarded(ist)) continue;
            if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_DATA && ist->st->codecpar->codec_id == codec_id) {
                int ret = ost_add(mux, o, AVMEDIA_TYPE_DATA, ist, nullptr, nullptr, nullptr);
                if (ret < 0) return ret;
            }
        }
    }
    return 0;
}

// Turns one -map entry into an output stream. A link label selects a filter graph output, and
// otherwise the file and stream index select an input stream. A return of 0 may also mean that the
// entry was deliberately skipped.
int map_manual(TMuxer* mux, const OptionsContext* o, const StreamMap* map) {
    TBaseFFmpeg& job = *mux->owner;
    // A disabled entry stays in the list and counts as a map, so a list holding nothing but
    // disabled entries still suppresses automatic selection.
    if (map->disabled) return 0;

    if (map->linklabel) {
        TOutputFilter* ofilter = nullptr;
        int graph = -1;
        // The outer condition ends the search once a label matches, so the first graph with that
        // label wins. Outputs without a label are passed over because strcmp must not see null.
        for (int j = 0; j < job.Fnb_filtergraphs && !ofilter; j++) {
            TFilterGraph* fg = job.Ffiltergraphs[j];
            for (int k = 0; k < fg->nb_outputs; k++) {
                const char* linklabel = reinterpret_cast<const char*>(fg->outputs[k]->linklabel);
                if (linklabel && !strcmp(linklabel, map->linklabel)) {
                    ofilter = fg->outputs[k];
                    graph = j;
                    break;
                }
            }
        }
        if (!ofilter) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                       "Output with label '%s' does not exist in any defined filter graph, or was already used "
                       "elsewhere.\n",
                       map->linklabel);
            return AVERROR(EINVAL);
        }
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE,
                   "Creating output stream from an explicitly mapped complex filtergraph %d, output [%s]\n", graph,
                   map->linklabel);
        return ost_add(mux, o, ofilter->type_, nullptr, ofilter, nullptr, nullptr);
    }

    // Both indexes are used without a range check, so they must already refer to an existing input
    // file and stream when the map reaches this function.
    TInputStream* ist = job.Finput_files[map->file_index]->streams[map->stream_index];
    if (StreamDiscarded(ist)) {
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL, "Stream #%d:%d is disabled and cannot be mapped.\n",
                   map->file_index, map->stream_index);
        return AVERROR(EINVAL);
    }
    const AVMediaType type = ist->st->codecpar->codec_type;
    // A disabled type is dropped without an error, so a map that takes in a whole input can be
    // combined with -vn and merely loses its video.
    if (StreamTypeDisabled(o, type)) return 0;

    // For other stream types there are three outcomes: with -copy_unknown the stream goes on to
    // ost_add, with -ignore_unknown it is skipped with a warning, and with neither the output
    // fails.
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE &&
        type != AVMEDIA_TYPE_DATA && type != AVMEDIA_TYPE_ATTACHMENT && !job.Fcopy_unknown_streams) {
        ff::av_log(static_cast<TOutputFile*>(mux), job.Fignore_unknown_streams ? AV_LOG_WARNING : AV_LOG_FATAL,
                   "Cannot map stream #%d:%d - unsupported type.\n", map->file_index, map->stream_index);
        if (job.Fignore_unknown_streams) return 0;
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                   "If you want unsupported types ignored instead of failing, please use the -ignore_unknown "
                   "option\nIf you want them copied, please use -copy_unknown\n");
        return AVERROR(EINVAL);
    }
    if (map->vs.type != VIEW_SPECIFIER_TYPE_NONE && type != AVMEDIA_TYPE_VIDEO) {
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_ERROR, "View specifier given for mapping a %s input stream\n",
                   ff::av_get_media_type_string(type));
        return AVERROR(EINVAL);
    }
    return ost_add(mux, o, type, ist, nullptr, map->vs.type != VIEW_SPECIFIER_TYPE_NONE ? &map->vs : nullptr, nullptr);
}

// Reads each attachment file fully into memory and hands the bytes to a new attachment stream as
// its extradata. The buffer belongs to this function until it is stored in par_in, so the failures
// before that point have to free it.
int of_add_attachments(TMuxer* mux, const OptionsContext* o) {
    TBaseFFmpeg& job = *mux->owner;
    for (int i = 0; i < o->nb_attachments; i++) {
        const char* name = o->attachments[i];
        AVIOContext* pb = nullptr;
        const AVIOInterruptCB cb = ReadInterruptCB(job);
        // The blocking open and the read below are each enclosed by a start time and kClockIdle.
        // The idle stamp is set before the result is examined, so an error return cannot leave the
        // job looking as if a read were still in progress.
        job.StampRead(ff::av_gettime_relative());
        int ret = ff::avio_open2(&pb, name, AVIO_FLAG_READ, &cb, nullptr);
        job.StampRead(TBaseFFmpeg::kClockIdle);
        if (ret < 0) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL, "Could not open attachment file %s.\n", name);
            return ret;
        }
        const int64_t len = ff::avio_size(pb);
        if (len <= 0) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL, "Could not get size of the attachment %s.\n",
                       name);
            ff::avio_closep(&pb);
            // An empty file has length 0, which would read as success if returned, so it becomes
            // AVERROR_INVALIDDATA. A negative length is already an error code and is passed on.
            return len ? int(len) : AVERROR_INVALIDDATA;
        }
        // The limit leaves room for the padding, so the padded size also fits in an int and the
        // later casts of len to int lose nothing.
        if (len > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL, "Attachment %s too large.\n", name);
            ff::avio_closep(&pb);
            return AVERROR(ERANGE);
        }
        uint8_t* attachment = static_cast<uint8_t*>(ff::av_malloc(size_t(len) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!attachment) {
            ff::avio_closep(&pb);
            return AVERROR(ENOMEM);
        }
        job.StampRead(ff::av_gettime_relative());
        const int read = ff::avio_read(pb, attachment, int(len));
        job.StampRead(TBaseFFmpeg::kClockIdle);
        if (read < 0) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL, "Error reading attachment file %s: %s\n", name,
                       ErrorCodeText(read).c_str());
            ret = read;
        } else if (read < len) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                       "Could not read all %s bytes for attachment file %s\n", std::to_string(len).c_str(), name);
            ret = AVERROR(EIO);
        }
        // The successful, failed and short reads share this one close. An error from closing is
        // reported only when reading went well, so it does not hide the earlier cause.
        const int close_ret = ff::avio_closep(&pb);
        if (ret >= 0) ret = close_ret;
        if (ret < 0) {
            ff::av_free(attachment);
            return ret;
        }
        // libav expects zeroed padding after extradata, because its bit readers may read beyond
        // the stated size. The padding is not counted in extradata_size.
        memset(attachment + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, "Creating attachment stream from file %s\n", name);

        TOutputStream* ost = nullptr;
        ret = ost_add(mux, o, AVMEDIA_TYPE_ATTACHMENT, nullptr, nullptr, nullptr, &ost);
        if (ret < 0) {
            ff::av_free(attachment);
            return ret;
        }
        ost->attachment_filename = ff::av_strdup(name);
        if (!ost->attachment_filename) {
            ff::av_free(attachment);
            return AVERROR(ENOMEM);
        }
        // Ownership of the buffer passes to the stream's parameters here, so nothing after this
        // line may free it.
        ost->par_in->extradata = attachment;
        ost->par_in->extradata_size = int(len);

        // On Linux '\' is an ordinary file-name character; it only counts as
        // a separator in names without any '/'.
        const char* p = strrchr(name, '/');
        if (!p) p = strrchr(name, '\\');
        // "fonts/a.ttf" is stored as "a.ttf", and a name without a separator is stored whole. A
        // filename entry that is already present is kept.
        ff::av_dict_set(&ost->st->metadata, "filename", p && *p ? p + 1 : name, AV_DICT_DONT_OVERWRITE);
    }
    return 0;
}

// Adds streams in a fixed order: unlabeled graph outputs, then explicit maps or automatic
// selection, then attachments. The heartbeat and padding passes compare streams with one another,
// so they can only run once the list is complete.
int create_streams(TMuxer* mux, const OptionsContext* o) {
    TBaseFFmpeg& job = *mux->owner;
    AVFormatContext* oc = mux->fc;
    unsigned auto_disable = 0;
    int ret;

    // Each media type owns the bit at its enum value. With -vn and -dn, video is bit 0 and data is
    // bit 2, so the mask is 1 + 4 = 5 and automatic selection is left with audio and subtitles.
    auto_disable |= unsigned(!!o->video_disable) << AVMEDIA_TYPE_VIDEO;
    auto_disable |= unsigned(!!o->audio_disable) << AVMEDIA_TYPE_AUDIO;
    auto_disable |= unsigned(!!o->data_disable) << AVMEDIA_TYPE_DATA;
    auto_disable |= unsigned(!!o->subtitle_disable) << AVMEDIA_TYPE_SUBTITLE;

    // Unlabeled outputs of complex graphs.
    for (int i = 0; i < job.Fnb_filtergraphs; i++) {
        TFilterGraph* fg = job.Ffiltergraphs[i];
        for (int j = 0; j < fg->nb_outputs; j++) {
            TOutputFilter* ofilter = fg->outputs[j];
            // A labeled output has to be asked for with -map, and a bound one already feeds a
            // stream, so neither may be claimed here.
            if (ofilter->linklabel || ofilter->bound) continue;
            // Setting the bit stops automatic selection from adding a second stream of this type
            // from an input file. Explicit maps do not look at the mask and are still added.
            auto_disable |= 1u << ofilter->type_;
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE,
                       "Creating output stream from unlabeled output of complex filtergraph %d.", i);
            if (!o->nb_stream_maps)
                ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, " This overrides automatic %s mapping.",
                           ff::av_get_media_type_string(ofilter->type_));
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, "\n");
            ret = ost_add(mux, o, ofilter->type_, nullptr, ofilter, nullptr, nullptr);
            if (ret < 0) return ret;
        }
    }

    // Any explicit map switches off automatic selection for all types, not just for the type that
    // was mapped.
    if (o->nb_stream_maps) {
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE, "Adding streams from explicit maps...\n");
        for (int i = 0; i < o->nb_stream_maps; i++) {
            ret = map_manual(mux, o, &o->stream_maps[i]);
            if (ret < 0) return ret;
        }
    } else {
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_VERBOSE,
                   "No explicit maps, mapping streams automatically...\n");
        if (!(auto_disable & (1u << AVMEDIA_TYPE_VIDEO)) && (ret = map_auto_video(mux, o)) < 0) return ret;
        if (!(auto_disable & (1u << AVMEDIA_TYPE_AUDIO)) && (ret = map_auto_audio(mux, o)) < 0) return ret;
        if (!(auto_disable & (1u << AVMEDIA_TYPE_SUBTITLE)) && (ret = map_auto_subtitle(mux, o)) < 0) return ret;
        if (!(auto_disable & (1u << AVMEDIA_TYPE_DATA)) && (ret = map_auto_data(mux, o)) < 0) return ret;
    }

    ret = of_add_attachments(mux, o);
    if (ret < 0) return ret;

    // Subtitle heartbeats.
    for (int i = 0; i < mux->nb_streams; i++) {
        TOutputStream* ost = mux->streams[i];
        TMuxStream* ms = ms_from_ost(ost);
        // A heartbeat stream needs a scheduler index because the scheduler is what passes the beat
        // on. The inner loop links it to the other streams that are encoded subtitles from an
        // input with fix_sub_duration, so one video stream can serve several subtitle streams.
        if (!ost->fix_sub_duration_heartbeat || ms->sch_idx < 0) continue;
        for (int j = 0; j < mux->nb_streams; j++) {
            TOutputStream* sub = mux->streams[j];
            TMuxStream* sms = ms_from_ost(sub);
            if (sub == ost || sub->type_ != AVMEDIA_TYPE_SUBTITLE || !sub->enc || !sub->ist ||
                !sub->ist->fix_sub_duration || sms->sch_idx_src < 0)
                continue;
            ret = sch_mux_sub_heartbeat_add(mux->sch, mux->sch_idx, unsigned(ms->sch_idx), unsigned(sms->sch_idx_src));
            if (ret < 0) return ret;
        }
    }

    // -shortest with -apad: pad audio only when there is video.
    if (o->shortest) {
        bool have_video = false;
        for (int i = 0; i < mux->nb_streams; i++)
            if (mux->streams[i]->type_ == AVMEDIA_TYPE_VIDEO) have_video = true;
        if (have_video)
            for (int i = 0; i < mux->nb_streams; i++) {
                TOutputStream* ost = mux->streams[i];
                TMuxStream* ms = ms_from_ost(ost);
                if (ost->type_ == AVMEDIA_TYPE_AUDIO && ms->apad && ost->filter) {
                    // The filter may already hold a padding string, so that one is freed before
                    // the copy replaces it. It gets its own copy because the stream's string is
                    // freed just below.
                    ff::av_freep(&ost->filter->apad);
                    ost->filter->apad = ff::av_strdup(ms->apad);
                    if (!ost->filter->apad) return AVERROR(ENOMEM);
                }
            }
    }
    // The padding text is released for all streams, whether or not it was handed to a filter, so
    // ms->apad is null from here on.
    for (int i = 0; i < mux->nb_streams; i++)
        ff::av_freep(&ms_from_ost(mux->streams[i])->apad);

    // Formats flagged AVFMT_NOSTREAMS are valid without streams; for the others an empty stream
    // list ends the set-up.
    if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
        ff::av_dump_format(oc, job.Fnb_output_files - 1, oc->url, 1);
        ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_ERROR, "Output file does not contain any stream\n");
        return AVERROR(EINVAL);
    }
    return 0;
}

// A cover picture (one picture, however long the file) without a frame
// limit: it takes no part in the sync queues, so it never limits -shortest
// and is never held back for the other streams.
bool sync_queue_skips(TOutputStream* ost) {
    // The disposition is checked on the output stream and on its source, so a copied or encoded
    // cover counts as one even if only the input carries the mark.
    const bool pic = (ost->st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
                     (ost->ist && (ost->ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC));
    // Attachments are left out whatever their limit, as their content lies in extradata. A cover
    // with a frame limit does take part, because the queues are what enforce max_frames.
    return ost->type_ == AVMEDIA_TYPE_ATTACHMENT || (pic && ms_from_ost(ost)->max_frames == INT64_MAX);
}

// Up to two queues are set up: one in the scheduler for audio and video frames on their way to
// encoders, and one in the muxer for packets. The first loop only counts what is present, and the
// counts then decide which queues are needed.
int setup_sync_queues(TMuxer* mux, AVFormatContext* oc, int64_t buf_size_us, int shortest) {
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    int nb_av_enc = 0, nb_audio_fs = 0, nb_interleaved = 0;
    int limit_frames = 0, limit_frames_av_enc = 0;
    (void)oc;

    for (int i = 0; i < of->nb_streams; i++) {
        TOutputStream* ost = of->streams[i];
        TMuxStream* ms = ms_from_ost(ost);
        // -1 marks a stream as outside the packet queue. It is set before the skip so that covers
        // and attachments carry the mark too.
        ms->sq_idx_mux = -1;
        if (sync_queue_skips(ost)) continue;
        const bool is_av_enc = ost->enc && (ost->type_ == AVMEDIA_TYPE_VIDEO || ost->type_ == AVMEDIA_TYPE_AUDIO);
        nb_interleaved++;
        nb_av_enc += is_av_enc;
        // Counts audio encoders that require a fixed frame size. One of these is enough to need
        // the encoder queue, even without -shortest or a frame limit.
        nb_audio_fs += ost->enc && ost->type_ == AVMEDIA_TYPE_AUDIO &&
                       !(ost->enc_ctx->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        limit_frames |= ms->max_frames < INT64_MAX;
        limit_frames_av_enc |= (ms->max_frames < INT64_MAX) && is_av_enc;
    }

    // -shortest needs at least two streams to compare, whereas a frame limit matters even for one.
    // A single copied stream with -shortest and no limit therefore gets no queue.
    if (!((nb_interleaved > 1 && shortest) || (nb_interleaved > 0 && limit_frames) || nb_audio_fs)) return 0;

    // With -shortest, one encoded video and one copied audio stream give nb_av_enc = 1, so without
    // a frame limit this queue is not made and the packet queue below does the work. With two
    // encoded streams this queue is made.
    if ((shortest && nb_av_enc > 1) || limit_frames_av_enc || nb_audio_fs) {
        const int sq_idx = sch_add_sq_enc(mux->sch, uint64_t(buf_size_us), mux);
        if (sq_idx < 0) return sq_idx;
        for (int i = 0; i < of->nb_streams; i++) {
            TOutputStream* ost = of->streams[i];
            TMuxStream* ms = ms_from_ost(ost);
            if (!ost->enc || (ost->type_ != AVMEDIA_TYPE_VIDEO && ost->type_ != AVMEDIA_TYPE_AUDIO) ||
                sync_queue_skips(ost))
                continue;
            // The third argument says whether this stream may end the others: with -shortest any
            // member may, otherwise only one with its own frame limit.
            const int ret = sch_sq_add_enc(mux->sch, unsigned(sq_idx), unsigned(ms->sch_idx_enc),
                                           shortest || ms->max_frames < INT64_MAX, uint64_t(ms->max_frames));
            if (ret < 0) return ret;
        }
    }

    // Copied streams and subtitles never enter the encoder queue, so a packet queue is needed as
    // soon as one is present. Two encoded audio and video streams give 2 > 2, which is false, and
    // the packet queue is not created.
    if (nb_interleaved > nb_av_enc) {
        mux->sq_mux = sq_alloc(SYNC_QUEUE_PACKETS, buf_size_us, mux);
        if (!mux->sq_mux) return AVERROR(ENOMEM);
        mux->sq_pkt = ff::av_packet_alloc();
        if (!mux->sq_pkt) return AVERROR(ENOMEM);
        for (int i = 0; i < of->nb_streams; i++) {
            TOutputStream* ost = of->streams[i];
            TMuxStream* ms = ms_from_ost(ost);
            // Encoded audio and video join this queue as well, even if they are in the encoder
            // queue, since copied streams can only be aligned with them as packets.
            if (sync_queue_skips(ost)) continue;
            ms->sq_idx_mux = sq_add_stream(mux->sq_mux, shortest || ms->max_frames < INT64_MAX);
            if (ms->sq_idx_mux < 0) return ms->sq_idx_mux;
            if (ms->max_frames != INT64_MAX)
                sq_limit_frames(mux->sq_mux, unsigned(ms->sq_idx_mux), uint64_t(ms->max_frames));
        }
    }
    return 0;
}

// Fails early, with the file protocol's text, when the folder of a local
// output does not exist or cannot be written; the file itself is created
// only when the muxer writes its header.
int CheckOutputFolder(const std::string& path) {
    std::string dir = path;
    const size_t slash = dir.rfind('/');
    // The folder is the part before the last slash: "out.mp4" gives ".", "/out.mp4" gives "/", and
    // "a/b/out.mp4" gives "a/b".
    dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : dir.substr(0, slash));
    struct stat sb;
    if (stat(dir.c_str(), &sb) != 0) return AVERROR(errno);
    if (!S_ISDIR(sb.st_mode)) return AVERROR(ENOTDIR);
    // Creating a file in a folder takes both write and search permission on it.
    if (access(dir.c_str(), W_OK | X_OK) != 0) return AVERROR(errno);
    return 0;
}

} // namespace

// Answers 1 when the option text in the dictionary turns the given flag on, without applying the
// option to ctx. A missing entry or an option that ctx does not know gives 0.
int check_opt_bitexact(void* ctx, const AVDictionary* opts, const char* opt_name, int flag) {
    const AVDictionaryEntry* e = ff::av_dict_get(opts, opt_name, nullptr, 0);
    if (!e) return 0;
    const AVOption* o = ff::av_opt_find(ctx, opt_name, nullptr, 0, 0);
    if (!o) return 0;
    // The zero start value makes text that cannot be evaluated count as the flag being off,
    // because the result of the evaluation is not checked.
    int val = 0;
    ff::av_opt_eval_flags(ctx, o, e->value, &val);
    return !!(val & flag);
}

// Builds one output from its option group and returns 0 or a negative AVERROR code. The steps
// depend on each other: the format context comes before scheduler registration, both come before
// the streams, and the streams come before the metadata, dispositions and queues. The output file
// is not opened here; of_open_output_io does that.
int of_open(TBaseFFmpeg& job, const OptionsContext* o, const char* filename, Scheduler* sch) {
    filename = StdioURL(filename);
    int64_t recording_time = o->recording_time;
    int64_t stop_time = o->stop_time;
    int ret;

    TMuxer* mux = mux_alloc(job);
    if (!mux) return AVERROR(ENOMEM);
    TOutputFile* of = static_cast<TOutputFile*>(mux);

    if (stop_time != INT64_MAX && recording_time != INT64_MAX) {
        stop_time = INT64_MAX;
        ff::av_log(of, AV_LOG_WARNING, "-t and -to cannot be used together; using -t.\n");
    }
    if (stop_time != INT64_MAX && recording_time == INT64_MAX) {
        // -to is a position, while the muxer stores a length. With -ss 10 and -to 25 the times are
        // 10000000 and 25000000 microseconds, giving a recording time of 15000000. Without -ss the
        // start counts as 0, and an end equal to the start is refused as well.
        const int64_t start_time = o->start_time == AV_NOPTS_VALUE ? 0 : o->start_time;
        if (stop_time <= start_time) {
            ff::av_log(of, AV_LOG_ERROR, "-to value smaller than -ss; aborting.\n");
            return AVERROR(EINVAL);
        }
        recording_time = stop_time - start_time;
    }

    of->recording_time = recording_time;
    of->start_time = o->start_time;
    mux->limit_filesize = o->limit_filesize;
    // The muxer works on its own copy, so entries added or used up later do not change the option
    // group.
    ff::av_dict_copy(&mux->opts, o->g->format_opts, 0);

    const AVOutputFormat* added = o->format ? FindAddedOutputFormat(o->format) : nullptr;
    AVFormatContext* oc = nullptr;
    // A format found among the added ones is passed directly and the name is withheld. Otherwise
    // libavformat looks the name up itself, or guesses from the file name when no format was
    // given.
    ret = ff::avformat_alloc_output_context2(&oc, added, added ? nullptr : o->format, filename);
    if (!oc) {
        ff::av_log(of, AV_LOG_FATAL, "Error initializing the muxer for %s: %s\n", filename, ErrorCodeText(ret).c_str());
        return ret < 0 ? ret : AVERROR(ENOMEM);
    }
    if (added) {
        // Only options whose fields exist in every format context: the
        // custom class describes the format context's own options.
        ff::av_opt_free(oc);
        oc->av_class = CustomFormatContextClass();
        ff::av_opt_set_defaults(oc);
    }
    mux->fc = oc;
    ff::av_strlcatf(mux->log_name, sizeof(mux->log_name), "/%s", oc->oformat->name);

    if (recording_time != INT64_MAX) {
        oc->duration = recording_time;
        // Keeps the longest limit among the job's outputs: with 15 and 30 seconds it ends at 30,
        // whichever output is opened first.
        if (job.FOutputDuration < recording_time) job.FOutputDuration = recording_time;
    }

    oc->interrupt_callback = WriteInterruptCB(job);

    if (o->bitexact) {
        oc->flags |= AVFMT_FLAG_BITEXACT;
        of->bitexact = 1;
    } else {
        // The fflags text is still waiting in mux->opts at this point, so it is evaluated here to
        // learn whether it asks for bitexact output.
        of->bitexact = check_opt_bitexact(oc, mux->opts, "fflags", AVFMT_FLAG_BITEXACT);
    }

    // Registration has to come before create_streams, which uses mux->sch and mux->sch_idx. A
    // non-negative result is the muxer's index in the scheduler.
    ret = sch_add_mux(sch, muxer_thread, mux_check_init, mux, !strcmp(oc->oformat->name, "rtp"),
                      unsigned(o->thread_queue_size));
    if (ret < 0) return ret;
    mux->sch = sch;
    mux->sch_idx = unsigned(ret);
    sch_mux_set_direct(sch, mux->sch_idx, mux_step);
    sch_set_sdp_writer(sch, SdpWriter);

    ret = create_streams(mux, o);
    if (ret < 0) return ret;

    // This check has to follow create_streams, since the encoder options in use are known only
    // once the streams exist. The record is freed before the result is tested, so both outcomes
    // release it.
    ret = check_avoptions_used(o->g->codec_opts, mux->enc_opts_used, of, 0);
    ff::av_dict_free(&mux->enc_opts_used);
    if (ret < 0) return ret;

    // Formats that write numbered files need a pattern in the name: "img%03d.png" passes and
    // "img.png" does not.
    if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(oc->url)) {
        ff::av_log(of, AV_LOG_FATAL,
                   "Output filename '%s' does not contain a numeric pattern like '%%d', which is required by output "
                   "format '%s'.\n",
                   oc->url, oc->oformat->name);
        return AVERROR(EINVAL);
    }

    // The file the name gives, when the muxer writes it (a muxer that opens
    // its own files, such as null, tee or segment, writes none of that name;
    // image2 does, for a single picture without a number): it must not
    // replace an input or another output's file.
    of->writes_url = !(oc->oformat->flags & AVFMT_NOFILE) ||
                     (!strcmp(oc->oformat->name, "image2") && !ff::av_filename_number_test(filename));
    if (of->writes_url) {
        ret = assert_file_overwrite(job, filename);
        if (ret < 0) return ret;
    }
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        // The file is opened (and an existing one truncated) only when the
        // muxer writes the header: a task that is added but never run, or
        // whose later set-up fails, leaves an existing file as it was. A
        // local folder that is missing fails the parse at once.
        const std::string local = LocalFilePath(filename);
        // An empty path means the target is not a local file, so there is no folder to check.
        if (!local.empty()) {
            ret = CheckOutputFolder(local);
            if (ret < 0) {
                ff::av_log(of, AV_LOG_FATAL, "Error opening output %s: %s\n", filename, ErrorCodeText(ret).c_str());
                job.Fparse_refusal = "Error opening output " + std::string(filename) + ": " + ErrorCodeText(ret);
                return ret;
            }
        }
    }

    // Command-line seconds become microseconds, so 0.5 is stored as 500000. A preload of zero adds
    // no entry and leaves the muxer's own default in force.
    if (o->mux_preload) ff::av_dict_set_int(&mux->opts, "preload", int64_t(o->mux_preload * AV_TIME_BASE), 0);
    oc->max_delay = int(o->mux_max_delay * AV_TIME_BASE);

    // Programs exist before the metadata maps run, so that program targets
    // of -map_metadata find them. (-stream_group is refused when it is read:
    // FFmpeg 5.1 has no stream groups.)
    ret = of_add_programs(mux, o);
    if (ret < 0) return ret;
    ret = copy_meta(mux, o);
    if (ret < 0) return ret;
    ret = of_add_metadata(mux, oc, o);
    if (ret < 0) return ret;

    ret = set_dispositions(mux, o);
    if (ret < 0) {
        ff::av_log(of, AV_LOG_FATAL, "Error setting output stream dispositions\n");
        return ret;
    }
    ret = process_forced_keyframes(mux, o);
    if (ret < 0) {
        ff::av_log(of, AV_LOG_FATAL, "Error processing forced keyframes\n");
        return ret;
    }
    // The queues must come after set_dispositions, because sync_queue_skips reads the output
    // streams' dispositions. The buffer length changes from seconds to microseconds, so 10 becomes
    // 10000000.
    ret = setup_sync_queues(mux, oc, int64_t(o->shortest_buf_duration * AV_TIME_BASE), o->shortest);
    if (ret < 0) {
        ff::av_log(of, AV_LOG_FATAL, "Error setting up output sync queues\n");
        return ret;
    }

    of->url = ff::av_strdup(filename);
    if (!of->url) return AVERROR(ENOMEM);

    for (int i = 0; i < of->nb_streams; i++) {
        TOutputStream* ost = of->streams[i];
        // Streams without an encoder have no encoder to wait for, so they are initialized here,
        // after their metadata, dispositions and queues are in place.
        if (!ost->enc) {
            ret = of_stream_init(of, ost);
            if (ret < 0) return ret;
        }
    }
    return 0;
}

// Opens the output for writing, and may be called again safely in the sense that an existing pb
// makes it return 0 at once. Formats flagged AVFMT_NOFILE handle their own output and are skipped
// too.
int of_open_output_io(TMuxer* mux) {
    AVFormatContext* oc = mux->fc;
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    if ((oc->oformat->flags & AVFMT_NOFILE) || oc->pb) return 0;

    const char* filename = oc->url;
    const std::string local = LocalFilePath(filename);
    struct stat sb;
    // This has to be asked before the open, which creates the file. lstat does not follow links,
    // so a symbolic link counts as existing even if its target is missing.
    const bool existed = !local.empty() && lstat(local.c_str(), &sb) == 0;

    mux->owner->StampWrite(ff::av_gettime_relative());
    // The open takes the protocol options it recognizes out of mux->opts and leaves the rest
    // there.
    const int ret = ff::avio_open2(&oc->pb, filename, AVIO_FLAG_WRITE, &oc->interrupt_callback, &mux->opts);
    mux->owner->StampWrite(TBaseFFmpeg::kClockIdle);
    if (ret < 0) {
        ff::av_log(of, AV_LOG_FATAL, "Error opening output %s: %s\n", filename, ErrorCodeText(ret).c_str());
        return ret;
    }
    // created_path is set only for a regular file that this open brought into being. A file that
    // was there before, a device or pipe, and a non-local target all leave it unset.
    if (!local.empty() && !existed && lstat(local.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
        mux->created_path = ff::av_strdup(local.c_str());
        if (!mux->created_path) return AVERROR(ENOMEM);
    }
    return 0;
}
