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
    auto it =
        std::find_if(Pictures.begin(), Pictures.end(), [&](const auto& p) { return p.get() == row.ico; });
    if (it != Pictures.end()) Pictures.erase(it);
    row.ico = nullptr;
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
