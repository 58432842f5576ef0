// The program's version check without windows: the update server setting
// (shared with the download agent's update), the version text's address and
// its reading.
//
// The version text (served over HTTPS at UpdateServerHost + kVersionTextPath
// + "?value=N", N a random number from 0 to 99999 so that no cache answers):
//   line 1      the newest version, a decimal number written with "."
//               (read so whatever the user's locale);
//   the rest    the release notes (UTF-8, kept whole), holding one element
//               "<download>" address "</download>" and one "<link>" address
//               "</link>": the notes shown are the rest without the download
//               element, cut off at "<link>".
// A leading byte-order mark is ignored. An empty answer, or one whose first
// line is no version number above 0, is unreadable ("string_0698"); a text
// of a single line is read as the version alone.
#pragma once

#include <string>

namespace shell {

// config.ini [Setup] "UpdateHost": a host name or address with an optional
// ":port" (letters, digits, '.', '-', ':' and the brackets of an IPv6
// address only); anything else, or no setting, gives "" (no update check).
std::string UpdateServerHost();
bool IsValidUpdateHost(const std::string& host);

inline constexpr const char* kVersionTextPath = "/update/movanta/version.txt";
// "https://" + host + kVersionTextPath + "?value=" + random.
std::string VersionCheckAddress(const std::string& host, int random);

// The program's version as the about box shows it ("v " and the project's
// version, CMakeLists.txt), and its number.
extern const char* const kProgramVersionCaption;
// A version number: the trimmed text as a decimal number with "." (digits,
// at most one '.', an optional sign); 0 when it is not one.
double ReadVersionNumber(const std::string& text);
// The about box caption's number: the caption from its second character on.
double ProgramVersionNumber(const std::string& caption = kProgramVersionCaption);

struct TVersionAnswer {
    enum TKind {
        Failed,          // no text, or no version in its first line: "string_0698"
        NotNewer,        // "string_0695"
        NewerIncomplete, // newer, but without its download or link element: nothing shown
        Newer            // the new-version window with Notes
    } Kind = Failed;
    std::string Notes, DownloadUrl, LinkUrl;
};
TVersionAnswer ReadVersionText(std::string text, double currentVersion);

// An address the new-version window may open: https only, a host, no blank
// or control character.
bool IsOpenableUpdateAddress(const std::string& url);

} // namespace shell
