/*
 * Builds the update request's address from a configured host and turns the text that comes back
 * into a TVersionAnswer. Settings and version numbers pass through the same trimming, and numbers
 * through one strict reader that gives 0 for a malformed text, so 0 works as "no version"
 * throughout. The code here does no downloading; the caller fetches the text and passes it to
 * ReadVersionText with the program's own number.
 */
#include "shell/model/VersionCheck.h"

#include "platform/IniFiles.h"
#include "platform/Text.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"

#include <charconv>

namespace shell {

namespace {

std::string TrimSetting(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    // A blank text must leave here, since substr with a start of npos would throw.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

} // namespace

bool IsValidUpdateHost(const std::string& host) {
    if (host.empty() || host.size() > 255 || host[0] == '-' || host[0] == '.' || host[0] == ':') return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

std::string UpdateServerHost() {
    const std::string ini = ConfigIniFile();
    if (ini.empty()) return "";
    const std::string host = TrimSetting(plat::TIniFile(ini).ReadString("Setup", "UpdateHost", ""));
    return IsValidUpdateHost(host) ? host : "";
}

std::string VersionCheckAddress(const std::string& host, int random) {
    return "https://" + host + kVersionTextPath + "?value=" + std::to_string(random);
}

double ReadVersionNumber(const std::string& text) {
    const std::string t = TrimSetting(text);
    if (t.empty()) return 0;
    // Plain decimal notation only (no exponent, no "inf"/"nan", no hex).
    int points = 0, digits = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else if (!((c == '-' || c == '+') && i == 0))
            return 0;
    }
    if (digits == 0 || points > 1) return 0;
    // from_chars accepts a leading '-' but not '+', so the plus is skipped by hand.
    const char* b = t.data() + (t[0] == '+' ? 1 : 0);
    double v = 0;
    const auto r = std::from_chars(b, t.data() + t.size(), v, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() ? v : 0;
}

#ifndef MOVANTA_VERSION
// Without a version from the build the caption is "v 0" and its number 0, so a readable answer
// counts as newer.
#define MOVANTA_VERSION "0"
#endif
const char* const kProgramVersionCaption = "v " MOVANTA_VERSION;

double ProgramVersionNumber(const std::string& caption) {
    // "v 1.5" is cut to " 1.5" and the reader trims the blank; the length test keeps substr from
    // throwing on an empty caption.
    return ReadVersionNumber(caption.size() > 1 ? caption.substr(1) : "");
}

TVersionAnswer ReadVersionText(std::string text, double currentVersion) {
    TVersionAnswer a;
    // The mark has to go first, or the first line would not read as a number.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (plat::SanitizeUTF8(text).find_first_not_of(" \t\r\n") == std::string::npos) return a; // no answer
    // The first line is the version (a text of one line is all version); a
    // first line that is no version number is an unreadable answer.
    const size_t lf = text.find('\n');
    const double newest = ReadVersionNumber(text.substr(0, lf));
    if (newest <= 0) return a;
    if (!(newest > currentVersion)) {
        a.Kind = TVersionAnswer::NotNewer;
        return a;
    }
    // Set before the elements are searched, so each early return below reports an incomplete
    // answer.
    a.Kind = TVersionAnswer::NewerIncomplete;
    std::string rest = lf == std::string::npos ? std::string() : text.substr(lf + 1);
    const size_t d0 = rest.find("<download>");
    const size_t d1 = d0 == std::string::npos ? d0 : rest.find("</download>", d0);
    if (d1 == std::string::npos) return a;
    // 10, 11 and 6 are the lengths of "<download>", "</download>" and "<link>". In
    // "Fix<download>u</download>", d0 is 3 and d1 is 14, which gives "u" and erases 22 characters,
    // leaving "Fix".
    const std::string download = rest.substr(d0 + 10, d1 - d0 - 10);
    rest.erase(d0, d1 + 11 - d0);
    const size_t l0 = rest.find("<link>");
    const size_t l1 = l0 == std::string::npos ? l0 : rest.find("</link>", l0);
    if (l1 == std::string::npos) return a;
    a.Kind = TVersionAnswer::Newer;
    a.DownloadUrl = TrimSetting(download);
    a.LinkUrl = TrimSetting(rest.substr(l0 + 6, l1 - l0 - 6));
    a.Notes = rest.substr(0, l0);
    return a;
}

bool IsOpenableUpdateAddress(const std::string& url) {
    // IsWebAddress also accepts http, so the scheme is checked separately.
    return plat::LowerCaseASCII(url.substr(0, 8)) == "https://" && IsWebAddress(url);
}

} // namespace shell
