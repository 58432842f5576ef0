// The common base of the media components (encoder, decoder, player, joiner,
// wave input, log component), the types they share, and the control of
// floating-point exceptions.
//
// Floating-point masking. The control state (x87 control word and SSE
// MXCSR) belongs to each thread, so the nesting count of
// DisableFPUExceptions / RestoreFPUExceptions is kept per thread as well: a
// thread that masks is always masked, whatever other threads do, and the
// outermost RestoreFPUExceptions of a thread brings back the control state
// that thread had before its outermost DisableFPUExceptions. On Linux x86-64
// every thread starts with all floating-point exceptions masked, so the
// routines change something only in a thread that unmasked exceptions itself.
#pragma once

#include "engine/FFUtils.h"
#include "engine/MyUtils.h"
#include "platform/EnumSet.h"
#include "platform/FPU.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

// No FFmpeg header: the records are declared, and pixel formats travel as
// their integer values (AVPixelFormat).
struct AVFormatContext;

namespace plat {
class TBitmap;
}

// The root of the objects that raise events or log: they name their class
// (the type's own name, as the log prefixes and the windows show it).
class TObject {
public:
    virtual ~TObject() = default;
    virtual const char* ClassName() const { return "TObject"; }
};

// --- Seek flags -------------------------------------------------------------

enum class TSeekFlag : uint8_t { sfBackward, sfByte, sfAny, sfFrame };

// A set of seek flags; bit i stands for flag i, which is also FFmpeg's
// AVSEEK_FLAG_* bit of that flag (backward 1, byte 2, any 4, frame 8).
using TSeekFlags = plat::TEnumSet<TSeekFlag, 4>;

// The set as FFmpeg seek flag bits.
int SeekFlagsToAVSeek(TSeekFlags flags);
// The bit of the first member in the order backward, byte, any, frame; 0 for
// an empty set.
int FirstSeekFlag(TSeekFlags flags);

// --- Player and decoder types -----------------------------------------------

enum class TPlayState : uint8_t { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum class TErrorType : uint8_t { errUnknow, errVideoFilters };
enum class TRepeatType : uint8_t { rtNone, rtStop, rtLoop, rtPause, rtRewind, rtEnd };
enum class Tav_sync_type : uint8_t { stAudio, stVideo, stExternal };
// 0 .. 128.
using TAudioVolume = int;
constexpr TAudioVolume kAudioVolumeMax = 128;

using TBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext* AFormatContext)>;
using TFileOpenEvent = std::function<void(TObject* Sender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                          int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(TObject* Sender, int64_t APTS)>;
using TPosition2Event = std::function<void(TObject* Sender, int64_t APTS, int64_t ABytes)>;
using TPlayStateEvent = std::function<void(TObject* Sender, TPlayState APlayState)>;
using TVideoHookEvent = std::function<void(TObject* Sender, plat::TBitmap* ABitmap, int64_t APTS, bool& AUpdate)>;
using TFrameHookEvent =
    std::function<void(TObject* Sender, PAVPicture APicture, int32_t APixFmt, int AWidth, int AHeight, int64_t APTS)>;
using TAudioHookEvent =
    std::function<void(TObject* Sender, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate, int AChannels)>;
using TErrorNotifyEvent = std::function<void(TObject* Sender, TErrorType AError, const std::string& AMessage)>;
// An event that only names its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// --- The base component -----------------------------------------------------

class TFFBaseComponent : public TObject {
public:
    // AOwner: the object that created the component (a window); informational.
    explicit TFFBaseComponent(TObject* AOwner = nullptr);
    ~TFFBaseComponent() override;
    TFFBaseComponent(const TFFBaseComponent&) = delete;
    TFFBaseComponent& operator=(const TFFBaseComponent&) = delete;

    const char* ClassName() const override { return "TFFBaseComponent"; }

    // The component's name (as a form names its components); used in log
    // prefixes "[Class.Name] ".
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AName) { FName = AName; }
    TObject* Owner() const { return FOwner; }
    // A value of the caller's own (the windows keep a row index or an id
    // here); wide enough for a pointer.
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t Value) { FTag = Value; }

    // Informational texts.
    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& Value) { FAbout = Value; }
    const std::string& Version() const { return FVersion; }
    const std::string& Edition() const { return FEdition; }

    // Milliseconds; 30000 after creation.
    int ReadTimeout() const { return FReadTimeout; }
    int WriteTimeout() const { return FWriteTimeout; }
    virtual void SetReadTimeout(int Value);
    virtual void SetWriteTimeout(int Value);

    // Floating-point exceptions of the calling thread (see the head of this file).
    static bool FPUExceptionsDisabled();
    static void DisableFPUExceptions();
    static void RestoreFPUExceptions();

protected:
    // Splits a component's option text into FCmdLineBuf and hands the
    // argument vector to parse (a negative result is a failure); the text is
    // kept in FCmdOptions once it parsed. An empty text clears the options.
    bool ParseComponentOptions(const std::string& AOptions, const TParseArgsFunc& parse);

    std::string FAbout;
    std::string FVersion;
    std::string FEdition;
    int FReadTimeout = 30000;
    int FWriteTimeout = 30000;
    std::string FCmdOptions;
    // The argument vector of the last parsed command line; released with the
    // component.
    TCmdLineBuf FCmdLineBuf;

private:
    TObject* FOwner;
    std::string FName;
    intptr_t FTag = 0;
};

// --- Floating-point control state -------------------------------------------

// The control part of a thread's floating-point state: the x87 control word
// and the SSE control/status register.
struct TFPUControlWord {
    uint16_t X87 = 0;
    uint32_t MXCSR = 0;
    friend bool operator==(const TFPUControlWord&, const TFPUControlWord&) = default;
};

// All six exceptions masked, 64-bit extended precision, rounding to nearest.
constexpr uint16_t FPUMaskedControlWord = plat::kMaskedX87ControlWord;

// The calling thread's control state / loads one into the calling thread.
TFPUControlWord GetFPUControlWord();
void SetFPUControlWord(const TFPUControlWord& cw);
// The control state of the thread that started the process, read at start-up.
TFPUControlWord SavedFPUControlWord();
// True when every floating-point exception is masked in the calling thread
// (x87 and SSE).
bool FPUAllExceptionsMasked();
// Masks every floating-point exception of the calling thread and leaves
// rounding and precision alone (what a thread that logs runs with).
void ResetFPU();
