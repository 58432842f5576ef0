// Subtitle files read into a task item's cue list (TDVDItem::SubText), in
// two grammars: the ASS script grammar (with styles) and the SRT grammar,
// which also reads WebVTT. Drawing the due cue into a frame:
// converter/core/SubtitleDraw.h.
//
// Decoding. A file with a byte-order mark (EF BB BF, FF FE, FE FF,
// 00 00 FE FF) is decoded whole by its mark. A file without one is read line
// by line (LF ends a line, a CR before it is dropped; a line is at most 65535
// bytes, the rest of a longer line is skipped): a line that is well-formed
// UTF-8 is taken as it is, any other line is decoded from the ANSI code page
// of the user's language (CurrentLanguage, shell/model/LanTable):
//   en, de, fr, es: windows-1252; jp: 932 (Shift_JIS); chs: 936 (GBK);
//   cht: 950 (Big5)
// through iconv. Bytes that code page cannot read either become U+FFFD.
//
// Grammars by extension: ".srt" and ".vtt" (any case) take the SRT grammar,
// any other the ASS grammar.
//
// ASS: "[Script Info]" first; "PlayResY:" gives the cue's scale; the style
// columns by the "Format:" line of the styles section (Name, Fontname,
// Fontsize, PrimaryColour, Bold, Italic, Underline, Alignment), "Style:"
// lines in a row; the event columns by the events' "Format:" (Start, End,
// Style, Text); each "Dialogue:" line one cue, its text from the Text column
// to the end of the line, override blocks ("{...}") removed, "\N" and "\n"
// as CR LF, "\h" and "\H" as a blank; a text ending in "{\p0}" (a drawing)
// is empty. Other event lines ("Comment:", "Picture:", ...) and empty lines
// are skipped; a new section ("[...]") ends the events.
//
// SRT and WebVTT: a time line is a line "<time> --> <time>[ settings]" with
// times h:mm:ss,ttt, h:mm:ss.ttt or mm:ss.ttt (any number of hour digits);
// the lines after it up to an empty line, another time line, "WEBVTT",
// "STYLE", or a number line followed by a time line are the cue's text
// (lines joined by CR LF). <b>, <i>, <u> (any case) set bold, italic,
// underline; other tags, and "{...}" spans, are removed; in ".vtt" files the
// entities &amp; &lt; &gt; &nbsp; are decoded. The last cue is kept whether
// an empty line follows it or not. Cues get the font "微软雅黑" 20, white,
// Alignment 2, scale 0.
//
// A cue whose times cannot be read, or that ends before it starts, is left
// out. Cues are sorted by Start; cues with equal starts keep their order.
// Font sizes are in points and are stored as the font's character height
// (TFont::Height = -size).
#pragma once

#include "shell/model/MyType.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using TMySubList = std::vector<std::unique_ptr<TMySub>>;

// The number of ',' in the text.
int CountCommas(std::string_view AText);
// The text after the n-th comma (n = 0: from the start) up to the next
// comma, or to the end of the text when AToEnd is set; without the leading
// comma. "" when the text has fewer than n commas.
std::string GetCommaField(std::string_view AText, int n, bool AToEnd);

// The iconv name of the ANSI code page of a language code ("en" ... "cht");
// windows-1252 for codes it does not know.
std::string AnsiCodePageName(const std::string& ALanguage);

// The lines of a subtitle file's bytes as UTF-8 (see Decoding above), read
// with the code page of ALanguage where a line is not UTF-8.
std::vector<std::string> DecodeSubtitleLines(std::string_view ABytes, const std::string& ALanguage);

// A cue time: [h+:]mm:ss[.,]fraction in microseconds; -1 when the text is
// not one. Blanks around it are ignored.
int64_t ParseCueTime(std::string_view AText);

// The cues of already decoded lines; AExt chooses the grammar (".srt",
// ".vtt" or anything else for ASS). True when at least one cue was read.
bool ParseSubtitleLines(const std::vector<std::string>& ALines, const std::string& AExt, TMySubList& ACues);

// Reads a file (see above) into ACues (replaced). A file that cannot be
// opened reads as empty. True when cues were read.
bool ReadSubtitleFile(const std::string& AFileName, TMySubList& ACues);

// What the converter's window does around a reading: the wait window while
// a file without a byte-order mark is read, and the tip "string_0835" for
// a caller that says the file was not UTF-8. Empty: nothing is shown.
struct TSubtitleReadSeams {
    std::function<void()> BeginWait;
    std::function<void()> EndWait;
    std::function<void(const std::string& AKey)> ShowTip;
};
TSubtitleReadSeams& SubtitleReadSeams();

// Replaces the item's cue list with the cues of the file and sets its
// SubIndex to 0; true when cues were read. AUTF8 false shows the tip
// "string_0835" after the reading (the file is read the same way).
bool MakeSubXP(const std::string& AFileName, TDVDItem& AMydvddate, bool AUTF8);
