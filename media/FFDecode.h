// The decoder component: opens one media file with FFmpeg's demuxing library
// and describes it (container, size, streams with their language, codec,
// timing, picture and sound parameters, programs, tags). TDIZuzoziv adds
// frame and audio decoding on the same open file.
//
// Failures give a false or cleared result and the text in LastErrMsg; they are
// logged through the log worker with the component as source. All FFmpeg calls
// go through the loader's slots: the component needs the decoder set
// (kLibDecoder) loaded, by LoadAVLib or by another component.
//
// File names are kept exactly as given (Linux names are bytes, not always
// valid UTF-8) and every open, ReopenFile included, uses that name. A local
// name that FFmpeg would take for a protocol ("concat:x.mp4", "file:x.mp4")
// opens the local file of that name when it exists; names with "://" are
// URLs and go to FFmpeg as they are. Existing local names that are not
// regular files (FIFOs, devices, folders) are refused, because opening them
// may block beyond the reach of ReadTimeout; a forced format that opens its
// input itself (a capture device) is exempt.
//
// This header is seen by the windows: it pulls in no FFmpeg header. Values of
// FFmpeg enumerations (pixel and sample formats) travel as their integer
// values; rationals as TAVRational, which has AVRational's layout.
//
// Texts are UTF-8. The component is used by one thread at a time; only
// OnBeforeFindStreamInfo is handed to the main thread (TriggerEventInMainThread).
#pragma once

#include "engine/AddedProtocols.h"
#include "engine/FFBaseComponent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVProgram;
struct AVStream;
struct TOptionDef;
struct TDefaultOptions;
struct TDecoderOptions; // the component's options context (FFDecodePriv.h)
class TFormatConverter;
struct TDecodeHandles; // the decoding side's FFmpeg objects (FFDecodePriv.h)
namespace plat {
class TBitmap;
struct BITMAP;
} // namespace plat

// FFmpeg's rational number, layout for layout.
struct TAVRational {
    int32_t num;
    int32_t den;
};

struct TFileStreamInfo {
    int64_t StartTime; // microseconds; AV_NOPTS_VALUE when the container gives none
    int64_t Duration;  // microseconds; -1 when the container gives none
    int32_t BitRate;   // bit/s; 0 when the container gives none; at most INT32_MAX
    int32_t Year;      // tag "year" as a number; 0 when absent or not a number
    int32_t Track;     // tag "track" as a number; 0 when absent or not a number
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TAudioStreamInfo {
    std::string Language, CodecName;
    int64_t StartTime, StartTimeScaled; // own time base; microseconds (-1 when none)
    int64_t Duration, DurationScaled;   // own time base; microseconds (-1 when none)
    int32_t BitRate, Channels, SampleRate;
    int32_t SampleFormat; // an AVSampleFormat; -1 when none
};

struct TVideoStreamInfo {
    std::string Language, CodecName;
    int64_t StartTime, StartTimeScaled;
    int64_t Duration, DurationScaled;
    int32_t BitRate, Height, Width;
    float SampleAspectRatio, DisplayAspectRatio; // -1 when unknown
    TAVRational SAR, DAR;
    int32_t PixFmt; // an AVPixelFormat; -1 when none
    TAVRational FrameRate;
    double Rotation; // degrees clockwise from the display matrix
};

struct TSubtitleStreamInfo {
    std::string Language, CodecName;
    int32_t SubFormat; // 0 bitmap subtitles, 1 text subtitles, -1 neither
};

// FFmpeg's program record, by value: its pointers still belong to the open
// file. Callers of GetProgrames include FFmpeg's avformat.h themselves.
using TAVProgram = AVProgram;

// Plane pointers and line sizes of a picture (the engine's TAVPicture layout).
struct TFramePlanes {
    uint8_t* data[4];
    int linesize[4];
};

// The picture a TDIZuzoziv decoded last.
struct TFrameInfo {
    int32_t PixFmt;        // an AVPixelFormat; -1 when none
    int32_t Width, Height; // -1 when none
    bool IsKeyFrame, IsInterlaced, IsTopFieldFirst;
    int32_t PictureType;              // an AVPictureType; 0 when none
    int64_t PTS;                      // microseconds from the stream's start; AV_NOPTS_VALUE when none
    int64_t OriginalDTS, OriginalPTS; // of the packet that completed the picture (stream time base)
    int32_t StreamIndex;              // that packet's stream; -1 when none
    int64_t Position;                 // that packet's byte position; -1 when none
    bool Ready;                       // a picture is stored
    TFramePlanes Picture;             // planes of the stored copy, inside Buffer (alignment 1)
    uint8_t* Buffer;                  // the component's picture buffer (owned by it; grows only)
    int32_t Size;                     // capacity of Buffer
    AVFrame* Frame;                   // the frame the copy came from (valid until the next decode)
};

// The audio chunk a TDIZuzoziv decoded last: interleaved PCM.
struct TWaveInfo {
    int32_t Channels, SampleRate;
    int32_t SampleFormat; // an AVSampleFormat (packed)
    int32_t BytesPerSample, BytesPerSecond;
    int64_t PTS; // microseconds from the stream's start; AV_NOPTS_VALUE when none
    int64_t OriginalDTS, OriginalPTS;
    int32_t StreamIndex; // -1 when none
    bool Ready;
    uint8_t* Buffer;  // the chunk (owned by the component); null when none
    int32_t Size;     // bytes in the chunk
    int64_t Duration; // microseconds; AV_NOPTS_VALUE when none
};

enum class TDecodeType { dtBoth, dtVideo, dtAudio };
enum class TDecodeResult { drVideo, drAudio, drError };

class TCustomDecoder : public TFFBaseComponent {
public:
    explicit TCustomDecoder(TObject* AOwner = nullptr);
    ~TCustomDecoder() override;
    const char* ClassName() const override { return "TCustomDecoder"; }

    // --- Libraries ---
    bool AVLibLoaded() const;
    // Loads the decoder set from `folder` (the loader's LibraryPath) once for
    // this component, which holds it until UnloadAVLib or its destruction;
    // false with LastErrMsg copied from the loader.
    bool LoadAVLib(const std::string& folder);
    void UnloadAVLib();
    // Raises plat::Exception "Library %s not loaded." for a missing library.
    void CheckLibAV() const;

    // --- Opening and closing ---
    // Opens and probes a file; AOptions is an option text ("-f fmt", format
    // and codec AVOptions, "-noautorotate" for a TDIZuzoziv).
    bool LoadFile(const std::string& AFileName, const std::string& AOptions = "");
    virtual void CloseFile();
    // Takes a format context opened by someone else, without ownership: it
    // is never closed by the component, and its I/O context (which the owner
    // may be reading on another thread) is never used: FileSize is then the
    // size on disk of its URL, 0 when that is no local file. Null forgets
    // the current one.
    virtual void SetFileHandle(AVFormatContext* Value);
    AVFormatContext* FileHandle() const { return FFileHandle; }
    // LoadFile again with the same name and option text (an owned file
    // only). True when the file is open again; false, with LastErrMsg, when
    // the reopen failed (no file is open then) or no owned file was open.
    bool ReopenFile();

    // --- Option text ---
    bool ParseOptions(const std::string& AOptions);
    static void ShowHelp(TObject* owner, const char* topic, const char* param);

    // --- File facts ---
    // The three name getters report "file not loaded." without a file.
    // FileName is the name given to LoadFile (as UTF-8 text), or the URL of a
    // borrowed context.
    std::string FileName();
    int64_t FileSize() const { return FFileSize; }
    std::string FormatName();
    std::string FormatLongName();
    int StreamCount() const { return FStreamCount; }
    int ProgramCount() const { return FProgramCount; }
    int AudioStreamCount() const { return FAudioStreamCount; }
    int VideoStreamCount() const { return FVideoStreamCount; }
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
    int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
    int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }
    virtual void RefreshFileInfo();

    TFileStreamInfo GetFileStreamInfo();
    TFileStreamInfo FileStreamInfo() { return GetFileStreamInfo(); }
    // FFmpeg's format dump of the open file as lines (each ending in CR LF),
    // in the layout the windows parse; empty without a file.
    std::string GetFileInfoText();
    std::string FileInfoText() { return GetFileInfoText(); }
    // Index: a stream index of the file; any negative index means the first
    // stream of the kind.
    TAudioStreamInfo GetAudioStreamInfos(int Index);
    TVideoStreamInfo GetVideoStreamInfos(int Index);
    TSubtitleStreamInfo GetSubtitleStreamInfos(int Index);
    TAudioStreamInfo FirstAudioStreamInfo() { return GetAudioStreamInfos(-1); }
    TVideoStreamInfo FirstVideoStreamInfo() { return GetVideoStreamInfos(-1); }
    TSubtitleStreamInfo FirstSubtitleStreamInfo() { return GetSubtitleStreamInfos(-1); }
    // Each stream's bit rate (bit/s) measured from its packets: the sum of
    // the packet sizes over the time they span. Only the packets of the
    // first ASampleMicroseconds of the file (from its earliest time stamp)
    // and of its first AMaxBytes count, so a long file costs what a short one
    // does; a file within both bounds is measured whole. The file is read
    // through a second open of its own, so the open file's read position and
    // decoding stay as they are. One entry per stream of the open file, 0
    // for a stream with no packets or no time span; empty without an owned
    // local file (a borrowed context, a URL, a program's own format) or when
    // the second open fails.
    std::vector<int64_t> MeasureStreamBitRates(int64_t ASampleMicroseconds, int64_t AMaxBytes);
    // Index counts the file's programs from 0.
    TAVProgram GetProgrames(int Index);
    bool IsAudioStream(int AStreamIndex);
    bool IsVideoStream(int AStreamIndex);
    bool IsSubtitleStream(int AStreamIndex);

    // --- Settings and results ---
    bool GetLongCodecName() const { return FGetLongCodecName; }
    void SetGetLongCodecName(bool v) { FGetLongCodecName = v; }
    bool UTF8Metadata() const { return FUTF8Metadata; }
    void SetUTF8Metadata(bool v) { FUTF8Metadata = v; }
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread = v; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    const TBeforeFindStreamInfoEvent& OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo; }
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent e) { FOnBeforeFindStreamInfo = std::move(e); }
    // The value of "-f" of the last option text (null when none).
    const char* ForceFormat() const;

protected:
    // For TDIZuzoziv: its option table has the "autorotate" row.
    TCustomDecoder(TObject* AOwner, const TOptionDef* optionTable);

    int ParseCommandLine(int argc, char** argv);
    void InitOptions(TDefaultOptions* AOptions);
    void UninitOptions(TDefaultOptions* AOptions);
    TDecoderOptions& OptionsContext() { return *FOptions; }

    // LastErrMsg := text; logged at the log level of the FFmpeg level.
    void ReportError(int ALevel, const std::string& AText);
    void ReportErrorFmt(int ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
    void DoBeforeFindStreamInfo();

    // FFmpeg's interrupt callback of the open context (opaque: the component).
    static int DecoderInterruptCallback(void* opaque);
    // Marks the start of a read: the read time-out counts from here.
    void MarkReadStart();

    // Called by LoadFile once the file is open and probed: a descendant
    // takes over what the option text set for it.
    virtual void FileOpened() {}

    // Picks a stream of a kind (an AVMediaType; negative index: the first of
    // the kind): -1 after reporting the failure.
    int SelectStream(int Index, int mediaType, const char* kindName);

    const TOptionDef* FOptionDef = nullptr;
    AVFormatContext* FFileHandle = nullptr;
    // The I/O context of a URL that the program serves itself (event
    // streams); FFmpeg never frees a caller's I/O context.
    TAddedURLPtr FAddedIO;
    bool FOwnHandle = false;
    // The open file uses an input format of the program's registry ("ffjoin",
    // "waveinput"): AVERROR(EAGAIN) from it means "read on" (the joiner's
    // next file), not "no data yet".
    bool FProgramFormat = false;
    std::string FLastErrMsg;
    int64_t FFileSize = -1;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStreamIndex = -1;
    int FFirstVideoStreamIndex = -1;
    int FFirstSubtitleStreamIndex = -1;
    bool FTriggerEventInMainThread = true;
    bool FGetLongCodecName = true;
    std::atomic<int64_t> FLastRead{0};
    std::unique_ptr<TDecoderOptions> FOptions;
    bool FUTF8Metadata = true;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    // The name given to LoadFile, byte for byte (empty for a borrowed context).
    std::string FFileName;

private:
    void CloseFileBase();
    // Ends a failed LoadFile: LastErrMsg := text, the file is closed; false.
    bool LoadFailed(const std::string& text);
    // The stream a getter describes, with its language and codec name; null
    // after reporting the failure.
    AVStream* DescribeStream(int Index, int mediaType, const char* kindName, std::string& language,
                             std::string& codecName);
    // The stream-kind tests: false after reporting a missing file or index.
    bool IsStreamOfType(int AStreamIndex, int mediaType);
    bool FLibLoaded = false;
};

// The decoder component with decoding: pictures one at a time through an
// optional filter graph (VideoFilters, automatic rotation) into FrameInfo and
// bitmaps; audio into PCM of a chosen format (WaveInfo); seeking and
// stepping between key frames.
//
// End of input: the decoders are drained, so no picture or sound that a
// decoder holds back is lost; the call after the last one reports
// "stream eof reached.". Desired planar sample formats are taken as their
// packed forms (the chunk is interleaved).
class TDIZuzoziv : public TCustomDecoder {
public:
    explicit TDIZuzoziv(TObject* AOwner = nullptr);
    ~TDIZuzoziv() override;
    const char* ClassName() const override { return "TDIZuzoziv"; }

    void CloseFile() override;
    void SetFileHandle(AVFormatContext* Value) override;
    void RefreshFileInfo() override;

    // --- Pictures ---
    // Decodes the next picture of a video stream (negative: the chosen one,
    // else the file's first). True when a new picture is in FrameInfo.
    bool Decode(int AStreamIndex = -1);
    // The stored picture in RGB into ABitmap (BitmapBitsPixel bits).
    bool CopyToBitmap(plat::TBitmap* ABitmap);
    // The stored picture in RGB, described by the converter's record; null
    // on failure.
    const plat::BITMAP* GetBitmapPtr();
    // Byte position of the file's reader; -1 on failure.
    int64_t GetPosition();
    int64_t Position() { return GetPosition(); }
    bool Eof() const { return FEOF; } // the EOF property (EOF is a C macro)
    const TFrameInfo& FrameInfo() const { return FPicture; }
    const std::string& VideoFilters() const { return Fvfilters; }
    void SetVideoFilters(const std::string& Value) { Fvfilters = Value; }

    // Bits per pixel of the bitmaps handed out (8, 15, 16, 24, 32; default 32).
    int BitmapBitsPixel() const;
    void SetBitmapBitsPixel(int Value);
    TFormatConverter* FormatConverter() const { return FFormatConv.get(); }
    bool AutoRotate() const { return Fautorotate != 0; }

    // --- Sound ---
    bool DecodeAudio(int AStreamIndex = -1);
    // Up to ACount bytes of decoded audio into ABuffer (null: only tells how
    // many are available); -1 when nothing more can be decoded.
    int ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex = -1);
    // The combined decode: whichever of picture or sound comes next.
    TDecodeResult Decode(TDecodeType AType);
    const TWaveInfo& WaveInfo() const { return FWaveInfo; }
    int DesireAudioChannels() const { return FDesireAudioChannels; }
    void SetDesireAudioChannels(int Value);
    int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
    void SetDesireAudioSampleRate(int Value);
    // An AVSampleFormat; a planar one is taken as its packed form.
    int DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
    void SetDesireAudioSampleFormat(int Value);
    virtual void FreeResampler();
    void ResetWaveInfo();

    // --- Seeking and stepping ---
    // APTS: microseconds from the file's start, or a byte position (sfByte).
    // Seek(0) lands on the first picture, also in formats searched by decode
    // time (MPEG-TS, MPEG-PS), which are searched backward from their start.
    virtual bool Seek(int64_t APTS, TSeekFlags ASeekFlags = {});
    bool CanSeek();
    bool DecodeNextKeyFrame(int AStreamIndex = -1);
    bool DecodePreviousFrame(int AStreamIndex = -1);
    bool DecodePreviousKeyFrame(int AStreamIndex = -1);

protected:
    // The joiner sets the rotation switch, the filter output format and the
    // seek index of its files directly.
    friend class TCustomJoiner;
    void FileOpened() override;

    // Internal steps of decoding (FFDecodeVideo.cpp, FFDecodeAudio.cpp).
    bool CheckOwnHandle();
    int SelectVideoStream(int AIndex);
    AVCodecContext* OpenVideoCodec(int AIndex);
    bool SendPacket(AVCodecContext* ACodec, const AVPacket* APacket, int& ACode);
    int DecodeVideoPacket(AVCodecContext* ACodec, const AVPacket* APacket);
    // Stores a picture left in the filter graph's sink; false when none.
    bool TakeFilteredPicture();
    // A sink picture's timestamp in the stream's time base.
    int64_t SinkPts(const AVFrame* AFrame) const;
    int ConfigureVideoFilters(const std::string& AFilters, AVStream* AStream, AVFrame* AFrame);
    // AFramePts: the picture's own timestamp in the stream's time base
    // (AV_NOPTS_VALUE: take the packet's).
    void StorePicture(AVFrame* AFrame, const AVPacket* APacket, int64_t AFramePts);
    void ResetPicture();
    int SelectAudioStream(int AIndex);
    AVCodecContext* OpenAudioCodec(int AIndex);
    int DecodeAudioPacket(AVCodecContext* ACodec, const AVPacket* APacket);
    int ResampleAudio(int AOffset, AVFrame* AFrame);
    // One frame duration of the chosen video stream in microseconds (> 0).
    int64_t FrameDuration() const;

    int FVideoStreamIndex = -1;
    std::unique_ptr<TFormatConverter> FFormatConv;
    int FDesireVideoIndex = -1;
    bool FEOF = false;
    bool FEOFpkt = false;
    TFrameInfo FPicture{};
    int64_t FLastPTS;
    std::string Fvfilters;
    std::string Flast_vfilters;
    TWaveInfo FWaveInfo{};
    int FDesireAudioChannels = 2;
    int FDesireAudioSampleRate = 44100;
    int FDesireAudioSampleFormat = 1; // AV_SAMPLE_FMT_S16
    int FDesireAudioIndex = -1;
    int FAudioStreamIndex = -1;
    int FRemainsAudioSize = 0;
    TAVRational FFrameRate{0, 0};
    int FSeekIndex = -1;
    // Insert rotation filters from the display matrix (32-bit Boolean).
    int Fautorotate = 1;
    // Pixel format (an AVPixelFormat) of the filter graph's output; -1: the
    // stream's own.
    int32_t FFilterVideoFormat = -1;
    // Codec contexts, frames, the filter graph, the resampler and the buffers.
    std::unique_ptr<TDecodeHandles> FH;

private:
    // The video or audio codec of a stream, kept while the stream stays.
    AVCodecContext* OpenCodec(int AIndex, bool AVideo);
    // One read of the decoding loops; see FFDecodeVideo.cpp.
    enum class TReadResult { rrPacket, rrFlush, rrFailed };
    TReadResult ReadPacket(AVPacket* APacket, int AFlushStream, const char* AWhat);
};
