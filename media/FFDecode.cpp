/*
 * Opens a media file through FFmpeg, or borrows a context opened elsewhere, and answers questions
 * about its container, tags, streams and programs. LoadFile parses the option text, picks the
 * input format, opens and probes the file, then RefreshFileInfo caches the size, the counts and
 * the first stream of each kind that the query methods use. FFileHandle and FOwnHandle are the
 * shared state: an owned context is closed here, a borrowed one is just dropped. The libraries
 * must be loaded before LoadFile or SetFileHandle, and a failed load goes through LoadFailed,
 * which leaves the component closed with the reason in FLastErrMsg. MeasureStreamBitRates works on
 * a second open of the same file, so the read position of the first does not move.
 */
#include "media/FFDecode.h"

#include "engine/FFEntryPoints.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "engine/MyUtils.h"
#include "engine/OptCommon.h"
#include "media/FFDecodePriv.h"
#include "media/FormatConvert.h"
#include "platform/Format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>

namespace {

// A tag value as a whole decimal number (blanks around it allowed); 0 when it
// is absent, not a number or out of range.
int32_t TagNumber(const std::string& text) {
    // Only spaces and tabs are trimmed, and the rest must be digits to the end: " 7 " gives 7, but
    // "5/12" stops strtoll at the slash and gives 0.
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return 0;
    std::string t = text.substr(b, e - b + 1);
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number read as 0.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
    return int32_t(v);
}

// "-loglevel" / "-v" are applied by the log-level pre-pass; the main pass
// only has to accept them.
int OptionAppliedByPrePass(void*, const char*, const char*) {
    // Zero is the success result, so the main pass carries on past the option without using its
    // argument again.
    return 0;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647 and a negative rate becomes 0.
int32_t ClampBitRate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < 0) return 0;
    return int32_t(v);
}

// The parser stores the value at this offset from the start of the option record, so the table
// fits only records laid out as TDecoderOptions. UninitOptions uses the same offset to free the
// string.
constexpr TOptionDef kForceFormatRow = {.name = "f",
                                        .type_ = OPT_TYPE_STRING,
                                        .flags = OPT_FLAG_OFFSET,
                                        .u = {.off = offsetof(TDecoderOptions, ForceFormat)},
                                        .help = "force format",
                                        .argname = "fmt",
                                        .u1 = {}};
constexpr TOptionDef kAutorotateRow = {.name = "autorotate",
                                       .type_ = OPT_TYPE_BOOL,
                                       .flags = OPT_FLAG_OFFSET,
                                       .u = {.off = offsetof(TDecoderOptions, autorotate)},
                                       .help = "automatically rotate video",
                                       .argname = "",
                                       .u1 = {}};
// Builds the same row under either name, since both spellings need a row in each table for the
// main pass to accept them.
constexpr TOptionDef LogLevelRow(const char* name) {
    return {.name = name,
            .type_ = OPT_TYPE_FUNC,
            .flags = OPT_FUNC_ARG | OPT_EXPERT,
            .u = {.func_arg = &OptionAppliedByPrePass},
            .help = "set logging level",
            .argname = "loglevel",
            .u1 = {}};
}

// A name FFmpeg would take for a protocol: no "://", and a run of scheme
// characters ended by ':' (or "subfile,") before any '/'.
bool LooksLikeProtocol(const std::string& name) {
    // "a:b.mp4" stops at the colon and is true; "dir/a:b" stops at the slash and "clip.mp4" runs
    // to its end, so both are false. For "subfile," the run stops at the comma, which is why the
    // whole prefix is compared.
    if (name.find("://") != std::string::npos) return false;
    size_t n = 0;
    while (n < name.size() &&
           (std::isalnum(static_cast<unsigned char>(name[n])) || name[n] == '+' || name[n] == '-' || name[n] == '.'))
        ++n;
    if (n == 0 || n >= name.size()) return false;
    return name[n] == ':' || name.compare(0, 8, "subfile,") == 0;
}

// "file:x" is no URL by this test, so LoadFile still checks such a name on disk.
bool IsURL(const std::string& name) {
    return name.find("://") != std::string::npos;
}

} // namespace

// The empty last row ends each table: its null name is what stops the loop in UninitOptions, so
// new rows go before it.
const TOptionDef kCustomDecoderOptions[] = {kForceFormatRow, LogLevelRow("loglevel"), LogLevelRow("v"), {}};
const TOptionDef kDIZuzozivOptions[] = {kForceFormatRow, kAutorotateRow, LogLevelRow("loglevel"), LogLevelRow("v"), {}};

// --- Construction ------------------------------------------------------------

TCustomDecoder::TCustomDecoder(TObject* AOwner) : TCustomDecoder(AOwner, kCustomDecoderOptions) {}

// The table is kept as a pointer, not copied, so it must outlive the component. The record is
// initialised before anything can parse into it or release it.
TCustomDecoder::TCustomDecoder(TObject* AOwner, const TOptionDef* optionTable)
    : TFFBaseComponent(AOwner), FOptionDef(optionTable), FOptions(std::make_unique<TDecoderOptions>()) {
    InitOptions(&FOptions->Head);
    FFileHandle = nullptr;
    FTriggerEventInMainThread = true;
    FGetLongCodecName = true;
    FUTF8Metadata = true;
    TCustomDecoder::RefreshFileInfo();
}

TCustomDecoder::~TCustomDecoder() {
    // The file is closed first because closing it calls into the FFmpeg libraries that the last
    // step gives back.
    CloseFileBase();
    // Values of an option text whose file never opened are still held.
    UninitOptions(&FOptions->Head);
    // The library set this component loaded goes back to the loader.
    if (FLibLoaded) FFLoader().Unload(kLibDecoder);
}

// The pointer belongs to the option record: it is null when no format was forced and is freed by
// the next UninitOptions, so callers must not keep it across a load or close.
const char* TCustomDecoder::ForceFormat() const {
    return FOptions->ForceFormat;
}

// --- Libraries ---------------------------------------------------------------

bool TCustomDecoder::AVLibLoaded() const {
    // Asks the loader about the library set itself, whereas FLibLoaded records a load made through
    // this component and decides whether it owes an Unload.
    return FFLoader().Loaded(kLibDecoder);
}

bool TCustomDecoder::LoadAVLib(const std::string& folder) {
    // A repeated call succeeds without looking at the folder, which keeps one Load paired with one
    // Unload.
    if (FLibLoaded) return true;
    FFLoader().SetLibraryPath(folder);
    if (!FFLoader().Load(kLibDecoder)) {
        FLastErrMsg = FFLoader().LastErrMsg();
        return false;
    }
    FLibLoaded = true;
    return true;
}

void TCustomDecoder::UnloadAVLib() {
    // Does nothing unless this component made the load. The file has to be closed while the FFmpeg
    // functions are still there, and clearing the flag keeps the destructor from unloading a
    // second time.
    if (!FLibLoaded) return;
    CloseFile();
    FFLoader().Unload(kLibDecoder);
    FLibLoaded = false;
}

void TCustomDecoder::CheckLibAV() const {
    FFLoader().CheckLibAV(kLibDecoder);
}

// --- Reporting ---------------------------------------------------------------

void TCustomDecoder::ReportError(int ALevel, const std::string& AText) {
    // The text replaces the last error whatever its level, so even a "file not loaded." warning
    // overwrites an earlier message.
    FLastErrMsg = AText;
    FFLogWorker.Log(this, FFLevelToLogLevel(ALevel), AText);
}

void TCustomDecoder::ReportErrorFmt(int ALevel, const char* AFormat, ...) {
    va_list ap;
    va_start(ap, AFormat);
    std::string text = plat::FormatV(AFormat, ap);
    va_end(ap);
    ReportError(ALevel, text);
}

void TCustomDecoder::DoBeforeFindStreamInfo() {
    // The handler gets the context after the open but before the streams are probed, the last
    // point at which its changes can influence the probing.
    if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, FFileHandle);
}

// --- Option text -------------------------------------------------------------

// AOptions is the head of a TDecoderOptions.
void TCustomDecoder::InitOptions(TDefaultOptions* AOptions) {
    // The cast relies on Head being the first member of TDecoderOptions. The assignment below
    // overwrites the record without freeing it, so strings and dictionaries it holds must be
    // released beforehand.
    auto* ctx = reinterpret_cast<TDecoderOptions*>(AOptions);
    *ctx = TDecoderOptions{};
    ctx->Head.av_class = HostObjectClass();
    // ShowHelp gets this owner back as a plain TObject and casts it to reach the option table.
    ctx->Head.Owner = this;
    ctx->Head.show_help_default = &TCustomDecoder::ShowHelp;
    ctx->autorotate = -1;
}

void TCustomDecoder::UninitOptions(TDefaultOptions* AOptions) {
    // String rows are freed at their offset from the record; function rows carry a callback in u
    // instead and are skipped. av_freep also nulls the field, so a repeated call is harmless. The
    // tests of the entry points let this run while the libraries are not loaded, for example when
    // a component that never loaded them is destroyed.
    for (const TOptionDef* po = FOptionDef; po && po->name; ++po)
        if (po->type_ == OPT_TYPE_STRING && ff::av_freep)
            ff::av_freep(reinterpret_cast<uint8_t*>(AOptions) + po->u.off);
    if (ff::av_dict_free) uninit_opts(AOptions);
}

void TCustomDecoder::ShowHelp(TObject* owner, const char* /*topic*/, const char* /*param*/) {
    // An owner that is null or of another class gives a null cast, and no help is printed.
    auto* self = dynamic_cast<TCustomDecoder*>(owner);
    if (!self) return;
    FFLogWorker.Log(self, TLogLevel::llInfo, "Movanta media components: decoder component");
    FFLogWorker.Log(self, TLogLevel::llInfo, "usage: DIZuzoziv.LoadFile(input_file, [options])\n");
    ShowReaderOptionsHelp(self->FOptionDef);
}

bool TCustomDecoder::ParseOptions(const std::string& AOptions) {
    // ParseComponentOptions turns the text into an argument vector; the parsing itself is done by
    // ParseCommandLine, through this callback.
    return ParseComponentOptions(AOptions, [this](int argc, char** argv) { return ParseCommandLine(argc, argv); });
}

int TCustomDecoder::ParseCommandLine(int argc, char** argv) {
    // Cleared first, so that the joined text built at the end holds messages of this parse alone.
    FLastErrMsg.clear();
    {
        // The log level is applied ahead of the other options so that messages of the main pass
        // already obey it. The pre-pass gets a throwaway record, so nothing it stores reaches
        // FOptions.
        TDecoderOptions local;
        InitOptions(&local.Head);
        parse_loglevel(&local.Head, argc, argv, FOptionDef);
        UninitOptions(&local.Head);
    }
    // The pre-pass may have changed FFmpeg's log level: the worker follows it.
    FFLogWorker.SetLogFlags(ff::av_log_get_flags());
    FFLogWorker.SetLogLevel(FFLevelToLogLevel(ff::av_log_get_level()));

    int ret;
    std::string text;
    try {
        // The main pass writes into the record that the open will use, so strings and dictionaries
        // of an earlier parse are released first. UninitOptions does not touch autorotate, hence
        // the separate reset to -1.
        UninitOptions(&FOptions->Head);
        FOptions->autorotate = -1;
        ret = parse_options(&FOptions->Head, argc, argv, FOptionDef, nullptr);
        if (ret < 0) {
            text = ErrorCodeText(ret);
            FFLogWorker.Log(this, TLogLevel::llError, text);
        }
    } catch (const FFmpegException&) {
        // No text is added for this exception; what the parse has already put into FLastErrMsg
        // stands as the reason.
        ret = -1;
    } catch (const std::exception& e) {
        ret = -1;
        text = e.what();
        FFLogWorker.Log(this, TLogLevel::llFatal, text);
    }
    // The parse may have reported an error of its own already, so the final text is appended on a
    // new line rather than replacing it.
    if (!text.empty()) {
        if (!FLastErrMsg.empty()) FLastErrMsg += "\r\n";
        FLastErrMsg += text;
    }
    return ret;
}

// --- Opening and closing -----------------------------------------------------

void TCustomDecoder::MarkReadStart() {
    // Restarts the timeout, in microseconds of FFmpeg's relative clock. It has to be called before
    // each blocking step, or the time spent since the previous one counts against it.
    FLastRead.store(ff::av_gettime_relative());
}

int TCustomDecoder::DecoderInterruptCallback(void* opaque) {
    // FFmpeg polls this while it blocks, and a nonzero result aborts the operation. ReadTimeout is
    // in milliseconds: 5000 allows 5000000 microseconds since MarkReadStart, and zero or less
    // means no limit. The cast comes before the multiplication because a timeout of 3000000 would
    // overflow an int.
    auto* self = static_cast<TCustomDecoder*>(opaque);
    if (!self || self->ReadTimeout() <= 0) return 0;
    if (ff::av_gettime_relative() - self->FLastRead.load() > int64_t(self->ReadTimeout()) * 1000) {
        FFLogWorker.Log(self, TLogLevel::llInfo, "connecting/reading timeout");
        return 1;
    }
    return 0;
}

bool TCustomDecoder::LoadFailed(const std::string& text) {
    // The result is false in every case, so that a caller can report, close and return in one
    // statement. Closing leaves FLastErrMsg alone, so the reason survives.
    FLastErrMsg = text;
    CloseFile();
    return false;
}

bool TCustomDecoder::LoadFile(const std::string& AFileName, const std::string& AOptions) {
    // The library check comes first because closing already needs FFmpeg. The previous file is
    // closed before the new name is looked at, so a failed load does not leave the old file open.
    CheckLibAV();
    CloseFile();
    // Values left by an earlier option text (also of a file that never
    // opened) must not carry over into this one.
    UninitOptions(&FOptions->Head);

    // Nothing is open at this point, so there is nothing for LoadFailed to close, and FLastErrMsg
    // keeps what the parse put there.
    if (!ParseOptions(AOptions)) return false;

    const AVInputFormat* fmt = nullptr;
    bool ownFormat = false;
    if (const char* forced = FOptions->ForceFormat) {
        // The program's own formats are looked up first and win over an FFmpeg format of the same
        // name. ownFormat also decides below which option class the context gets.
        fmt = FindAddedInputFormat(forced);
        ownFormat = fmt != nullptr;
        if (!fmt) fmt = ff::av_find_input_format(forced);
        if (!fmt) {
            ReportErrorFmt(AV_LOG_ERROR, "Unknown input format: %s", forced);
            // This passes FLastErrMsg to a function that assigns it to itself, which leaves the
            // text as it is.
            return LoadFailed(FLastErrMsg);
        }
    }

    // What FFmpeg is asked to open: the name itself, or the local file of a
    // name that would read as a protocol.
    std::string openName = AFileName;
    // A name that stat does not find is passed on unchanged, so the error for a missing file comes
    // from avformat_open_input.
    if (!IsURL(AFileName)) {
        struct stat sb {};
        if (::stat(AFileName.c_str(), &sb) == 0) {
            // AVFMT_NOFILE marks formats that do their own opening, such as capture devices, so a
            // name that is not a regular file is acceptable for them.
            const bool formatOpensItself = fmt && (fmt->flags & AVFMT_NOFILE);
            if (!S_ISREG(sb.st_mode) && !formatOpensItself)
                return LoadFailed(plat::FormatC("%s: not a regular file", AFileName.c_str()));
            // An existing file "a:b.mp4" in /tmp is opened as "file:/tmp/a:b.mp4"; otherwise
            // FFmpeg would look for a protocol called "a". If no absolute path can be made, the
            // name stays as given.
            if (LooksLikeProtocol(AFileName)) {
                std::error_code ec;
                std::filesystem::path abs = std::filesystem::absolute(AFileName, ec);
                if (!ec) openName = "file:" + abs.string();
            }
        } else if (AFileName.compare(0, 5, "file:") == 0 && ::stat(AFileName.c_str() + 5, &sb) == 0 &&
                   !S_ISREG(sb.st_mode) && !(fmt && (fmt->flags & AVFMT_NOFILE))) {
            // The file protocol's name of a FIFO or folder.
            return LoadFailed(plat::FormatC("%s: not a regular file", AFileName.c_str()));
        }
    }

    ffh::FormatContextPtr ctx(ff::avformat_alloc_context());
    if (!ctx) return LoadFailed(ErrorCodeText(AVERROR(ENOMEM)));
    // The order matters: av_opt_free finds the option fields through av_class, so the old values
    // are freed under the old class before it is replaced, and the defaults are then set under the
    // new one.
    if (ownFormat) {
        ff::av_opt_free(ctx.get());
        ctx->av_class = CustomFormatContextClass();
        ff::av_opt_set_defaults(ctx.get());
    }
    // Set before the open so that a connection that hangs while opening can time out too. The
    // context keeps a pointer to this component, which therefore has to outlive it.
    ctx->interrupt_callback.callback = &TCustomDecoder::DecoderInterruptCallback;
    ctx->interrupt_callback.opaque = this;
    // Ownership is claimed before there is a handle: if a later step fails, CloseFileBase then
    // also releases the added I/O and the options, even with FFileHandle still null.
    FOwnHandle = true;
    FProgramFormat = ownFormat;
    FFileName = AFileName;
    MarkReadStart();

    // URLs of the protocols the program serves itself get their I/O context
    // here; FFmpeg reads through it like through any custom I/O.
    {
        // A null result leaves ctx->pb empty, and FFmpeg opens the name itself. A context supplied
        // here is not freed by avformat_close_input, so FAddedIO keeps the ownership.
        AVIOContext* pb = nullptr;
        int ret0 = OpenAddedURL(openName.c_str(), AVIO_FLAG_READ, &pb);
        if (ret0 < 0) return LoadFailed(FileErrorText(AFileName, ret0));
        FAddedIO.reset(pb);
        ctx->pb = pb;
    }

    // On failure FFmpeg frees the context itself.
    FFileHandle = ctx.release();
    // FFmpeg removes the entries it uses from format_opts, so those still there after the open are
    // options that nothing recognised.
    int ret = ff::avformat_open_input(&FFileHandle, PathToUTF8Buffer(openName).c_str(), fmt,
                                      &FOptions->Head.def_opts.format_opts);
    if (ret < 0) return LoadFailed(FileErrorText(AFileName, ret));

    // Unknown options are logged one by one but do not fail the load, and FLastErrMsg is not
    // changed.
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(FOptions->Head.def_opts.format_opts, "", e, AV_DICT_IGNORE_SUFFIX)))
        FFLogWorker.Log(this, TLogLevel::llError, plat::FormatC("Option %s not found, ignored.", e->key));

    // With this flag a later av_read_frame on the context may return EAGAIN, which means try again
    // and not the end of the file.
    FFileHandle->flags |= AVFMT_FLAG_NONBLOCK;

    if (FOnBeforeFindStreamInfo) {
        if (FTriggerEventInMainThread)
            RunInMainThread([this] { DoBeforeFindStreamInfo(); });
        else
            DoBeforeFindStreamInfo();
    }

    AVDictionary** streamOpts = nullptr;
    // Makes one dictionary per stream from the codec options. The array is sized by the streams
    // known now; probing can add more, so the count for freeing it is taken before
    // avformat_find_stream_info.
    ret = setup_find_stream_info_opts(FFileHandle, FOptions->Head.def_opts.codec_opts, &streamOpts);
    if (ret < 0) return LoadFailed(ErrorCodeText(ret));
    ffh::DictArray opts(streamOpts, FFileHandle->nb_streams);
    // A new start, so that the time spent in the open and in the event handler is not charged to
    // the probing.
    MarkReadStart();
    ret = ff::avformat_find_stream_info(FFileHandle, opts.get());
    opts.reset();
    if (ret < 0) return LoadFailed(plat::FormatC("%s: could not find codec parameters", AFileName.c_str()));

    // Probing a short file can run to its end. The marks are cleared so that the first real read
    // does not see a stale end of file or error.
    if (FFileHandle->pb) {
        FFileHandle->pb->eof_reached = 0;
        FFileHandle->pb->error = 0;
    }

    // The cached facts are filled before FileOpened runs, so code called from there can already
    // query the streams.
    RefreshFileInfo();
    FileOpened();
    return true;
}

void TCustomDecoder::CloseFileBase() {
    // Closes without virtual dispatch, for the destructor's sake: the refresh at the end names
    // this class explicitly. A borrowed context is not closed, just forgotten. For an owned one
    // the I/O is released after the context, which may still use it while closing.
    if (FOwnHandle) {
        // avformat_open_input clears FFileHandle itself when it fails.
        if (FFileHandle) ff::avformat_close_input(&FFileHandle);
        FAddedIO.reset();
        UninitOptions(&FOptions->Head);
    }
    FFileHandle = nullptr;
    FOwnHandle = false;
    FProgramFormat = false;
    FFileName.clear();
    TCustomDecoder::RefreshFileInfo();
}

void TCustomDecoder::CloseFile() {
    CloseFileBase();
    RefreshFileInfo();
}

void TCustomDecoder::SetFileHandle(AVFormatContext* Value) {
    // Setting the current handle again changes nothing, not even who owns it. Any other value
    // closes the present file and is then borrowed: the caller still has to close it, and must
    // keep it alive for as long as it is set here.
    if (Value == FFileHandle) return;
    CheckLibAV();
    CloseFile();
    FFileHandle = Value;
    FOwnHandle = false;
    RefreshFileInfo();
}

bool TCustomDecoder::ReopenFile() {
    // A borrowed context cannot be reopened, since FFileName is filled by LoadFile alone.
    if (!FFileHandle || !FOwnHandle) return false;
    // Copies: LoadFile closes the file, which clears both.
    std::string name = FFileName;
    std::string options = FCmdOptions;
    return LoadFile(name, options);
}

// --- File facts --------------------------------------------------------------

void TCustomDecoder::RefreshFileInfo() {
    // -1 stands for no file, while 0 in a count means a file without such streams. The first
    // indexes stay -1 in both cases when there is nothing of that kind.
    FFileSize = -1;
    FStreamCount = FProgramCount = -1;
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
    FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
    if (!FFileHandle) return;

    const AVInputFormat* ifmt = FFileHandle->iformat;
    if (ifmt && (ifmt->flags & AVFMT_NOFILE)) {
        FFileSize = 0;
    } else {
        // A borrowed context's I/O belongs to its owner (the player's read
        // thread reads through it meanwhile): only an owned one is asked.
        FFileSize = FOwnHandle && FFileHandle->pb ? ff::avio_size(FFileHandle->pb) : 0;
        // avio_size returns a negative error for input without a known size. That becomes 0, which
        // sends the lookup to the file on disk; if this finds nothing either, the size stays 0.
        if (FFileSize < 0) FFileSize = 0;
        if (FFileSize == 0) {
            std::string name = FOwnHandle ? FFileName : std::string(FFileHandle->url ? FFileHandle->url : "");
            int64_t onDisk = name.empty() ? -1 : FileSizeOf(name);
            if (onDisk > 0) FFileSize = onDisk;
        }
    }

    FStreamCount = int(FFileHandle->nb_streams);
    FProgramCount = int(FFileHandle->nb_programs);
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    // The test sees the count before it is raised, so only the first stream of a kind stores its
    // index: video, audio, audio gives two audio streams, the first at index 1.
    for (unsigned i = 0; i < FFileHandle->nb_streams; ++i) {
        switch (FFileHandle->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            if (FVideoStreamCount++ == 0) FFirstVideoStreamIndex = int(i);
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (FAudioStreamCount++ == 0) FFirstAudioStreamIndex = int(i);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (FSubtitleStreamCount++ == 0) FFirstSubtitleStreamIndex = int(i);
            break;
        default:
            break;
        }
    }
}

std::string TCustomDecoder::FileName() {
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return "";
    }
    // For an owned file this is the name given to LoadFile, without the "file:" form that may have
    // been used for the open.
    return UTF8CToString(FOwnHandle ? FFileName.c_str() : FFileHandle->url);
}

std::string TCustomDecoder::FormatName() {
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return "";
    }
    return FFileHandle->iformat && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return "";
    }
    return FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

TFileStreamInfo TCustomDecoder::GetFileStreamInfo() {
    // Without a file, year and track stay -1; with one, a missing or unusable tag gives 0.
    TFileStreamInfo r;
    r.StartTime = AV_NOPTS_VALUE;
    r.Duration = -1;
    r.BitRate = -1;
    r.Year = -1;
    r.Track = -1;
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return r;
    }
    // An unknown start is passed on as AV_NOPTS_VALUE, whereas an unknown duration becomes -1.
    // Known values are in microseconds.
    r.StartTime = FFileHandle->start_time;
    r.Duration = FFileHandle->duration == AV_NOPTS_VALUE ? -1 : FFileHandle->duration;
    r.BitRate = ClampBitRate(FFileHandle->bit_rate);
    const AVDictionary* md = FFileHandle->metadata;
    // The whole tag has to be a number, so a year tag of "2004-05-01" gives 0 and not 2004.
    r.Year = TagNumber(GetDictValue(md, "year", false));
    r.Track = TagNumber(GetDictValue(md, "track", false));
    r.Title = GetDictValue(md, "title", FUTF8Metadata);
    r.Author = GetDictValue(md, "author", FUTF8Metadata);
    r.Copyright = GetDictValue(md, "copyright", FUTF8Metadata);
    r.Comment = GetDictValue(md, "comment", FUTF8Metadata);
    r.Album = GetDictValue(md, "album", FUTF8Metadata);
    r.Genre = GetDictValue(md, "genre", FUTF8Metadata);
    return r;
}

int TCustomDecoder::SelectStream(int Index, int type, const char* kindName) {
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return -1;
    }
    // A negative index asks for the first stream of the kind, as cached by RefreshFileInfo. With
    // video at 0 and audio at 1, asking for audio with -1 gives 1, while asking for audio with 0
    // is an error. A type other than audio or video is looked up as subtitle here.
    if (Index < 0) {
        int first = type == AVMEDIA_TYPE_AUDIO   ? FFirstAudioStreamIndex
                    : type == AVMEDIA_TYPE_VIDEO ? FFirstVideoStreamIndex
                                                 : FFirstSubtitleStreamIndex;
        if (first < 0) {
            ReportErrorFmt(AV_LOG_ERROR, "no %s stream.", kindName);
            return -1;
        }
        return first;
    }
    if (Index >= int(FFileHandle->nb_streams)) {
        ReportErrorFmt(AV_LOG_ERROR, "stream index #%d is invalid.", Index);
        return -1;
    }
    if (FFileHandle->streams[Index]->codecpar->codec_type != type) {
        ReportErrorFmt(AV_LOG_ERROR, "stream #%d is not %s stream.", Index, kindName);
        return -1;
    }
    return Index;
}

static void FillStreamTimes(AVStream* st, int64_t& start, int64_t& startScaled, int64_t& duration,
                            int64_t& durationScaled) {
    // A broken time base is repaired in the open file before any rescaling.
    if (st->time_base.den == 0) st->time_base.den = st->time_base.num;
    // Reached with a zero denominator only if the numerator was zero too: 5/0 has become 5/5
    // above, and 0/0 becomes 0/1 here.
    if (st->time_base.den == 0) st->time_base.den = 1;
    start = st->start_time;
    // The raw value keeps AV_NOPTS_VALUE when unknown, and the scaled one is then -1. A start of
    // 90000 in a 1/90000 time base scales to 1000000 microseconds.
    startScaled = -1;
    if (start != AV_NOPTS_VALUE) startScaled = ff::av_rescale_q(start, st->time_base, AV_TIME_BASE_Q);
    duration = st->duration;
    durationScaled = -1;
    if (duration != AV_NOPTS_VALUE) durationScaled = ff::av_rescale_q(duration, st->time_base, AV_TIME_BASE_Q);
}

AVStream* TCustomDecoder::DescribeStream(int Index, int type, const char* kindName, std::string& language,
                                         std::string& codecName) {
    // SelectStream has already reported the reason when this fails, and both strings are left
    // untouched. The stream returned belongs to the open context and must not be used after a
    // close.
    int idx = SelectStream(Index, type, kindName);
    if (idx < 0) return nullptr;
    AVStream* st = FFileHandle->streams[idx];
    language = GetDictValue(st->metadata, "language", false);
    codecName = GetCodecName(st->codecpar, false, FGetLongCodecName);
    return st;
}

TAudioStreamInfo TCustomDecoder::GetAudioStreamInfos(int Index) {
    TAudioStreamInfo r;
    // These values remain if no stream is found, so a bit rate of -1 means no stream, while an
    // unknown rate of an existing stream is 0.
    r.StartTime = r.StartTimeScaled = r.Duration = r.DurationScaled = -1;
    r.BitRate = r.Channels = r.SampleRate = -1;
    r.SampleFormat = AV_SAMPLE_FMT_NONE;
    AVStream* st = DescribeStream(Index, AVMEDIA_TYPE_AUDIO, "audio", r.Language, r.CodecName);
    if (!st) return r;
    const AVCodecParameters* par = st->codecpar;
    FillStreamTimes(st, r.StartTime, r.StartTimeScaled, r.Duration, r.DurationScaled);
    r.BitRate = ClampBitRate(par->bit_rate);
    r.Channels = par->ch_layout.nb_channels;
    r.SampleRate = par->sample_rate;
    r.SampleFormat = par->format;
    return r;
}

TVideoStreamInfo TCustomDecoder::GetVideoStreamInfos(int Index) {
    TVideoStreamInfo r;
    r.StartTime = r.StartTimeScaled = r.Duration = r.DurationScaled = -1;
    r.BitRate = r.Height = r.Width = -1;
    r.SampleAspectRatio = r.DisplayAspectRatio = -1.0f;
    r.SAR = r.DAR = TAVRational{0, 1};
    r.PixFmt = AV_PIX_FMT_NONE;
    r.FrameRate = TAVRational{0, 1};
    r.Rotation = 0.0;
    AVStream* st = DescribeStream(Index, AVMEDIA_TYPE_VIDEO, "video", r.Language, r.CodecName);
    if (!st) return r;
    const AVCodecParameters* par = st->codecpar;
    FillStreamTimes(st, r.StartTime, r.StartTimeScaled, r.Duration, r.DurationScaled);
    r.BitRate = ClampBitRate(par->bit_rate);
    r.Height = par->height;
    r.Width = par->width;
    // The container's ratio wins over the codec's unless its numerator is 0, which means unset. If
    // both are unset as 0/1, SampleAspectRatio becomes 0 and the display ratio keeps its defaults.
    r.SAR = ToTAVRational(st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio);
    // A zero denominator or size leaves the quotients unknown (-1).
    if (r.SAR.den != 0) r.SampleAspectRatio = float(double(r.SAR.num) / r.SAR.den);
    if (r.SAR.num != 0 && r.SAR.den != 0 && par->width > 0 && par->height > 0) {
        // The display ratio is the pixel ratio times the picture size: 720x576 with 16:15 gives
        // 11520:8640, reduced to 4:3 or about 1.333. The products are made in 64 bits so that
        // large sizes do not overflow, and av_reduce keeps both terms within 1048576.
        ff::av_reduce(&r.DAR.num, &r.DAR.den, int64_t(r.SAR.num) * par->width, int64_t(r.SAR.den) * par->height,
                      1048576);
        if (r.DAR.den != 0) r.DisplayAspectRatio = float(double(r.DAR.num) / r.DAR.den);
    }
    r.PixFmt = par->format;
    r.FrameRate = ToTAVRational(ff::av_guess_frame_rate(FFileHandle, st, nullptr));
    r.Rotation = GetStreamRotation(st);
    return r;
}

TSubtitleStreamInfo TCustomDecoder::GetSubtitleStreamInfos(int Index) {
    TSubtitleStreamInfo r;
    r.SubFormat = -1;
    AVStream* st = DescribeStream(Index, AVMEDIA_TYPE_SUBTITLE, "subtitle", r.Language, r.CodecName);
    if (!st) return r;
    // 0 is a bitmap format and 1 a text format; -1 remains when the codec is unknown or has
    // neither property.
    if (const AVCodecDescriptor* d = ff::avcodec_descriptor_get(st->codecpar->codec_id)) {
        if (d->props & AV_CODEC_PROP_BITMAP_SUB)
            r.SubFormat = 0;
        else if (d->props & AV_CODEC_PROP_TEXT_SUB)
            r.SubFormat = 1;
    }
    return r;
}

namespace {

// What the packets of one stream add up to.
struct TPacketSpan {
    // Counts the bytes of packets that carry a time, so that the sum matches the span below.
    int64_t Bytes = 0;
    // The earliest start and the latest end seen, not those of the first and last packet, because
    // packets in decoding order can go back in presentation time.
    int64_t First = AV_NOPTS_VALUE, End = AV_NOPTS_VALUE; // microseconds
};

// The second open of a local file for the packet count; null when it fails.
ffh::FormatInputPtr OpenForCounting(const std::string& AName, const char* AForced, AVIOInterruptCB AInterrupt) {
    // The absolute path behind "file:" keeps FFmpeg from reading a colon in the name as a
    // protocol. The forced format is looked up among FFmpeg's own only, which suffices because the
    // caller turns away files opened with a program format.
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(AName, ec);
    if (ec) return nullptr;
    const AVInputFormat* fmt = AForced ? ff::av_find_input_format(AForced) : nullptr;
    if (AForced && !fmt) return nullptr;
    ffh::FormatContextPtr ctx(ff::avformat_alloc_context());
    if (!ctx) return nullptr;
    // The callback's opaque pointer is still the decoder, so its MarkReadStart and ReadTimeout
    // govern this second context as well.
    ctx->interrupt_callback = AInterrupt;
    AVFormatContext* raw = ctx.release(); // freed by FFmpeg when the open fails
    if (ff::avformat_open_input(&raw, ("file:" + abs.string()).c_str(), fmt, nullptr) < 0) return nullptr;
    return ffh::FormatInputPtr(raw);
}

} // namespace

std::vector<int64_t> TCustomDecoder::MeasureStreamBitRates(int64_t ASampleMicroseconds, int64_t AMaxBytes) {
    // An empty result means that no measurement was made: borrowed contexts, program formats, URLs
    // and names that are not regular files are refused. Otherwise there is one entry for each
    // stream of the first open.
    if (!FFileHandle || !FOwnHandle || FProgramFormat || IsURL(FFileName)) return {};
    struct stat sb {};
    if (::stat(FFileName.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return {};
    const size_t streams = FFileHandle->nb_streams;
    MarkReadStart();
    ffh::FormatInputPtr in = OpenForCounting(FFileName, FOptions->ForceFormat, FFileHandle->interrupt_callback);
    if (!in) return {};
    ffh::PacketPtr pkt(ff::av_packet_alloc());
    if (!pkt) return {};
    std::vector<TPacketSpan> spans(streams);
    int64_t fileFirst = AV_NOPTS_VALUE, bytes = 0;
    for (;;) {
        // Restarted for each packet, so the timeout limits a single read and not the whole
        // measurement.
        MarkReadStart();
        const int ret = ff::av_read_frame(in.get(), pkt.get());
        if (ret == AVERROR(EAGAIN)) continue;
        if (ret < 0) break; // the end, or a read that failed: what was read counts
        // Every packet read counts against the bound, also those without a
        // time or of a stream the first open did not see.
        if (bytes + pkt->size > AMaxBytes) {
            ff::av_packet_unref(pkt.get());
            break;
        }
        bytes += pkt->size;
        const int index = pkt->stream_index;
        // Packets without a presentation time are placed by their decoding time; with neither,
        // they count towards the byte limit but not towards a rate.
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        // The index is checked against both opens: spans is sized by the first, while the time
        // base comes from the second, which may have found a different number of streams.
        if (index >= 0 && size_t(index) < streams && size_t(index) < in->nb_streams && ts != AV_NOPTS_VALUE) {
            const AVRational tb = in->streams[index]->time_base;
            const int64_t at = ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q);
            const int64_t end = ff::av_rescale_q(ts + std::max<int64_t>(pkt->duration, 0), tb, AV_TIME_BASE_Q);
            // Lowered before the window is tested, so the difference below is not negative. With a
            // window of 10000000 and a first time of 500000, a packet at 10600000 lies 10100000 in
            // and ends the measurement for all streams, without being added to its span.
            if (fileFirst == AV_NOPTS_VALUE || at < fileFirst) fileFirst = at;
            if (at - fileFirst > ASampleMicroseconds) {
                ff::av_packet_unref(pkt.get());
                break;
            }
            TPacketSpan& s = spans[size_t(index)];
            s.Bytes += pkt->size;
            if (s.First == AV_NOPTS_VALUE || at < s.First) s.First = at;
            if (s.End == AV_NOPTS_VALUE || end > s.End) s.End = end;
        }
        ff::av_packet_unref(pkt.get());
    }
    // Bits per second, rounded: 250000 bytes over 2000000 microseconds give 1000000. A stream
    // keeps 0 if it had no timed packets or if its span has no length, as with a single packet
    // without duration.
    std::vector<int64_t> rates(streams, 0);
    for (size_t i = 0; i < streams; ++i)
        if (const TPacketSpan& s = spans[i]; s.Bytes > 0 && s.First != AV_NOPTS_VALUE && s.End > s.First)
            rates[i] = int64_t(double(s.Bytes) * 8.0 * 1e6 / double(s.End - s.First) + 0.5);
    return rates;
}

TAVProgram TCustomDecoder::GetProgrames(int Index) {
    TAVProgram r{};
    // An id of -1 together with flags of -1 marks a result that was not filled.
    r.id = -1;
    r.flags = -1;
    r.discard = AVDISCARD_NONE;
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return r;
    }
    if (FFileHandle->nb_programs == 0) {
        ReportError(AV_LOG_ERROR, "no program found.");
        return r;
    }
    // Unlike a stream index in SelectStream, a negative program index is an error and does not
    // select the first one.
    if (Index < 0 || Index >= int(FFileHandle->nb_programs)) {
        ReportErrorFmt(AV_LOG_ERROR, "program index #%d is invalid.", Index);
        return r;
    }
    return *FFileHandle->programs[Index];
}

bool TCustomDecoder::IsStreamOfType(int AStreamIndex, int type) {
    if (!FFileHandle) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return false;
    }
    // A bad index is reported, whereas a stream of another type gives a plain false without a
    // message. A negative index has no special meaning here.
    if (AStreamIndex < 0 || AStreamIndex >= int(FFileHandle->nb_streams)) {
        ReportErrorFmt(AV_LOG_ERROR, "stream index #%d is invalid.", AStreamIndex);
        return false;
    }
    return FFileHandle->streams[AStreamIndex]->codecpar->codec_type == type;
}

bool TCustomDecoder::IsAudioStream(int AStreamIndex) {
    return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO);
}

bool TCustomDecoder::IsVideoStream(int AStreamIndex) {
    return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO);
}

bool TCustomDecoder::IsSubtitleStream(int AStreamIndex) {
    return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}
