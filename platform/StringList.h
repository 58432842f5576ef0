// A list of UTF-8 strings in the manner of the class library's string list.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plat {

class TStringList {
public:
    TStringList() = default;

    // Appends s; returns its index.
    int Add(const std::string& s);
    void Insert(int index, const std::string& s);
    // Out-of-range indexes raise plat::Exception ("List index out of bounds (%d)").
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }

    const std::string& Strings(int index) const;
    void SetStrings(int index, const std::string& s);
    const std::string& operator[](int index) const { return Strings(index); }

    // First index of s, or -1. Compares ignoring ASCII letter case unless
    // CaseSensitive is set (the default is not case-sensitive).
    int IndexOf(const std::string& s) const;
    bool CaseSensitive = false;

    // Every line followed by CR LF ("a\r\nb\r\n"); empty for an empty list.
    std::string Text() const;
    // Replaces the list by the lines of text (CR LF, LF or CR end a line; a
    // last line without an ending still counts).
    void SetText(const std::string& text);
    // The lines joined by sep (no trailing separator).
    std::string Join(const std::string& sep) const;

    // Changes made between BeginUpdate and the matching EndUpdate raise
    // OnChange once, at the outermost EndUpdate.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    std::function<void(TStringList&)> OnChange;

    const std::vector<std::string>& Items() const { return items_; }
    std::vector<std::string>::const_iterator begin() const { return items_.begin(); }
    std::vector<std::string>::const_iterator end() const { return items_.end(); }

private:
    void Changed();
    void CheckIndex(int index) const;

    std::vector<std::string> items_;
    int updateCount_ = 0;
    bool changedWhileUpdating_ = false;
};

// Keeps a list in update mode for the guard's lifetime (also when an
// exception passes).
class TStringListUpdate {
public:
    explicit TStringListUpdate(TStringList& l) : l_(l) { l_.BeginUpdate(); }
    ~TStringListUpdate() { l_.EndUpdate(); }
    TStringListUpdate(const TStringListUpdate&) = delete;
    TStringListUpdate& operator=(const TStringListUpdate&) = delete;

private:
    TStringList& l_;
};

} // namespace plat
