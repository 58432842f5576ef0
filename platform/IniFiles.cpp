/*
 * Reads and edits INI files as a list of text lines. Each TIniFile operation loads the file with
 * ReadLines, finds the section's line range with FindSection and then, where needed, the key's
 * line with FindKey. Edits change only the lines concerned and pass the list to WriteLines, so
 * comments and unrecognised lines survive. The object holds nothing but the file name, so a change
 * made by another program is seen at the next call.
 */
#include "platform/IniFiles.h"

#include "platform/Exceptions.h"
#include "platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// The file's lines without their line ends, and the one line end that WriteLines puts after every
// line.
struct TIniLines {
    std::vector<std::string> lines;
    std::string eol = "\n";
};

// Returns false, with out untouched, when the file cannot be opened.
bool ReadLines(const std::string& fileName, TIniLines& out) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Drops the UTF-8 byte order mark, which would otherwise stand before a "[" on the first line
    // and hide that section. WriteLines does not put it back.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    bool first = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without LF is kept, and a final LF adds no empty line: "a\n\nb" and
        // "a\n\nb\n" both give "a", "" and "b".
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        bool crlf = !line.empty() && line.back() == '\r';
        if (crlf) line.pop_back();
        // Only the first line decides, so a file with mixed line ends gets uniform ones when it is
        // rewritten.
        if (first && nl != std::string::npos) out.eol = crlf ? "\r\n" : "\n";
        first = false;
        out.lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return true;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return std::string(s.substr(b, e - b));
}

// The section name of a "[name]" line.
std::optional<std::string> SectionOf(const std::string& line) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    // The first "]" ends the name and the rest of the line is ignored: "[ A ] x" names the section
    // "A".
    size_t close = t.find(']');
    if (close == std::string::npos) return std::nullopt;
    return Trim(std::string_view(t).substr(1, close - 1));
}

// Key and raw value of a "key=value" line; comment lines (";") have none.
bool KeyOf(const std::string& line, std::string& key, std::string* value) {
    std::string t = Trim(line);
    if (t.empty() || t.front() == ';') return false;
    // Only the first "=" splits the line, so a value may hold more of them: "a = b=c" gives key
    // "a" and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(std::string_view(t).substr(0, eq));
    if (value) *value = Trim(std::string_view(t).substr(eq + 1));
    // A line such as "=x" has no name and does not count as a key.
    return !key.empty();
}

// Index range [begin, end) of the first section's body; begin = header index.
bool FindSection(const TIniLines& f, const std::string& section, size_t& header, size_t& end) {
    for (size_t i = 0; i < f.lines.size(); ++i) {
        auto name = SectionOf(f.lines[i]);
        if (!name || !SameTextASCII(*name, section)) continue;
        header = i;
        end = i + 1;
        // The body ends at the next header of whatever name, even a repeat of this one, so keys
        // under a repeated header are not found.
        while (end < f.lines.size() && !SectionOf(f.lines[end]))
            ++end;
        return true;
    }
    return false;
}

std::optional<size_t> FindKey(const TIniLines& f, size_t header, size_t end, const std::string& key) {
    std::string k;
    for (size_t i = header + 1; i < end; ++i)
        if (KeyOf(f.lines[i], k, nullptr) && SameTextASCII(k, key)) return i;
    return std::nullopt;
}

// Runs after the value is trimmed, so quotes are the way to keep outer blanks. A single quote
// character alone, or two that differ, stays in the value.
std::string Unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Writes the whole file beside the old one and puts it in its place, so
// that a write that fails half-way (a full disk) leaves the old file whole.
// The new file keeps the old one's mode; a link is written through.
void WriteLines(const std::string& fileName, const TIniLines& f) {
    std::string target = fileName;
    char resolved[PATH_MAX];
    struct stat st {};
    const bool exists = ::stat(fileName.c_str(), &st) == 0;
    // With the link resolved, the rename below replaces the file it points to and not the link
    // itself.
    if (exists && ::realpath(fileName.c_str(), resolved)) target = resolved;
    std::string text;
    for (const auto& l : f.lines)
        text += l + f.eol;
    // The temporary file must be in the target's folder, because rename works only within one file
    // system. mkstemp replaces the X's in place, so temp then holds the real name.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw Exception("Unable to write to " + fileName);
    // mkstemp creates the file for its owner alone, so the mode has to be set. A failure counts
    // only when there is an old mode to keep.
    bool ok = ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644) == 0 || !exists;
    for (size_t done = 0; ok && done < text.size();) {
        // write may take only part of the text, so the loop goes on from done. An interrupted call
        // is repeated; a return of 0 counts as failure, which keeps the loop from running for
        // ever.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // The data goes to disk before the rename, so that the name never passes to a file whose
    // content is not yet stored.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the condition so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw Exception("Unable to write to " + fileName);
    }
}

// A name for a message: line breaks shown as blanks.
std::string LineSafe(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

} // namespace

// The default stands in only for a missing file, section or key. A key with nothing after "="
// gives an empty string.
std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    TIniLines f;
    size_t header, end;
    if (!ReadLines(FFileName, f) || !FindSection(f, section, header, end)) return def;
    auto at = FindKey(f, header, end, key);
    if (!at) return def;
    std::string k, v;
    KeyOf(f.lines[*at], k, &v);
    return Unquote(v);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
    // With "" as the default here, a missing key and an empty value both lead to def.
    std::string s = ReadString(section, key, "");
    if (s.empty()) return def;
    int base = 10;
    size_t skip = 0;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        skip = 1;
    }
    // The prefix is looked for after the sign, so "-$10" gives -16.
    if (s.compare(skip, 1, "$") == 0) {
        base = 16;
        skip += 1;
    } else if (s.size() > skip + 1 && s[skip] == '0' && (s[skip + 1] == 'x' || s[skip + 1] == 'X')) {
        base = 16;
        skip += 2;
    }
    // A sign or prefix without digits, such as "-" or "0x", gives the default.
    if (skip >= s.size()) return def;
    // strtoll would stop quietly at the first wrong character and read "12abc" as 12, so all the
    // digits are checked first.
    for (size_t i = skip; i < s.size(); ++i)
        if (!(base == 16 ? isxdigit((unsigned char)s[i]) : isdigit((unsigned char)s[i]))) return def;
    errno = 0;
    long long v = strtoll(s.c_str() + skip, nullptr, base);
    if (errno == ERANGE) return def;
    // The sign is applied before the range check, so "-2147483648" is accepted while "2147483648"
    // is not.
    if (neg) v = -v;
    // Hexadecimal values name the 32 bits (as "$FFFFFFFF" = -1).
    if (base == 16 && !neg && v > INT32_MAX && v <= int64_t(UINT32_MAX)) return int32_t(uint32_t(v));
    if (v < INT32_MIN || v > INT32_MAX) return def;
    return int32_t(v);
}

// Every number but 0 is true; text that is not a number, such as "yes", gives the default.
bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // A line break would end the line early: what follows it would be read
    // back as keys or sections of their own (a folder named "a\nConsoleTool=x"
    // must never become a key). Such a write is refused, the file unchanged.
    for (const std::string* part : {&section, &key, &value})
        if (part->find_first_of("\r\n") != std::string::npos)
            throw Exception("Unable to write to " + FFileName + ": a line break in [" + LineSafe(section) + "] " +
                            LineSafe(key));
    TIniLines f;
    // For a file that does not exist yet f stays empty, and the code below adds the section as its
    // first line.
    ReadLines(FFileName, f);
    size_t header, end;
    std::string line = key + "=" + value;
    if (!FindSection(f, section, header, end)) {
        // Sets a new section off with a blank line, unless the file is empty or already ends in
        // one.
        if (!f.lines.empty() && !Trim(f.lines.back()).empty()) f.lines.push_back("");
        f.lines.push_back("[" + section + "]");
        f.lines.push_back(line);
    } else if (auto at = FindKey(f, header, end, key)) {
        // The whole line is replaced, so the key takes the caller's spelling and blanks around "="
        // go.
        f.lines[*at] = line;
    } else {
        // After the section's last non-blank line.
        size_t pos = end;
        // Blank lines before the next header stay below the new key. With the header at 0, "a=1"
        // at 1, a blank at 2 and end = 3, pos becomes 2. The bound keeps pos after the header.
        while (pos > header + 1 && Trim(f.lines[pos - 1]).empty())
            --pos;
        f.lines.insert(f.lines.begin() + long(pos), line);
    }
    WriteLines(FFileName, f);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) const {
    TIniLines f;
    size_t header, end;
    return ReadLines(FFileName, f) && FindSection(f, section, header, end);
}

// A key with an empty value counts as existing, which ReadString with an empty default cannot
// tell.
bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    TIniLines f;
    size_t header, end;
    return ReadLines(FFileName, f) && FindSection(f, section, header, end) && FindKey(f, header, end, key);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    TIniLines f;
    size_t header, end;
    if (!ReadLines(FFileName, f) || !FindSection(f, section, header, end)) return keys;
    std::string k;
    for (size_t i = header + 1; i < end; ++i) {
        if (!KeyOf(f.lines[i], k, nullptr)) continue;
        bool seen = false;
        for (const auto& have : keys)
            seen = seen || SameTextASCII(have, k);
        // Of names that differ only in ASCII case, the first spelling is kept.
        if (!seen) keys.push_back(k);
    }
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    TIniLines f;
    if (!ReadLines(FFileName, f)) return names;
    for (const auto& l : f.lines) {
        auto name = SectionOf(l);
        if (!name) continue;
        bool seen = false;
        for (const auto& have : names)
            seen = seen || SameTextASCII(have, *name);
        if (!seen) names.push_back(*name);
    }
    return names;
}

void TIniFile::EraseSection(const std::string& section) {
    TIniLines f;
    size_t header, end;
    if (!ReadLines(FFileName, f) || !FindSection(f, section, header, end)) return;
    // Removes the header and all up to the next one, comments included. A later section of the
    // same name is then the one found.
    f.lines.erase(f.lines.begin() + long(header), f.lines.begin() + long(end));
    WriteLines(FFileName, f);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    TIniLines f;
    size_t header, end;
    if (!ReadLines(FFileName, f) || !FindSection(f, section, header, end)) return;
    // Removes only the first line with this key; when there is none, the file is not rewritten.
    if (auto at = FindKey(f, header, end, key)) {
        f.lines.erase(f.lines.begin() + long(*at));
        WriteLines(FFileName, f);
    }
}

} // namespace plat
