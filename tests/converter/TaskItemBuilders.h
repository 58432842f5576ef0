// Task items as the add path makes them, shared by the converter's command
// line and conversion tests.
#pragma once

#include "platform/Bitmap.h"
#include "shell/model/MyType.h"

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

// The item a one-second 48 kHz stereo PCM file becomes when profile f is
// picked: with AVideo a 160 x 90 MPEG-4 picture at 25 fps (an MKV), else
// audio alone (a WAV).
inline std::unique_ptr<TDVDItem> PcmClipItem(const std::string& file, bool AVideo, const TFormat& f) {
    auto it = std::make_unique<TDVDItem>();
    InitAddedFileItem(*it);
    it->S_file = file;
    it->S_EXT = AVideo ? "MKV" : "WAV";
    it->OUTPUT = "out";
    it->FDuration = 1000000;
    it->EndTime = 1000000;
    if (AVideo) {
        it->S_WIDTH = 160;
        it->S_HEIGHT = 90;
        it->s_Video_Bitrate = 200000;
        it->s_Frame_Rate = 25;
        it->s_AspectRatio = "16:9";
        it->s_SampleAspectRatio = 1;
        it->s_VideoEncoder = "mpeg4 (Simple Profile)";
        it->VideoStreamCount = 1;
        it->ico = std::make_unique<plat::TBitmap>(170, 112);
    }
    it->FirstVideoStream = AVideo ? 0 : -1;
    it->s_Sample_Rate = 48000;
    it->s_Audio_Bitrate = 1536000;
    it->s_Channels = 2;
    it->s_AudioEncoder = "pcm_s16le";
    it->Audio_index = 0;
    it->Audio_list.Add(std::string("Default pcm_s16le,") + (AVideo ? "1" : "0"));
    it->Audio_lan_list.Add("");
    it->Audio_list_check = {true};
    CopyProfileToItem(f, *it);
    it->AspectRatio = f.Zoom == "1" || f.Zoom.empty() ? "-1" : f.Zoom;
    return it;
}

} // namespace convtest
