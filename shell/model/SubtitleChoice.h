// Whether a task item's subtitle streams can go into its output as streams
// (kept) or must be drawn into the picture, and the choice dialog's rules,
// without widgets.
//
// Keeping needs an output container that carries subtitle streams: ".mkv"
// carries every kind, ".mp4" and ".mov" only text subtitles (no DVB, DVD or
// PGS pictures); no other output carries any. Extensions are compared whole
// and without regard to case (".MP4" is ".mp4"; ".mp" or "" is none of
// them).
#pragma once

#include <string_view>

struct TDVDItem;
class TDVDItemList;

// Whether a subtitle entry of a track list is a picture subtitle (DVB, DVD,
// PGS): for a stream entry ("<codec> <name>,<index>") its codec name holds
// "dvb_", "dvd_" or "pgs"; for a file the user added ("* <path>") its file
// name does (the folders do not count).
bool IsPictureSubtitleEntry(std::string_view AEntry);

// Whether the output extension carries subtitle streams at all (".mkv",
// ".mp4", ".mov", ".webm" as WebVTT), and whether it carries picture
// subtitles (".mkv").
bool OutputCarriesSubtitleStreams(std::string_view AExt);
bool OutputCarriesPictureSubtitles(std::string_view AExt);

// For an output that carries subtitle streams: sets Subtitle_index to -1,
// then walks the ticked subtitle streams in order, each becoming
// Subtitle_index; a ticked picture subtitle in an output that cannot carry
// it ends the walk with false. True when every ticked stream can be kept
// (Subtitle_index is then the last ticked one, -1 with none). For any other
// output: false, and the item is left unchanged.
bool CanKeepSubtitleStreams(TDVDItem& AItem);
// The same for the item at an index of the task list; false (nothing
// changed) for an index out of range.
bool CanKeepSubtitleStreams(const TDVDItemList& AList, int AIndex);

// Drawing into the picture takes one subtitle: only the last ticked stream
// stays ticked and becomes Subtitle_index (-1 when none is ticked).
void KeepLastTickedSubtitle(TDVDItem& AItem);
