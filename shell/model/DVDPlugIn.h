// The disc-title records that a task item embeds. Only the picture size of a
// title's video is used; the rest stays zero.
#pragma once

#include <array>
#include <cstdint>

enum TDVDAspect : int32_t { daTV = 0, daHDTV = 1 };
enum TDVDNorm : int32_t { dnPAL = 0, dnNTSC = 1 };

struct TDVDVideo {
    std::array<uint8_t, 4> Type_{};
    uint32_t ID = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    TDVDNorm Norm = dnPAL;
    TDVDAspect Aspect = daTV;
};

struct TDVDTitle {
    double Length = 0;
    TDVDVideo Video;
    int32_t AudioCount = 0;
    // Fixed blocks that nothing reads or writes.
    std::array<uint8_t, 672> Audios{};
    int32_t SubtitleCount = 0;
    std::array<uint8_t, 2432> Subtitles{};
    int32_t ChapterCount = 0;
    std::array<uint8_t, 800> Chapters{};
    bool IsValid = false;
};

struct TDVDParam {
    uint32_t Title = 0;
    uint32_t FromChapter = 0;
    uint32_t ToChapter = 0;
    uint32_t AudioID = 0;
    uint32_t SubtitleID = 0;
    uint32_t AudioChannels = 0;
    bool Deinterlace = false;
    bool DisableVideo = false;
};
