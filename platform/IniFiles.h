// INI files with the meaning of the Windows profile functions: the file is
// read (and, for writes, rewritten) at every call, section and key names
// compare without regard to ASCII case, values are raw text (no escapes, no
// continuation lines, commas are ordinary characters), blanks around names
// and values are dropped and one pair of matching quotes around a value is
// removed. The first of several sections or keys with the same name wins.
// A missing or unreadable file, section or key gives the default.
//
// Lines may end in LF or CR LF; a file that is rewritten keeps the line end
// of its first line (LF for a new file). Text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal, or hexadecimal with "$" or "0x"; the default when the value is
    // not a number or out of range.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    // The integer value read with the default's ordinal is not 0.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // Writing creates the file (not its folder) and the section when missing.
    // Raises plat::Exception "Unable to write to <file>" when the file cannot
    // be written, and (leaving the file as it was) when the section, key or
    // value holds a CR or LF: a value is one line, so a line break could
    // only end it and start other keys. The reader splits lines at LF alone
    // (a CR before it is dropped), so a CR inside a line stays in its value.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    // Writes "1" or "0".
    void WriteBool(const std::string& section, const std::string& key, bool value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    // Key names of a section, in file order (each name once).
    std::vector<std::string> ReadSection(const std::string& section) const;
    std::vector<std::string> ReadSections() const;
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& key);

private:
    std::string FFileName;
};

} // namespace plat
