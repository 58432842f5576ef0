/*
 * Turns media files into items of the task list and finds such files in folders. AddVideoFiles
 * walks a batch with one shared decoder, skips files already listed and collects failures, while
 * ProbeFile opens a single file, fills an item from the decoder, the information text and the
 * optional information library, and estimates the output's size. The probing steps build on each
 * other's fields, so their order matters. A stop asked for by the caller travels as a TStopped
 * exception up to AddVideoFiles, which closes the decoder and keeps the items added so far.
 */
#include "converter/core/AddVideo.h"

#include "converter/core/ConverterUtils.h"
#include "converter/core/MediaInfoLib.h"
#include "converter/core/OutputParameters.h"
#include "converter/core/StreamLanguages.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/StringList.h"
#include "platform/Text.h"
#include "shell/model/MyType.h"
#include "shell/model/SubtitleChoice.h"
#include "shell/model/ViewHelpers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <vector>
#include <sys/stat.h>

namespace converter {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which the
// bytes of UTF-8 names can be as plain char.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
        --b;
    return s.substr(a, b - a);
}
// Round half to even.
int64_t RoundEven(double v) {
    // Values outside the integer's range are caught first, since casting them would be undefined.
    // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    if (!std::isfinite(v)) return 0;
    if (v > 9.2e18) return INT64_MAX;
    if (v < -9.2e18) return INT64_MIN + 1;
    return int64_t(std::nearbyint(v));
}
// A whole decimal number (optional blanks around), false otherwise.
bool ReadWhole(const std::string& s, int64_t& v) {
    const std::string t = Trim(s);
    // Eighteen digits always fit into 64 bits, so std::stoll cannot throw below. Signs, units and
    // inner blanks are refused, and v keeps its old value on false.
    if (t.empty() || t.size() > 18) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    v = std::stoll(t);
    return true;
}
// Only the first "%d" is replaced: "Audio %d" with 2 gives "Audio 2". A text without it is
// returned unchanged, and the text is never used as a format string.
std::string FormatTrackName(const std::string& AText, int AIndex) {
    std::string s = AText;
    const size_t p = s.find("%d");
    if (p != std::string::npos) s.replace(p, 2, std::to_string(AIndex));
    return s;
}
// The text after AKey up to the line end, sought within 51 characters.
std::string LineAfter(const std::string& AInfo, const std::string& AKey, bool AStopAtComma) {
    const size_t p = AInfo.find(AKey);
    if (p == std::string::npos) return std::string();
    const size_t from = p + AKey.size();
    std::string s = AInfo.substr(from, 51);
    size_t end = s.find_first_of(AStopAtComma ? ",\r\n" : "\r\n");
    if (end != std::string::npos) s.resize(end);
    return s;
}
// The description of stream AIndex in the information text: from its
// "Stream #<index>" (not a longer index), from "Video:" up to and including
// the first comma.
std::string VideoDescription(const std::string& AInfo, int AIndex) {
    const std::string key = "Stream #" + std::to_string(AIndex);
    size_t p = 0;
    while ((p = AInfo.find(key, p)) != std::string::npos) {
        const size_t after = p + key.size();
        // The first entry with the exact index decides. If its line has no "Video:", the result is
        // empty and no later entry is tried.
        if (after >= AInfo.size() || !std::isdigit(static_cast<unsigned char>(AInfo[after]))) {
            const size_t lineEnd = AInfo.find('\n', after);
            const std::string line =
                AInfo.substr(after, lineEnd == std::string::npos ? std::string::npos : lineEnd - after);
            const size_t v = line.find("Video:");
            if (v == std::string::npos) return std::string();
            const size_t comma = line.find(',', v);
            return line.substr(v, comma == std::string::npos ? std::string::npos : comma - v + 1);
        }
        p = after;
    }
    return std::string();
}

bool InList(const std::string& AExt, std::initializer_list<const char*> AList) {
    for (const char* e : AList)
        if (AExt == e) return true;
    return false;
}

// Divisor from pixels to kilobits per second: a larger factor stands for a codec that needs less
// data. 1920 x 1080 is 2073600 pixels, which gives 7200 kb/s with 288 and 3600 kb/s with 576.
// Names are compared exactly, in lower case.
double OutputFactor(const std::string& ACodec, bool ABest) {
    if (InList(ACodec, {"h264", "libx264", "avc1"})) return 288;
    if (InList(ACodec, {"h265", "libx265", "vp9", "libvpx-vp9"})) return 576;
    if (InList(ACodec, {"mpeg4", "xvid", "divx", "wmv1", "wmv2", "wmv3", "msmpeg4"})) return 172.8;
    if (InList(ACodec, {"mpeg1", "mpeg2", "mpeg1video", "mpeg2video"})) return 115.2;
    return ABest ? 300 : 160;
}

// The counterpart of OutputFactor for the source, searched as parts of the encoder's text. Later
// tests overwrite earlier ones, so when several names occur the last matching line wins.
double SourceFactor(const std::string& AEncoder) {
    double f = 160;
    auto has = [&](const char* t) { return AEncoder.find(t) != std::string::npos; };
    if (has("vp9") || has("h265") || has("hevc")) f = 576;
    if (has("h264")) f = 288;
    if (has("mpeg4") || has("divx") || has("xvid")) f = 173;
    if (has("mpeg1video") || has("mpeg2video")) f = 115;
    return f;
}

// Step of a file: the caller's events, and whether the batch goes on.
struct TStepper {
    // Held by reference, so the context has to outlive the stepper.
    const TAddVideoContext& Ctx;
    bool Step() const {
        // Events are handled before the question, so a stop pressed during this very call is
        // already seen. Without callbacks a step always goes on.
        if (Ctx.ProcessMessages) Ctx.ProcessMessages();
        return !(Ctx.Stopped && Ctx.Stopped());
    }
};

// Not derived from std::exception, so the handlers that turn an error into a failed file do not
// take a stop for one.
struct TStopped {};

constexpr const char* kAudioOnlyOutputs[] = {".aac", ".ac3",  ".eac3", ".mp2", ".mp3", ".wav", ".wma", ".mka",
                                             ".au",  ".aiff", ".flac", ".dts", ".m4b", ".m4r", ".m4a"};

} // namespace

// The extension keeps its dot: "clip.tar.gz" gives ".gz" and a lone ".mp4" gives ".mp4". A dot in
// a folder's name does not count, so "/a.b/file" has no extension.
std::string FileExtOf(const std::string& AName) {
    const size_t dot = AName.rfind('.');
    const size_t slash = AName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return AName.substr(dot);
}

// The scaled picture is built in a bitmap of its own, so ABitmap keeps its pixels when the fitting
// fails.
bool FitThumbnail(plat::TBitmap& ABitmap, int AWidth, int AHeight) {
    if (ABitmap.Empty() || AWidth <= 0 || AHeight <= 0) return false;
    plat::TBitmap box;
    if (!FitBitmapIntoBox(ABitmap, box, AWidth, AHeight)) return false;
    ABitmap.Assign(box);
    return true;
}

// Sets Size_t from the profile's rates, where -1 means the source's value. The result is true when
// the profile left the video rate open and it was worked out here. Only that branch uses the
// compress quality. StartTime and EndTime have to be set before the call.
bool EstimateOutput(TDVDItem& AItem, const TFormat& AProfile, const TAddVideoContext& ACtx) {
    const double w = AProfile.Width == -1 ? AItem.S_WIDTH : AProfile.Width;
    const double h = AProfile.Height == -1 ? AItem.S_HEIGHT : AProfile.Height;
    const double a = AProfile.Audio_Bitrate == -1 ? double(AItem.s_Audio_Bitrate) : double(AProfile.Audio_Bitrate);
    double v = double(AProfile.Video_Bitrate);
    bool compress = false;
    if (AProfile.Video_Bitrate == -1) {
        const std::string set = AProfile.VideoEncoder;
        std::string codec;
        const std::string def = DefaultVideoCodec(AProfile.Format);
        if (!IsAutomaticEncoder(set, ACtx.Switches))
            codec = Lower(set);
        else
            codec = def;
        const double outF = OutputFactor(codec, ACtx.Switches.BestQuality);
        if (!ACtx.Switches.BestQuality) {
            // Scales the source's rate by picture area and codec. A 5000 kb/s h264 source of 1920
            // x 1080 going to 1280 x 720 in h265 gives 5000 * 921600 / 2073600 = 2222, then 2222 /
            // 576 * 288 = 1111 kb/s. A source rate below 1 kb/s counts as 2000.
            double k = double(AItem.s_Video_Bitrate / 1000);
            if (k == 0) k = 2000;
            const double src = double(AItem.S_WIDTH) * double(AItem.S_HEIGHT);
            if (src > 0) k = double(RoundEven(k * (w * h) / src));
            v = double(RoundEven(k / outF * SourceFactor(AItem.s_VideoEncoder) * 1000));
        } else {
            // For best quality the source's rate plays no part: only the output's area and codec
            // count.
            v = double(RoundEven(w * h / outF * 1000));
        }
        if (ACtx.CompressQuality < 100) v = double(RoundEven(v * ACtx.CompressQuality / 100));
        // These codecs get a lower limit, 1001739 bit/s at 1280 x 720. It is applied after the
        // quality percentage, so a low quality cannot push the estimate below it.
        if (InList(codec, {"msmpeg4", "mpeg4", "xvid", "divx", "wmv1", "wmv2", "wmv3"}))
            v = std::max(v, double(RoundEven(w * h / 920 * 1000)));
        compress = true;
    }
    // Bits per second become KiB per second, and the division by 1024 below makes MiB. 128000 for
    // sound and 5000000 for the picture are about 626 KiB/s, so 60 seconds come to about 36.7.
    const double rate = a / 1024 / 8 + v / 1024 / 8;
    const double seconds = double(AItem.EndTime - AItem.StartTime) / 1000000.0;
    AItem.Size_t = SizeTextOfMegabytes(seconds * rate / 1024);
    return compress;
}

namespace {

// Probing: the file opens, is long enough and has a picture or a sound;
// its information text in AInfo. False with AError otherwise (the decoder
// closed).
bool OpenProbedFile(TDIZuzoziv& ADecoder, const std::string& AName, const TStepper& AStep, std::string& AInfo,
                    std::string& AError) {
    // The reason is stored before the decoder is closed, so closing cannot affect the text
    // reported.
    auto refuse = [&](const std::string& AWhy) {
        AError = AWhy;
        ADecoder.CloseFile();
        return false;
    };
    try {
        if (!ADecoder.LoadFile(AName)) return refuse(ADecoder.LastErrMsg());
        // A stop leaves the decoder open here; AddVideoFiles closes it when it catches the
        // exception.
        if (!AStep.Step() || !AStep.Step()) throw TStopped();
        AInfo = ADecoder.FileInfoText();
        const size_t d = AInfo.find("Duration:");
        // Skips the ten characters of "Duration: " and takes the time behind them. If the text
        // ends right after the colon, substr throws and the handler below refuses the file. A
        // length of "N/A" is let through, as EstimateSizes can work one out later.
        const std::string durText = d == std::string::npos ? std::string() : AInfo.substr(d + 10, 12);
        if (d == std::string::npos ||
            (durText.find("N/A") == std::string::npos && ParseTimeToMicroseconds(durText) < kShortestDuration))
            return refuse("too short");
    } catch (const TStopped&) {
        throw;
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    // Only a picture or a sound can be converted: a file of subtitles,
    // attachments or data alone is refused, and so is a sound without data
    // (a WAV header whose data chunk is empty reads as "N/A" long).
    if (ADecoder.VideoStreamCount() <= 0 && ADecoder.AudioStreamCount() <= 0) return refuse("no video or audio stream");
    if (ADecoder.VideoStreamCount() <= 0 && AInfo.find("Duration: N/A") != std::string::npos && !ADecoder.DecodeAudio())
        return refuse("no audio data");
    return true;
}

// What the probe learnt of the file's main picture.
struct TProbedVideo {
    bool Has = false;
    int Main = -1; // its stream index
    // Filled only when Has is true; otherwise it keeps its initial values.
    TVideoStreamInfo Info{};
};

// The main video stream: the first, or one the text calls "(Main...".
TProbedVideo FindMainVideo(TDIZuzoziv& ADecoder, const std::string& AInfo) {
    TProbedVideo v;
    v.Main = ADecoder.FirstVideoStreamIndex();
    // The loop does not stop at a match, so the last stream marked as main wins.
    for (int i = 0; i < ADecoder.StreamCount(); ++i)
        if (ADecoder.IsVideoStream(i) && VideoDescription(AInfo, i).find("(Main") != std::string::npos) v.Main = i;
    v.Has = ADecoder.VideoStreamCount() > 0 && v.Main >= 0;
    if (v.Has) v.Info = ADecoder.GetVideoStreamInfos(v.Main);
    return v;
}

// The length (the DTS reader's own for .dts files with the information
// library).
void ReadLength(TDVDItem& it, const std::string& AInfo, const std::string& AExt, const TProbedVideo& AVideo,
                const TFileStreamInfo& AFile, const mediainfo::TStreamFacts* AFacts) {
    // Without a picture -1 stands in for the stream's length, which leaves the text and the
    // container's duration.
    std::string len =
        FormatMicroseconds(ExtractDumpDuration(AInfo, AVideo.Has ? AVideo.Info.Duration : -1, AFile.Duration));
    if (AFacts && Upper(AExt) == ".DTS") {
        const std::string dts = AFacts->Get(mediainfo::skGeneral, 0, "Duration/String3");
        if (!dts.empty()) len = dts;
    }
    it.length = len;
    // Parsed back from the text shown, so the number and the text agree also when the library's
    // value replaced the decoder's.
    it.FDuration = ParseTimeToMicroseconds(len);
}

// The row's picture: a frame at 2 % of the length fitted into the
// thumbnail (the music picture for a sound).
void MakeRowThumbnail(TDVDItem& it, TDIZuzoziv& ADecoder, const std::string& AName, const std::string& AExt,
                      const TProbedVideo& AVideo, const TAddVideoContext& ACtx) {
    // The seek goes to 2 % of the length, 12 seconds into a ten-minute file, and is left out for
    // .ogg files and unknown lengths. The first Decode tests the position: if no frame with a
    // width comes, the file is reopened, or loaded anew if that fails, so that the decoding below
    // starts afresh.
    if (AVideo.Has) {
        if (Upper(AExt) != ".OGG" && it.FDuration > 0) ADecoder.Seek(int64_t(double(it.FDuration) * 0.02));
        ADecoder.Decode(AVideo.Main);
        if (ADecoder.FrameInfo().Width < 1) {
            if (!ADecoder.ReopenFile()) ADecoder.LoadFile(AName);
        }
    }
    it.ico = std::make_unique<plat::TBitmap>(0, 0, plat::pf24bit);
    if (!AVideo.Has) {
        if (ACtx.MusicPicture && !ACtx.MusicPicture->Empty())
            it.ico->Assign(ACtx.MusicPicture);
        else
            it.ico->SetSize(kThumbWidth, kThumbHeight);
        // A sound ends here with the music picture, or with a bitmap of the thumbnail's size if
        // the caller gave none.
        return;
    }
    ADecoder.SetBitmapBitsPixel(24);
    bool copied = false;
    // If this decode fails, a frame that is still ready from before is used. If nothing can be
    // copied, the bitmap gets the thumbnail's size, so ico is never left null.
    if (ADecoder.Decode(AVideo.Main))
        copied = ADecoder.CopyToBitmap(it.ico.get());
    else if (ADecoder.FrameInfo().Ready)
        copied = ADecoder.CopyToBitmap(it.ico.get());
    if (copied && !it.ico->Empty())
        FitThumbnail(*it.ico, kThumbWidth, kThumbHeight);
    else
        it.ico->SetSize(kThumbWidth, kThumbHeight);
}

// How much of a file the packet count of the rates reads: its first ten
// seconds, at most 32 MiB (a file within both is counted whole).
constexpr int64_t kRateSampleMicroseconds = 10 * 1000000;
constexpr int64_t kRateSampleBytes = 32 << 20;

// The source's codecs and rates, from the streams and the information text.
// Each rate is its own stream's: a stream that states none (Matroska and
// WebM tracks) gets the rate its packets measure, never another track's or
// the container's total.
void ReadSourceRates(TDVDItem& it, TDIZuzoziv& ADecoder, const std::string& AInfo, const TProbedVideo& AVideo,
                     const mediainfo::TStreamFacts* AFacts) {
    // Without the library each property reads as an empty text, which ReadWhole refuses, so the
    // values from the decoder stay.
    auto mi = [&](mediainfo::TStreamKind k, size_t n, const char* p) {
        return AFacts ? AFacts->Get(k, n, p) : std::string();
    };
    const TVideoStreamInfo& vs = AVideo.Info;
    it.s_VideoEncoder = AVideo.Has ? Lower(vs.CodecName) : std::string();
    // These tags in the information text overrule the decoder's codec name.
    if (AInfo.find("(xvid / ") != std::string::npos) it.s_VideoEncoder = "xvid";
    if (AInfo.find("(DIVX / ") != std::string::npos) it.s_VideoEncoder = "DIVX";
    TAudioStreamInfo as{};
    const bool hasAudio = ADecoder.AudioStreamCount() > 0;
    if (hasAudio) as = ADecoder.GetAudioStreamInfos(-1);
    it.s_AudioEncoder = hasAudio ? Lower(as.CodecName) : std::string();
    // The part behind the first " / " is replaced, so "aac / lc" becomes "aac / none".
    if (AInfo.find("Audio: none ") != std::string::npos) {
        const size_t cut = it.s_AudioEncoder.find(" / ");
        if (cut != std::string::npos) it.s_AudioEncoder.resize(cut);
        it.s_AudioEncoder += " / none";
    }
    // The rate is a fraction: 30000 / 1001 gives about 29.97. A zero denominator leaves 0 instead
    // of dividing.
    it.s_Frame_Rate = AVideo.Has && vs.FrameRate.den != 0 ? double(vs.FrameRate.num) / double(vs.FrameRate.den) : 0;

    // The packets are counted only when a stream shown states no rate.
    const bool videoStated = vs.BitRate > 1000 && vs.BitRate < 100000000;
    std::vector<int64_t> measured;
    if ((AVideo.Has && !videoStated) || (hasAudio && as.BitRate <= 0))
        measured = ADecoder.MeasureStreamBitRates(kRateSampleMicroseconds, kRateSampleBytes);
    // Gives 0 for a stream that does not exist or when nothing was measured, so 0 means unknown to
    // the callers below.
    auto measuredOf = [&](int index) {
        return index >= 0 && size_t(index) < measured.size() ? measured[size_t(index)] : int64_t(0);
    };

    // The sound: the first track's own rate (the information library's, else
    // the stream's, else its packets').
    int64_t soundRates = 0; // what all sound tracks state or measure together
    if (hasAudio) {
        it.s_Sample_Rate = as.SampleRate;
        it.s_Audio_Bitrate = as.BitRate > 0 ? as.BitRate : measuredOf(ADecoder.FirstAudioStreamIndex());
        it.s_Channels = as.Channels;
        // The sum over all sound tracks serves only to take the sound out of the container's total
        // further down.
        for (int i = 0; i < ADecoder.StreamCount(); ++i)
            if (ADecoder.IsAudioStream(i)) {
                const int64_t stated = ADecoder.GetAudioStreamInfos(i).BitRate;
                soundRates += stated > 0 ? stated : measuredOf(i);
            }
    }
    if (AFacts) {
        int64_t r = 0;
        if (ReadWhole(mi(mediainfo::skAudio, 0, "BitRate"), r) && r > 0) it.s_Audio_Bitrate = r;
        int64_t count = 0, listed = 0;
        if (!ReadWhole(mi(mediainfo::skAudio, 0, "StreamCount"), count)) count = 0;
        // The limit of 64 keeps the loop short whatever count the library reports.
        for (int64_t i = 0; i < std::clamp<int64_t>(count, 0, 64); ++i)
            if (ReadWhole(mi(mediainfo::skAudio, size_t(i), "BitRate"), r)) listed += r;
        // Tracks for which the library has no whole number add nothing to its sum, so the larger
        // of the two sums is kept.
        soundRates = std::max(soundRates, listed);
    }

    // The picture: its stream's rate, else its packets', else the
    // container's total ("bitrate: <n> kb/s") less the sound's; the
    // information library's when it has one.
    if (AVideo.Has) {
        int64_t r = 0;
        if (videoStated) {
            r = vs.BitRate / 1000;
        } else if (const int64_t m = measuredOf(AVideo.Main); m > 0) {
            r = m / 1000;
        } else {
            // "1205 kb/s" loses its last four characters and reads as 1205. With 192000 bit/s of
            // sound 1205 - 192 = 1013 kb/s remain. The sound is subtracted only when it is smaller
            // than the total, so the result stays positive. An unreadable total becomes 1, which
            // the limit below lifts to 200000 bit/s.
            std::string total = LineAfter(AInfo, "bitrate: ", true);
            total = total.size() > 4 ? total.substr(0, total.size() - 4) : std::string();
            if (!ReadWhole(total, r))
                r = 1;
            else if (soundRates > 0 && soundRates / 1000 < r)
                r -= soundRates / 1000;
        }
        it.s_Video_Bitrate = r * 1000;
    }
    // The limits also apply to a file without a picture, so the video rate is at least 200000
    // there. The library's rate is stored after them and is taken as it is.
    it.s_Video_Bitrate = std::clamp<int64_t>(it.s_Video_Bitrate, 200000, 100000000);
    int64_t r = 0;
    const std::string m = mi(mediainfo::skVideo, 0, "BitRate");
    if (!m.empty() && ReadWhole(m, r)) it.s_Video_Bitrate = r;
}

// The aspect ratios of the source (the display's, else width / height).
void ReadAspectRatios(TDVDItem& it, TDIZuzoziv& ADecoder, const TProbedVideo& AVideo) {
    // Steps through the fallbacks as text: -1 for no known ratio becomes "0", and "0" becomes
    // width / height when there is a height. S_WIDTH and S_HEIGHT have to be set before.
    it.s_AspectRatio = FloatToDotText(AVideo.Has ? AVideo.Info.DisplayAspectRatio : -1);
    if (ADecoder.VideoStreamCount() > 0) {
        const TVideoStreamInfo first = ADecoder.GetVideoStreamInfos(-1);
        it.s_SampleAspectRatio = first.SampleAspectRatio > 0 ? first.SampleAspectRatio : 1.0f;
    } else {
        it.s_SampleAspectRatio = 1.0f;
    }
    if (it.s_AspectRatio == "-1") it.s_AspectRatio = "0";
    if (it.s_AspectRatio == "0" && it.S_HEIGHT > 0)
        it.s_AspectRatio = FloatToDotText(double(it.S_WIDTH) / double(it.S_HEIGHT));
    // Whatever is still not a finite number ends as "0".
    if (!std::isfinite(ParseNumber(it.s_AspectRatio, 0)) || it.s_AspectRatio == "NAN") it.s_AspectRatio = "0";
    // Fills in the source's ratio only where the profile left none. ProbeFile empties AspectRatio
    // for a Zoom of "1", so that setting means the source's ratio.
    if (it.AspectRatio.empty()) it.AspectRatio = it.s_AspectRatio;
}

// The output's name: the file's without its extension, visible (no
// leading dot: ".mp4" alone, ".clip.mkv"), never empty.
void NameOutput(TDVDItem& it, const std::string& AName, const std::string& AExt) {
    const size_t slash = AName.rfind('/');
    std::string base = slash == std::string::npos ? AName : AName.substr(slash + 1);
    const std::string fileName = base;
    // Every occurrence of the extension is removed, not only the last: "a.mp4.mp4" becomes "a".
    if (!AExt.empty())
        for (size_t p; (p = base.find(AExt)) != std::string::npos;)
            base.erase(p, AExt.size());
    auto visible = [](std::string n) {
        // For a name of dots alone find_first_not_of gives npos, and the whole text is erased.
        n.erase(0, n.find_first_not_of('.'));
        return n;
    };
    base = visible(base);
    // For ".mp4" nothing is left after the removal, so the full name without its dot is used:
    // "mp4".
    if (base.empty()) base = visible(fileName);
    it.outname = base;
    it.OUTPUT = base;
    // Needs an extension of at least the dot, since substr(1) throws on an empty text. ProbeFile
    // refuses such files before it gets here.
    it.S_EXT = Upper(AExt.substr(1));
}

// The stream lists: one entry per sound and subtitle stream, the language
// lists parallel to them; the default sound track chosen.
void ListStreams(TDVDItem& it, TDIZuzoziv& ADecoder, const TAddVideoContext& ACtx, const plat::TStringList& ALanNames,
                 const plat::TStringList& ASubNames, int ADefaultAudio) {
    // The number put into a default name is the stream's index in the file, not its place in the
    // list: with a picture as stream 0, the first sound is numbered 1. A name from GetLanguage
    // replaces it by list place, n - 1. Texts, languages and ticks are added together, so one
    // index fits all three lists.
    for (int i = 0; i < ADecoder.StreamCount(); ++i) {
        if (ADecoder.IsAudioStream(i)) {
            it.Audio_lan_list.Add(NormalizeLanguageCode(ADecoder.GetAudioStreamInfos(i).Language));
            it.Audio_list.Add(FormatTrackName(ACtx.AudioTrackText, i));
            it.Audio_list_check.push_back(false);
            const int n = it.Audio_list.Count();
            if (ALanNames.Count() >= n) it.Audio_list.SetStrings(n - 1, ALanNames[n - 1]);
        } else if (ADecoder.IsSubtitleStream(i)) {
            it.Subtitle_lan_list.Add(NormalizeLanguageCode(ADecoder.GetSubtitleStreamInfos(i).Language));
            it.Subtitle_list.Add(FormatTrackName(ACtx.SubtitleTrackText, i));
            it.Subtitle_list_check.push_back(false);
            const int n = it.Subtitle_list.Count();
            if (ASubNames.Count() >= n) it.Subtitle_list.SetStrings(n - 1, ASubNames[n - 1]);
        }
    }
    if (it.Audio_list.Count() == 0) {
        it.Audio_index = -1;
    } else {
        // The default is forced into the list's range, and exactly that one track is ticked.
        // Audio_index counts sound tracks, not streams.
        it.Audio_index = std::clamp(ADefaultAudio, 0, it.Audio_list.Count() - 1);
        it.Audio_list_check[size_t(it.Audio_index)] = true;
    }
    it.Subtitle_index = -1;
}

// The size estimate: a length the file does not tell from its size and
// rates, then the output's size (the source's for a copy).
void EstimateSizes(TDVDItem& it, const TAddVideoContext& ACtx, bool& ACompressEnabled) {
    // Up to 10 ms counts as an unknown length. With 2000000 bit/s in total, rates is 0.2, so a
    // file of 100 MiB is taken to last 100 / 0.2 = 500 seconds. With no rates the length stays as
    // it was.
    if (it.FDuration <= 10000) {
        const double rates = double(it.s_Video_Bitrate + it.s_Audio_Bitrate) / 1000 / 10000;
        if (rates > 0) it.FDuration = RoundEven(double(it.size_int64) / 1024 / 1024 / rates) * 1000000;
        it.length = FormatMicroseconds(it.FDuration);
    }
    InitAddedFileItem(it);
    if (ACtx.Profile) ACompressEnabled = EstimateOutput(it, *ACtx.Profile, ACtx);
    // Comes after the estimate because a copied file keeps the source's size, whatever the
    // profile's rates say. Without a profile ACompressEnabled is left as the caller set it.
    if (isCopy(it, it.EXT, ACtx.CompressQuality, ACtx.Switches)) it.Size_t = it.Size_s;
}

// An output that carries no subtitle streams (or only sound) chooses none.
void SetSubtitleMode(TDVDItem& it) {
    // Overrules the Sub_type that ProbeFile sets at first. It reads EXT, so the profile has to be
    // in the item already. The ticks are cleared along with the index so that the two agree.
    const std::string outExt = Lower(it.EXT);
    bool audioOut = false;
    for (const char* e : kAudioOnlyOutputs)
        audioOut = audioOut || outExt == e;
    if (!OutputCarriesSubtitleStreams(it.EXT) || audioOut) {
        it.Subtitle_index = -1;
        it.Sub_type = false;
        std::fill(it.Subtitle_list_check.begin(), it.Subtitle_list_check.end(), false);
    }
}

} // namespace

// Returns the finished item with the decoder closed, or null with the reason in AError. A stop
// leaves as TStopped, with the decoder still open for the caller to close.
std::unique_ptr<TDVDItem> ProbeFile(TDIZuzoziv& ADecoder, mediainfo::TMediaInfo* AInfo, const std::string& AName,
                                    const TAddVideoContext& ACtx, bool& ACompressEnabled, std::string& AError) {
    const TStepper step{ACtx};
    const std::string ext = FileExtOf(AName);
    const std::string lowExt = Lower(ext);
    // Refuses names with no extension or a lone dot, which NameOutput relies on. The search uses
    // the lower-case extension, so the filter has to be in lower case too.
    if (lowExt.size() < 2 || ACtx.AllFormatsFilter.find(lowExt) == std::string::npos) {
        AError = "unsupported extension";
        return nullptr;
    }
    std::string info;
    if (!OpenProbedFile(ADecoder, AName, step, info, AError)) return nullptr;
    const mediainfo::TStreamFacts* facts = mediainfo::FactsOf(AInfo);
    auto item = std::make_unique<TDVDItem>();
    TDVDItem& it = *item;
    const TProbedVideo video = FindMainVideo(ADecoder, info);
    const TFileStreamInfo fs = ADecoder.GetFileStreamInfo();

    it.S_file = AName;
    it.BitRate_Mode = facts ? facts->Get(mediainfo::skVideo, 0, "BitRate_Mode") : std::string();
    it.s_SubtitleEncoder = facts ? facts->Get(mediainfo::skText, 0, "Format") : std::string();
    it.check = true;
    it.isDown = false;
    it.Sub_type = true;
    // A rotation that is not a finite number counts as none.
    it.Angle = video.Has && std::isfinite(video.Info.Rotation) ? video.Info.Rotation : 0;
    ReadLength(it, info, ext, video, fs, facts);
    // (The container's "none" is INT64_MIN.)
    it.SourceStartTime = fs.StartTime != INT64_MIN ? fs.StartTime : 0;
    it.Size_s = Upper(LineAfter(info, "File Size: ", false));
    it.size_int64 = ADecoder.FileSize();

    // Names and languages of the streams.
    plat::TStringList lanNames, subNames;
    // Has to come before ListStreams, which uses the names and the default track found here.
    const int defaultAudio = GetLanguage(AName, info, lanNames, subNames, facts);
    MakeRowThumbnail(it, ADecoder, AName, ext, video, ACtx);
    if (!step.Step()) throw TStopped();

    // The profile's values.
    if (ACtx.Profile) {
        // The profile goes in before the source's own values, since ReadAspectRatios,
        // EstimateSizes and SetSubtitleMode look at what it left in the item.
        CopyProfileToItem(*ACtx.Profile, it);
        it.Index = ACtx.ProfileIndex;
        it.AspectRatio = ACtx.Profile->Zoom == "1" ? std::string() : ACtx.Profile->Zoom;
    }
    it.S_WIDTH = video.Has ? video.Info.Width : 0;
    it.S_HEIGHT = video.Has ? video.Info.Height : 0;
    it.Title.Video.Width = it.S_WIDTH;
    it.Title.Video.Height = it.S_HEIGHT;
    it.Audio_Volume = -1;
    it.Progress = 0;
    it._converter = "0";
    ReadSourceRates(it, ADecoder, info, video, facts);
    ReadAspectRatios(it, ADecoder, video);
    NameOutput(it, AName, ext);
    ListStreams(it, ADecoder, ACtx, lanNames, subNames, defaultAudio);
    it.done = false;
    it.VideoStreamCount = ADecoder.VideoStreamCount();
    it.AudioStreamCount = ADecoder.AudioStreamCount();
    it.FirstVideoStream = video.Main;
    EstimateSizes(it, ACtx, ACompressEnabled);

    if (!step.Step()) throw TStopped();
    // The last use of the decoder; SetSubtitleMode works on the item alone.
    ADecoder.CloseFile();
    SetSubtitleMode(it);
    return item;
}

// The result counts added, skipped and failed files separately. CompressEnabled is that of the
// last file added, and a failed or skipped one does not change it.
TAddVideoResult AddVideoFiles(TDIZuzoziv& ADecoder, const std::vector<std::string>& AFiles, TDVDItemList& AList,
                              const TAddVideoContext& ACtx) {
    TAddVideoResult res;
    const TStepper step{ACtx};
    std::unique_ptr<mediainfo::TMediaInfo> info;
    // Stays null when the library is not wanted or does not load; the probe then relies on the
    // decoder.
    if (ACtx.UseMediaInfo && mediainfo::LoadMediaInfo()) info = std::make_unique<mediainfo::TMediaInfo>();
    auto fail = [&res](const std::string& name) {
        ++res.Failed;
        res.FailedNames.push_back(name);
        // Only the first kReportedFailures names go into the text, followed by one row of dots
        // however many more fail. FailedNames holds all of them.
        if (res.Failed <= kReportedFailures)
            res.FailureText += name + "\r";
        else if (res.Failed == kReportedFailures + 1)
            res.FailureText += "......";
    };
    for (const std::string& name : AFiles) {
        // Asked before each file, so a stop keeps the items already in the list.
        if (!step.Step() || (ACtx.StopBeforeNext && ACtx.StopBeforeNext())) {
            res.Stopped = true;
            break;
        }
        bool dup = false;
        // Paths are compared exactly. Items join the list as the batch runs, so a file named twice
        // in AFiles is skipped the second time.
        for (int i = 0; i < AList.Count() && !dup; ++i)
            dup = AList.Items(i)->S_file == name;
        if (dup) {
            ++res.Skipped;
            continue;
        }
        if (info) info->Open(name);
        std::string why;
        bool compress = false;
        std::unique_ptr<TDVDItem> item;
        try {
            item = ProbeFile(ADecoder, info.get(), name, ACtx, compress, why);
        } catch (const TStopped&) {
            ADecoder.CloseFile();
            res.Stopped = true;
            break;
        } catch (const std::exception& e) {
            // One file's error closes the decoder and counts as a failure, and the batch goes on
            // with the next name.
            ADecoder.CloseFile();
            why = e.what();
            item.reset();
        }
        if (info) info->Close();
        if (!item) {
            fail(name);
            continue;
        }
        res.CompressEnabled = compress;
        AList.Add(std::move(item));
        ++res.Added;
    }
    ADecoder.CloseFile();
    return res;
}

// The masks are separated by ';' and blanks around them are ignored: "*.mp4; *.mkv" are two masks.
// Empty ones match nothing, so an empty list gives false.
bool MatchesAnyMask(const std::string& AName, const std::string& AMasks) {
    auto match = [](const std::string& name, const std::string& mask) {
        // Handled apart because "*.*" also has to match names without a dot, which the loop below
        // would refuse.
        if (mask == "*.*" || mask == "*") return true;
        size_t n = 0, m = 0, starN = std::string::npos, starM = std::string::npos;
        auto eq = [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        };
        while (n < name.size()) {
            if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && eq(mask[m], name[n])))) {
                ++n;
                ++m;
            } else if (m < mask.size() && mask[m] == '*') {
                // Remembers the star and first lets it stand for nothing. On a later mismatch the
                // star takes one more character and matching resumes behind it. For "a.tar.gz" and
                // "*.gz" the dot at 1 fails at 't', and the star grows until the dot at 5 fits.
                // Only the latest star has to be remembered.
                starM = m++;
                starN = n;
            } else if (starM != std::string::npos) {
                m = starM + 1;
                n = ++starN;
            } else {
                return false;
            }
        }
        // Stars left at the end stand for nothing and do not prevent a match.
        while (m < mask.size() && mask[m] == '*')
            ++m;
        // "name." matches a name without a dot (as "*." does on Windows).
        if (m + 1 == mask.size() && mask[m] == '.' && name.find('.') == std::string::npos) return true;
        return m == mask.size();
    };
    size_t start = 0;
    // The end itself is still allowed as a start, so an empty text runs once; the step past it
    // ends the loop.
    while (start <= AMasks.size()) {
        size_t end = AMasks.find(';', start);
        if (end == std::string::npos) end = AMasks.size();
        const std::string mask = Trim(AMasks.substr(start, end - start));
        if (!mask.empty() && match(AName, mask)) return true;
        start = end + 1;
    }
    return false;
}

// Appends to AOut without clearing it, which lets the recursion gather everything in one list. A
// folder that cannot be opened adds nothing and reports nothing.
void ScanFolder(const std::string& AFolder, const std::string& AMasks, std::vector<std::string>& AOut,
                bool ARecursive) {
    if (AFolder.empty()) return;
    std::string folder = AFolder;
    if (folder.back() != '/') folder += '/';
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    // The names are gathered and the folder closed before any subfolder is entered, so only one
    // folder is open at a time, however deep the tree is.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        // lstat looks at the link itself, where stat would follow it and hide that it is one.
        // Entries that vanished meanwhile are passed over.
        if (::lstat((folder + n).c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link is taken for what it names, but a link to a folder is
            // never entered (no loops) nor added.
            struct stat target {};
            // A link whose target does not exist fails here and is dropped.
            if (::stat((folder + n).c_str(), &target) != 0 || S_ISDIR(target.st_mode)) continue;
        }
        entries.emplace_back(n, S_ISDIR(st.st_mode));
    }
    ::closedir(d);
    // Name order, numbers by their value: the order of numbered parts.
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return plat::NameOrderLess(x.first, y.first); });
    // Files and folders share one order, so a subfolder's files appear at the place of the
    // folder's name. The masks apply to file names only; each folder is entered when ARecursive is
    // set.
    for (const auto& [n, isDir] : entries) {
        if (isDir) {
            if (ARecursive) ScanFolder(folder + n + "/", AMasks, AOut, ARecursive);
        } else if (MatchesAnyMask(n, AMasks)) {
            AOut.push_back(folder + n);
        }
    }
}

} // namespace converter
