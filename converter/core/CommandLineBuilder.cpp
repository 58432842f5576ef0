#include "converter/core/CommandLineBuilder.h"
#include "converter/core/OutputParameters.h"

#include "converter/core/ConverterUtils.h"
#include "converter/core/HardwareEncoders.h"
#include "converter/core/OptionText.h"
#include "converter/core/StreamLanguages.h"
#include "engine/MyUtils.h"
#include "platform/Bitmap.h"
#include "platform/Files.h"
#include "shell/model/MyType.h"

#include <cmath>
#include <utility>

namespace converter {

namespace {

constexpr const char* kAudioListA = ".aac .ac3 .eac3 .mp3 .mp3 .wav .wma .mka .au .aiff .flac .dts .m4b .m4r .m4a";
constexpr const char* kAudioListB = ".aac .ac3 .eac3 .mp2 .mp3 .wav .wma .mka .au .aiff .flac .dts .m4b .m4r .m4a";

// A substring test, as the lists are read; an empty text is in no list.
bool InListCmd(const std::string& AText, std::string_view AList) {
    return !AText.empty() && AList.find(AText) != std::string_view::npos;
}
bool CmdHas(const std::string& AText, std::string_view APart) { return AText.find(APart) != std::string::npos; }

long long CmdEvenDown(long long v) { return v - (v % 2 != 0 ? (v > 0 ? 1 : -1) : 0); }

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

std::string Str(long long v) { return std::to_string(v); }

bool Usable(const std::string& t) { return !t.empty() && t != "0" && t != "-1"; }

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

// The -crf values used for -qscale's levels, per encoder.
struct TCrfRow {
    const char* Encoder;
    const char* Crf[3]; // QuickSetLevel 0 (best), 1, 2 (smallest)
};
constexpr TCrfRow kCrfTable[] = {
    {"libx264", {"18", "23", "28"}},
    {"libx265", {"20", "26", "31"}},
    // libvpx-vp9 and libaom-av1 take -crf (0..63) as constant quality only
    // with -b:v 0 (else it caps a bit rate).
    {"libvpx-vp9", {"24", "33", "42"}},
    {"libaom-av1", {"24", "32", "40"}},
};

// The encoder name at the start of an encoder text ("libvpx-vp9 -speed 4 ...").
std::string EncoderName(const std::string& AEncoder) { return AEncoder.substr(0, AEncoder.find(' ')); }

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

void BuildCodecsAndRates(TOutputBuild& S) {
    TDVDItem& I = S.Item;
    const TOutputDialogState& D = S.Dialog;
    const TOptionTexts& L = S.Texts;
    TCommandRunState& Run = S.Run;
    TOptionText& O = S.Options;
    std::string& E = S.Ext;
    bool& R = S.Ringtone;
    std::string& VC = S.VideoCodec;
    std::string& AS = S.Aspect;
    std::string& SZ = S.Size;
    long long& OW = S.OutWidth;
    long long& OH = S.OutHeight;
    long long& SW = S.SourceWidth;
    long long& SH = S.SourceHeight;
    std::string& aspectChoice = S.AspectChoice;
    std::string& qscaleValue = S.QscaleValue;
    bool& discTarget = S.DiscTarget;
    std::string& discFilters = S.DiscFilters;
    const std::string autoText = L.Auto;

    // 1. The dialog's values.
    if (D.VideoSizeDown && D.VideoSizeEnabled) {
        I.Width = static_cast<int32_t>(IntDef(D.WidthText, I.S_WIDTH));
        I.Height = static_cast<int32_t>(IntDef(D.HeightText, I.S_HEIGHT));
        if (I.Width % 2) I.Width++;
        if (I.Height % 2) I.Height++;
    }
    if (D.VideoBitDown && D.VideoBitEnabled) I.Video_Bitrate = 1000 * IntDef(D.BitText, I.s_Video_Bitrate / 1000);
    if (D.VideoFpsDown && D.VideoFpsEnabled) I.Frame_Rate = ParseNumber(D.FpsText, I.s_Frame_Rate);
    if (D.AudioBitDown && D.AudioBitEnabled)
        I.Audio_Bitrate = 1000 * IntDef(D.AudioBitText, RoundHalfEven(I.s_Audio_Bitrate / 1000.0));

    // 2. Sizes, encoder spelling and the working values.
    // The source's size, made even as a typed one is (the encoders take
    // no odd 4:2:0 size).
    if (I.Width == -1) I.Width = I.S_WIDTH + (I.S_WIDTH > 0 && I.S_WIDTH % 2 != 0 ? 1 : 0);
    if (I.Height == -1) I.Height = I.S_HEIGHT + (I.S_HEIGHT > 0 && I.S_HEIGHT % 2 != 0 ? 1 : 0);
    if (I.VideoEncoder != autoText) I.VideoEncoder = UpperAscii(I.VideoEncoder);
    if (I.AudioEncoder != autoText) I.AudioEncoder = UpperAscii(I.AudioEncoder);
    E = LowerAscii(I.EXT);
    if (E == ".m4b")
        E = ".m4b.m4a";
    else if (E == ".m4r") {
        E = ".m4a";
        R = true;
    }
    std::string DV = Codec(E, 1), DA = Codec(E, 2);
    std::string AC, CH, SR, FR;
    SW = I.S_WIDTH;
    SH = I.S_HEIGHT;

    // 3. Channels.
    std::string c = LowerAscii(I.AudioEncoder);
    if (c.empty() || c == "-1" || I.AudioEncoder == autoText) {
        if (E != ".mpg") c = DA;
    }
    if (CmdHas(c, "ac3"))
        c = "ac3";
    else if (CmdHas(c, "aac"))
        c = "aac";
    else if (CmdHas(c, "dts"))
        c = "dts";
    if (I.Channels < 1) {
        if (I.s_Channels > 2)
            CH = (c == "ac3" || c == "eac3" || c == "aac" || c == "dts") ? "6" : "2";
        else if (I.s_Channels == 1 || I.s_Channels == 2)
            CH = Str(I.s_Channels);
    } else if (I.Channels <= 2)
        CH = Str(I.Channels);
    else
        CH = MultiChannel(c) ? Str(I.Channels) : "2";
    if (CH == "6") AC = c;

    // 4. Sample rate.
    if (I.Sample_Rate > 0)
        SR = Str(I.Sample_Rate);
    else if (I.s_Sample_Rate < 44100)
        SR = "44100";
    else
        SR = Str(I.s_Sample_Rate);

    // 5. Size.
    if (I.Width > 0 && I.Height > 0) {
        SZ = Str(I.Width) + "x" + Str(I.Height);
        OW = I.Width;
        OH = I.Height;
    }
    const bool picture = I.Width + I.Height > 0;

    // 6. Frame rate.
    if (picture) {
        if (I.Frame_Rate > 0)
            FR = FloatToDotText(I.Frame_Rate);
        else if (I.s_Frame_Rate < 12 || I.s_Frame_Rate >= 30)
            FR = FloatToDotText(23.976);
        else
            FR = FloatToDotText(std::trunc(I.s_Frame_Rate * 100) / 100);
        if (E == ".mpg") {
            const double f = I.Frame_Rate != -1 ? I.Frame_Rate : I.s_Frame_Rate;
            FR = f > 29.97 ? "29.97" : (f < 23.97 ? "23.97" : FloatToDotText(f));
        }
        if (E == ".vcd") FR.clear();
    }

    // 7. Aspect.
    // A caption that is no aspect value (the "Original" of whichever
    // language the item or its profile was set in) is the source's aspect.
    aspectChoice =
        IsAspectValue(I.AspectRatio) || I.AspectRatio == "Unknown" ? I.AspectRatio : L.Original;
    AS = (!aspectChoice.empty() && aspectChoice != "-1" && aspectChoice != L.Original) ? aspectChoice
                                                                                       : I.s_AspectRatio;

    // The target encoder and its divisor.
    auto targetDivisor = [&](double AOther) {
        std::string v = LowerAscii(I.VideoEncoder);
        if (v.empty() || v == "-1" || I.VideoEncoder == autoText) v = DV;
        if (v == "h264" || v == "libx264" || v == "avc1") return 288.0;
        if (v == "h265" || v == "libx265" || v == "vp9" || v == "libvpx-vp9") return 576.0;
        if (v == "mpeg4" || v == "xvid" || v == "divx" || v == "wmv1" || v == "wmv2" || v == "wmv3" || v == "msmpeg4")
            return 172.8;
        if (v == "mpeg1" || v == "mpeg2" || v == "mpeg1video" || v == "mpeg2video") return 115.2;
        return AOther;
    };

    // 8. Video bit rate.
    bool qscaleWritten = false;
    if (picture) {
        if (D.VbrDown) {
            const double q = D.QuickSetLevel <= 0 ? 0.01 : (D.QuickSetLevel == 1 ? 4 : 100);
            O.AppendOption("-qscale " + FloatToDotText(q) + " ");
            qscaleWritten = true;
        } else if (I.Video_Bitrate > 0) {
            O.AppendOption("-b:v " + Str(I.Video_Bitrate / 1000) + "k");
            O.AddDirect(" -rc:v cbr ");
        } else if (I.Video_Bitrate == -2) {
            O.AppendOption("-b:v " + Str(I.s_Video_Bitrate / 1000) + "k");
        } else if (D.BestDown && static_cast<long long>(I.S_WIDTH) * I.S_HEIGHT > 0) {
            // A source without a picture (area 0) has no rate to scale from.
            double b = 160;
            const std::string& s = I.s_VideoEncoder;
            const std::pair<const char*, double> factors[] = {
                {"vp9", 576},  {"h265", 576}, {"hevc", 576}, {"h264", 288},        {"mpeg4", 173},
                {"divx", 173}, {"xvid", 173}, {"mpeg1video", 115}, {"mpeg2video", 115}};
            for (const auto& f : factors)
                if (CmdHas(s, f.first)) b = f.second;
            long long sk = I.s_Video_Bitrate / 1000;
            if (sk < 1) sk = 2000;
            const long long p = RoundHalfEven(static_cast<double>(sk) / (static_cast<double>(I.S_WIDTH) * I.S_HEIGHT) *
                                          (static_cast<double>(I.Width) * I.Height));
            const double d = targetDivisor(160);
            const long long bps = RoundHalfEven(p / d * b * 1000);
            O.AppendOption("-b:v " + Str(RoundHalfEven(bps / 1000.0 * D.CompressQuality / 100)) + "k");
        } else {
            const double d = targetDivisor(300);
            O.AppendOption("-b:v " +
                           Str(RoundHalfEven(static_cast<double>(I.Width) * I.Height / d * D.CompressQuality / 100)) + "k");
        }
    }

    // 9. Audio bit rate.
    if (I.AudioEncoder == "DTS") {
        if (I.Audio_Bitrate < 700000) I.Audio_Bitrate = 700000;
        O.AppendOption("-b:a " + Str(I.Audio_Bitrate / 1000) + "k");
    } else if (I.Audio_Bitrate != -1)
        O.AppendOption("-b:a " + Str(I.Audio_Bitrate / 1000) + "k");

    // 10. Encoders.
    const bool audioEncoderAuto = I.AudioEncoder.empty() || I.AudioEncoder == autoText || I.AudioEncoder == "-1";
    if (I.VideoEncoder == "-1" || I.VideoEncoder == autoText) I.VideoEncoder.clear();
    if (I.AudioEncoder == "-1" || I.AudioEncoder == autoText) I.AudioEncoder.clear();
    I.VideoEncoder = LowerAscii(I.VideoEncoder);
    I.AudioEncoder = LowerAscii(I.AudioEncoder);
    if (!I.VideoEncoder.empty()) {
        VC = I.VideoEncoder;
        DV = VC;
    }
    if (!I.AudioEncoder.empty()) {
        AC = I.AudioEncoder;
        DA = AC;
    } else if (E == ".mkv") {
        AC = "ac3";
        DA = "ac3";
    }

    // 11. Unchanged source audio.
    auto sameOrAuto = [](long long v, long long s) { return v == -1 || v == s; };
    bool keepSourceAudio = false; // AC cleared to keep the source's audio
    if (!I.Clip && I.S_EXT != "TREC" && !I.Merge && I.Audio_Volume == -1 &&
        sameOrAuto(I.Audio_Bitrate, I.s_Audio_Bitrate) && sameOrAuto(I.Channels, I.s_Channels) &&
        sameOrAuto(I.Sample_Rate, I.s_Sample_Rate)) {
        const std::string src = TrimText(I.s_AudioEncoder.substr(0, I.s_AudioEncoder.find('(')));
        if (src == "ac3" && AC.empty() && E == ".mp4") DA = "ac3";
        // The source's codec is the one asked for, or the source's own
        // container with the automatic encoder.
        keepSourceAudio = src == DA || (!src.empty() && !DA.empty() && Codec("aaa." + src, 2) == DA) ||
                          ("." + LowerAscii(I.S_EXT) == E && audioEncoderAuto);
        if (keepSourceAudio) AC.clear();
        keepSourceAudio = keepSourceAudio && !src.empty();
    }

    // 12.
    if (CH == "6" && !AC.empty() && !MultiChannel(AC)) CH = "2";

    // 13. Volume.
    if (I.Audio_Volume > 100) I.Audio_Volume = 100;
    // The gain the dialog shows: Audio_Volume is half the percentage (50 =
    // 100 %), the filter takes it as a factor.
    if (AC != "copy" && I.Audio_Volume > 0 && I.Audio_Volume != 50)
        O.AppendOption("-af \"volume=" + FloatToDotText(AudioVolumeGain(I.Audio_Volume)) + "\"");
    if (I.Audio_Volume == 0) O.AppendOption("-an ");

    // 14. The container's rules.
    const std::string aacName = GetAacEncoderName();
    auto normPal = [&]() { return D.NormChoices.size() > 1 && D.NormText == D.NormChoices[1]; };
    auto flvRate = [&]() {
        if (SR != "11025" && SR != "22050" && SR != "44100") SR = "44100";
    };
    // A disc frame takes 4:3 and 16:9 only: a portrait picture goes inside
    // a 4:3 frame with bars (filters after the crop), a landscape one keeps
    // its aspect as the frame's. The target makes the frame's size.
    auto discAspect = [&](int AFrameWidth, int AFrameHeight) {
        discTarget = true;
        const double shown = SourceDisplayAspect(I);
        if (shown > 0 && shown < 1 && AFrameWidth > 0 && AFrameHeight > 0) {
            const double sar = (4.0 / 3) / (static_cast<double>(AFrameWidth) / AFrameHeight);
            const int w = static_cast<int>(CmdEvenDown(RoundHalfEven(AFrameHeight * shown / sar)));
            discFilters = ScaleFilterText(w, AFrameHeight) + "," +
                          PadFilterText(AFrameWidth, AFrameHeight, w, AFrameHeight);
            O.AppendOption("-aspect 4:3");
        } else if (!I.s_AspectRatio.empty())
            O.AppendOption("-aspect " + I.s_AspectRatio);
        else if (I.S_HEIGHT > 0)
            O.AppendOption("-aspect " + FloatToDotText(static_cast<double>(I.S_WIDTH) / I.S_HEIGHT));
        // A source without a picture has no aspect to keep.
    };
    if (E == ".flv" || E == ".swf")
        flvRate();
    else if (E == ".f4v") {
        O.AppendOption("-f f4v");
        flvRate();
    } else if (E == ".trp")
        O.AppendOption("-f mpegts");
    else if (E == ".ogg") {
        if (AC.empty()) AC = "libvorbis";
        if (VC != "copy") VC = "libtheora";
    } else if (E == ".psp" || E == ".ipod") {
        const bool psp = E == ".psp";
        if (psp) O.AppendOption("-f psp");
        if (VC != "copy") VC = "mpeg4";
        if (AC != "copy") AC = aacName;
        SZ = "320x240";
        OW = 320;
        OH = 240;
        if (psp) {
            SR = "24000";
            FR = "15000/1001";
        } else if (FR.empty())
            FR = "15000/1001";
        E = psp ? "_psp.mp4" : "_ipod.mp4";
    } else if (E == ".mp4") {
        if (AC.empty() || AC == "aac") AC = aacName;
        if (VC.empty()) VC = "libx264";
    } else if (E == ".m4v") {
        if (AC != "copy") AC = aacName;
        if (VC.empty()) VC = "libx264";
    } else if (E == ".avi") {
        if (AC.empty()) AC = "mp3";
    } else if (E == ".mov") {
        if (VC.empty()) VC = "libx264";
        if (!D.AudioEncoderChoices.empty() && D.AudioEncoderText == D.AudioEncoderChoices[0] && AC != "copy")
            AC = aacName;
    } else if (E == ".rm10") {
        if (VC != "copy") VC = "rv10";
        E = "_rv10.rm";
    } else if (E == ".rm") {
        if (VC != "copy") VC = "rv20";
        E = "_rv20.rm";
    } else if (E == ".webm") {
        O.AppendOption("-f webm");
        if (AC != "copy") AC = "libvorbis";
    } else if (E == ".ogv") {
        if (VC != "copy") VC = "theora";
        if (AC.empty()) AC = "libvorbis";
    } else if (E == ".wmv") {
        if (VC != "copy") VC = "wmv2";
        if (AC != "copy") AC = "wmav2";
    } else if (E == ".mkv") {
        if (VC != "copy" && VC != "vp9" && VC != "h265" && VC != "av1") VC = "libx264";
    } else if (E == ".wma") {
        O.AppendOption("-vn");
        if (AC != "copy") AC = "wmav2";
    } else if (E == ".3gp" || E == ".3g2") {
        CH = "1";
        SR = "8000";
        O.AppendOption("-b:a 12.2k");
        // The container's default (AMR-NB) has no encoder in Debian's FFmpeg.
        if (AC.empty()) AC = "aac";
    } else if (E == ".gif") {
        // A GIF has no sound.
        O.AppendOption("-an");
        AC.clear();
    } else if (E == ".dv") {
    } else if (E == ".vcd" || E == ".svcd") {
        FR.clear();
        const bool vcd = E == ".vcd";
        std::string target = vcd ? "vcd" : "svcd";
        if (normPal()) {
            target = "pal-" + target;
            OW = vcd ? 352 : 0;
            OH = vcd ? 288 : 0;
        } else {
            target = "ntsc-" + target;
            OW = vcd ? 352 : 0;
            OH = vcd ? 240 : 0;
        }
        SZ.clear();
        AS.clear();
        AC.clear();
        VC.clear();
        // The disc's own sample rate (the target's): a source's rate after
        // -target would make audio no player of the disc reads.
        SR.clear();
        if (vcd) O.RemoveOption("-b:v");
        O.AppendOption("-target " + target);
        discAspect(vcd ? 352 : 480, normPal() ? (vcd ? 288 : 576) : (vcd ? 240 : 480));
    } else if (E == ".vob") {
        FR.clear();
        const std::string target = normPal() ? "pal-dvd" : "ntsc-dvd";
        SZ.clear();
        AS.clear();
        AC.clear();
        VC.clear();
        SR.clear(); // DVD audio is 48 kHz, the target's
        O.AppendOption("-target " + target);
        discAspect(720, normPal() ? 576 : 480);
    }
    // Any other container whose default audio encoder is missing gets AAC.
    if (AC.empty() && DA.empty() && E != ".gif" && !O.Contains("-an") && !Codec(E, 0).empty() &&
        !Codec(E, 0).empty()) {
        std::string name, description;
        if (!FindOutputCodecs(E, 2, name, description) && CmdHas(description, "codec(encoder)")) AC = aacName;
    }

    // Audio kept as the source has it is copied: left without an encoder,
    // the muxer's default one would re-encode it (MKV to Vorbis, FLV to
    // MP3). Not for disc targets, which set their own.
    // Only while the line's rate and channels are the source's (a copy
    // changes neither).
    if (keepSourceAudio && AC.empty() && !O.Contains("-an") && !O.Contains("-target") &&
        (SR.empty() || SR == Str(I.s_Sample_Rate)) && (CH.empty() || CH == Str(I.s_Channels)))
        AC = "copy";

    // 15. Audio options.
    if (CH == "8" && AC != "aac" && AC != "flac" && !CmdHas(AC, "pcm_")) CH = "-1";
    if (Usable(CH)) O.AppendOption("-ac " + CH);
    if (Usable(SR)) O.AppendOption("-ar " + SR);
    if (Usable(FR)) O.AppendOption("-r " + FR);
    if (CH == "6" && !MultiChannel(AC) && AC != "copy") AC = "ac3";
    if (AC == "dts") {
        AC = "dca";
        O.AppendOption("-strict -2");
        if (ParseNumber(CH, 6) > 2) O.RemoveOption("-ac ");
    }
    if (AC == "mp3") {
        AC = "libmp3lame";
        if (I.Audio_Bitrate / 1000 > 64 && SR == "11025") O.RemoveOption("-ar");
    }
    {
        const std::string a = TrimText(AC);
        if (a == "ogg" || a == "vorbis")
            AC = "libvorbis";
        else if (a == "speex") {
            AC = "libspeex";
            O.RemoveOption("-ar");
        } else if (a == "opus") {
            AC = "libopus";
            O.RemoveOption("-ar");
        }
    }
    if (!AC.empty()) O.AppendOption("-c:a " + AC);
    if (AC == "aac") O.AppendOption("-astrict experimental");

    // 16. Video encoder names.
    if (CmdHas(I.s_VideoEncoder, "png")) VC = "mjpeg";
    if (VC == "ogv")
        VC = "theora";
    else if (VC == "xvid")
        VC = "libxvid";
    else if (VC == "x264" || VC == "h264")
        VC = "libx264";
    else if (VC == "x265" || VC == "h265")
        VC = "libx265";
    else if (VC == "vp8")
        VC = "libvpx -speed 4 -tile-columns 2 -row-mt 1 ";
    else if (VC == "vp9")
        VC = "libvpx-vp9 -speed 4 -tile-columns 2 -row-mt 1 ";
    else if (VC.rfind("prores", 0) == 0) {
        static const std::pair<const char*, const char*> prores[] = {
            {"prores 422 proxy", "-profile:v 0 "},
            {"prores 422 lt", "-profile:v 1 "},
            {"prores 422", "-profile:v 2 "},
            {"prores 422 hq", "-profile:v 3 "},
            {"prores 4444", "-profile:v 4 -pix_fmt yuva444p10le "},
            {"prores 4444 xq", "-profile:v 5 -pix_fmt yuva444p10le "},
        };
        std::string mapped = VC;
        for (const auto& p : prores)
            if (VC == p.first) mapped = p.second;
        VC = "prores_ks " + mapped;
    }

    // 17. Large merge parts.
    if ((I.Width > 1920 || I.Height > 1080) && VC == "libx264" && I.Merge && !Run.ConsoleMerge) VC = "mpeg4";

    // 18. Hardware encoders (NVIDIA preferred).
    if (Run.UseHardwareEncoders) {
        if (VC == "libx265") {
            if (GpuHevcNvenc)
                VC = "hevc_nvenc";
            else if (GpuHevcQsv)
                VC = "hevc_qsv";
        } else if (VC == "libx264") {
            if (GpuH264Nvenc)
                VC = "h264_nvenc";
            else if (GpuH264Qsv)
                VC = "h264_qsv";
        }
    }
    // The x264, x265, VP9 and AV1 encoders ignore -qscale: their quality
    // is -crf (VP9's and AV1's with no bit rate).
    if (qscaleWritten && !CrfForEncoder(VC, D.QuickSetLevel).empty()) {
        qscaleValue = O.OptionValue("-qscale");
        O.RemoveOption("-qscale");
        O.AppendOption("-crf " + CrfForEncoder(VC, D.QuickSetLevel) + " ");
        if (VC == "av1" || EncoderName(VC) == "libvpx-vp9") O.AppendOption("-b:v 0 ");
    }

    // 19, 20.
    if (VC == "divx") {
        VC.clear();
        O.AppendOption("-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
        if (FR.empty()) O.AppendOption("-r 15000/1001");
    } else if (VC == "av1") {
        VC.clear();
        O.AppendOption("-c:v libaom-av1  -qp 12 -pix_fmt yuv420p10le");
    }
    if (!VC.empty()) O.AppendOption("-c:v " + VC);

    // 21. Disc file names.
    if (InListCmd(E, ".vcd.svcd") && E != ".dv") {
        E = "_" + LowerAscii(D.NormText) + "_" + E.substr(1) + ".mpg";
    } else if (CmdHas(E, ".dvd") && E != ".dv") {
        E = "_" + LowerAscii(D.NormText) + "_" + E.substr(1) + ".vob";
    }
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

    // 22. Crop. A source turned by a quarter is exchanged once here and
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
        if (I.Width == I.S_WIDTH && I.Height == I.S_HEIGHT) {
            OW = SW;
            OH = SH;
        }
        if (turned) exchange();
        const double sar = I.s_SampleAspectRatio > 0 ? I.s_SampleAspectRatio : 1.0;
        OH = CmdEvenDown(RoundHalfEven(OH / sar));
        SZ = Str(OW) + "x" + Str(OH);
        if (OH != 0) AS = FloatToDotText(static_cast<double>(OW) / OH);
    }
    // 23. The source's display rotation.
    if (turned && !profileFrame) {
        if (!exchanged) exchange();
        if (OH != 0) AS = FloatToDotText(static_cast<double>(OW) / OH);
        SZ = Str(OW) + "x" + Str(OH);
    }
    // 24.
    if (OW > 0 && OH > 0 && AS.empty()) AS = FloatToDotText(static_cast<double>(OW) / OH);
    O.AppendFilter(discFilters);

    // 25. Fitting.
    const bool fitE = E != ".3gp" && E != ".dv" && E != ".mpg" && E != ".vob" && E != "_ntsc_dvd.vob" &&
                      E != "_pal_dvd.vob";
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
    // 26.
    if (I.Height == -I.Width) O.AppendOption("-vn ");
    // 27. Aspect.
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
    // 28. Crop size again.
    if (I.Crop) {
        SW = I.right - I.left;
        SH = I.bottom - I.top;
        if (I.Width == I.S_WIDTH && I.Height == I.S_HEIGHT) {
            I.Width = -1;
            I.Height = -1;
        } else if (SW > 0 && SH > 0) {
            O.RemoveOption("-aspect");
            OW = I.Width;
            OH = CmdEvenDown(RoundHalfEven(I.Width / (static_cast<double>(SW) / SH)));
            SZ = Str(OW) + "x" + Str(OH);
        }
    }
    // 29.
    if (Run.ConsoleMerge) SZ = Str(Run.MergeFrameWidth) + "x" + Str(Run.MergeFrameHeight);
    // 30. Size option; a disc target makes its own.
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

    // 31. The output file: unique against non-empty files and against the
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

    // 32. Duration.
    const std::string srcExt = LowerAscii(plat::ExtractFileExt(I.S_file));
    if (R)
        O.AppendOption("-t 40");
    else if (I.Clip) {
        O.AppendOption("-t " + FloatToDotText((I.EndTime - I.StartTime) / 1000000.0));
        if (!InListCmd(srcExt, kAudioListB) && InListCmd(LowerAscii(E), kAudioListB))
            O.AppendOption("-ss " + FloatToDotText(I.StartTime / 1000000.0));
    }

    // 33. Subtitle streams kept as streams.
    const bool mov = E == ".mov";
    if (I.Subtitle_index == -1 || !(E == ".mkv" || E == ".mp4" || E == ".mov") || !I.Sub_type)
        O.AppendOption("-sn");
    else {
        std::string s = E == ".mkv" ? "copy" : "mov_text";
        if (E == ".mkv") {
            if (I.s_SubtitleEncoder == "Timed Text")
                s = "ass";
            else if (I.s_SubtitleEncoder.empty())
                s = "srt";
        }
        std::string maps;
        int g = 0;
        for (int i = 0; i < I.Subtitle_list.Count(); i++) {
            const bool ticked = i < static_cast<int>(I.Subtitle_list_check.size()) && I.Subtitle_list_check[i];
            if (!ticked || CmdHas(I.Subtitle_list[i], "* ")) continue;
            maps += " -map 0:s:" + Str(i);
            const std::string lang =
                MetadataLanguage(i < I.Subtitle_lan_list.Count() ? I.Subtitle_lan_list[i] : std::string(), mov);
            if (!lang.empty()) maps += " -metadata:s:s:" + Str(g) + " language=\"" + lang + "\"";
            g++;
        }
        if (!maps.empty())
            O.AppendOption("-map 0:v:0 -c:s " + s + " " + maps);
        else
            O.AppendOption("-map 0:v:0");
    }

    // 34. Audio streams.
    if (I.Audio_index == -1)
        O.AppendOption("-an");
    else {
        if (I.s_Audio_Bitrate == 0 && I.s_Sample_Rate == 0) O.AppendOption("-an");
        if (InListCmd(E, ".mkv.mp4.mov") || O.Contains("-vn")) {
            std::string maps;
            int g = 0;
            for (int i = 0; i < I.Audio_list.Count(); i++) {
                const bool ticked = i < static_cast<int>(I.Audio_list_check.size()) && I.Audio_list_check[i];
                if (!ticked || CmdHas(I.Audio_list[i], "* ")) continue;
                maps += " -map 0:a:" + Str(i);
                const std::string lang =
                    MetadataLanguage(i < I.Audio_lan_list.Count() ? I.Audio_lan_list[i] : std::string(), mov);
                if (!lang.empty()) maps += " -metadata:s:a:" + Str(g) + " language=\"" + lang + "\"";
                g++;
            }
            if (!maps.empty()) {
                if (O.Contains("-map 0:v:0") || O.Contains("-vn"))
                    O.AddDirect(maps);
                else
                    O.AppendOption("-map 0:v:0 " + maps);
            }
        }
    }
    // 35.
    if (E == ".mp4" || E == ".mov") O.AppendOption("-map_chapters -1");
    // 36.
    I.subtext_on = !I.Sub_type;

    // Deinterlacing (yadif in the filter chain or graph), unless a merge part.
    deinterlace = !I.Merge_sub && D.DeinterlaceChoices.size() > 1 &&
                             D.DeinterlaceText == D.DeinterlaceChoices[1];

    // 37. Burning a subtitle in.
    std::string burnFilter; // the subtitles filter, joined into the chain after the flips
    if (Run.JoinerFileCount == 0 && I.VideoStreamCount > 0 && !I.Sub_type && I.Subtitle_index != -1) {
        const std::string t =
            I.Subtitle_index < I.Subtitle_list.Count() ? I.Subtitle_list[I.Subtitle_index] : std::string();
        const bool named = !t.empty() && t != L.NoSubtitle;
        const bool external = !t.empty() && t[0] == '*';
        if (named && !external && (CmdHas(t, "dvd_") || CmdHas(t, "dvb_") || CmdHas(t, "pgs")) && Run.SubtitleFilterBurn) {
            const int n = std::max(0, StreamIndexOfEntry(t));
            O.RemoveOption("-map 0:v");
            O.Filters().clear();
            std::string graph = "[0:v]";
            int k = 0;
            auto stage = [&](const std::string& f) {
                graph += f + "[yy" + Str(k) + "];[yy" + Str(k) + "]";
                k++;
            };
            if (deinterlace) stage("yadif");
            if (I.hflip) stage("hflip");
            if (I.vflip) stage("vflip");
            if (I.cw90 == 90) stage("transpose=1");
            if (I.cw90 == -90) stage("transpose=2");
            graph += "[0:" + Str(n) + "]overlay=0:H-h[v]";
            O.AppendOption("-filter_complex \"" + graph + "\" -map \"[v]\"");
            I.subtext_on = false;
            pictureGraph = true;
            if (!O.Contains("-t ") && E == ".mkv") O.AppendOption("-t 9999");
        } else if (named && !external && (CmdHas(t, "mov_text") || CmdHas(t, "subrip"))) {
            burnFilter = "subtitles=" + FilterPathArgument(ExtractedSubtitleFileName(Run.SubtitleFolder, Run.TaskIndex,
                                                                                     I.Subtitle_index));
            // The picture is mapped once: not again when the stream maps have it.
            if (I.FirstVideoStream >= 0 && !O.Contains("0:v")) O.AppendOption("-map 0:" + Str(I.FirstVideoStream));
            I.subtext_on = false;
        } else if (named && external && t.size() > 2) {
            burnFilter = "subtitles=" + FilterPathArgument(t.substr(2));
            // The picture is mapped once: not again when the stream maps have it.
            if (I.FirstVideoStream >= 0 && !O.Contains("0:v")) O.AppendOption("-map 0:" + Str(I.FirstVideoStream));
            I.subtext_on = false;
        } else if (I.FirstVideoStream >= 0 && !O.Contains("0:v"))
            O.AppendOption("-map 0:" + Str(I.FirstVideoStream));
    }

    // 38. The chosen audio track.
    if (I.Audio_index != -1 && !O.Contains("0:a:") && !O.Contains("-vn") && I.Audio_index < I.Audio_list.Count()) {
        const std::string& a = I.Audio_list[I.Audio_index];
        // An added file's entry ("* path") is no stream of input 0: the task
        // submission maps that file itself.
        if (a != L.AudioNone1 && a != L.AudioNone2 && StreamIndexOfEntry(a) >= 0) {
            const int n = StreamIndexOfEntry(a);
            if (!O.Contains("0:v") && !O.Contains("0:" + Str(I.FirstVideoStream)))
                O.AppendOption("-map 0:v:0 -map 0:" + Str(n));
            else
                O.AppendOption("-map 0:" + Str(n));
        }
    }

    // 39. Flips and quarter turns; a picture subtitle's graph has its own.
    if (!(pictureGraph || (!I.Sub_type && I.Subtitle_index != -1 &&
                           ((!I.subtext_on && burnFilter.empty()) || Run.JoinerFileCount > 0 ||
                            I.VideoStreamCount <= 0)))) {
        if (I.hflip) O.AppendFilter("hflip");
        if (I.vflip) O.AppendFilter("vflip");
        if (I.cw90 == 90) O.AppendFilter("transpose=1");
        if (I.cw90 == -90) O.AppendFilter("transpose=2");
    }
    O.AppendFilter(burnFilter);

    // 40. Quarter turn: aspect and size exchanged.
    if (I.cw90 != 0) {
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
}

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

    // 41, 42: the metadata and the filter chain are outside text and go in
    // at the end, after every search in the options.

    // 43. Threads.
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
            O.AddDirect(" -x265-params \"pools=" + Str(RoundHalfEven(n * 1.2)) + ":frame-threads=2:lookahead-threads=1\" ");
    } else
        O.AppendOption("-threads auto");
    // 44. Muxing queue.
    if (E != ".mkv" && E != ".mov" && E != ".m4v")
        O.AddDirect(" -max_muxing_queue_size 9999 ");
    else
        O.AddDirect(VC == "mpeg4" ? " -max_muxing_queue_size 9999 " : " -max_muxing_queue_size 1024 ");
    // 45. Hooks.
    Run.VideoInputHook = false;
    Run.VideoOutputHook = I.Effect || !I.WaterMarkList.empty();
    if (Run.HooksDisabled) Run.VideoInputHook = Run.VideoOutputHook = false;
    if (Run.JoinerFileCount == 0 && I.subtext_on && I.Subtitle_index >= 0) Run.VideoOutputHook = true;
    if (I.Height == -I.Width) {
        Run.VideoInputHook = Run.VideoOutputHook = false;
        I.subtext_on = false;
    }
    Run.PreviewBitmap = true;
    // 46. Map fix-ups.
    // A source without a picture gets no picture map: "0:0" would be its
    // audio a second time.
    if (I.FirstVideoStream < 0)
        O.Options() = ReplaceAll(O.Options(), "-map 0:v:0", "");
    else
        O.Options() = ReplaceAll(O.Options(), "-map 0:v:0", "-map 0:" + Str(I.FirstVideoStream));
    O.Options() = ReplaceAll(O.Options(), "-map 0:0 -map 0:0", "-map 0:0");

    // 47. Last adjustments.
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
            while (O.Contains("-map ")) O.RemoveOption("-map ");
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

    // 41, 42: metadata (UTF-8 options of their own, quoted where they were
    // made) and the filter chain, one "-vf" argument.
    if (!I.Metadata.empty()) {
        O.AppendOption(I.Metadata);
        O.AppendOption("-write_id3v1 1");
        O.AppendOption("-id3v2_version 3");
    }
    if (!O.Filters().empty()) O.AppendOption("-vf " + QuoteArg(O.Filters()));

    S.Text = O.Options();
    if (plat::ExtractFileExt(I.S_file) == ".txt") {
        S.Text = "-c copy";
        if (I.s_SubtitleEncoder.empty() && E == ".mkv") S.Text += " -c:s copy";
        Run.PreviewBitmap = false;
        Run.VideoInputHook = Run.VideoOutputHook = false;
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
