/*
 * Keeps an ordered list of strings and reports its changes. The methods that modify the list check
 * the index first, then alter the items and end in Changed, which calls OnChange at once or,
 * inside an update, only notes that something changed. EndUpdate delivers that note when the
 * nesting count returns to zero.
 */
#include "platform/StringList.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace plat {

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw Exception(FormatC("List index out of bounds (%d)", index));
}

void TStringList::Changed() {
    if (updateCount_ > 0) {
        changedWhileUpdating_ = true;
        return;
    }
    if (OnChange) OnChange(*this);
}

int TStringList::Add(const std::string& s) {
    items_.push_back(s);
    Changed();
    return Count() - 1;
}

void TStringList::Insert(int index, const std::string& s) {
    // An index equal to Count is allowed here and appends.
    if (index != Count()) CheckIndex(index);
    items_.insert(items_.begin() + index, s);
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list is no change, so OnChange stays silent.
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

const std::string& TStringList::Strings(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, const std::string& s) {
    CheckIndex(index);
    items_[static_cast<size_t>(index)] = s;
    Changed();
}

int TStringList::IndexOf(const std::string& s) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (CaseSensitive ? items_[i] == s : SameTextASCII(items_[i], s)) return static_cast<int>(i);
    return -1;
}

std::string TStringList::Text() const {
    std::string out;
    for (const auto& s : items_) {
        out += s;
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(const std::string& text) {
    // Lines are gathered apart from items_, so text may refer to a string held in this list.
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find_first_of("\r\n", i);
        if (e == std::string::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        lines.push_back(text.substr(i, e - i));
        // CR LF is skipped as one ending, so "a\r\n\r\nb" gives "a", "" and "b", not extra empty
        // lines.
        i = e + ((text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1);
    }
    items_ = std::move(lines);
    Changed();
}

std::string TStringList::Join(const std::string& sep) const {
    std::string out;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out += sep;
        out += items_[i];
    }
    return out;
}

void TStringList::EndUpdate() {
    // A surplus EndUpdate is ignored; the count never drops below zero.
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && changedWhileUpdating_) {
        // Cleared before the call, or a handler using BeginUpdate and EndUpdate itself would raise
        // OnChange again without a change.
        changedWhileUpdating_ = false;
        if (OnChange) OnChange(*this);
    }
}

} // namespace plat
