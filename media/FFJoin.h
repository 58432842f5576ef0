// The joiner: a list of media files presented as one continuous engine input.
//
// The caller adds files (each opened by its own TDIZuzoziv), may set the
// wanted picture size, audio format and padding, and starts an engine task
// with "-f ffjoin -i <InputName()>". The input format "ffjoin" (registered
// with RegisterJoinerInput) decodes the files one after another, brings every
// picture to one size and pixel format (rotation, scaling, padding and format
// conversion in per-file filter strings, see BuildJoinFilters) and every
// sound frame to one rate, channel count and sample format, and hands out raw
// video and PCM packets (time base 1/1000000) whose times run on from file to
// file: a file's packets start at the sum of the durations of the files
// before it.
//
// The input's name is the joiner's live-object id in decimal (see
// engine/LiveObjects.h): an unknown or stale number is refused with
// "Invalid VIDadeva". At a file boundary a read returns AVERROR(EAGAIN):
// readers of "ffjoin" retry. A file whose decoding fails is logged at error
// level and the join goes on with the next file.
//
// Unset sizes and formats come from the first file that has them; the
// picture size is that file's size as shown (after its rotation).
//
// Threads: Add, Reset and the setters run on the caller's (main) thread, the
// read callbacks on the reading thread (the engine's demuxer thread). One
// lock serialises them, so Reset (and the destructor) never frees a decoder
// that a read is using; an input still open after Reset only answers
// "VIDadeva has been reset.". The joiner is locked (Add fails, the setters,
// Exchange and Remove raise "VIDadeva is locked.") from a successful open of
// the input until its close or Reset.
//
// A join never reads itself: Add refuses a file that opens this joiner
// again (its own name with "-f ffjoin", or another joiner that reaches it)
// with "VIDadeva cannot join itself.", and a read that reaches the joiner
// whose callback is already running on the same thread (through another
// joiner's input of it left open across a Reset) fails with AVERROR(ELOOP),
// or AVERROR(EIO) for an input that has been reset, instead of waiting for
// its own lock.
#pragma once

#include "engine/FFBaseComponent.h"
#include "engine/LiveObjects.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;
class TDIZuzoziv;
struct TJoinerReader; // the reading input's record (FFJoin.cpp)

class TCustomJoiner : public TFFBaseComponent {
public:
    explicit TCustomJoiner(TObject* AOwner = nullptr);
    ~TCustomJoiner() override;
    const char* ClassName() const override { return "TCustomJoiner"; }

    // The input name for "-f ffjoin -i <name>".
    std::string InputName() const { return FLive.IdText(); }
    uint64_t JoinerId() const { return FLive.Id(); }

    // Opens a file and appends it; its index, or -1 with LastErrMsg.
    int Add(const std::string& AFileName, const std::string& AOptions = "");
    // Disconnects a reading input, frees all files and clears the desired
    // values.
    void Reset();
    void Exchange(int AIndex1, int AIndex2);
    void Remove(int AIndex);
    int IndexOf(const TDIZuzoziv* ADIZuzoziv);

    int FileCount();
    TDIZuzoziv* Files(int AIndex);
    AVFormatContext* Handles(int AIndex);
    // Sum of the files' durations in microseconds; AV_NOPTS_VALUE as soon as
    // one file has no positive duration.
    int64_t Duration();
    bool Locked() const { return FLocked.load(); }
    std::string LastErrMsg();

    int DesireVideoWidth();
    void SetDesireVideoWidth(int Value);
    int DesireVideoHeight();
    void SetDesireVideoHeight(int Value);
    int DesireAudioChannels();
    void SetDesireAudioChannels(int Value);
    int DesireAudioSampleRate();
    void SetDesireAudioSampleRate(int Value);
    bool DisableAudio();
    void SetDisableAudio(bool Value);
    bool DisableVideo();
    void SetDisableVideo(bool Value);
    bool KeepAspect();
    void SetKeepAspect(bool Value);
    std::string PadColor();
    // Empty stores "violet"; a colour FFmpeg cannot parse raises
    // "Invalid 0xRRGGBB[AA] color string: '%s'".
    void SetPadColor(const std::string& Value);

private:
    friend struct TJoinerAccess;

    // One joined file and what the join keeps of it.
    struct TJoinedFile {
        std::unique_ptr<TDIZuzoziv> Decoder;
        double Rotation = 0;           // degrees clockwise, taken when it was added
        int64_t Start = 0;             // its first time in the join; AV_NOPTS_VALUE: unknown
        int64_t End = INT64_MIN;       // Start plus its duration (the next Start); AV_NOPTS_VALUE: unknown
        int64_t FrameDuration = 40000; // one picture, microseconds
        // In-file times just after the last picture and sound handed out
        // (AV_NOPTS_VALUE: none yet), for frames without a time of their
        // own (the resampler's remainder at the end).
        int64_t NextVideo = 0, NextAudio = 0;
        TJoinedFile();
        TJoinedFile(TJoinedFile&&) noexcept;
        TJoinedFile& operator=(TJoinedFile&&) noexcept;
        ~TJoinedFile();
    };

    // Everything below runs under FLock.
    void CheckUnlocked();
    int64_t DurationLocked();
    bool PrepareInputs(AVFormatContext* s);
    // Opens the file again (a seek back), keeping the join's own rotation.
    bool ReopenJoined(AVFormatContext* s, TJoinedFile& AFile);
    // The read callbacks of the "ffjoin" input (FFJoin.cpp).
    int ReadHeader(AVFormatContext* s, TJoinerReader* r);
    int ReadPacket(AVFormatContext* s, TJoinerReader* r, AVPacket* pkt);
    // At the end of a file's decoding: a packet of silence or of a black
    // picture that fills the file up to its end (its size), 0 when nothing
    // is left to fill, AVERROR(EAGAIN) to ask again, another error on failure.
    int FillToFileEnd(AVFormatContext* s, TJoinerReader* r, TJoinedFile& f, AVPacket* pkt);
    int SeekJoined(AVFormatContext* s, TJoinerReader* r, int64_t ATimestamp, int AFlags);
    void ReadClose(TJoinerReader* r);
    // A read or seek of this joiner reached from inside its own callback.
    int ReadReachingItself(AVFormatContext* s, TJoinerReader* r);

    std::mutex FLock;
    std::vector<TJoinedFile> FFiles;
    int FDesireVideoWidth = 0;
    int FDesireVideoHeight = 0;
    int FDesireVideoFormat = -1; // an AVPixelFormat; -1: the first video file's
    int FDesireAudioChannels = 0;
    int FDesireAudioSampleRate = 0;
    int FDesireAudioSampleFormat = 1; // AV_SAMPLE_FMT_S16
    std::string FLastErrMsg;
    std::atomic<bool> FLocked{false};
    int FCurrentIndex = -1;
    bool FDisableAudio = false;
    bool FDisableVideo = false;
    bool FKeepAspect = true;
    std::string FPadColor = "violet";
    TJoinerReader* FReader = nullptr;
    // Last, so the joiner is complete before it can be found.
    TLiveEntry<TCustomJoiner> FLive;
};

class TVIDadeva : public TCustomJoiner {
public:
    using TCustomJoiner::TCustomJoiner;
    const char* ClassName() const override { return "TVIDadeva"; }
};

// The filter string that brings one file's pictures to the joined size and
// format: rotation (degrees clockwise), then scaling and padding (keeping the
// aspect ratio with `padColor` bars when `keepAspect`), then the format.
// Empty when nothing needs changing. Pixel formats are AVPixelFormat values;
// needs avutil loaded.
std::string BuildJoinFilters(int AWidth, int AHeight, double ARotation, const std::string& APadColor, bool AKeepAspect,
                             int ADesireWidth, int ADesireHeight, int ASourceFormat, int ADesireFormat);

// A picture of AWidth x AHeight shown rotated by ARotation degrees, as
// BuildJoinFilters sizes it.
void JoinRotatedSize(int AWidth, int AHeight, double ARotation, int& AOutWidth, int& AOutHeight);

// Adds the "ffjoin" format to the program's format registry. Needs the FFmpeg
// libraries loaded (an assertion failure otherwise); a second call is
// harmless.
void RegisterJoinerInput();
