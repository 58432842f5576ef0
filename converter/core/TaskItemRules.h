// What a task item's row tells about its video: whether the video stream
// can be passed through without encoding (isCopy, the copy badge and the
// size shown after adding) and whether a hardware encoder applies (isGpu,
// the GPU badge).
//
// Both read switches of windows that are not the item's: the output-parameter
// dialog's deinterlace, VBR and best-quality switches and the hardware
// window's check box. They are kept here (TOutputSwitches) so that the
// rules need no widget; the windows keep them up to date.
//
// Main thread only. FindOutputCodecs needs the FFmpeg libraries loaded.
#pragma once

#include <string>

struct TDVDItem;

namespace converter {

struct TOutputSwitches {
    // The output-parameter dialog: its deinterlace button shows "off"
    // (string_0061), or the entry at position 1 of its choices.
    bool DeinterlaceOff = true;
    bool DeinterlaceChoice1 = false;
    // Its VBR switch is down; its best-quality switch is up.
    bool VbrDown = false;
    bool BestQuality = false;
    // The hardware window's check box is ticked.
    bool HardwareTicked = false;
    // The language text of "string_0073" (the automatic choice) and of
    // "string_0062" (read as automatic too by the adding's estimate).
    std::string AutoText = "Auto";
    std::string AutoText2;
};
TOutputSwitches& OutputSwitches();

// The default video encoder FFmpeg picks for an output extension (".mp4"),
// "" when none.
std::string DefaultVideoCodec(const std::string& AExt);

// Whether an encoder text means "automatic": "-1", "", the automatic text.
bool IsAutomaticEncoder(const std::string& AEncoder, const TOutputSwitches& ASwitches);

// isCopy: whether the item's video goes out as it is for output extension
// AExt. Side effect first: unless VideoEncoder is the automatic text it is
// upper-cased (readers lower-case it). ACompressQuality: the compression
// slider (100: off). A row of two or more clips is never copied: each clip
// is re-encoded from its own start.
bool isCopy(TDVDItem& AItem, const std::string& AExt, int ACompressQuality,
            const TOutputSwitches& ASwitches = OutputSwitches());
// isGpu: whether the item's video would be encoded by an available H.264 or
// HEVC hardware encoder (the encoder flags of converter/core/HardwareEncoders).
bool isGpu(const TDVDItem& AItem, const std::string& AExt, const TOutputSwitches& ASwitches = OutputSwitches());

// The containers that hold the ticked tracks as streams: subtitles (MKV,
// MP4, MOV and WebM, which takes text subtitles as WebVTT) and several
// audio tracks (those and AVI). AExt in lower case with its dot.
bool SubtitleStreamContainer(const std::string& AExt);
bool SeveralAudioContainer(const std::string& AExt);
// Whether a subtitle entry of the track list is a picture subtitle (DVD,
// DVB, Blu-ray): no text to write as WebVTT.
bool PictureSubtitleEntry(const std::string& AEntry);
// Whether the item's output container cannot hold a kind of its ticked
// tracks (subtitle streams, several audio tracks): the run says so before
// it starts.
bool TickedTracksNotHeld(const TDVDItem& AItem);

} // namespace converter
