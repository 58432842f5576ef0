// Task items as the add path makes them, shared by the converter's command
// line and conversion tests.
#pragma once

#include "platform/Bitmap.h"
#include "shell/model/MyType.h"

#include <cstdint>
#include <memory>
#include <string>

namespace convtest {

// Every output setting left to the profile: sizes, rates and channels
// automatic (-1), no zoom, the source's aspect ratio.
inline void LeaveOutputAutomatic(TDVDItem& it) {
    it.Width = -1;
    it.Height = -1;
    it.Video_Bitrate = -1;
    it.Frame_Rate = -1;
    it.Sample_Rate = -1;
    it.Audio_Bitrate = -1;
    it.Channels = -1;
    it.Zoom = "1";
    it.AspectRatio = "-1";
}

// What the add path reads from a one-second source file.
struct TClipFacts {
    std::string File;
    std::string Ext;           // S_EXT: "MKV", "MP3", ...
    int Width = 0, Height = 0; // 0 x 0: no picture
    std::string AspectRatio;   // the source's display aspect ("16:9")
    double FrameRate = 25;
    std::string VideoEncoder; // "h264 (High)"
    int64_t VideoBitrate = 200000;
    std::string AudioEncoder = "pcm_s16le";
    int SampleRate = 48000;
    int64_t AudioBitrate = 1536000;
    int Channels = 2;
    double Angle = 0; // the picture's display rotation (a phone's portrait video: 90)
};

// The item such a file becomes when profile f is picked: its one audio
// track ticked (stream 1 after a picture, else 0).
inline std::unique_ptr<TDVDItem> ClipItem(const TClipFacts& c, const TFormat& f) {
    auto it = std::make_unique<TDVDItem>();
    InitAddedFileItem(*it);
    const bool video = c.Width > 0 && c.Height > 0;
    it->S_file = c.File;
    it->S_EXT = c.Ext;
    it->OUTPUT = "out";
    it->FDuration = 1000000;
    it->EndTime = 1000000;
    if (video) {
        it->S_WIDTH = c.Width;
        it->S_HEIGHT = c.Height;
        it->s_Video_Bitrate = c.VideoBitrate;
        it->s_Frame_Rate = c.FrameRate;
        it->s_AspectRatio = c.AspectRatio;
        it->s_SampleAspectRatio = 1;
        it->s_VideoEncoder = c.VideoEncoder;
        it->VideoStreamCount = 1;
        it->Angle = c.Angle;
        it->ico = std::make_unique<plat::TBitmap>(170, 112);
    }
    it->FirstVideoStream = video ? 0 : -1;
    it->s_Sample_Rate = c.SampleRate;
    it->s_Audio_Bitrate = c.AudioBitrate;
    it->s_Channels = c.Channels;
    it->s_AudioEncoder = c.AudioEncoder;
    it->Audio_index = 0;
    it->Audio_list.Add("Default " + c.AudioEncoder.substr(0, c.AudioEncoder.find(' ')) + "," + (video ? "1" : "0"));
    it->Audio_lan_list.Add("");
    it->Audio_list_check = {true};
    CopyProfileToItem(f, *it);
    it->AspectRatio = f.Zoom == "1" || f.Zoom.empty() ? "-1" : f.Zoom;
    return it;
}

// The item a one-second 48 kHz stereo PCM file becomes when profile f is
// picked: with AVideo a 160 x 90 MPEG-4 picture at 25 fps (an MKV), else
// audio alone (a WAV).
inline std::unique_ptr<TDVDItem> PcmClipItem(const std::string& file, bool AVideo, const TFormat& f) {
    TClipFacts c;
    c.File = file;
    c.Ext = AVideo ? "MKV" : "WAV";
    if (AVideo) {
        c.Width = 160;
        c.Height = 90;
        c.AspectRatio = "16:9";
        c.VideoEncoder = "mpeg4 (Simple Profile)";
    }
    return ClipItem(c, f);
}

// The item such a file becomes without a profile, every output setting as
// the source, into an MP4 (profile "MP4") named AOutput with the AAC audio
// encoder and the video encoder AVideoEncoder; its one audio track ticked.
inline void Mp4OutputItem(TDVDItem& it, const TClipFacts& c, const std::string& AOutput,
                          const std::string& AVideoEncoder) {
    InitAddedFileItem(it);
    it.S_file = c.File;
    it.S_EXT = c.Ext;
    it.OUTPUT = AOutput;
    it.PROFILE = "MP4";
    it.S_WIDTH = c.Width;
    it.S_HEIGHT = c.Height;
    it.s_Video_Bitrate = c.VideoBitrate;
    it.s_Frame_Rate = c.FrameRate;
    it.s_Sample_Rate = c.SampleRate;
    it.s_Audio_Bitrate = c.AudioBitrate;
    it.s_Channels = c.Channels;
    it.s_AspectRatio = c.AspectRatio;
    it.s_SampleAspectRatio = 1;
    it.s_AudioEncoder = c.AudioEncoder;
    it.s_VideoEncoder = c.VideoEncoder;
    it.VideoStreamCount = 1;
    it.ico = std::make_unique<plat::TBitmap>(170, 112);
    it.Audio_index = 0;
    it.Audio_list.Add("Default " + c.AudioEncoder + ",1");
    it.Audio_lan_list.Add("");
    it.Audio_list_check = {true};
    it.EXT = ".mp4";
    it.Width = it.Height = -1;
    it.Video_Bitrate = it.Sample_Rate = it.Audio_Bitrate = -1;
    it.Frame_Rate = -1;
    it.Channels = -1;
    it.AspectRatio = "-1";
    it.AudioEncoder = "AAC";
    it.VideoEncoder = AVideoEncoder;
}

} // namespace convtest
