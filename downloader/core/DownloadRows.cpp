/*
 * Stores the download rows together with the pictures they point to, and hands both over when
 * another owner takes the rows. A row holds only a raw pointer; the picture store owns the object,
 * so each removal has to deal with both.
 */
#include "downloader/core/DownloadRows.h"

#include "platform/Bitmap.h"

#include <algorithm>

namespace dl {

plat::TBitmap* TDownloadRows::Keep(std::unique_ptr<plat::TBitmap> picture) {
    plat::TBitmap* p = picture.get();
    if (p) Pictures.push_back(std::move(picture));
    return p;
}

void TDownloadRows::ReleaseRowPicture(TMYDownload& row) {
    if (!row.ico) return;
    auto it = std::find_if(Pictures.begin(), Pictures.end(), [&](const auto& p) { return p.get() == row.ico; });
    if (it != Pictures.end()) Pictures.erase(it);
    row.ico = nullptr;
}

std::vector<TDownloadRows::TTakenRow> TDownloadRows::TakeRows(size_t first, size_t count) {
    std::vector<TTakenRow> taken;
    if (first >= Rows.size()) return taken;
    const auto begin = Rows.begin() + std::ptrdiff_t(first);
    // The count is cut to what remains before it is added, so a huge count cannot wrap: with 5
    // rows, first 3 and count 10, two rows are taken.
    const auto end = Rows.begin() + std::ptrdiff_t(first + std::min(count, Rows.size() - first));
    for (auto r = begin; r != end; ++r) {
        TTakenRow t;
        auto it = std::find_if(Pictures.begin(), Pictures.end(), [&](const auto& p) { return p.get() == r->ico; });
        if (r->ico && it != Pictures.end()) {
            t.Picture = std::move(*it);
            Pictures.erase(it);
        }
        t.Row = std::move(*r);
        // The picture now belongs to the taken entry, so the row must not keep a second, unowned
        // pointer to it.
        t.Row.ico = nullptr;
        taken.push_back(std::move(t));
    }
    // Erased only after the loop, as erasing inside it would invalidate its iterators.
    Rows.erase(begin, end);
    return taken;
}

void TDownloadRows::Clear() {
    Rows.clear();
    Pictures.clear();
}

std::vector<const TMYDownload*> TDownloadRows::View() const {
    std::vector<const TMYDownload*> v;
    for (const TMYDownload& r : Rows)
        v.push_back(&r);
    return v;
}

TDownloadRows& DownloadRows() {
    static TDownloadRows rows;
    return rows;
}

} // namespace dl
