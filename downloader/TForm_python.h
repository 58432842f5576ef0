// The hidden task window of one running download (unit Unit_python): the
// agent's receiving window and the task thread for one row of the download
// list (downloader/core/DownloadTask holds the logic). It is never shown.
//
// The download list's scheduler creates one per queued row and frees it
// once Finished() is true (the window's Tag is then 0); freeing it earlier
// waits for its task thread, which ends soon once the list's stop flag is
// set.
#pragma once

#include "downloader/core/DownloadTask.h"
#include "platform/qt/Forms.h"

#include <deque>
#include <memory>

class TForm_python : public ui::TForm {
public:
    // Takes the first entry of `queue` (a row position of the download list)
    // as its index and removes it, sets Tag to its receiving window's handle
    // and starts the task thread. An empty queue gives a window that has
    // finished at once (index -1).
    TForm_python(QWidget* owner, std::deque<int>& queue, dl::TDownloadRunContext context);
    ~TForm_python() override;

    int index = -1;

    // Whether the task has ended; sets Tag to 0 when it has. Main thread.
    bool Finished();
    // The receiver state: s_code, s_handle, s_process and the last task
    // information line (titles, ext, resolution, duration, thumbnails).
    dl::TReceiverState* State();
    dl::TDownloadTask* Task() { return FTask.get(); }

private:
    std::unique_ptr<dl::TDownloadTask> FTask;
};

// The row's thumbnail from a picture file (any format Qt reads, by its
// content): fitted into 170 x 113 on black, halves to even. Leaves the row
// as it was when the file is no picture. Main thread. The row's `ico` is
// owned by the download list, which frees it with the row; a picture made
// here is handed to `own` to keep (the list's own store).
bool LoadRowThumbnail(TMYDownload& row, const std::string& file,
                      const std::function<void(std::unique_ptr<plat::TBitmap>)>& own);
