#include "converter/core/CommandLineBuilder.h"
#include "converter/core/OutputParameters.h"

#include "converter/core/ConverterUtils.h"
#include "converter/core/HardwareEncoders.h"
#include "converter/core/OptionText.h"
#include "converter/core/StreamLanguages.h"
#include "converter/core/TaskItemRules.h"
#include "engine/MyUtils.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "shell/model/MyType.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace converter {

namespace {

constexpr const char* kAudioListA = ".aac .ac3 .eac3 .mp3 .mp3 .wav .wma .mka .au .aiff .flac .dts .m4b .m4r .m4a";
constexpr const char* kAudioListB = ".aac .ac3 .eac3 .mp2 .mp3 .wav .wma .mka .au .aiff .flac .dts .m4b .m4r .m4a";

// A substring test, as the lists are read; an empty text is in no list.
bool InListCmd(const std::string& AText, std::string_view AList) {
    return !AText.empty() && AList.find(AText) != std::string_view::npos;
}
bool CmdHas(const std::string& AText, std::string_view APart) {
    return AText.find(APart) != std::string::npos;
}

long long CmdEvenDown(long long v) {
    return v - (v % 2 != 0 ? (v > 0 ? 1 : -1) : 0);
}

// Delphi's StrToIntDef on the trimmed text.
long long IntDef(const std::string& AText, long long ADefault) {
    const std::string t = TrimText(AText);
    if (t.empty()) return ADefault;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size()) return ADefault;
    long long v = 0;
    for (; i < t.size(); i++) {
        if (t[i] < '0' || t[i] > '9') return ADefault;
        v = v * 10 + (t[i] - '0');
        if (v > 1000000000000LL) return ADefault;
    }
    return t[0] == '-' ? -v : v;
}

std::string Str(long long v) {
    return std::to_string(v);
}

bool Usable(const std::string& t) {
    return !t.empty() && t != "0" && t != "-1";
}

bool MultiChannel(const std::string& c) {
    return c == "ac3" || c == "eac3" || c == "aac" || c == "dts" || c == "flac" || c == "alac" || c == "wmapro" ||
           CmdHas(c, "pcm_s");
}

bool QuarterTurn(long double AAngle) {
    const long long a = std::llround(static_cast<double>(AAngle));
    return a == 90 || a == -90 || a == 270 || a == -270;
}

std::string Codec(const std::string& AExt, int AKind) {
    std::string name, description;
    return FindOutputCodecs(AExt, AKind, name, description) ? name : std::string();
}

// The language code for the output's metadata; "" when there is none that
// may be written.
std::string MetadataLanguage(const std::string& ACode, bool AMov) {
    if (TrimText(ACode).empty()) return std::string();
    std::string c = NormalizeLanguageCode(TrimText(ACode));
    if (c.empty() || c == "\"\"") return std::string();
    if (AMov) c = AlternateLanguageCode(c);
    return c;
}

// The source's picture as shown: its display aspect (the stated one, else
// from its size and sample aspect), turned by a quarter when it is shown
// turned; 0 without a picture.
double SourceDisplayAspect(const TDVDItem& I) {
    double a = AspectValueRatio(I.s_AspectRatio);
    if (!(a > 0) && I.S_HEIGHT > 0)
        a = I.S_WIDTH * (I.s_SampleAspectRatio > 0 ? I.s_SampleAspectRatio : 1.0) / I.S_HEIGHT;
    if (a > 0 && QuarterTurn(I.Angle)) a = 1 / a;
    return a > 0 ? a : 0;
}

// The maps of the ticked streams of one kind ('a' or 's') of input 0, each
// with its language (picture subtitles left out with ATextOnly); an added
// file's entry ("* path") is mapped by the task submission.
std::string TickedStreamMaps(const plat::TStringList& AList, const std::vector<bool>& AChecks,
                             const plat::TStringList& ALanguages, char AKind, bool AMov, bool ATextOnly) {
    const std::string kind(1, AKind);
    std::string maps;
    int outputIndex = 0;
    for (int i = 0; i < AList.Count(); i++) {
        const bool ticked = i < static_cast<int>(AChecks.size()) && AChecks[i];
        if (!ticked || CmdHas(AList[i], "* ")) continue;
        if (ATextOnly && PictureSubtitleEntry(AList[i])) continue;
        maps += " -map 0:" + kind + ":" + Str(i);
        const std::string language = MetadataLanguage(i < ALanguages.Count() ? ALanguages[i] : std::string(), AMov);
        if (!language.empty())
            maps += " -metadata:s:" + kind + ":" + Str(outputIndex) + " language=\"" + language + "\"";
        outputIndex++;
    }
    return maps;
}

// The -crf values used for -qscale's levels, per encoder.
struct TCrfRow {
    const char* Encoder;
    const char* Crf[3]; // QuickSetLevel 0 (smallest), 1, 2 (best)
};
constexpr TCrfRow kCrfTable[] = {
    {"libx264", {"28", "23", "18"}},
    {"libx265", {"31", "26", "20"}},
    // libvpx-vp9 and libaom-av1 take -crf (0..63) as constant quality only
    // with -b:v 0 (else it caps a bit rate).
    {"libvpx-vp9", {"42", "33", "24"}},
    {"libaom-av1", {"40", "32", "24"}},
};

// The encoder name at the start of an encoder text ("libvpx-vp9 -speed 4 ...").
std::string EncoderName(const std::string& AEncoder) {
    return AEncoder.substr(0, AEncoder.find(' '));
}

} // namespace

std::string CrfForEncoder(const std::string& AEncoder, int AQuickSetLevel) {
    const int level = AQuickSetLevel < 0 ? 0 : (AQuickSetLevel > 2 ? 2 : AQuickSetLevel);
    // "av1" is the builder's name of libaom-av1 until the encoder is written.
    const std::string name = AEncoder == "av1" ? std::string("libaom-av1") : EncoderName(AEncoder);
    for (const TCrfRow& r : kCrfTable)
        if (name == r.Encoder) return r.Crf[level];
    return std::string();
}

std::string ExtractedSubtitleFileName(const std::string& AFolder, int ATaskIndex, int ASubtitleIndex) {
    return FolderPrefix(AFolder) + std::to_string(ATaskIndex) + "_" + std::to_string(ASubtitleIndex) + ".ass";
}

TInputOptionsx GetInputOptionsx(const TDVDItem& AItem) {
    TInputOptionsx r;
    r.Filename = AItem.S_file;
    const std::string srcExt = plat::ExtractFileExt(AItem.S_file);
    if (srcExt == ".txt") {
        r.options = "-f concat -safe 0";
        return r;
    }
    const std::string src = LowerAscii(srcExt);
    const std::string ext = LowerAscii(AItem.EXT);
    bool audioIntoVideo = false;
    if (InListCmd(src, kAudioListA) && !InListCmd(ext, kAudioListA)) {
        r.options += " -vn";
        audioIntoVideo = true;
    }
    if (!audioIntoVideo) {
        const std::string sext = LowerAscii(AItem.S_EXT);
        if (!InListCmd(ext, ".mp3.flac.m4a") && AItem.VideoStreamCount > 0 && CmdHas(AItem.s_VideoEncoder, "mjpeg") &&
            sext != "avi" && sext != "mov" && sext != "bin" && sext != "tdt")
            r.options += " -vn";
    }
    if (AItem.StartTime > 0) {
        const bool videoToAudio = !InListCmd(src, kAudioListB) && InListCmd(ext, kAudioListB);
        if (!videoToAudio) r.options += " -ss " + FloatToDotText(AItem.StartTime / 1000000.0);
    }
    if (CmdHas(AItem.s_AudioEncoder, " / none")) {
        std::string c = AItem.s_AudioEncoder.substr(0, AItem.s_AudioEncoder.find(" / "));
        c = c.substr(0, c.find('('));
        r.options += " -c:a " + TrimText(c);
    }
    return r;
}

namespace {

// The working values of the codec and rate steps: the container's default
// encoders and the audio and frame-rate options as they are chosen.
struct TCodecWork {
    std::string DefaultVideo, DefaultAudio; // the container's own encoders
    std::string AudioCodec;                 // the -c:a value ("" for the container's)
    std::string Channels, SampleRate, FrameRate;
    bool Picture = false;          // the output has a picture size
    bool QscaleWritten = false;    // a -qscale was written for the VBR quality
    bool AudioEncoderAuto = false; // the item asked for no audio encoder
    bool KeepSourceAudio = false;  // the source's audio goes out unchanged
    bool CopyVideo = false;        // isCopy holds: the picture is copied as it is
};

// The values the output-parameter dialog has switched on replace the item's.
void ReadDialogValues(TOutputBuild& S) {
    TDVDItem& item = S.Item;
    const TOutputDialogState& dialog = S.Dialog;
    if (dialog.VideoSizeDown && dialog.VideoSizeEnabled) {
        item.Width = static_cast<int32_t>(IntDef(dialog.WidthText, item.S_WIDTH));
        item.Height = static_cast<int32_t>(IntDef(dialog.HeightText, item.S_HEIGHT));
        if (item.Width % 2) item.Width++;
        if (item.Height % 2) item.Height++;
    }
    if (dialog.VideoBitDown && dialog.VideoBitEnabled)
        item.Video_Bitrate = 1000 * IntDef(dialog.BitText, item.s_Video_Bitrate / 1000);
    if (dialog.VideoFpsDown && dialog.VideoFpsEnabled) item.Frame_Rate = ParseNumber(dialog.FpsText, item.s_Frame_Rate);
    if (dialog.AudioBitDown && dialog.AudioBitEnabled)
        item.Audio_Bitrate = 1000 * IntDef(dialog.AudioBitText, RoundHalfEven(item.s_Audio_Bitrate / 1000.0));
}

// Whether the item's picture goes out as it is (the row's copy badge): it
// is then copied, with no rate, size or filter of its own.
bool VideoIsCopied(TOutputBuild& S) {
    if (S.Item.VideoStreamCount <= 0 || S.Item.Merge || S.Run.JoinerFileCount > 0) return false;
    TOutputSwitches switches = OutputSwitches();
    switches.AutoText = S.Texts.Auto;
    switches.VbrDown = S.Dialog.VbrDown;
    const bool deinterlace =
        S.Dialog.DeinterlaceChoices.size() > 1 && S.Dialog.DeinterlaceText == S.Dialog.DeinterlaceChoices[1];
    switches.DeinterlaceOff = !deinterlace;
    switches.DeinterlaceChoice1 = deinterlace;
    return isCopy(S.Item, S.Item.EXT, S.Dialog.CompressQuality, switches);
}

// The source's size for an automatic one, the encoders' spelling, the
// extension the rules work with and the container's default encoders.
void PrepareWorkingValues(TOutputBuild& S, TCodecWork& W) {
    TDVDItem& item = S.Item;
    const std::string& autoText = S.Texts.Auto;
    // The source's size, made even as a typed one is (the encoders take
    // no odd 4:2:0 size).
    S.SourceSize =
        (item.Width == -1 || item.Width == item.S_WIDTH) && (item.Height == -1 || item.Height == item.S_HEIGHT);
    if (item.Width == -1) item.Width = item.S_WIDTH + (item.S_WIDTH > 0 && item.S_WIDTH % 2 != 0 ? 1 : 0);
    if (item.Height == -1) item.Height = item.S_HEIGHT + (item.S_HEIGHT > 0 && item.S_HEIGHT % 2 != 0 ? 1 : 0);
    if (item.VideoEncoder != autoText) item.VideoEncoder = UpperAscii(item.VideoEncoder);
    if (item.AudioEncoder != autoText) item.AudioEncoder = UpperAscii(item.AudioEncoder);
    S.Ext = LowerAscii(item.EXT);
    if (S.Ext == ".m4b")
        S.Ext = ".m4b.m4a";
    else if (S.Ext == ".m4r") {
        S.Ext = ".m4a";
        S.Ringtone = true;
    }
    W.DefaultVideo = Codec(S.Ext, 1);
    W.DefaultAudio = Codec(S.Ext, 2);
    S.SourceWidth = item.S_WIDTH;
    S.SourceHeight = item.S_HEIGHT;
}

// The channel count, by the encoder that will write the sound; six
// channels name that encoder.
void ChooseChannels(TOutputBuild& S, TCodecWork& W) {
    const TDVDItem& item = S.Item;
    std::string codec = LowerAscii(item.AudioEncoder);
    if (codec.empty() || codec == "-1" || item.AudioEncoder == S.Texts.Auto) {
        if (S.Ext != ".mpg") codec = W.DefaultAudio;
    }
    if (CmdHas(codec, "ac3"))
        codec = "ac3";
    else if (CmdHas(codec, "aac"))
        codec = "aac";
    else if (CmdHas(codec, "dts"))
        codec = "dts";
    if (item.Channels < 1) {
        if (item.s_Channels > 2)
            W.Channels = (codec == "ac3" || codec == "eac3" || codec == "aac" || codec == "dts") ? "6" : "2";
        else if (item.s_Channels == 1 || item.s_Channels == 2)
            W.Channels = Str(item.s_Channels);
    } else if (item.Channels <= 2)
        W.Channels = Str(item.Channels);
    else
        W.Channels = MultiChannel(codec) ? Str(item.Channels) : "2";
    if (W.Channels == "6") W.AudioCodec = codec;
}

// The sample rate (at least 44.1 kHz unless one was asked for), the
// picture's size and its frame rate.
void ChooseRates(TOutputBuild& S, TCodecWork& W) {
    const TDVDItem& item = S.Item;
    if (item.Sample_Rate > 0)
        W.SampleRate = Str(item.Sample_Rate);
    else if (item.s_Sample_Rate < 44100)
        W.SampleRate = "44100";
    else
        W.SampleRate = Str(item.s_Sample_Rate);

    if (item.Width > 0 && item.Height > 0) {
        S.Size = Str(item.Width) + "x" + Str(item.Height);
        S.OutWidth = item.Width;
        S.OutHeight = item.Height;
    }
    W.Picture = item.Width + item.Height > 0;
    if (!W.Picture || W.CopyVideo) return;
    if (item.Frame_Rate > 0)
        W.FrameRate = FloatToDotText(item.Frame_Rate);
    else if (item.s_Frame_Rate < 12 || item.s_Frame_Rate >= 30)
        W.FrameRate = FloatToDotText(23.976);
    else
        W.FrameRate = FloatToDotText(std::trunc(item.s_Frame_Rate * 100) / 100);
    if (S.Ext == ".mpg") {
        const double f = item.Frame_Rate != -1 ? item.Frame_Rate : item.s_Frame_Rate;
        W.FrameRate = f > 29.97 ? "29.97" : (f < 23.97 ? "23.97" : FloatToDotText(f));
    }
    if (S.Ext == ".vcd") W.FrameRate.clear();
    // An MPEG program stream of a disc size takes the norm's rate: 25 fps
    // at a PAL size, 29.97 at an NTSC one.
    if (S.Ext == ".mpg" && item.Frame_Rate <= 0) {
        if (item.Height == 576 || item.Height == 288)
            W.FrameRate = "25";
        else if (item.Height == 480 || item.Height == 240)
            W.FrameRate = "29.97";
    }
}

// The aspect asked for: a caption that is no aspect value (the "Original"
// of whichever language the item or its profile was set in) is the
// source's aspect.
void ChooseAspect(TOutputBuild& S) {
    const TDVDItem& item = S.Item;
    const std::string& original = S.Texts.Original;
    S.AspectChoice = IsAspectValue(item.AspectRatio) || item.AspectRatio == "Unknown" ? item.AspectRatio : original;
    S.Aspect = (!S.AspectChoice.empty() && S.AspectChoice != "-1" && S.AspectChoice != original) ? S.AspectChoice
                                                                                                 : item.s_AspectRatio;
}

// The pixels per kb/s the target encoder needs for a picture's bit rate.
double TargetEncoderDivisor(const TOutputBuild& S, const TCodecWork& W, double AOther) {
    std::string name = LowerAscii(S.Item.VideoEncoder);
    if (name.empty() || name == "-1" || S.Item.VideoEncoder == S.Texts.Auto) name = W.DefaultVideo;
    if (name == "h264" || name == "libx264" || name == "avc1") return 288.0;
    if (name == "h265" || name == "libx265" || name == "vp9" || name == "libvpx-vp9") return 576.0;
    if (name == "mpeg4" || name == "xvid" || name == "divx" || name == "wmv1" || name == "wmv2" || name == "wmv3" ||
        name == "msmpeg4")
        return 172.8;
    if (name == "mpeg1" || name == "mpeg2" || name == "mpeg1video" || name == "mpeg2video") return 115.2;
    return AOther;
}

// The picture's bit rate: a VBR quality, the item's rate, the source's,
// the source's scaled to the output size, or one from the output size.
void WriteVideoBitRate(TOutputBuild& S, TCodecWork& W) {
    const TDVDItem& item = S.Item;
    const TOutputDialogState& dialog = S.Dialog;
    TOptionText& options = S.Options;
    if (!W.Picture || W.CopyVideo) return;
    if (dialog.VbrDown) {
        // The slider's left end ("Smaller") is level 0, its right end
        // ("Better") level 2: a lower -qscale is the better picture.
        const double q = dialog.QuickSetLevel <= 0 ? 100 : (dialog.QuickSetLevel == 1 ? 4 : 0.01);
        options.AppendOption("-qscale " + FloatToDotText(q) + " ");
        W.QscaleWritten = true;
    } else if (item.Video_Bitrate > 0) {
        options.AppendOption("-b:v " + Str(item.Video_Bitrate / 1000) + "k");
        options.AddDirect(" -rc:v cbr ");
    } else if (item.Video_Bitrate == -2) {
        options.AppendOption("-b:v " + Str(item.s_Video_Bitrate / 1000) + "k");
    } else if (dialog.BestDown && static_cast<long long>(item.S_WIDTH) * item.S_HEIGHT > 0) {
        // A source without a picture (area 0) has no rate to scale from.
        double factor = 160;
        const std::pair<const char*, double> factors[] = {{"vp9", 576},  {"h265", 576},       {"hevc", 576},
                                                          {"h264", 288}, {"mpeg4", 173},      {"divx", 173},
                                                          {"xvid", 173}, {"mpeg1video", 115}, {"mpeg2video", 115}};
        for (const auto& f : factors)
            if (CmdHas(item.s_VideoEncoder, f.first)) factor = f.second;
        long long sourceKbps = item.s_Video_Bitrate / 1000;
        if (sourceKbps < 1) sourceKbps = 2000;
        const long long scaled =
            RoundHalfEven(static_cast<double>(sourceKbps) / (static_cast<double>(item.S_WIDTH) * item.S_HEIGHT) *
                          (static_cast<double>(item.Width) * item.Height));
        const double divisor = TargetEncoderDivisor(S, W, 160);
        const long long bps = RoundHalfEven(scaled / divisor * factor * 1000);
        options.AppendOption("-b:v " + Str(RoundHalfEven(bps / 1000.0 * dialog.CompressQuality / 100)) + "k");
    } else {
        const double divisor = TargetEncoderDivisor(S, W, 300);
        options.AppendOption(
            "-b:v " +
            Str(RoundHalfEven(static_cast<double>(item.Width) * item.Height / divisor * dialog.CompressQuality / 100)) +
            "k");
    }
}

// The sound's bit rate; DTS needs at least 700 kb/s.
void WriteAudioBitRate(TOutputBuild& S) {
    TDVDItem& item = S.Item;
    if (item.AudioEncoder == "DTS") {
        if (item.Audio_Bitrate < 700000) item.Audio_Bitrate = 700000;
        S.Options.AppendOption("-b:a " + Str(item.Audio_Bitrate / 1000) + "k");
    } else if (item.Audio_Bitrate != -1)
        S.Options.AppendOption("-b:a " + Str(item.Audio_Bitrate / 1000) + "k");
}

// The encoders the item names (an automatic one is the container's; MKV's
// automatic sound is AC-3).
void ChooseItemEncoders(TOutputBuild& S, TCodecWork& W) {
    TDVDItem& item = S.Item;
    const std::string& autoText = S.Texts.Auto;
    W.AudioEncoderAuto = item.AudioEncoder.empty() || item.AudioEncoder == autoText || item.AudioEncoder == "-1";
    if (item.VideoEncoder == "-1" || item.VideoEncoder == autoText) item.VideoEncoder.clear();
    if (item.AudioEncoder == "-1" || item.AudioEncoder == autoText) item.AudioEncoder.clear();
    item.VideoEncoder = LowerAscii(item.VideoEncoder);
    item.AudioEncoder = LowerAscii(item.AudioEncoder);
    if (!item.VideoEncoder.empty()) {
        S.VideoCodec = item.VideoEncoder;
        W.DefaultVideo = S.VideoCodec;
    }
    if (W.CopyVideo) S.VideoCodec = "copy";
    if (!item.AudioEncoder.empty()) {
        W.AudioCodec = item.AudioEncoder;
        W.DefaultAudio = W.AudioCodec;
    } else if (S.Ext == ".mkv") {
        W.AudioCodec = "ac3";
        W.DefaultAudio = "ac3";
    }
}

// Whether the source's sound can go out as it is: no clip, merge or
// volume change, and the rate, channels and codec the output asks for.
void KeepUnchangedSourceAudio(TOutputBuild& S, TCodecWork& W) {
    const TDVDItem& item = S.Item;
    auto sameOrAuto = [](long long AValue, long long ASource) { return AValue == -1 || AValue == ASource; };
    if (!item.Clip && item.S_EXT != "TREC" && !item.Merge && item.Audio_Volume == -1 &&
        sameOrAuto(item.Audio_Bitrate, item.s_Audio_Bitrate) && sameOrAuto(item.Channels, item.s_Channels) &&
        sameOrAuto(item.Sample_Rate, item.s_Sample_Rate)) {
        const std::string source = TrimText(item.s_AudioEncoder.substr(0, item.s_AudioEncoder.find('(')));
        if (source == "ac3" && W.AudioCodec.empty() && S.Ext == ".mp4") W.DefaultAudio = "ac3";
        // The source's codec is the one asked for, or the source's own
        // container with the automatic encoder.
        bool keep = source == W.DefaultAudio ||
                    (!source.empty() && !W.DefaultAudio.empty() && Codec("aaa." + source, 2) == W.DefaultAudio) ||
                    ("." + LowerAscii(item.S_EXT) == S.Ext && W.AudioEncoderAuto);
        if (keep) W.AudioCodec.clear();
        W.KeepSourceAudio = keep && !source.empty();
    }
    // Six channels only for an encoder that writes them.
    if (W.Channels == "6" && !W.AudioCodec.empty() && !MultiChannel(W.AudioCodec)) W.Channels = "2";
}

// The volume filter, or no sound at all for a volume of 0.
void WriteVolume(TOutputBuild& S, const TCodecWork& W) {
    TDVDItem& item = S.Item;
    if (item.Audio_Volume > 100) item.Audio_Volume = 100;
    // The gain the dialog shows: Audio_Volume is half the percentage (50 =
    // 100 %), the filter takes it as a factor.
    if (W.AudioCodec != "copy" && item.Audio_Volume > 0 && item.Audio_Volume != 50)
        S.Options.AppendOption("-af \"volume=" + FloatToDotText(AudioVolumeGain(item.Audio_Volume)) + "\"");
    if (item.Audio_Volume == 0) S.Options.AppendOption("-an ");
}

// How a container's rule sets an encoder.
enum class TEncoderPick {
    Keep,       // the rule leaves the encoder alone
    IfEmpty,    // the rule's encoder where none was chosen
    UnlessCopy, // the rule's encoder unless the stream is copied
    EmptyOrAac, // the rule's encoder where none or plain "aac" was chosen
};

// The encoder name that stands for the AAC encoder the libraries have.
constexpr const char* kAacEncoderToken = "<aac>";

// One container's rules: a format option, its audio and video encoders,
// the extension it writes and the steps no table can say.
struct TContainerRule {
    const char* Ext;
    const char* Option; // appended first ("" for none)
    TEncoderPick AudioPick;
    const char* Audio;
    TEncoderPick VideoPick;
    const char* Video;
    const char* OutputExt; // the extension written ("" for the same)
    void (*Special)(TOutputBuild&, TCodecWork&);
};

// FLV takes 11025, 22050 and 44100 Hz only.
void FlashSampleRate(TOutputBuild&, TCodecWork& W) {
    if (W.SampleRate != "11025" && W.SampleRate != "22050" && W.SampleRate != "44100") W.SampleRate = "44100";
}

// PSP and iPod files: 320x240 at 15000/1001 fps (the PSP's sound at 24 kHz).
void HandheldFrame(TOutputBuild& S, TCodecWork& W) {
    S.Size = "320x240";
    S.OutWidth = 320;
    S.OutHeight = 240;
    if (S.Ext == ".psp") {
        W.SampleRate = "24000";
        W.FrameRate = "15000/1001";
    } else if (W.FrameRate.empty())
        W.FrameRate = "15000/1001";
}

// MOV: AAC when the dialog's encoder menu shows its first entry.
void QuickTimeAudio(TOutputBuild& S, TCodecWork& W) {
    const TOutputDialogState& dialog = S.Dialog;
    if (!dialog.AudioEncoderChoices.empty() && dialog.AudioEncoderText == dialog.AudioEncoderChoices[0] &&
        W.AudioCodec != "copy")
        W.AudioCodec = GetAacEncoderName();
}

// MKV: H.264 unless VP9, HEVC or AV1 was chosen or the picture is copied.
void MatroskaVideo(TOutputBuild& S, TCodecWork&) {
    const std::string& video = S.VideoCodec;
    if (video != "copy" && video != "vp9" && video != "h265" && video != "av1") S.VideoCodec = "libx264";
}

// 3GP: mono 8 kHz at 12.2 kb/s; the container's default (AMR-NB) has no
// encoder in Debian's FFmpeg.
void MobileAudio(TOutputBuild& S, TCodecWork& W) {
    W.Channels = "1";
    W.SampleRate = "8000";
    S.Options.AppendOption("-b:a 12.2k");
    if (W.AudioCodec.empty()) W.AudioCodec = "aac";
}

// A GIF has no sound.
void NoSound(TOutputBuild&, TCodecWork& W) {
    W.AudioCodec.clear();
}

bool PalNorm(const TOutputDialogState& ADialog) {
    return ADialog.NormChoices.size() > 1 && ADialog.NormText == ADialog.NormChoices[1];
}

// A disc frame takes 4:3 and 16:9 only: a portrait picture goes inside
// a 4:3 frame with bars (filters after the crop), a landscape one keeps
// its aspect as the frame's. The target makes the frame's size.
void FitIntoDiscFrame(TOutputBuild& S, int AFrameWidth, int AFrameHeight) {
    const TDVDItem& item = S.Item;
    const double shown = SourceDisplayAspect(item);
    if (shown > 0 && shown < 1 && AFrameWidth > 0 && AFrameHeight > 0) {
        const double sar = (4.0 / 3) / (static_cast<double>(AFrameWidth) / AFrameHeight);
        const int w = static_cast<int>(CmdEvenDown(RoundHalfEven(AFrameHeight * shown / sar)));
        S.DiscFilters =
            ScaleFilterText(w, AFrameHeight) + "," + PadFilterText(AFrameWidth, AFrameHeight, w, AFrameHeight);
        S.Options.AppendOption("-aspect 4:3");
    } else if (!item.s_AspectRatio.empty())
        S.Options.AppendOption("-aspect " + item.s_AspectRatio);
    else if (item.S_HEIGHT > 0)
        S.Options.AppendOption("-aspect " + FloatToDotText(static_cast<double>(item.S_WIDTH) / item.S_HEIGHT));
    // A source without a picture has no aspect to keep.
}

void DiscAspect(TOutputBuild& S, int AFrameWidth, int AFrameHeight) {
    S.DiscTarget = true;
    FitIntoDiscFrame(S, AFrameWidth, AFrameHeight);
}

// An MPEG program stream in a disc frame (720 or 352 wide, a PAL or NTSC
// height) is fitted into it as a disc is, its own size option kept.
void MpegProgramFrame(TOutputBuild& S, TCodecWork& W) {
    const long long w = S.OutWidth, h = S.OutHeight;
    if (W.CopyVideo || !((w == 720 || w == 352) && (h == 576 || h == 480 || h == 288 || h == 240))) return;
    FitIntoDiscFrame(S, static_cast<int>(w), static_cast<int>(h));
}

// The disc targets choose the encoders, rates and size themselves.
void ClearForDiscTarget(TOutputBuild& S, TCodecWork& W) {
    W.FrameRate.clear();
    S.Size.clear();
    S.Aspect.clear();
    W.AudioCodec.clear();
    S.VideoCodec.clear();
    // The disc's own sample rate (the target's): a source's rate after
    // -target would make audio no player of the disc reads.
    W.SampleRate.clear();
}

void VideoCdTarget(TOutputBuild& S, TCodecWork& W) {
    const bool vcd = S.Ext == ".vcd";
    const bool pal = PalNorm(S.Dialog);
    const std::string target = std::string(pal ? "pal-" : "ntsc-") + (vcd ? "vcd" : "svcd");
    S.OutWidth = vcd ? 352 : 0;
    S.OutHeight = vcd ? (pal ? 288 : 240) : 0;
    ClearForDiscTarget(S, W);
    if (vcd) S.Options.RemoveOption("-b:v");
    S.Options.AppendOption("-target " + target);
    DiscAspect(S, vcd ? 352 : 480, pal ? (vcd ? 288 : 576) : (vcd ? 240 : 480));
}

void DvdTarget(TOutputBuild& S, TCodecWork& W) {
    const bool pal = PalNorm(S.Dialog);
    ClearForDiscTarget(S, W);
    S.Options.AppendOption(std::string("-target ") + (pal ? "pal-dvd" : "ntsc-dvd"));
    DiscAspect(S, 720, pal ? 576 : 480);
}

using RulePick = TEncoderPick;
constexpr TContainerRule kContainerRules[] = {
    {".flv", "", RulePick::Keep, "", RulePick::Keep, "", "", FlashSampleRate},
    {".swf", "", RulePick::Keep, "", RulePick::Keep, "", "", FlashSampleRate},
    {".f4v", "-f f4v", RulePick::Keep, "", RulePick::Keep, "", "", FlashSampleRate},
    {".trp", "-f mpegts", RulePick::Keep, "", RulePick::Keep, "", "", nullptr},
    {".ogg", "", RulePick::IfEmpty, "libvorbis", RulePick::UnlessCopy, "libtheora", "", nullptr},
    {".psp", "-f psp", RulePick::UnlessCopy, kAacEncoderToken, RulePick::UnlessCopy, "mpeg4", "_psp.mp4",
     HandheldFrame},
    {".ipod", "", RulePick::UnlessCopy, kAacEncoderToken, RulePick::UnlessCopy, "mpeg4", "_ipod.mp4", HandheldFrame},
    {".mp4", "", RulePick::EmptyOrAac, kAacEncoderToken, RulePick::IfEmpty, "libx264", "", nullptr},
    {".m4v", "", RulePick::UnlessCopy, kAacEncoderToken, RulePick::IfEmpty, "libx264", "", nullptr},
    {".avi", "", RulePick::IfEmpty, "mp3", RulePick::Keep, "", "", nullptr},
    {".mov", "", RulePick::Keep, "", RulePick::IfEmpty, "libx264", "", QuickTimeAudio},
    {".rm10", "", RulePick::Keep, "", RulePick::UnlessCopy, "rv10", "_rv10.rm", nullptr},
    {".rm", "", RulePick::Keep, "", RulePick::UnlessCopy, "rv20", "_rv20.rm", nullptr},
    {".webm", "-f webm", RulePick::UnlessCopy, "libvorbis", RulePick::Keep, "", "", nullptr},
    {".ogv", "", RulePick::IfEmpty, "libvorbis", RulePick::UnlessCopy, "theora", "", nullptr},
    {".wmv", "", RulePick::UnlessCopy, "wmav2", RulePick::UnlessCopy, "wmv2", "", nullptr},
    {".mkv", "", RulePick::Keep, "", RulePick::Keep, "", "", MatroskaVideo},
    {".wma", "-vn", RulePick::UnlessCopy, "wmav2", RulePick::Keep, "", "", nullptr},
    {".3gp", "", RulePick::Keep, "", RulePick::Keep, "", "", MobileAudio},
    {".3g2", "", RulePick::Keep, "", RulePick::Keep, "", "", MobileAudio},
    {".gif", "-an", RulePick::Keep, "", RulePick::Keep, "", "", NoSound},
    {".dv", "", RulePick::Keep, "", RulePick::Keep, "", "", nullptr},
    {".vcd", "", RulePick::Keep, "", RulePick::Keep, "", "", VideoCdTarget},
    {".svcd", "", RulePick::Keep, "", RulePick::Keep, "", "", VideoCdTarget},
    {".vob", "", RulePick::Keep, "", RulePick::Keep, "", "", DvdTarget},
    {".mpg", "", RulePick::Keep, "", RulePick::Keep, "", "", MpegProgramFrame},
};

void PickEncoder(TEncoderPick APick, const char* ARuleEncoder, std::string& AEncoder) {
    const std::string encoder =
        std::string_view(ARuleEncoder) == kAacEncoderToken ? GetAacEncoderName() : std::string(ARuleEncoder);
    switch (APick) {
    case TEncoderPick::Keep:
        break;
    case TEncoderPick::IfEmpty:
        if (AEncoder.empty()) AEncoder = encoder;
        break;
    case TEncoderPick::UnlessCopy:
        if (AEncoder != "copy") AEncoder = encoder;
        break;
    case TEncoderPick::EmptyOrAac:
        if (AEncoder.empty() || AEncoder == "aac") AEncoder = encoder;
        break;
    }
}

// The container's rules; then an AAC encoder where the container's
// default one is missing, and the kept source audio copied.
void ApplyContainerRules(TOutputBuild& S, TCodecWork& W) {
    TOptionText& options = S.Options;
    for (const TContainerRule& rule : kContainerRules) {
        if (S.Ext != rule.Ext) continue;
        if (*rule.Option) options.AppendOption(rule.Option);
        PickEncoder(rule.VideoPick, rule.Video, S.VideoCodec);
        PickEncoder(rule.AudioPick, rule.Audio, W.AudioCodec);
        if (rule.Special) rule.Special(S, W);
        if (*rule.OutputExt) S.Ext = rule.OutputExt;
        break;
    }
    // Any other container whose default audio encoder is missing gets AAC.
    if (W.AudioCodec.empty() && W.DefaultAudio.empty() && S.Ext != ".gif" && !options.Contains("-an") &&
        !Codec(S.Ext, 0).empty()) {
        std::string name, description;
        if (!FindOutputCodecs(S.Ext, 2, name, description) && CmdHas(description, "codec(encoder)"))
            W.AudioCodec = GetAacEncoderName();
    }
    // Audio kept as the source has it is copied: left without an encoder,
    // the muxer's default one would re-encode it (MKV to Vorbis, FLV to
    // MP3). Not for disc targets, which set their own.
    // Only while the line's rate and channels are the source's (a copy
    // changes neither).
    if (W.KeepSourceAudio && W.AudioCodec.empty() && !options.Contains("-an") && !options.Contains("-target") &&
        (W.SampleRate.empty() || W.SampleRate == Str(S.Item.s_Sample_Rate)) &&
        (W.Channels.empty() || W.Channels == Str(S.Item.s_Channels)))
        W.AudioCodec = "copy";
}

// The channel, rate and frame-rate options and the audio encoder by the
// name the libraries give it.
void WriteAudioOptions(TOutputBuild& S, TCodecWork& W) {
    TOptionText& options = S.Options;
    std::string& audio = W.AudioCodec;
    if (W.Channels == "8" && audio != "aac" && audio != "flac" && !CmdHas(audio, "pcm_")) W.Channels = "-1";
    if (Usable(W.Channels)) options.AppendOption("-ac " + W.Channels);
    if (Usable(W.SampleRate)) options.AppendOption("-ar " + W.SampleRate);
    if (Usable(W.FrameRate)) options.AppendOption("-r " + W.FrameRate);
    if (W.Channels == "6" && !MultiChannel(audio) && audio != "copy") audio = "ac3";
    if (audio == "dts") {
        audio = "dca";
        options.AppendOption("-strict -2");
        if (ParseNumber(W.Channels, 6) > 2) options.RemoveOption("-ac ");
    }
    if (audio == "mp3") {
        audio = "libmp3lame";
        if (S.Item.Audio_Bitrate / 1000 > 64 && W.SampleRate == "11025") options.RemoveOption("-ar");
    }
    const std::string trimmed = TrimText(audio);
    if (trimmed == "ogg" || trimmed == "vorbis")
        audio = "libvorbis";
    else if (trimmed == "speex") {
        audio = "libspeex";
        options.RemoveOption("-ar");
    } else if (trimmed == "opus") {
        audio = "libopus";
        options.RemoveOption("-ar");
    }
    if (!audio.empty()) options.AppendOption("-c:a " + audio);
    if (audio == "aac") options.AppendOption("-astrict experimental");
}

// The video encoder by the name the libraries give it, with its options.
void NameVideoEncoder(TOutputBuild& S) {
    std::string& video = S.VideoCodec;
    if (CmdHas(S.Item.s_VideoEncoder, "png")) video = "mjpeg";
    if (video == "ogv")
        video = "theora";
    else if (video == "xvid")
        video = "libxvid";
    else if (video == "x264" || video == "h264")
        video = "libx264";
    else if (video == "x265" || video == "h265")
        video = "libx265";
    else if (video == "vp8")
        video = "libvpx -speed 4 -tile-columns 2 -row-mt 1 ";
    else if (video == "vp9")
        video = "libvpx-vp9 -speed 4 -tile-columns 2 -row-mt 1 ";
    else if (video.rfind("prores", 0) == 0) {
        static const std::pair<const char*, const char*> prores[] = {
            {"prores 422 proxy", "-profile:v 0 "},
            {"prores 422 lt", "-profile:v 1 "},
            {"prores 422", "-profile:v 2 "},
            {"prores 422 hq", "-profile:v 3 "},
            {"prores 4444", "-profile:v 4 -pix_fmt yuva444p10le "},
            {"prores 4444 xq", "-profile:v 5 -pix_fmt yuva444p10le "},
        };
        std::string mapped = video;
        for (const auto& p : prores)
            if (video == p.first) mapped = p.second;
        video = "prores_ks " + mapped;
    }
    // Large merge parts go through MPEG-4.
    const TDVDItem& item = S.Item;
    if ((item.Width > 1920 || item.Height > 1080) && video == "libx264" && item.Merge && !S.Run.ConsoleMerge)
        video = "mpeg4";
}

// A hardware encoder in place of x264 or x265 when asked for (NVIDIA
// preferred).
void ChooseHardwareEncoder(TOutputBuild& S) {
    std::string& video = S.VideoCodec;
    if (!S.Run.UseHardwareEncoders) return;
    if (video == "libx265") {
        if (GpuHevcNvenc)
            video = "hevc_nvenc";
        else if (GpuHevcQsv)
            video = "hevc_qsv";
    } else if (video == "libx264") {
        if (GpuH264Nvenc)
            video = "h264_nvenc";
        else if (GpuH264Qsv)
            video = "h264_qsv";
    }
}

// The quality option the encoder reads, then the -c:v option.
void WriteVideoEncoder(TOutputBuild& S, const TCodecWork& W) {
    TOptionText& options = S.Options;
    std::string& video = S.VideoCodec;
    // The x264, x265, VP9 and AV1 encoders ignore -qscale: their quality
    // is -crf (VP9's and AV1's with no bit rate).
    if (W.QscaleWritten && !CrfForEncoder(video, S.Dialog.QuickSetLevel).empty()) {
        S.QscaleValue = options.OptionValue("-qscale");
        options.RemoveOption("-qscale");
        options.AppendOption("-crf " + CrfForEncoder(video, S.Dialog.QuickSetLevel) + " ");
        if (video == "av1" || EncoderName(video) == "libvpx-vp9") options.AppendOption("-b:v 0 ");
    }
    if (video == "divx") {
        video.clear();
        options.AppendOption("-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
        if (W.FrameRate.empty()) options.AppendOption("-r 15000/1001");
    } else if (video == "av1") {
        video.clear();
        options.AppendOption("-c:v libaom-av1  -qp 12 -pix_fmt yuv420p10le");
    }
    if (!video.empty()) options.AppendOption("-c:v " + video);
}

// A disc output's name carries its norm: _pal_vcd.mpg, _ntsc_dvd.vob.
void NameDiscFile(TOutputBuild& S) {
    std::string& ext = S.Ext;
    if (InListCmd(ext, ".vcd.svcd") && ext != ".dv")
        ext = "_" + LowerAscii(S.Dialog.NormText) + "_" + ext.substr(1) + ".mpg";
    else if (CmdHas(ext, ".dvd") && ext != ".dv")
        ext = "_" + LowerAscii(S.Dialog.NormText) + "_" + ext.substr(1) + ".vob";
}

} // namespace

void BuildCodecsAndRates(TOutputBuild& S) {
    TCodecWork work;
    ReadDialogValues(S);
    work.CopyVideo = VideoIsCopied(S);
    PrepareWorkingValues(S, work);
    ChooseChannels(S, work);
    ChooseRates(S, work);
    ChooseAspect(S);
    WriteVideoBitRate(S, work);
    WriteAudioBitRate(S);
    ChooseItemEncoders(S, work);
    KeepUnchangedSourceAudio(S, work);
    WriteVolume(S, work);
    ApplyContainerRules(S, work);
    WriteAudioOptions(S, work);
    NameVideoEncoder(S);
    ChooseHardwareEncoder(S);
    WriteVideoEncoder(S, work);
    NameDiscFile(S);
}

void BuildGeometry(TOutputBuild& S) {
    TDVDItem& I = S.Item;
    const TOptionTexts& L = S.Texts;
    TCommandRunState& Run = S.Run;
    TOptionText& O = S.Options;
    std::string& E = S.Ext;
    std::string& VC = S.VideoCodec;
    std::string& AS = S.Aspect;
    std::string& SZ = S.Size;
    long long& OW = S.OutWidth;
    long long& OH = S.OutHeight;
    long long& SW = S.SourceWidth;
    long long& SH = S.SourceHeight;
    std::string& aspectChoice = S.AspectChoice;
    bool& discTarget = S.DiscTarget;
    std::string& discFilters = S.DiscFilters;
    bool& exchanged = S.Exchanged;

    // Crop. A source turned by a quarter is exchanged once here and
    // restored once at the end; not a profile's own frame (a vertical one),
    // which is already the shape the picture is shown in.
    const bool turned = QuarterTurn(I.Angle);
    const double frameRatio = AspectValueRatio(aspectChoice);
    const bool profileFrame = !I.Merge && !I.Crop && I.cw90 == 0 && VC != "copy" && OW > 0 && OH > 0 &&
                              frameRatio > 0 && std::fabs(frameRatio - static_cast<double>(OW) / OH) < 0.01;
    auto exchange = [&]() {
        std::swap(I.Width, I.Height);
        std::swap(OW, OH);
        std::swap(SW, SH);
        exchanged = true;
    };
    if (I.Crop) {
        O.AppendFilter(CropFilterText(I));
        SW = CmdEvenDown(I.right - I.left);
        SH = CmdEvenDown(I.bottom - I.top);
        // The source's own size (even an odd one, made even above) is the
        // crop's: the crop rounded down to even, not scaled.
        if (S.SourceSize) {
            OW = SW;
            OH = SH;
        }
        if (turned) exchange();
        const double sar = I.s_SampleAspectRatio > 0 ? I.s_SampleAspectRatio : 1.0;
        OH = CmdEvenDown(RoundHalfEven(OH / sar));
        SZ = Str(OW) + "x" + Str(OH);
        if (OH != 0) AS = Str(OW) + ":" + Str(OH);
    }
    // The source's display rotation.
    if (turned && !profileFrame) {
        if (!exchanged) exchange();
        if (OH != 0) AS = FloatToDotText(static_cast<double>(OW) / OH);
        SZ = Str(OW) + "x" + Str(OH);
    }
    // An aspect from the output size where none was given.
    if (OW > 0 && OH > 0 && AS.empty()) AS = FloatToDotText(static_cast<double>(OW) / OH);
    O.AppendFilter(discFilters);

    // Fitting.
    const bool fitE =
        E != ".3gp" && E != ".dv" && E != ".mpg" && E != ".vob" && E != "_ntsc_dvd.vob" && E != "_pal_dvd.vob";
    // A profile's own frame (its Zoom the ratio of its size: a vertical 9:16
    // or 4:5 one) keeps the source's aspect inside it: the picture scaled
    // to fit, with bars, not stretched to fill.
    const bool frameFit = profileFrame && fitE;
    if (frameFit) {
        const double source = SourceDisplayAspect(I);
        if (source > 0 && std::fabs(source - static_cast<double>(OW) / OH) > 0.01) {
            long long w = OW, h = OH;
            if (source > static_cast<double>(OW) / OH)
                h = CmdEvenDown(RoundHalfEven(OW / source));
            else
                w = CmdEvenDown(RoundHalfEven(OH * source));
            O.AppendFilter(ScaleFilterText(static_cast<int>(w), static_cast<int>(h)));
            O.AppendFilter(
                PadFilterText(static_cast<int>(OW), static_cast<int>(OH), static_cast<int>(w), static_cast<int>(h)));
        }
        AS = aspectChoice;
        SZ = Str(OW) + "x" + Str(OH);
    } else if (((OW != SW || OH != SH || VC == "libxvid" || O.Contains("DIVX")) && fitE) || I.Merge) {
        if (!AS.empty() && E != ".3gp" && E != ".dv") {
            const size_t colon = AS.find(':');
            if (colon != std::string::npos) {
                const double a = static_cast<double>(IntDef(AS.substr(0, colon), 4));
                double b = static_cast<double>(IntDef(AS.substr(colon + 1), 3));
                if (b == 0) b = 3;
                AS = FloatToDotText(a / b);
            }
            double a = ParseNumber(AS, 1.77777);
            if (!(a > 0)) a = 1.77777;
            if (I.Merge) {
                long long h = RoundHalfEven(OW / a);
                long long w = RoundHalfEven(a * h);
                if (OH < h) {
                    w = RoundHalfEven(a * OH);
                    h = RoundHalfEven(w / a);
                }
                if (w > OW) w = OW;
                if (h > OH) h = OH;
                if (OH != 0) AS = FloatToDotText(static_cast<double>(OW) / OH);
                O.AppendFilter(ScaleFilterText(static_cast<int>(w), static_cast<int>(h)));
                O.AppendFilter(PadFilterText(static_cast<int>(OW), static_cast<int>(OH), static_cast<int>(w),
                                             static_cast<int>(h)));
            } else if (OH < RoundHalfEven(OW / a))
                OW = CmdEvenDown(RoundHalfEven(a * OH));
            else
                OH = CmdEvenDown(RoundHalfEven(OW / a));
        }
        SZ = Str(OW) + "x" + Str(OH);
        if (Run.MergeFrameWidth == 0) {
            Run.MergeFrameWidth = static_cast<int>(OW);
            Run.MergeFrameHeight = static_cast<int>(OH);
        }
        if (Run.ConsoleMerge) SZ = Str(Run.MergeFrameWidth) + "x" + Str(Run.MergeFrameHeight);
    }
    // No picture at all: no video stream.
    if (I.Height == -I.Width) O.AppendOption("-vn ");
    // Aspect.
    {
        const std::string& x = aspectChoice;
        if (x != L.Original && !x.empty() && x != "-1") {
            if (x != "Unknown" && !I.Crop && I.Width == I.S_WIDTH && I.Height == I.S_HEIGHT) {
                AS = x;
                O.AppendOption("-aspect " + x);
            } else if (!AS.empty())
                O.AppendOption("-aspect " + AS);
        }
    }
    // Crop size again.
    if (I.Crop) {
        SW = I.right - I.left;
        SH = I.bottom - I.top;
        if (S.SourceSize) {
            I.Width = -1;
            I.Height = -1;
        } else if (SW > 0 && SH > 0) {
            O.RemoveOption("-aspect");
            OW = I.Width;
            OH = CmdEvenDown(RoundHalfEven(I.Width / (static_cast<double>(SW) / SH)));
            SZ = Str(OW) + "x" + Str(OH);
        }
    }
    // A console merge keeps the first part's frame.
    if (Run.ConsoleMerge) SZ = Str(Run.MergeFrameWidth) + "x" + Str(Run.MergeFrameHeight);
    // Size option; a disc target makes its own.
    if (!SZ.empty() && !discTarget && !(VC == "copy" && Run.ListBox_merge.empty())) {
        if (I.S_EXT != "MPG")
            O.AppendOption("-s " + SZ);
        else if (SZ != "0x0")
            O.AppendFilter("scale=" + SZ);
    }
}

void BuildOutputFile(TOutputBuild& S) {
    TDVDItem& I = S.Item;
    const TOptionTexts& L = S.Texts;
    TCommandRunState& Run = S.Run;
    std::string& E = S.Ext;
    bool& R = S.Ringtone;

    // The output file: unique against non-empty files and against the
    // names given out in this run.
    {
        std::string folder, name;
        if (I.Merge) {
            name = "Merge_Temp" + Str(I.Merge_index + 1) + "-" + Str(Run.MergePartCounter);
            folder = Run.MergeFolder;
        } else {
            name = plat::ExtractFileName(I.OUTPUT);
            if (I.ClipList.Count() > 1) name += "_" + L.ClipWord + " " + Str(I.ClipListIndex + 1);
            if (R) E = ".m4r" + E;
            folder = Run.OutputFolder;
        }
        folder = FolderPrefix(folder);
        auto taken = [&](const std::string& p) { return plat::FileSize(p) > 0 || Run.GivenOutputNames.count(p) > 0; };
        std::string path = folder + name + E;
        for (int k = 1; taken(path); k++)
            path = folder + name + "_" + Str(k) + E;
        Run.GivenOutputNames.insert(path);
        if (I.Merge) Run.ListBox_merge.push_back(path);
        S.Filename = path;
    }
}

namespace {

// The subtitle pass extracts the streams of the list's rows, not of a
// merge's parts: a part's filter reads its chosen text stream from its
// source (si counts the source's subtitle streams, which the list holds in
// order before any added file).
std::string PartSubtitleFilter(const TDVDItem& I) {
    int si = 0;
    for (int k = 0; k < I.Subtitle_index && k < I.Subtitle_list.Count(); k++)
        if (StreamIndexOfEntry(I.Subtitle_list[k]) >= 0 && I.Subtitle_list[k].rfind("* ", 0) != 0) si++;
    return "subtitles=" + FilterPathArgument(I.S_file) + ":si=" + Str(si);
}

// A quarter turn: the aspect and the size exchanged.
void ExchangeTurnedAspectAndSize(TOptionText& O) {
    const std::string v = O.OptionValue("-aspect");
    if (!v.empty()) {
        const size_t colon = v.find(':');
        O.RemoveOption("-aspect");
        if (colon != std::string::npos)
            O.AppendOption("-aspect " + Str(IntDef(v.substr(colon + 1), 90)) + ":" +
                           Str(IntDef(v.substr(0, colon), 160)));
        else {
            double r = ParseNumber(v, 1.77777);
            if (!(r > 0)) r = 1.77777;
            O.AppendOption("-aspect " + FloatToDotText(RoundHalfEven(1000 / r) / 1000.0));
        }
    }
    const std::string s = O.OptionValue("-s ");
    const size_t x = s.find('x');
    if (x != std::string::npos) {
        O.RemoveOption("-s ");
        O.AppendOption("-s " + s.substr(x + 1) + "x" + s.substr(0, x));
    }
}

// The chosen audio track's map.
void MapChosenAudioTrack(TOutputBuild& S) {
    const TDVDItem& I = S.Item;
    const TOptionTexts& L = S.Texts;
    TOptionText& O = S.Options;
    if (I.Audio_index == -1 || O.Contains("0:a:") || O.Contains("-vn") || I.Audio_index >= I.Audio_list.Count()) return;
    const std::string& a = I.Audio_list[I.Audio_index];
    // An added file's entry ("* path") is no stream of input 0: the task
    // submission maps that file itself.
    if (a == L.AudioNone1 || a == L.AudioNone2 || StreamIndexOfEntry(a) < 0) return;
    const int n = StreamIndexOfEntry(a);
    if (!O.Contains("0:v") && !O.Contains("0:" + Str(I.FirstVideoStream)))
        O.AppendOption("-map 0:v:0 -map 0:" + Str(n));
    else
        O.AppendOption("-map 0:" + Str(n));
}

// Whether a part's subtitle entry (its codec, its name, ",stream") names a
// text stream that the subtitles filter draws.
bool PartTextSubtitle(const std::string& AEntry) {
    if (StreamIndexOfEntry(AEntry) < 0) return false;
    const std::string codec = LowerAscii(AEntry.substr(0, AEntry.find_first_of(" ,")));
    for (const char* c : {"subrip", "srt", "ass", "ssa", "webvtt", "mov_text", "text", "microdvd", "subviewer",
                          "subviewer1", "sami", "realtext", "mpl2", "pjs", "vplayer", "jacosub", "stl"})
        if (codec == c) return true;
    return false;
}

// The subtitles filter that burns in the item's chosen entry AEntry, not a
// picture subtitle's graph; "" when the entry is none it can burn in: an
// added file; a merge's part's text stream, read from its source; a list
// row's mov_text or SubRip stream, from the subtitle pass's file. Other
// streams' cues are the output hook's to draw, but in a run whose hooks
// draw nothing they are burnt in from the pass's file too, when the pass's
// verdict says it wrote that file in this run (one an older run left is not
// this stream's) and the file holds something (a failed extraction leaves
// an empty one, which the filter refuses).
std::string TextSubtitleFilter(const TDVDItem& I, const TCommandRunState& Run, const std::string& AEntry) {
    if (AEntry[0] == '*') return AEntry.size() > 2 ? "subtitles=" + FilterPathArgument(AEntry.substr(2)) : "";
    const bool movOrSubRip = CmdHas(AEntry, "mov_text") || CmdHas(AEntry, "subrip");
    if (I.Merge) return movOrSubRip || PartTextSubtitle(AEntry) ? PartSubtitleFilter(I) : "";
    const std::string extracted = ExtractedSubtitleFileName(Run.SubtitleFolder, Run.TaskIndex, I.Subtitle_index);
    if (movOrSubRip || (Run.HooksDisabled && !Run.SubtitleFilterBurn && plat::FileSize(extracted) > 0))
        return "subtitles=" + FilterPathArgument(extracted);
    return "";
}

// The overlay of a picture subtitle on the output frame after the hooks
// ([in] the frame, [sub] the subtitle picture): where the graph that burns
// it in without hooks puts it. That graph lays it on the cropped (flipped,
// turned) picture, moved left by the crop's left edge, its bottom on the
// picture's bottom, and the picture is then scaled to the output frame, so
// the subtitle is scaled with it. Under a quarter turn the chain's fitting
// (ARest, made for the unturned picture) comes before the turn: with one
// the turned picture is the output frame and the subtitle is laid on it as
// it is; without one the size option scales the turned crop, subtitle and
// all. A fitting with bars ("scale=w:h,pad=OW:OH:X:Y:black" at the chain's
// end) scales the picture to w x h and lays it at (X, Y) of the OW x OH
// frame: the subtitle goes with it, in proportion to the frame the hooks
// get (the size option may scale that frame once more); the pad lays the
// picture on the chroma grid of the output's pixel format, AShiftX and
// AShiftY its subsampling. "" when the chain's bars cannot be read: the
// graph is kept then.
std::string PictureSubtitleOverlay(const TDVDItem& I, const std::string& ACrop, const std::string& ARest, int AShiftX,
                                   int AShiftY) {
    const int left = !ACrop.empty() ? std::max(0, I.left) : 0;
    int w = !ACrop.empty() ? I.right - I.left : I.S_WIDTH, h = !ACrop.empty() ? I.bottom - I.top : I.S_HEIGHT;
    if (I.cw90 != 0 && !ARest.empty()) return "[in][sub]overlay=x=" + Str(-left) + ":y=H-h:format=auto";
    if (I.cw90 != 0) std::swap(w, h);
    if (w <= 0 || h <= 0) return "";
    const size_t pad = ARest.rfind("pad=");
    if (pad == std::string::npos)
        return "[sub][in]scale2ref=w=iw*main_w/" + Str(w) + ":h=ih*main_h/" + Str(h) +
               "[s][m];[m][s]overlay=x=" + Str(-left) + "*W/" + Str(w) + ":y=H-h:format=auto";
    const size_t scale = ARest.rfind("scale=", pad);
    int fw = 0, fh = 0, ow = 0, oh = 0, x = 0, y = 0, end = 0;
    if (scale == std::string::npos ||
        std::sscanf(ARest.c_str() + scale, "scale=%d:%d,pad=%d:%d:%d:%d:black%n", &fw, &fh, &ow, &oh, &x, &y, &end) !=
            6 ||
        end == 0 || scale + size_t(end) != ARest.size() || fw <= 0 || fh <= 0 || ow < fw || oh < fh)
        return "";
    x = (x >> AShiftX) << AShiftX, y = (y >> AShiftY) << AShiftY;
    const std::string sx = Str(ow) + "*" + Str(w), sy = Str(oh) + "*" + Str(h);
    return "[sub][in]scale2ref=w=iw*main_w*" + Str(fw) + "/(" + sx + "):h=ih*main_h*" + Str(fh) + "/(" + sy +
           ")[s][m];[m][s]overlay=x=(" + Str(x) + "*" + Str(w) + "-" + Str(left) + "*" + Str(fw) + ")*W/(" + sx +
           "):y=(" + Str(y) + "+" + Str(fh) + ")*H/" + Str(oh) + "-h:format=auto";
}

} // namespace

void BuildStreamsAndMaps(TOutputBuild& S) {
    TDVDItem& I = S.Item;
    const TOutputDialogState& D = S.Dialog;
    const TOptionTexts& L = S.Texts;
    TCommandRunState& Run = S.Run;
    TOptionText& O = S.Options;
    std::string& E = S.Ext;
    bool& R = S.Ringtone;
    bool& deinterlace = S.Deinterlace;
    bool& pictureGraph = S.PictureGraph;

    // Duration.
    const std::string srcExt = LowerAscii(plat::ExtractFileExt(I.S_file));
    if (R)
        O.AppendOption("-t 40");
    else if (I.Clip) {
        O.AppendOption("-t " + FloatToDotText((I.EndTime - I.StartTime) / 1000000.0));
        if (!InListCmd(srcExt, kAudioListB) && InListCmd(LowerAscii(E), kAudioListB))
            O.AppendOption("-ss " + FloatToDotText(I.StartTime / 1000000.0));
    }

    // Subtitle streams kept as streams.
    const bool mov = E == ".mov";
    if (I.Subtitle_index == -1 || !SubtitleStreamContainer(E) || !I.Sub_type)
        O.AppendOption("-sn");
    else {
        std::string s = E == ".mkv" ? "copy" : E == ".webm" ? "webvtt" : "mov_text";
        if (E == ".mkv") {
            if (I.s_SubtitleEncoder == "Timed Text")
                s = "ass";
            else if (I.s_SubtitleEncoder.empty())
                s = "srt";
        }
        const std::string maps =
            TickedStreamMaps(I.Subtitle_list, I.Subtitle_list_check, I.Subtitle_lan_list, 's', mov, E == ".webm");
        if (!maps.empty())
            O.AppendOption("-map 0:v:0 -c:s " + s + " " + maps);
        else
            O.AppendOption("-map 0:v:0");
    }

    // Audio streams.
    if (I.Audio_index == -1)
        O.AppendOption("-an");
    else {
        if (I.s_Audio_Bitrate == 0 && I.s_Sample_Rate == 0) O.AppendOption("-an");
        if (SeveralAudioContainer(E) || O.Contains("-vn")) {
            const std::string maps =
                TickedStreamMaps(I.Audio_list, I.Audio_list_check, I.Audio_lan_list, 'a', mov, false);
            if (!maps.empty()) {
                if (O.Contains("-map 0:v:0") || O.Contains("-vn"))
                    O.AddDirect(maps);
                else
                    O.AppendOption("-map 0:v:0 " + maps);
            }
        }
    }
    // MP4 and MOV get no chapters.
    if (E == ".mp4" || E == ".mov") O.AppendOption("-map_chapters -1");
    // A stream subtitle is drawn by the hook only when it is not kept as a stream.
    I.subtext_on = !I.Sub_type;

    // Deinterlacing (yadif in the filter chain or graph), unless a merge part.
    deinterlace = !I.Merge_sub && D.DeinterlaceChoices.size() > 1 && D.DeinterlaceText == D.DeinterlaceChoices[1];

    // Burning a subtitle in.
    std::string burnFilter;         // the subtitles filter, joined into the chain after the flips
    int64_t cueShift = I.StartTime; // the cues' time of the output's first frame, microseconds
    if (Run.JoinerFileCount == 0 && I.VideoStreamCount > 0 && !I.Sub_type && I.Subtitle_index != -1) {
        const std::string t =
            I.Subtitle_index < I.Subtitle_list.Count() ? I.Subtitle_list[I.Subtitle_index] : std::string();
        const bool named = !t.empty() && t != L.NoSubtitle;
        const bool external = !t.empty() && t[0] == '*';
        const bool picture = named && !external && (CmdHas(t, "dvd_") || CmdHas(t, "dvb_") || CmdHas(t, "pgs")) &&
                             Run.SubtitleFilterBurn;
        // The chain's crop at its start, and the rest of it (the disc's
        // filters and the fitting into the output frame).
        std::string rest = O.Filters();
        std::string crop;
        const std::string cropText = I.Crop ? CropFilterText(I) : std::string();
        if (!cropText.empty() && rest.compare(0, cropText.size(), cropText) == 0) {
            crop = cropText;
            rest.erase(0, cropText.size());
            if (!rest.empty() && rest[0] == ',') rest.erase(0, 1);
        }
        // The hooks draw an effect or watermarks on the output frames: the
        // subtitle is overlaid after them (the engine's filters after the
        // hooks), on the output frame as the graph would have put it there.
        // (A merge's parts burn no picture subtitle: their verdict is false.)
        // The output's chroma grid: ProRes 4:2:2 (its 4444 profiles 4:4:4),
        // the other encoders 4:2:0, as the sources of picture subtitles are.
        const bool prores = O.Contains("prores_ks"), fullChroma = prores && O.Contains("444");
        const int chromaShiftX = fullChroma ? 0 : 1, chromaShiftY = prores ? 0 : 1;
        const std::string afterHooks = picture && (I.Effect || !I.WaterMarkList.empty()) && !Run.HooksDisabled &&
                                               I.Height != -I.Width && (cropText.empty() || !crop.empty())
                                           ? PictureSubtitleOverlay(I, crop, rest, chromaShiftX, chromaShiftY)
                                           : std::string();
        const int n = std::max(0, StreamIndexOfEntry(t));
        if (!afterHooks.empty()) {
            S.PictureSubtitleStream = n;
            S.PictureSubtitleGraph = afterHooks;
            if (I.FirstVideoStream >= 0 && !O.Contains("0:v")) O.AppendOption("-map 0:" + Str(I.FirstVideoStream));
            I.subtext_on = false;
        } else if (picture) {
            O.RemoveOption("-map 0:v");
            // The graph takes the chain's place: the crop comes before the
            // overlay (the subtitle picture's bottom on the cropped frame's
            // bottom, its columns where they were on the picture), the
            // fitting into the output frame after it, so that neither is
            // lost and the subtitle is scaled with the picture; with a
            // quarter turn the fitting (made for the unturned picture) stays
            // before the turn, as in the chain.
            O.Filters().clear();
            std::string graph = "[0:v]";
            int k = 0;
            auto stage = [&](const std::string& f) {
                graph += f + "[yy" + Str(k) + "];[yy" + Str(k) + "]";
                k++;
            };
            if (deinterlace) stage("yadif");
            if (!crop.empty()) stage(crop);
            if (I.cw90 != 0 && !rest.empty()) {
                stage(rest);
                rest.clear();
            }
            if (I.hflip) stage("hflip");
            if (I.vflip) stage("vflip");
            if (I.cw90 == 90) stage("transpose=1");
            if (I.cw90 == -90) stage("transpose=2");
            const std::string x = !crop.empty() && I.left > 0 ? "-" + Str(I.left) : "0";
            graph += "[0:" + Str(n) + "]overlay=" + x + ":H-h" + (rest.empty() ? std::string() : "," + rest) + "[v]";
            O.AppendOption("-filter_complex \"" + graph + "\" -map \"[v]\"");
            I.subtext_on = false;
            pictureGraph = true;
            if (!O.Contains("-t ") && E == ".mkv") O.AppendOption("-t 9999");
        } else {
            burnFilter = named ? TextSubtitleFilter(I, Run, t) : std::string();
            if (!burnFilter.empty()) I.subtext_on = false;
            // A part's stream, read from its source, keeps the source's own
            // times, which need not start at 0 (the extracted files do).
            if (!burnFilter.empty() && I.Merge && !external) cueShift += I.SourceStartTime;
            // The picture is mapped once: not again when the stream maps have it.
            if (I.FirstVideoStream >= 0 && !O.Contains("0:v")) O.AppendOption("-map 0:" + Str(I.FirstVideoStream));
        }
    }

    MapChosenAudioTrack(S);

    // Flips and quarter turns; a picture subtitle's graph has its own.
    if (S.PictureSubtitleStream >= 0 || !(pictureGraph || (!I.Sub_type && I.Subtitle_index != -1 &&
                                                           ((!I.subtext_on && burnFilter.empty()) ||
                                                            Run.JoinerFileCount > 0 || I.VideoStreamCount <= 0)))) {
        if (I.hflip) O.AppendFilter("hflip");
        if (I.vflip) O.AppendFilter("vflip");
        if (I.cw90 == 90) O.AppendFilter("transpose=1");
        if (I.cw90 == -90) O.AppendFilter("transpose=2");
    }
    // A trimmed item's input starts at its start (-ss), so its frames' times
    // count from there (and from the source's first time), while the cues
    // keep the source's times (from its first time, but a part's): the filter
    // draws on the frames moved back onto the source's time, by a whole
    // number of ticks each way (setpts cuts a time's fraction off: the
    // frames would come back a tick early, two of them on one time).
    if (!burnFilter.empty() && cueShift != 0) {
        const std::string ticks = "round(" + FloatToDotText(double(cueShift) / 1000000.0) + "/TB)";
        burnFilter = "setpts=PTS+" + ticks + "," + burnFilter + ",setpts=PTS-" + ticks;
    }
    O.AppendFilter(burnFilter);
    S.BurnFilter = burnFilter;

    if (I.cw90 != 0) ExchangeTurnedAspectAndSize(O);
}

namespace {

// The order of the drawing on an output frame is the effect, the
// watermarks, then the cue. The hooks draw the first two on the frame the
// filters give, so a subtitle burnt in by the chain's subtitles filter would
// lie under them (negated, covered): when the hooks draw effects or
// watermarks, the filter leaves the chain for the engine's filters after
// the hooks (the same filter, on frames of the same size and time). Outputs
// without such drawing keep it in the chain.
void MoveBurnAfterHooks(TOutputBuild& S) {
    TDVDItem& I = S.Item;
    std::string& chain = S.Options.Filters();
    S.Run.FiltersAfterHooks.clear();
    S.Run.SubtitleStreamAfterHooks = -1;
    if (S.PictureSubtitleStream >= 0) {
        S.Run.FiltersAfterHooks = S.PictureSubtitleGraph;
        S.Run.SubtitleStreamAfterHooks = S.PictureSubtitleStream;
        return;
    }
    const std::string& burn = S.BurnFilter;
    if (burn.empty() || !S.Run.VideoOutputHook || (!I.Effect && I.WaterMarkList.empty())) return;
    if (chain.size() < burn.size() || chain.compare(chain.size() - burn.size(), burn.size(), burn) != 0) return;
    chain.erase(chain.size() - burn.size());
    if (!chain.empty() && chain.back() == ',') chain.pop_back();
    S.Run.FiltersAfterHooks = burn;
}

} // namespace

void BuildFinalRewrites(TOutputBuild& S) {
    TDVDItem& I = S.Item;
    TCommandRunState& Run = S.Run;
    TOptionText& O = S.Options;
    std::string& E = S.Ext;
    std::string& VC = S.VideoCodec;
    long long& OW = S.OutWidth;
    long long& OH = S.OutHeight;
    std::string& qscaleValue = S.QscaleValue;
    bool& exchanged = S.Exchanged;
    bool& deinterlace = S.Deinterlace;
    bool& pictureGraph = S.PictureGraph;

    // the metadata and the filter chain are outside text and go in
    // at the end, after every search in the options.

    // Threads.
    O.RemoveOption("-threads");
    if (VC == "libx264" || VC == "libx265") {
        O.RemoveOption("-cpu-used");
        O.AppendOption("-threads auto");
        const int n = Run.ProcessorCount > 0 ? Run.ProcessorCount : GetProcessorCount();
        // Each encoder reads only its own names: frame threads are x265's
        // (x264 refuses "frame-threads" and logs an error for every task).
        if (VC == "libx264")
            O.AddDirect(" -x264-params \"threads=" + Str(RoundHalfEven(n * 1.5)) + ":lookahead-threads=2\" ");
        else
            O.AddDirect(" -x265-params \"pools=" + Str(RoundHalfEven(n * 1.2)) +
                        ":frame-threads=2:lookahead-threads=1\" ");
    } else
        O.AppendOption("-threads auto");
    // Muxing queue.
    if (E != ".mkv" && E != ".mov" && E != ".m4v")
        O.AddDirect(" -max_muxing_queue_size 9999 ");
    else
        O.AddDirect(VC == "mpeg4" ? " -max_muxing_queue_size 9999 " : " -max_muxing_queue_size 1024 ");
    // Hooks.
    Run.VideoInputHook = false;
    Run.VideoOutputHook = I.Effect || !I.WaterMarkList.empty();
    if (Run.HooksDisabled) Run.VideoInputHook = Run.VideoOutputHook = false;
    if (Run.JoinerFileCount == 0 && I.subtext_on && I.Subtitle_index >= 0) Run.VideoOutputHook = true;
    if (I.Height == -I.Width) {
        Run.VideoInputHook = Run.VideoOutputHook = false;
        I.subtext_on = false;
    }
    Run.PreviewBitmap = true;
    // Map fix-ups.
    // A source without a picture gets no picture map: "0:0" would be its
    // audio a second time.
    if (I.FirstVideoStream < 0)
        O.Options() = ReplaceAll(O.Options(), "-map 0:v:0", "");
    else
        O.Options() = ReplaceAll(O.Options(), "-map 0:v:0", "-map 0:" + Str(I.FirstVideoStream));
    O.Options() = ReplaceAll(O.Options(), "-map 0:0 -map 0:0", "-map 0:0");

    // Last adjustments.
    if (!O.Options().empty()) {
        if ((OW > 1919 || OH > 1079) && VC == "libx264" && I.Merge) {
            O.Options() = ReplaceAll(O.Options(), "libx264", "mpeg4");
            if (!qscaleValue.empty()) {
                O.RemoveOption("-crf");
                O.AppendOption("-qscale " + qscaleValue);
            }
        }
        if (VC == "libx264" || VC == "hevc_nvenc" || VC == "hevc_qsv" || VC == "h264_nvenc" || VC == "h264_qsv") {
            O.AppendOption("-pix_fmt yuv420p");
            if (VC == "libx264") O.AppendOption("-preset veryfast");
            if (VC == "h264_nvenc" && O.Contains("-qscale")) {
                O.RemoveOption("-qscale");
                O.AppendOption("-qscale 0");
            }
        }
        if (O.Contains("h264_qsv")) {
            const std::string r = O.OptionValue("-b:v");
            if (!r.empty()) O.AddDirect(" -minrate " + r + " -maxrate " + r + " -bf 1 -b_strategy 0 ");
        }
        if (O.Contains("-c:v copy")) {
            Run.PreviewBitmap = false;
            Run.VideoInputHook = Run.VideoOutputHook = false;
        }
        if (deinterlace) {
            if (!pictureGraph) O.PrependFilter("yadif");
            if (E == ".dv") {
                O.RemoveOption("-ac");
                O.AppendOption("-ac 2");
            }
        }
        if ((E == ".mpg" || E == ".vob") && !O.Contains("-f dvd")) O.AddDirect(" -f dvd");
        if (CmdHas(I.s_VideoEncoder, "mjpeg") || CmdHas(I.s_VideoEncoder, "png") ||
            (O.Contains("-s 0x0") && !O.Contains("-vn")))
            while (O.Contains("-map "))
                O.RemoveOption("-map ");
        if (!I.ico || I.ico->Width() <= 0) O.AppendOption("-vn");
        if (O.Contains("av1")) {
            O.RemoveOption("-cpu-used");
            O.RemoveOption("-threads");
            O.RemoveOption("-qp");
        }
        // libaom's default speed takes minutes for a second of picture.
        if (O.Contains("libaom-av1")) O.AppendOption("-cpu-used 8 -row-mt 1");
    }
    if (exchanged) std::swap(I.Width, I.Height);

    // metadata (UTF-8 options of their own, quoted where they were
    // made) and the filter chain, one "-vf" argument.
    if (!I.Metadata.empty()) {
        O.AppendOption(I.Metadata);
        O.AppendOption("-write_id3v1 1");
        O.AppendOption("-id3v2_version 3");
    }
    MoveBurnAfterHooks(S);
    if (!O.Filters().empty()) O.AppendOption("-vf " + QuoteArg(O.Filters()));

    S.Text = O.Options();
    if (plat::ExtractFileExt(I.S_file) == ".txt") {
        S.Text = "-c copy";
        if (I.s_SubtitleEncoder.empty() && E == ".mkv") S.Text += " -c:s copy";
        Run.PreviewBitmap = false;
        Run.VideoInputHook = Run.VideoOutputHook = false;
        Run.FiltersAfterHooks.clear();
        Run.SubtitleStreamAfterHooks = -1;
    }
}

bool GetOutputOptionsx(TDVDItem& AItem, const TOutputDialogState& ADialog, const TOptionTexts& ATexts,
                       TCommandRunState& ARun, TOutputOptionsx& ARes) {
    if (AItem.PROFILE == "---" || AItem.State == "Done") return false;
    TOutputBuild S(AItem, ADialog, ATexts, ARun);
    BuildCodecsAndRates(S);
    BuildGeometry(S);
    BuildOutputFile(S);
    BuildStreamsAndMaps(S);
    BuildFinalRewrites(S);
    ARes.TAG = AItem.ID;
    ARes.Filename = S.Filename;
    ARes.options = S.Text;
    return true;
}

std::string TaskCommandLine(const TInputOptionsx& AInput, const TOutputOptionsx& AOutput) {
    return AInput.options + " -i " + QuoteFileArg(AInput.Filename) + " " + AOutput.options + " -y " +
           QuoteFileArg(AOutput.Filename);
}

} // namespace converter
