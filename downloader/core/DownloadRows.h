// The download list's rows, shared by the new-download window (which
// appends the rows its OK makes) and the download list window (which shows,
// schedules and removes them). Main thread only.
//
// Rows live in a deque, so a row's address stays valid while rows are
// appended (a task reaches its row by position through the list window).
// A row's thumbnail (`ico`) points into Pictures, which owns it; the list
// window frees a row's picture with the row (ReleaseRowPicture).
#pragma once

#include "shell/model/MyType.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace dl {

struct TDownloadRows {
    std::deque<TMYDownload> Rows;
    std::vector<std::unique_ptr<plat::TBitmap>> Pictures;
    // Set by the download list window while it exists: called after the
    // new-download window appended `count` rows starting at `first`; the
    // list window takes them (TakeRows), repaints and enables "Download
    // All" and "Clear".
    std::function<void(size_t first, size_t count)> OnRowsAdded;

    // Takes a picture into the store and returns it (for a row's `ico`).
    plat::TBitmap* Keep(std::unique_ptr<plat::TBitmap> picture);
    // Frees the picture a row points to (and sets its `ico` to null).
    void ReleaseRowPicture(TMYDownload& row);
    // Removes `count` rows from `first` on (limited to the rows there are)
    // and returns them, each with the picture its `ico` points to (null when
    // it has none; the row's `ico` is then null too).
    struct TTakenRow {
        TMYDownload Row;
        std::unique_ptr<plat::TBitmap> Picture;
    };
    std::vector<TTakenRow> TakeRows(size_t first, size_t count);
    // Every row and picture gone.
    void Clear();
    // The rows as pointers, in order (for the name and address checks).
    std::vector<const TMYDownload*> View() const;
};

// The program's one download list.
TDownloadRows& DownloadRows();

} // namespace dl
