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
#include <sys/stat.h>

namespace converter {

namespace {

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
    if (!std::isfinite(v))
        return 0;
    if (v > 9.2e18)
        return INT64_MAX;
    if (v < -9.2e18)
        return INT64_MIN + 1;
    return int64_t(std::nearbyint(v));
}
// A whole decimal number (optional blanks around), false otherwise.
bool ReadWhole(const std::string& s, int64_t& v) {
    const std::string t = Trim(s);
    if (t.empty() || t.size() > 18)
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    v = std::stoll(t);
    return true;
}
std::string FormatTrackName(const std::string& AText, int AIndex) {
    std::string s = AText;
    const size_t p = s.find("%d");
    if (p != std::string::npos)
        s.replace(p, 2, std::to_string(AIndex));
    return s;
}
// The text after AKey up to the line end, sought within 51 characters.
std::string LineAfter(const std::string& AInfo, const std::string& AKey, bool AStopAtComma) {
    const size_t p = AInfo.find(AKey);
    if (p == std::string::npos)
        return std::string();
    const size_t from = p + AKey.size();
    std::string s = AInfo.substr(from, 51);
    size_t end = s.find_first_of(AStopAtComma ? ",\r\n" : "\r\n");
    if (end != std::string::npos)
        s.resize(end);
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
        if (after >= AInfo.size() || !std::isdigit(static_cast<unsigned char>(AInfo[after]))) {
            const size_t lineEnd = AInfo.find('\n', after);
            const std::string line = AInfo.substr(after, lineEnd == std::string::npos ? std::string::npos : lineEnd - after);
            const size_t v = line.find("Video:");
            if (v == std::string::npos)
                return std::string();
            const size_t comma = line.find(',', v);
            return line.substr(v, comma == std::string::npos ? std::string::npos : comma - v + 1);
        }
        p = after;
    }
    return std::string();
}

bool InList(const std::string& AExt, std::initializer_list<const char*> AList) {
    for (const char* e : AList)
        if (AExt == e)
            return true;
    return false;
}

double OutputFactor(const std::string& ACodec, bool ABest) {
    if (InList(ACodec, {"h264", "libx264", "avc1"}))
        return 288;
    if (InList(ACodec, {"h265", "libx265", "vp9", "libvpx-vp9"}))
        return 576;
    if (InList(ACodec, {"mpeg4", "xvid", "divx", "wmv1", "wmv2", "wmv3", "msmpeg4"}))
        return 172.8;
    if (InList(ACodec, {"mpeg1", "mpeg2", "mpeg1video", "mpeg2video"}))
        return 115.2;
    return ABest ? 300 : 160;
}

double SourceFactor(const std::string& AEncoder) {
    double f = 160;
    auto has = [&](const char* t) { return AEncoder.find(t) != std::string::npos; };
    if (has("vp9") || has("h265") || has("hevc"))
        f = 576;
    if (has("h264"))
        f = 288;
    if (has("mpeg4") || has("divx") || has("xvid"))
        f = 173;
    if (has("mpeg1video") || has("mpeg2video"))
        f = 115;
    return f;
}

// Step of a file: the caller's events, and whether the batch goes on.
struct TStepper {
    const TAddVideoContext& Ctx;
    bool Step() const {
        if (Ctx.ProcessMessages)
            Ctx.ProcessMessages();
        return !(Ctx.Stopped && Ctx.Stopped());
    }
};

struct TStopped {};

constexpr const char* kAudioOnlyOutputs[] = {".aac", ".ac3", ".eac3", ".mp2", ".mp3", ".wav", ".wma", ".mka",
                                             ".au", ".aiff", ".flac", ".dts", ".m4b", ".m4r", ".m4a"};

} // namespace

std::string FileExtOf(const std::string& AName) {
    const size_t dot = AName.rfind('.');
    const size_t slash = AName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return AName.substr(dot);
}

bool FitThumbnail(plat::TBitmap& ABitmap, int AWidth, int AHeight) {
    if (ABitmap.Empty() || AWidth <= 0 || AHeight <= 0)
        return false;
    plat::TBitmap box;
    if (!FitBitmapIntoBox(ABitmap, box, AWidth, AHeight))
        return false;
    ABitmap.Assign(box);
    return true;
}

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
            double k = double(AItem.s_Video_Bitrate / 1000);
            if (k == 0)
                k = 2000;
            const double src = double(AItem.S_WIDTH) * double(AItem.S_HEIGHT);
            if (src > 0)
                k = double(RoundEven(k * (w * h) / src));
            v = double(RoundEven(k / outF * SourceFactor(AItem.s_VideoEncoder) * 1000));
        } else {
            v = double(RoundEven(w * h / outF * 1000));
        }
        if (ACtx.CompressQuality < 100)
            v = double(RoundEven(v * ACtx.CompressQuality / 100));
        if (InList(codec, {"msmpeg4", "mpeg4", "xvid", "divx", "wmv1", "wmv2", "wmv3"}))
            v = std::max(v, double(RoundEven(w * h / 920 * 1000)));
        compress = true;
    }
    const double rate = a / 1024 / 8 + v / 1024 / 8;
    const double seconds = double(AItem.EndTime - AItem.StartTime) / 1000000.0;
    AItem.Size_t = SizeTextOfMegabytes(seconds * rate / 1024);
    return compress;
}

std::unique_ptr<TDVDItem> ProbeFile(TDIZuzoziv& ADecoder, mediainfo::TMediaInfo* AInfo, const std::string& AName,
                                    const TAddVideoContext& ACtx, bool& ACompressEnabled, std::string& AError) {
    const TStepper step{ACtx};
    const std::string ext = FileExtOf(AName);
    const std::string lowExt = Lower(ext);
    if (lowExt.size() < 2 || ACtx.AllFormatsFilter.find(lowExt) == std::string::npos) {
        AError = "unsupported extension";
        return nullptr;
    }
    std::string info;
    try {
        if (!ADecoder.LoadFile(AName)) {
            AError = ADecoder.LastErrMsg();
            ADecoder.CloseFile();
            return nullptr;
        }
        if (!step.Step() || !step.Step())
            throw TStopped();
        info = ADecoder.FileInfoText();
        const size_t d = info.find("Duration:");
        const std::string durText = d == std::string::npos ? std::string() : info.substr(d + 10, 12);
        if (d == std::string::npos ||
            (durText.find("N/A") == std::string::npos && ParseTimeToMicroseconds(durText) < kShortestDuration)) {
            AError = "too short";
            ADecoder.CloseFile();
            return nullptr;
        }
    } catch (const TStopped&) {
        throw;
    } catch (const std::exception& e) {
        AError = e.what();
        ADecoder.CloseFile();
        return nullptr;
    }
    // Only a picture or a sound can be converted: a file of subtitles,
    // attachments or data alone is refused, and so is a sound without data
    // (a WAV header whose data chunk is empty reads as "N/A" long).
    if (ADecoder.VideoStreamCount() <= 0 && ADecoder.AudioStreamCount() <= 0) {
        AError = "no video or audio stream";
        ADecoder.CloseFile();
        return nullptr;
    }
    if (ADecoder.VideoStreamCount() <= 0 && info.find("Duration: N/A") != std::string::npos &&
        !ADecoder.DecodeAudio()) {
        AError = "no audio data";
        ADecoder.CloseFile();
        return nullptr;
    }
    const mediainfo::TStreamFacts* facts = mediainfo::FactsOf(AInfo);
    auto mi = [&](mediainfo::TStreamKind k, size_t n, const char* p) {
        return facts ? facts->Get(k, n, p) : std::string();
    };

    auto item = std::make_unique<TDVDItem>();
    TDVDItem& it = *item;
    const int videoCount = ADecoder.VideoStreamCount();
    int mainVideo = ADecoder.FirstVideoStreamIndex();
    for (int i = 0; i < ADecoder.StreamCount(); ++i)
        if (ADecoder.IsVideoStream(i) && VideoDescription(info, i).find("(Main") != std::string::npos)
            mainVideo = i;
    const bool hasVideo = videoCount > 0 && mainVideo >= 0;
    TVideoStreamInfo vs{};
    if (hasVideo)
        vs = ADecoder.GetVideoStreamInfos(mainVideo);
    const TFileStreamInfo fs = ADecoder.GetFileStreamInfo();

    it.S_file = AName;
    it.BitRate_Mode = mi(mediainfo::skVideo, 0, "BitRate_Mode");
    it.s_SubtitleEncoder = mi(mediainfo::skText, 0, "Format");
    it.check = true;
    it.isDown = false;
    it.Sub_type = true;
    it.Angle = hasVideo && std::isfinite(vs.Rotation) ? vs.Rotation : 0;

    // Duration.
    std::string len = FormatMicroseconds(
        ExtractDumpDuration(info, hasVideo ? vs.Duration : -1, fs.Duration));
    if (facts && Upper(ext) == ".DTS") {
        const std::string dts = mi(mediainfo::skGeneral, 0, "Duration/String3");
        if (!dts.empty())
            len = dts;
    }
    it.length = len;
    it.FDuration = ParseTimeToMicroseconds(len);

    // A picture at 2 % of the duration, then the thumbnail's.
    if (hasVideo) {
        if (Upper(ext) != ".OGG" && it.FDuration > 0)
            ADecoder.Seek(int64_t(double(it.FDuration) * 0.02));
        ADecoder.Decode(mainVideo);
        if (ADecoder.FrameInfo().Width < 1) {
            if (!ADecoder.ReopenFile())
                ADecoder.LoadFile(AName);
        }
    }
    it.Size_s = Upper(LineAfter(info, "File Size: ", false));
    it.size_int64 = ADecoder.FileSize();

    // Names and languages of the streams.
    plat::TStringList lanNames, subNames;
    const int defaultAudio = GetLanguage(AName, info, lanNames, subNames, facts);

    // Thumbnail.
    it.ico = std::make_unique<plat::TBitmap>(0, 0, plat::pf24bit);
    if (!hasVideo) {
        if (ACtx.MusicPicture && !ACtx.MusicPicture->Empty())
            it.ico->Assign(ACtx.MusicPicture);
        else {
            it.ico->SetSize(kThumbWidth, kThumbHeight);
        }
    } else {
        ADecoder.SetBitmapBitsPixel(24);
        bool copied = false;
        if (ADecoder.Decode(mainVideo))
            copied = ADecoder.CopyToBitmap(it.ico.get());
        else if (ADecoder.FrameInfo().Ready)
            copied = ADecoder.CopyToBitmap(it.ico.get());
        if (copied && !it.ico->Empty())
            FitThumbnail(*it.ico, kThumbWidth, kThumbHeight);
        else
            it.ico->SetSize(kThumbWidth, kThumbHeight);
    }
    if (!step.Step())
        throw TStopped();

    // The profile's values.
    if (ACtx.Profile) {
        CopyProfileToItem(*ACtx.Profile, it);
        it.Index = ACtx.ProfileIndex;
        it.AspectRatio = ACtx.Profile->Zoom == "1" ? std::string() : ACtx.Profile->Zoom;
    }
    it.S_WIDTH = hasVideo ? vs.Width : 0;
    it.S_HEIGHT = hasVideo ? vs.Height : 0;
    it.Title.Video.Width = it.S_WIDTH;
    it.Title.Video.Height = it.S_HEIGHT;
    it.Audio_Volume = -1;
    it.Progress = 0;
    it._converter = "0";

    // Source rates and codecs.
    std::string rateText = LineAfter(info, "bitrate: ", true);
    rateText = rateText.size() > 4 ? rateText.substr(0, rateText.size() - 4) : std::string();
    if (hasVideo && vs.BitRate > 1000 && vs.BitRate < 100000000)
        rateText = std::to_string(vs.BitRate / 1000);
    it.s_VideoEncoder = hasVideo ? Lower(vs.CodecName) : std::string();
    if (info.find("(xvid / ") != std::string::npos)
        it.s_VideoEncoder = "xvid";
    if (info.find("(DIVX / ") != std::string::npos)
        it.s_VideoEncoder = "DIVX";
    TAudioStreamInfo as{};
    const bool hasAudio = ADecoder.AudioStreamCount() > 0;
    if (hasAudio)
        as = ADecoder.GetAudioStreamInfos(-1);
    it.s_AudioEncoder = hasAudio ? Lower(as.CodecName) : std::string();
    if (info.find("Audio: none ") != std::string::npos) {
        const size_t cut = it.s_AudioEncoder.find(" / ");
        if (cut != std::string::npos)
            it.s_AudioEncoder.resize(cut);
        it.s_AudioEncoder += " / none";
    }
    if (hasVideo) {
        int64_t r = 0;
        if (!ReadWhole(rateText, r))
            r = 1;
        it.s_Video_Bitrate = r * 1000;
    }
    it.s_Video_Bitrate = std::clamp<int64_t>(it.s_Video_Bitrate, 200000, 100000000);
    {
        int64_t r = 0;
        const std::string m = mi(mediainfo::skVideo, 0, "BitRate");
        if (!m.empty() && ReadWhole(m, r))
            it.s_Video_Bitrate = r;
    }
    it.s_Frame_Rate = hasVideo && vs.FrameRate.den != 0 ? double(vs.FrameRate.num) / double(vs.FrameRate.den) : 0;
    if (hasAudio) {
        it.s_Sample_Rate = as.SampleRate;
        it.s_Audio_Bitrate = as.BitRate;
        it.s_Channels = as.Channels;
    }
    if (facts) {
        int64_t count = 1;
        if (!ReadWhole(mi(mediainfo::skAudio, 0, "StreamCount"), count))
            count = 1;
        count = std::clamp<int64_t>(count, 0, 64);
        for (int64_t i = 0; i < count; ++i) {
            int64_t r = 0;
            if (!ReadWhole(mi(mediainfo::skAudio, size_t(i), "BitRate"), r))
                r = 0;
            it.s_Audio_Bitrate = r;
            if (r > 0)
                break;
        }
        if (it.s_Audio_Bitrate <= 0 && hasAudio)
            it.s_Audio_Bitrate = as.BitRate;
    }

    // Aspect ratios.
    it.s_AspectRatio = FloatToDotText(hasVideo ? vs.DisplayAspectRatio : -1);
    if (ADecoder.VideoStreamCount() > 0) {
        const TVideoStreamInfo first = ADecoder.GetVideoStreamInfos(-1);
        it.s_SampleAspectRatio = first.SampleAspectRatio > 0 ? first.SampleAspectRatio : 1.0f;
    } else {
        it.s_SampleAspectRatio = 1.0f;
    }
    if (it.s_AspectRatio == "-1")
        it.s_AspectRatio = "0";
    if (it.s_AspectRatio == "0" && it.S_HEIGHT > 0)
        it.s_AspectRatio = FloatToDotText(double(it.S_WIDTH) / double(it.S_HEIGHT));
    if (!std::isfinite(ParseNumber(it.s_AspectRatio, 0)) || it.s_AspectRatio == "NAN")
        it.s_AspectRatio = "0";
    if (it.AspectRatio.empty())
        it.AspectRatio = it.s_AspectRatio;

    // Output names.
    {
        const size_t slash = AName.rfind('/');
        std::string base = slash == std::string::npos ? AName : AName.substr(slash + 1);
        const std::string fileName = base;
        if (!ext.empty())
            for (size_t p; (p = base.find(ext)) != std::string::npos;)
                base.erase(p, ext.size());
        // A visible output: no leading dot (".mp4" alone, ".clip.mkv"), and
        // never an empty name.
        auto visible = [](std::string n) {
            n.erase(0, n.find_first_not_of('.'));
            return n;
        };
        base = visible(base);
        if (base.empty())
            base = visible(fileName);
        it.outname = base;
        it.OUTPUT = base;
        it.S_EXT = Upper(ext.substr(1));
    }

    // Stream lists: one entry per stream, the language list parallel to it.
    for (int i = 0; i < ADecoder.StreamCount(); ++i) {
        if (ADecoder.IsAudioStream(i)) {
            it.Audio_lan_list.Add(NormalizeLanguageCode(ADecoder.GetAudioStreamInfos(i).Language));
            it.Audio_list.Add(FormatTrackName(ACtx.AudioTrackText, i));
            it.Audio_list_check.push_back(false);
            const int n = it.Audio_list.Count();
            if (lanNames.Count() >= n)
                it.Audio_list.SetStrings(n - 1, lanNames[n - 1]);
        } else if (ADecoder.IsSubtitleStream(i)) {
            it.Subtitle_lan_list.Add(NormalizeLanguageCode(ADecoder.GetSubtitleStreamInfos(i).Language));
            it.Subtitle_list.Add(FormatTrackName(ACtx.SubtitleTrackText, i));
            it.Subtitle_list_check.push_back(false);
            const int n = it.Subtitle_list.Count();
            if (subNames.Count() >= n)
                it.Subtitle_list.SetStrings(n - 1, subNames[n - 1]);
        }
    }
    it.done = false;
    if (it.Audio_list.Count() == 0) {
        it.Audio_index = -1;
    } else {
        it.Audio_index = std::clamp(defaultAudio, 0, it.Audio_list.Count() - 1);
        it.Audio_list_check[size_t(it.Audio_index)] = true;
    }
    it.Subtitle_index = -1;
    it.VideoStreamCount = ADecoder.VideoStreamCount();
    it.AudioStreamCount = ADecoder.AudioStreamCount();
    it.FirstVideoStream = mainVideo;

    // A duration the file does not tell: from its size and rates.
    if (it.FDuration <= 10000) {
        const double rates = double(it.s_Video_Bitrate + it.s_Audio_Bitrate) / 1000 / 10000;
        if (rates > 0)
            it.FDuration = RoundEven(double(it.size_int64) / 1024 / 1024 / rates) * 1000000;
        it.length = FormatMicroseconds(it.FDuration);
    }
    InitAddedFileItem(it);

    if (ACtx.Profile)
        ACompressEnabled = EstimateOutput(it, *ACtx.Profile, ACtx);
    if (isCopy(it, it.EXT, ACtx.CompressQuality, ACtx.Switches))
        it.Size_t = it.Size_s;

    if (!step.Step())
        throw TStopped();
    ADecoder.CloseFile();

    // Subtitle mode of the output.
    const std::string outExt = Lower(it.EXT);
    bool audioOut = false;
    for (const char* e : kAudioOnlyOutputs)
        audioOut = audioOut || outExt == e;
    if (!OutputCarriesSubtitleStreams(it.EXT) || audioOut) {
        it.Subtitle_index = -1;
        it.Sub_type = false;
        std::fill(it.Subtitle_list_check.begin(), it.Subtitle_list_check.end(), false);
    }
    return item;
}

TAddVideoResult AddVideoFiles(TDIZuzoziv& ADecoder, const std::vector<std::string>& AFiles, TDVDItemList& AList,
                              const TAddVideoContext& ACtx) {
    TAddVideoResult res;
    const TStepper step{ACtx};
    std::unique_ptr<mediainfo::TMediaInfo> info;
    if (ACtx.UseMediaInfo && mediainfo::LoadMediaInfo())
        info = std::make_unique<mediainfo::TMediaInfo>();
    auto fail = [&res](const std::string& name) {
        ++res.Failed;
        res.FailedNames.push_back(name);
        if (res.Failed <= kReportedFailures)
            res.FailureText += name + "\r";
        else if (res.Failed == kReportedFailures + 1)
            res.FailureText += "......";
    };
    for (const std::string& name : AFiles) {
        if (!step.Step() || (ACtx.StopBeforeNext && ACtx.StopBeforeNext())) {
            res.Stopped = true;
            break;
        }
        bool dup = false;
        for (int i = 0; i < AList.Count() && !dup; ++i)
            dup = AList.Items(i)->S_file == name;
        if (dup) {
            ++res.Skipped;
            continue;
        }
        if (info)
            info->Open(name);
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
            ADecoder.CloseFile();
            why = e.what();
            item.reset();
        }
        if (info)
            info->Close();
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

bool MatchesAnyMask(const std::string& AName, const std::string& AMasks) {
    auto match = [](const std::string& name, const std::string& mask) {
        if (mask == "*.*" || mask == "*")
            return true;
        size_t n = 0, m = 0, starN = std::string::npos, starM = std::string::npos;
        auto eq = [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        };
        while (n < name.size()) {
            if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && eq(mask[m], name[n])))) {
                ++n;
                ++m;
            } else if (m < mask.size() && mask[m] == '*') {
                starM = m++;
                starN = n;
            } else if (starM != std::string::npos) {
                m = starM + 1;
                n = ++starN;
            } else {
                return false;
            }
        }
        while (m < mask.size() && mask[m] == '*')
            ++m;
        // "name." matches a name without a dot (as "*." does on Windows).
        if (m + 1 == mask.size() && mask[m] == '.' && name.find('.') == std::string::npos)
            return true;
        return m == mask.size();
    };
    size_t start = 0;
    while (start <= AMasks.size()) {
        size_t end = AMasks.find(';', start);
        if (end == std::string::npos)
            end = AMasks.size();
        const std::string mask = Trim(AMasks.substr(start, end - start));
        if (!mask.empty() && match(AName, mask))
            return true;
        start = end + 1;
    }
    return false;
}

void ScanFolder(const std::string& AFolder, const std::string& AMasks, std::vector<std::string>& AOut,
                bool ARecursive) {
    if (AFolder.empty())
        return;
    std::string folder = AFolder;
    if (folder.back() != '/')
        folder += '/';
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        struct stat st{};
        if (::lstat((folder + n).c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // A link is taken for what it names, but a link to a folder is
            // never entered (no loops) nor added.
            struct stat target{};
            if (::stat((folder + n).c_str(), &target) != 0 || S_ISDIR(target.st_mode))
                continue;
        }
        entries.emplace_back(n, S_ISDIR(st.st_mode));
    }
    ::closedir(d);
    // Name order, numbers by their value: the order of numbered parts.
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return plat::NameOrderLess(x.first, y.first); });
    for (const auto& [n, isDir] : entries) {
        if (isDir) {
            if (ARecursive)
                ScanFolder(folder + n + "/", AMasks, AOut, ARecursive);
        } else if (MatchesAnyMask(n, AMasks)) {
            AOut.push_back(folder + n);
        }
    }
}

} // namespace converter
