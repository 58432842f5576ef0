// The records that the converter, the item editing windows and the
// downloader share: the task item TDVDItem (one row of the converter's task
// list), the output profile TFormat, the subtitle cue TMySub and style
// TMySubStyle, and the download row TMYDownload.
//
// Texts are UTF-8 std::string. A new record starts zero-filled (numbers 0,
// flags false, texts empty, lists empty); its creator sets the rest. Where
// an output setting holds -1 the output keeps the source's value.
//
// Ownership. A task item owns its string lists, its thumbnail, its clip
// pictures, its cues, its watermarks and, on a merged row, its parts
// (MergeItem); freeing the item frees all of them. Task items are owned by a
// TDVDItemList (the converter's TaskList) and are neither copied nor moved
// while a window works on them: windows hold an index, or a PDVDItem that
// stays valid until the item is removed. TFormat, TMySub, TMySubStyle and
// TMYDownload are plain values; a cue and a style hold their font as a value.
// The bitmap reference TMYDownload::ico is not owned.
#pragma once

#include "platform/Font.h"
#include "platform/StringList.h"
#include "shell/model/DVDPlugIn.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class TBitmap;
} // namespace plat
namespace editing {
class TWatermark;
} // namespace editing

// An owning pointer to an object whose type the records only name (the
// watermark belongs to the editing tools): the deleter is taken where the
// object is made, so the records free it without knowing its type.
template <class T> using TOwnedPtr = std::unique_ptr<T, void (*)(T*)>;
template <class T, class... Args> TOwnedPtr<T> MakeOwned(Args&&... args) {
    return TOwnedPtr<T>(new T(std::forward<Args>(args)...), [](T* p) { delete p; });
}

// One subtitle cue.
struct TMySub {
    std::string Style; // name of the cue's style
    int64_t Start = 0; // microseconds
    int64_t Ends = 0;  // microseconds
    plat::TFont Font;  // the cue's own font (size in points: Height = -size)
    int32_t Alignment = 0;
    int32_t scale = 0;
    std::string Text;
};

// A named subtitle style.
struct TMySubStyle {
    std::string name;
    plat::TFont Style;
    int32_t Alignment = 0;
};

// One output profile of the profile catalogue.
struct TFormat {
    int32_t ID = 0;
    std::string Format; // output extension with its dot
    std::string FourCC;
    std::string Icon;
    int32_t categoryid = 0;
    std::string Name;
    std::string Description;
    std::string Resolution;
    std::string FrameRate;
    std::string VideoBitrate;
    std::string AudioBitrate;
    std::string SampleRate;
    std::string Channel;
    std::string AudioEnclist;
    std::string VideoEnclist;
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t Video_Bitrate = 0;
    double Frame_Rate = 0;
    int64_t Sample_Rate = 0;
    int64_t Audio_Bitrate = 0;
    int32_t Channels = 0;
    int32_t Interpolation = 0;
    int32_t ResizeStyle = 0;
    std::string Zoom;
    std::string AudioEncoder;
    std::string VideoEncoder;
    int32_t Norm = 0;
    int32_t Formate = 0;
    int32_t VBR = 0;
    bool best = false;
    bool Deinterlace = false;
    // The profile's stable identity (converter/core/ProfileList): "id:" and
    // the catalogue ID for a catalogue entry, "user:" and a token of its own
    // for a user profile. Stored settings name profiles by it, never by
    // their place in the list.
    std::string Key;
};

struct TDVDItem;
using PDVDItem = TDVDItem*;

// One row of the converter's task list. Fields marked "unused" are kept for
// the record's shape and never read.
struct TDVDItem {
    TDVDItem() = default;
    ~TDVDItem();
    TDVDItem(const TDVDItem&) = delete;
    TDVDItem& operator=(const TDVDItem&) = delete;

    TDVDTitle Title;                  // only Video.Width/Height: source size, -1 on a merged row
    TDVDParam Param;                  // stays zero
    std::string length;               // source duration as shown
    std::string outname;              // output name without folder and extension
    bool check = false;               // ticked for conversion
    bool done = false;                // converted in the current run
    int32_t Audio_index = 0;          // chosen entry of Audio_list, -1 none
    int32_t Subtitle_index = 0;       // chosen entry of Subtitle_list, -1 none
    plat::TStringList Audio_list;     // one text per audio stream; "* path" = external file
    plat::TStringList Audio_lan_list; // parallel to Audio_list
    plat::TStringList Subtitle_list;
    plat::TStringList Subtitle_lan_list;   // parallel to Subtitle_list
    std::vector<bool> Audio_list_check;    // one tick per Audio_list entry
    std::vector<bool> Subtitle_list_check; // one tick per Subtitle_list entry
    int32_t VideoStreamCount = 0;
    int32_t FirstVideoStream = 0;
    int32_t AudioStreamCount = 0;
    std::unique_ptr<plat::TBitmap> ico; // thumbnail, 170 x 112
    bool DVDMAIN = false;               // true on a merged row; unused
    bool DVDload = false;
    bool DVDload_ok = false;
    int32_t DVDindex = 0;
    std::string DVDFILENAME;
    int32_t dvdfilecount = 0;
    int64_t dvdsize = 0;
    int64_t dvdstartLBA = 0;
    std::string DVDLENGTH;
    std::string S_file; // source file (merged row: its group name)
    std::string ShowName;
    int32_t ID = 0;              // goes into TOutputOptionsx::TAG
    std::string Size_s;          // source size as shown, upper case
    int64_t size_int64 = 0;      // source size in bytes
    std::string PROFILE;         // the profile's Name
    std::string Size_t;          // estimated output size as shown
    std::string State;           // "Ready" after adding
    std::string OUTPUT;          // output name
    int64_t FDuration = 0;       // source duration, microseconds
    int64_t SourceStartTime = 0; // the source's first time (microseconds), which a conversion counts from
    int32_t Index = 0;           // index of the profile in FormatList
    std::string ProfileKey;      // the profile's Key: Index follows it when the list changes
    bool Audio_ON = false;
    bool Video_ON = false;
    int32_t S_WIDTH = 0;
    int32_t S_HEIGHT = 0;
    std::string BitRate_Mode;
    std::string FourCC;
    std::string EXT;   // output extension with its dot
    int32_t Width = 0; // output size; -1 = as the source
    int32_t Height = 0;
    std::string AspectRatio;
    int32_t Progress = 0;   // percent done
    std::string _converter; // tenths digit of the progress, "0" at creation
    int64_t CurrentDuration = 0;
    int64_t TotalDuration = 0;
    int64_t Etime = 0; // elapsed conversion time, microseconds
    std::string TimeString;
    std::string S_EXT; // source extension, upper case, no dot
    int64_t s_Video_Bitrate = 0;
    double s_Frame_Rate = 0;
    int64_t s_Sample_Rate = 0;
    int64_t s_Audio_Bitrate = 0;
    int32_t s_Channels = 0;
    std::string s_AspectRatio;
    float s_SampleAspectRatio = 0;
    std::string s_AudioEncoder;
    std::string s_VideoEncoder;
    std::string s_SubtitleEncoder;
    int64_t Video_Bitrate = 0; // output settings: -1 = as the source
    double Frame_Rate = 0;
    int64_t Sample_Rate = 0;
    int64_t Audio_Bitrate = 0;
    int32_t Channels = 0;
    int32_t Interpolation = 0;
    int32_t ResizeStyle = 0;
    std::string Zoom;
    std::string AudioEncoder;
    std::string VideoEncoder;
    int32_t Norm = 0;
    int32_t Audio_Volume = 0; // -1 = unchanged
    int32_t Formate = 0;
    bool Effect = false;
    bool isAll = false;
    double sx = 0;
    double sy = 0;
    int32_t x1 = 0; // effect region in source pixels
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
    float sx1 = 0; // effect region in the effects window's preview box
    float sy1 = 0;
    float sx2 = 0;
    float sy2 = 0;
    float bx1 = 0; // effect region as fractions of the source size
    float by1 = 0;
    float bx2 = 0;
    float by2 = 0;
    int32_t Effect_ID = 0;
    int32_t light = 0; // -200 .. 200
    int32_t Contrast = 0;
    int32_t Saturation = 0;
    int32_t Hue = 0;
    bool Gray = false;
    int32_t MSC = 0;
    int32_t BLUR = 0;
    int32_t RH = 0;
    int32_t FD = 0;
    int32_t NOISE = 0;
    int32_t OLD = 0;
    int32_t RED = 0;
    int32_t GREEN = 0;
    int32_t BLUE = 0;
    bool vflip = false;
    bool hflip = false;
    bool pen = false;
    int32_t cw90 = 0;   // 0, 90 or -90
    bool Merge = false; // a merged row; its parts are in MergeItem
    int32_t Merge_index = 0;
    std::vector<std::unique_ptr<TDVDItem>> MergeItem; // parts in merge order
    bool Merge_down = false;
    std::string Down_tip;
    bool Merge_sub = false; // a part of a merged row
    bool Clip = false;
    int64_t StartTime = 0;
    int64_t EndTime = 0;
    plat::TStringList ClipList;
    std::vector<std::unique_ptr<plat::TBitmap>> ClipBmp;
    int32_t ClipListIndex = 0;
    int64_t ClipTotalDuration = 0;
    int64_t ClipCurrentDuration = 0;
    std::vector<int32_t> ClipCurrentIndex;
    std::vector<int64_t> ClipCurrentTime;
    bool Crop = false;
    int32_t cx1 = 0;
    int32_t cx2 = 0;
    int32_t cy1 = 0;
    int32_t cy2 = 0;
    float csx1 = 0;
    float csx2 = 0;
    float csy1 = 0;
    float csy2 = 0;
    double csx = 0;
    double csy = 0;
    int32_t left = 0; // crop rectangle used by the output options
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    bool isDown = false; // being downloaded (never set)
    int32_t download_progress = 0;
    std::string download_string;
    void* DownloadThread = nullptr;
    std::string URL;
    std::string SourcePage;
    bool isDownloadWork = false;
    bool isDownloadStop = false;
    std::vector<std::unique_ptr<TMySub>> SubText; // cues drawn into the picture
    int32_t SubIndex = 0;
    bool Sub_type = false;   // true: subtitles go out as streams; false: drawn
    bool subtext_on = false; // the output hook draws SubText
    long double Angle = 0;   // rotation of the main video stream, degrees
    int32_t output_name_width = 0;
    std::vector<TOwnedPtr<editing::TWatermark>> WaterMarkList;
    std::string Metadata; // "-metadata" output options
};

// The fields a file takes from its profile when it is added (the profile's
// Format becomes EXT, its Name PROFILE, its Key ProfileKey; the output
// settings keep their names).
void CopyProfileToItem(const TFormat& AProfile, TDVDItem& AItem);

// The creation values every added file gets (ticked, "Ready", volume -1,
// progress text "0", no chosen subtitle, EndTime = FDuration, ...); the
// source facts and the profile fields are set by the caller.
void InitAddedFileItem(TDVDItem& AItem);

// True when each stream list, its language list and its tick array have the
// same length.
bool StreamListsConsistent(const TDVDItem& AItem);

// An ordered list of task items that owns them (the converter's TaskList).
class TDVDItemList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    // Index out of range raises plat::Exception.
    PDVDItem Items(int AIndex) const;
    PDVDItem operator[](int AIndex) const { return Items(AIndex); }
    // Appends; returns the index.
    int Add(std::unique_ptr<TDVDItem> AItem);
    // Index of the item, -1 when it is not in the list.
    int IndexOf(const TDVDItem* AItem) const;
    // Frees the item with everything it owns.
    void Delete(int AIndex);
    void Clear();
    // Takes the item out of the list without freeing it.
    std::unique_ptr<TDVDItem> Extract(int AIndex);

    // Moves the items at AIndexes (in that order) out of the list into the
    // merged row's MergeItem; each gets the row's Merge_index and Merge_sub.
    // Indexes must be distinct and in range (else plat::Exception, nothing
    // moved). The row itself must not be one of them.
    void MoveIntoMergedRow(TDVDItem& ARow, const std::vector<int>& AIndexes);
    // Moves the parts of the merged row at AIndex back to the end of the list
    // (in merge order, with Progress 0, done false and Merge false) and frees
    // the row. A row that is not merged is left alone (false).
    bool DissolveMergedRow(int AIndex);

private:
    void CheckIndex(int AIndex) const;
    std::vector<std::unique_ptr<TDVDItem>> items_;
};

// One row of the download list. ico is a reference: the download list owns
// the pictures its rows show.
struct TMYDownload {
    int32_t ID = 0;
    std::string OutName;
    int32_t output_name_width = 0;
    std::string Ext;
    std::string Size;
    std::string size_new;
    bool Size_fix = false;
    std::string Resolution;
    std::string Progress;
    int32_t CurrentDuration = 0;
    std::string TotalDuration;
    std::string TimeString;
    std::string title;
    std::string URL;
    plat::TBitmap* ico = nullptr;
    std::string code1;
    std::string code2;
    std::string sub;
    std::string language_name;
    std::string language_title;
    bool isDown = false;
    float download_progress = 0;
    void* DownloadThread = nullptr;
    bool isDownloadWork = false;
    bool isDownloadStop = false;
    int32_t State = 0;
    std::string playlist_index;
    std::string timestamp;
};
