// What an output file carries besides its streams: metadata (copied from
// the inputs or given with -metadata), chapters, programs, stream groups
// and the stream dispositions.
#include "transcoder/FFmpegMuxInitPriv.h"

#include "engine/CmdUtils.h"
#include "engine/FFEntryPoints.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Parses a metadata target: 'g', 's' (+ stream specifier), 'c' or 'p' (+
// index).
int parse_meta_type(void* logctx, const char* arg, char* type, const char** stream_spec, int* index) {
    *stream_spec = "";
    *index = 0;
    // Splits a target into letter and rest: "s:a:0" gives type 's' with stream_spec "a:0", and
    // "c:2" gives type 'c' with index 2. An empty target means 'g', so callers need no separate
    // test for a missing one.
    if (*arg) {
        *type = *arg;
        switch (*arg) {
        case 'g':
            break;
        case 's':
            if (arg[1] && arg[1] != ':') {
                // Names the text after the type letter.
                ff::av_log(logctx, AV_LOG_FATAL, "Invalid metadata specifier %s.\n", arg + 1);
                return AVERROR(EINVAL);
            }
            *stream_spec = arg[1] == ':' ? arg + 2 : "";
            // A bare "s" and "s:" both leave an empty specifier. The text is not checked here;
            // check_stream_specifier judges it later, against the real streams.
            break;
        case 'c':
        case 'p':
            // Base 0 lets strtol take hexadecimal and octal too, so "c:0x10" is index 16. A bare
            // "c" or "p" keeps index 0. The range is not checked here, because only the callers
            // know which context the index belongs to.
            if (arg[1] == ':') *index = int(strtol(arg + 2, nullptr, 0));
            break;
        default: {
            char t[2] = {*arg, 0};
            ff::av_log(logctx, AV_LOG_FATAL, "Invalid metadata type %s.\n", t);
            return AVERROR(EINVAL);
        }
        }
    } else
        *type = 'g';
    return 0;
}

// Handles one metadata mapping from inspec in ic to outspec in the output. It runs twice for each
// mapping: with flags_only set it just records which kinds the user controls, and the second time
// it copies. A null ic stands for a negative file index, which copies nothing but still sets
// flags.
int copy_metadata(TMuxer* mux, bool flags_only, AVFormatContext* ic, const char* outspec, const char* inspec,
                  int* metadata_global_manual, int* metadata_streams_manual, int* metadata_chapters_manual) {
    AVFormatContext* oc = mux->fc;
    AVDictionary **meta_in = nullptr, **meta_out = nullptr;
    char type_in, type_out;
    const char *istream_spec = nullptr, *ostream_spec = nullptr;
    int idx_in = 0, idx_out = 0;
    int ret;

    ret = parse_meta_type(static_cast<TOutputFile*>(mux), inspec, &type_in, &istream_spec, &idx_in);
    if (ret < 0) return ret;
    ret = parse_meta_type(static_cast<TOutputFile*>(mux), outspec, &type_out, &ostream_spec, &idx_out);
    if (ret < 0) return ret;

    // A kind counts as set by hand when either side of the mapping names it: "s:0" mapped to "g"
    // sets both the stream and the global flag. An empty output target without an input, as in
    // -map_metadata -1, sets all three and so turns off all automatic copying.
    if (type_in == 'g' || type_out == 'g' || (!*outspec && !ic)) *metadata_global_manual = 1;
    if (type_in == 's' || type_out == 's' || (!*outspec && !ic)) *metadata_streams_manual = 1;
    if (type_in == 'c' || type_out == 'c' || (!*outspec && !ic)) *metadata_chapters_manual = 1;

    // The return must come after the flags are set, since the first pass exists for them alone and
    // a mapping without an input has no dictionary to read.
    if (!ic || flags_only) return 0;

    // Points meta at the dictionary that a type and index name in ctx. For 's' it leaves meta
    // null, because a stream is found by matching a specifier and not by index; the code further
    // down does that.
    auto resolve = [&](AVFormatContext* ctx, char type, int index, AVDictionary**& meta) -> int {
        switch (type) {
        case 'g':
            meta = &ctx->metadata;
            break;
        case 'c':
            if (index < 0 || unsigned(index) >= ctx->nb_chapters) {
                ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                           "Invalid %s index %d while processing metadata maps.\n", "chapter", index);
                return AVERROR(EINVAL);
            }
            meta = &ctx->chapters[index]->metadata;
            break;
        case 'p':
            if (index < 0 || unsigned(index) >= ctx->nb_programs) {
                ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                           "Invalid %s index %d while processing metadata maps.\n", "program", index);
                return AVERROR(EINVAL);
            }
            meta = &ctx->programs[index]->metadata;
            break;
        case 's':
            break;
        default:
            throw FFmpegException("Never occur");
        }
        return 0;
    };
    // Both sides are resolved before anything is copied, so a bad index on either side leaves the
    // output's dictionaries untouched.
    ret = resolve(ic, type_in, idx_in, meta_in);
    if (ret < 0) return ret;
    ret = resolve(oc, type_out, idx_out, meta_out);
    if (ret < 0) return ret;

    // On the input side the first matching stream is the source and later matches are ignored. If
    // none matches, meta_in is still null, which is reported as an error.
    if (type_in == 's') {
        for (unsigned i = 0; i < ic->nb_streams; i++) {
            ret = check_stream_specifier(ic, ic->streams[i], istream_spec);
            if (ret > 0) {
                meta_in = &ic->streams[i]->metadata;
                break;
            } else if (ret < 0)
                return ret;
        }
        if (!meta_in) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                       "Stream specifier %s does not match any streams.\n", istream_spec);
            return AVERROR(EINVAL);
        }
    }

    // On the output side each matching stream receives the entries. No match is not an error here,
    // unlike on the input side. Keys already present stay, so when two mappings supply the same
    // key for one target, the earlier mapping wins.
    if (type_out == 's') {
        for (unsigned i = 0; i < oc->nb_streams; i++) {
            ret = check_stream_specifier(oc, oc->streams[i], ostream_spec);
            if (ret > 0) {
                meta_out = &oc->streams[i]->metadata;
                ff::av_dict_copy(meta_out, *meta_in, AV_DICT_DONT_OVERWRITE);
            } else if (ret < 0)
                return ret;
        }
    } else
        ff::av_dict_copy(meta_out, *meta_in, AV_DICT_DONT_OVERWRITE);
    return 0;
}

// Appends the input's chapters that overlap the output's time window, shifted so that the window
// begins at 0 and cut at its edges. Each chapter keeps its own time base, so the window is
// converted for each one.
int copy_chapters(TInputFile* ifile, TMuxer* mux, AVFormatContext* os, int copy_metadata_flag) {
    AVFormatContext* is = ifile->ctx;
    TOutputFile* of = static_cast<TOutputFile*>(mux);

    // Room for all input chapters is made at once, although some may be skipped. nb_chapters goes
    // up only when a slot has been filled, so an error return leaves no counted slot empty.
    AVChapter** tmp = static_cast<AVChapter**>(
        ff::av_realloc_array(os->chapters, size_t(is->nb_chapters) + os->nb_chapters, sizeof(*os->chapters)));
    if (!tmp) return AVERROR(ENOMEM);
    os->chapters = tmp;

    for (unsigned i = 0; i < is->nb_chapters; i++) {
        AVChapter* in_ch = is->chapters[i];
        const int64_t start_time = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
        // ts_off is the output's start on the input's own clock, in chapter ticks. With a start of
        // 10 s, a ts_offset of 0 and a time base of 1/1000 it is 10000; a ts_offset of -3 s makes
        // it 13000.
        const int64_t ts_off = ff::av_rescale_q(start_time - ifile->ts_offset, AV_TIME_BASE_Q, in_ch->time_base);
        // INT64_MAX means no duration limit. It is passed through unscaled so that the tests below
        // can still recognise it.
        const int64_t rt = of->recording_time == INT64_MAX
                               ? INT64_MAX
                               : ff::av_rescale_q(of->recording_time, AV_TIME_BASE_Q, in_ch->time_base);

        // A chapter that ends before the window is skipped, and the first one that starts after it
        // ends the loop, which relies on chapters being in order of start. With ts_off 10000 and
        // rt 20000, a chapter starting at 31000 stops the copying.
        if (in_ch->end < ts_off) continue;
        if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;

        AVChapter* out_ch = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
        if (!out_ch) return AVERROR(ENOMEM);
        out_ch->id = in_ch->id;
        out_ch->time_base = in_ch->time_base;
        // rt is a length counted from the output's start, so it is compared with the shifted end.
        // With ts_off 10000 and rt 20000, a chapter from 5000 to 15000 becomes 0 to 5000, and one
        // from 25000 to 40000 becomes 15000 to 20000.
        out_ch->start = std::max<int64_t>(0, in_ch->start - ts_off);
        out_ch->end = std::min(rt, in_ch->end - ts_off);
        if (copy_metadata_flag) ff::av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);
        os->chapters[os->nb_chapters++] = out_ch;
    }
    return 0;
}

// Turns the requested input index into a real one and copies that file's chapters. INT_MAX asks
// for the first input that has chapters, and a negative value asks for none.
int CopyChaptersFor(TMuxer* mux, int chapters_input_file, int copy_metadata_flag) {
    TBaseFFmpeg& job = *mux->owner;
    if (chapters_input_file >= job.Fnb_input_files) {
        if (chapters_input_file == INT_MAX) {
            // INT_MAX lands in this branch because it lies above the file count. If no input has
            // chapters the index stays -1, and the function succeeds without copying.
            chapters_input_file = -1;
            for (int i = 0; i < job.Fnb_input_files; i++)
                if (job.Finput_files[i]->ctx->nb_chapters) {
                    chapters_input_file = i;
                    break;
                }
        } else {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                       "Invalid input file index %d in chapter mapping.\n", chapters_input_file);
            return AVERROR(EINVAL);
        }
    }
    if (chapters_input_file >= 0) {
        const int ret = copy_chapters(job.Finput_files[chapters_input_file], mux, mux->fc, copy_metadata_flag);
        if (ret < 0) return ret;
    }

    return 0;
}

} // namespace

// Runs the user's metadata mappings and then fills in defaults for the kinds that no mapping
// touched. The input files and output streams must exist already, since both are looked up by
// index here.
int copy_meta(TMuxer* mux, const OptionsContext* o) {
    TBaseFFmpeg& job = *mux->owner;
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    AVFormatContext* oc = mux->fc;
    int chapters_input_file = o->chapters_input_file;
    int metadata_global_manual = 0, metadata_streams_manual = 0, metadata_chapters_manual = 0;

    // The chapters are copied before the metadata maps run, so that chapter
    // targets of -map_metadata name the copied chapters; a first pass only
    // finds out which kinds of metadata are set by hand.
    for (int pass = 0; pass < 2; pass++) {
        // The flag is final at this point because pass 0 has seen each mapping. With chapter
        // metadata under manual control the chapters are copied bare, and pass 1 may then fill
        // them.
        if (pass == 1) {
            const int ret = CopyChaptersFor(mux, chapters_input_file, !metadata_chapters_manual);
            if (ret < 0) return ret;
        }
        for (int i = 0; i < o->metadata_map.nb_opt; i++) {
            char* p;
            const char* val =
                o->metadata_map.opt[i].u.str ? reinterpret_cast<const char*>(o->metadata_map.opt[i].u.str) : "";
            // strtol leaves p behind the number: "0:s:1" gives file 0 and the input target "s:1".
            // Only the upper bound is an error; a negative index becomes a null context in the
            // call below.
            const int in_file_index = int(strtol(val, &p, 0));
            if (in_file_index >= job.Fnb_input_files) {
                ff::av_log(of, AV_LOG_FATAL, "Invalid input file index %d while processing metadata maps\n",
                           in_file_index);
                return AVERROR(EINVAL);
            }
            // Any single character separates the file index from the input
            // target; a value that ends after the index has none.
            const char* inspec = *p ? p + 1 : p;
            const int ret =
                copy_metadata(mux, pass == 0, in_file_index >= 0 ? job.Finput_files[in_file_index]->ctx : nullptr,
                              o->metadata_map.opt[i].specifier, inspec, &metadata_global_manual,
                              &metadata_streams_manual, &metadata_chapters_manual);
            if (ret < 0) return ret;
        }
    }

    // Global tags come from the first input alone, and existing keys stay. Setting a key to a null
    // value deletes it, which removes tags that describe the source file and not the new one.
    if (!metadata_global_manual && job.Fnb_input_files) {
        ff::av_dict_copy(&oc->metadata, job.Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
        // When the output length is limited, the source's duration tag would no longer be true.
        if (of->recording_time != INT64_MAX) ff::av_dict_set(&oc->metadata, "duration", nullptr, 0);
        ff::av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
        ff::av_dict_set(&oc->metadata, "company_name", nullptr, 0);
        ff::av_dict_set(&oc->metadata, "product_name", nullptr, 0);
        ff::av_dict_set(&oc->metadata, "product_version", nullptr, 0);
    }
    if (!metadata_streams_manual)
        for (int i = 0; i < of->nb_streams; i++) {
            TOutputStream* ost = of->streams[i];
            // Streams fed by a complex graph or an attachment have no single input stream to take
            // tags from.
            if (!ost->ist) continue;
            ff::av_dict_copy(&ost->st->metadata, ost->ist->st->metadata, AV_DICT_DONT_OVERWRITE);
            // A re-encoded stream is no longer the work of the encoder named in the source, so the
            // tag goes. A copied stream has no enc_ctx and keeps it.
            if (ost->enc_ctx) ff::av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
        }
    return 0;
}

// Applies the -metadata key=value options in order. With flags 0 a new value replaces an existing
// one, so these override tags already in the output, and a later option beats an earlier one for
// the same key.
int of_add_metadata(TMuxer* mux, AVFormatContext* oc, const OptionsContext* o) {
    for (int i = 0; i < o->metadata.nb_opt; i++) {
        const char* val_in = o->metadata.opt[i].u.str ? reinterpret_cast<const char*>(o->metadata.opt[i].u.str) : "";
        // The first '=' is the separator, so a value may contain more: "title=a=b" sets title to
        // "a=b".
        const char* eq = strchr(val_in, '=');
        if (!eq) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL, "No '=' character in metadata string %s.\n",
                       val_in);
            return AVERROR(EINVAL);
        }
        const std::string key(val_in, eq);
        // An empty value becomes null, which makes av_dict_set delete the key. So "title=" removes
        // a title copied from an input.
        const char* val = *(eq + 1) ? eq + 1 : nullptr;

        char type;
        const char* stream_spec;
        int index;
        int ret =
            parse_meta_type(static_cast<TOutputFile*>(mux), o->metadata.opt[i].specifier, &type, &stream_spec, &index);
        if (ret < 0) return ret;

        if (type == 's') {
            for (int j = 0; j < mux->nb_streams; j++) {
                TOutputStream* ost = mux->streams[j];
                // The same index serves both arrays because ost_add appends to oc->streams and
                // mux->streams together. A specifier that matches no stream changes nothing and is
                // no error.
                ret = check_stream_specifier(oc, oc->streams[j], stream_spec);
                if (ret > 0)
                    ff::av_dict_set(&oc->streams[j]->metadata, key.c_str(), val, 0);
                else if (ret < 0)
                    return ret;
                (void)ost;
            }
        } else {
            AVDictionary** m = nullptr;
            switch (type) {
            case 'g':
                m = &oc->metadata;
                break;
            case 'c':
                // The index counts the output's chapters, so chapters copied from an input can be
                // addressed once they are in oc.
                if (index < 0 || unsigned(index) >= oc->nb_chapters) {
                    ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                               "Invalid chapter index %d in metadata specifier.\n", index);
                    return AVERROR(EINVAL);
                }
                m = &oc->chapters[index]->metadata;
                break;
            case 'p':
                if (index < 0 || unsigned(index) >= oc->nb_programs) {
                    ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                               "Invalid program index %d in metadata specifier.\n", index);
                    return AVERROR(EINVAL);
                }
                m = &oc->programs[index]->metadata;
                break;
            default:
                ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL, "Invalid metadata specifier %s.\n",
                           o->metadata.opt[i].specifier);
                return AVERROR(EINVAL);
            }
            ff::av_dict_set(m, key.c_str(), val, 0);
        }
    }
    return 0;
}

// Builds one program per -program option. The keys program_num and title are taken out of the
// dictionary as they are used, so that whatever remains besides "st" can be reported as unknown.
int of_add_programs(TMuxer* mux, const OptionsContext* o) {
    AVFormatContext* oc = mux->fc;
    for (int i = 0; i < o->program.nb_opt; i++) {
        AVDictionary* dict = nullptr;
        const char* spec = o->program.opt[i].u.str ? reinterpret_cast<const char*>(o->program.opt[i].u.str) : "";
        // AV_DICT_MULTIKEY keeps repeated keys: "title=News:st=0:st=1" holds two "st" entries.
        // Without it the second would replace the first and a program could list just one stream.
        int ret = ff::av_dict_parse_string(&dict, spec, "=", ":", AV_DICT_MULTIKEY);
        if (ret < 0) {
            ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_ERROR, "Error parsing program specification %s\n", spec);
            ff::av_dict_free(&dict);
            return ret;
        }
        // Without program_num the programs are numbered from 1 in option order.
        int progid = i + 1;
        const AVDictionaryEntry* e = ff::av_dict_get(dict, "program_num", nullptr, 0);
        if (e) {
            // The number is read before the entry is deleted, because deletion frees the entry
            // that e points to. The title below is copied out before its deletion for the same
            // reason.
            progid = int(strtol(e->value, nullptr, 0));
            ff::av_dict_set(&dict, e->key, nullptr, 0);
        }
        AVProgram* program = ff::av_new_program(oc, progid);
        if (!program) {
            ff::av_dict_free(&dict);
            return AVERROR(ENOMEM);
        }
        e = ff::av_dict_get(dict, "title", nullptr, 0);
        if (e) {
            ff::av_dict_set(&program->metadata, e->key, e->value, 0);
            ff::av_dict_set(&dict, e->key, nullptr, 0);
        }
        e = nullptr;
        // Passing e back continues the search after the previous entry. The dictionary must not
        // change inside this loop, or e would no longer be valid.
        while ((e = ff::av_dict_get(dict, "st", e, 0))) {
            const int st_num = int(strtol(e->value, nullptr, 0));
            // FFmpeg only logs a bad index: refuse it here.
            if (st_num < 0 || unsigned(st_num) >= oc->nb_streams) {
                ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL,
                           "Invalid stream index %d in program description %s\n", st_num, spec);
                ff::av_dict_free(&dict);
                return AVERROR(EINVAL);
            }
            ff::av_program_add_stream_index(oc, progid, unsigned(st_num));
        }
        e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry, which makes this a walk over
        // what is left.
        while ((e = ff::av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
            if (strcmp(e->key, "st")) {
                ff::av_log(static_cast<TOutputFile*>(mux), AV_LOG_FATAL, "Unknown program key %s.\n", e->key);
                ff::av_dict_free(&dict);
                return AVERROR(EINVAL);
            }
        }
        ff::av_dict_free(&dict);
    }
    return 0;
}

namespace {

// Applies a -disposition text ("default+forced", "-default", "0") to a
// stream. FFmpeg 5.1's AVStream carries no option class, so the flag
// syntax of the "disposition" option is read here: without a leading sign
// the text replaces the flags, "+x" adds and "-x" removes one; numbers are
// taken as flag values.
int SetDispositionText(AVStream* st, const char* text) {
    int value = st->disposition;
    const char* p = text;
    // A leading sign means a change to the current flags, so the old value is kept. Otherwise
    // counting starts at 0: "default" on a forced stream leaves only default, while "+default"
    // leaves both.
    if (*p != '+' && *p != '-') value = 0;
    while (*p) {
        char sign = '+';
        if (*p == '+' || *p == '-') sign = *p++;
        const char* end = p;
        while (*end && *end != '+' && *end != '-')
            end++;
        const std::string name(p, end);
        // A sign with no name after it, as in "+" or "default+", is refused.
        if (name.empty()) return AVERROR(EINVAL);
        int flag;
        char* num_end = nullptr;
        const long num = strtol(name.c_str(), &num_end, 0);
        // The name counts as a number only if strtol used all of it. "0" adds no flag to a value
        // that was reset to 0, which clears the disposition.
        if (num_end && !*num_end)
            flag = int(num);
        else {
            flag = ff::av_disposition_from_string(name.c_str());
            if (flag < 0) return AVERROR(EINVAL);
        }
        value = sign == '+' ? (value | flag) : (value & ~flag);
        p = end;
    }
    // The stream is written once the whole text has been read, so a bad name leaves its flags as
    // they were.
    st->disposition = value;
    return 0;
}

} // namespace

// First carries the input streams' dispositions over, then either applies the user's texts or
// picks default streams itself. The two are exclusive: one -disposition match turns the automatic
// choice off for all streams of the file.
int set_dispositions(TMuxer* mux, const OptionsContext* o) {
    TOutputFile* of = static_cast<TOutputFile*>(mux);
    AVFormatContext* ctx = mux->fc;
    // counts per media type, from AVMEDIA_TYPE_UNKNOWN (-1) upward
    int nb_streams[AVMEDIA_TYPE_NB + 1] = {0};
    int have_default[AVMEDIA_TYPE_NB + 1] = {0};
    int have_manual = 0;
    std::vector<const char*> dispositions(size_t(of->nb_streams), nullptr);

    for (int i = 0; i < of->nb_streams; i++) {
        TOutputStream* ost = of->streams[i];
        nb_streams[ost->type_ + 1]++;
        opt_match_per_stream_str(ost, &o->disposition, ctx, ost->st, &dispositions[size_t(i)]);
        have_manual |= !!dispositions[size_t(i)];
        // The input's flags go in first because "+x" and "-x" texts change them, and because a
        // default flag carried over from an input blocks the automatic choice for that media type.
        if (ost->ist) {
            ost->st->disposition = ost->ist->st->disposition;
            if (ost->st->disposition & AV_DISPOSITION_DEFAULT) have_default[ost->type_ + 1] = 1;
        }
    }

    if (have_manual) {
        for (int i = 0; i < of->nb_streams; i++) {
            TOutputStream* ost = of->streams[i];
            if (!dispositions[size_t(i)]) continue;
            const int ret = SetDispositionText(ost->st, dispositions[size_t(i)]);
            if (ret < 0) {
                ff::av_log(ost, AV_LOG_ERROR, "Invalid disposition: %s\n", dispositions[size_t(i)]);
                return ret;
            }
        }
    } else {
        for (int i = 0; i < of->nb_streams; i++) {
            TOutputStream* ost = of->streams[i];
            const int type = ost->type_ + 1;
            // The first stream of a type becomes default only if there are at least two of that
            // type and none brought the flag along. Attached pictures are passed over, so cover
            // art does not become the default video.
            if (nb_streams[type] < 2 || have_default[type] || (ost->st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                continue;
            ost->st->disposition |= AV_DISPOSITION_DEFAULT;
            have_default[type] = 1;
        }
    }
    return 0;
}
