/*
 * Ties one row of the download list to a task and makes row thumbnails from picture files; the
 * owner polls Finished(), since Tag drops to 0 only there, not when the task ends.
 */
#include "downloader/TForm_python.h"

#include "downloader/Thumbnails.h"
#include "platform/Bitmap.h"
#include "platform/qt/Graphics.h"
#include "shell/model/MyType.h"

TForm_python::TForm_python(QWidget* owner, std::deque<int>& queue, dl::TDownloadRunContext context) : ui::TForm(owner) {
    SetName("Form_python");
    SetClientSize(186, 140);
    if (queue.empty()) return;
    index = queue.front();
    queue.pop_front();
    FTask = std::make_unique<dl::TDownloadTask>(std::move(context), index);
    Tag = FTask->Tag();
}

TForm_python::~TForm_python() = default;

bool TForm_python::Finished() {
    // No task exists after an empty queue, so that window counts as finished.
    if (!FTask || FTask->Finished()) Tag = 0;
    return Tag == 0;
}

dl::TReceiverState* TForm_python::State() {
    return FTask ? &FTask->State() : nullptr;
}

bool LoadRowThumbnail(TMYDownload& row, const std::string& file,
                      const std::function<void(std::unique_ptr<plat::TBitmap>)>& own) {
    // With no keeper, the bitmap would be freed on return and row.ico would dangle.
    if (!own) return false;
    const QImage picture = downloader::ReadThumbnailPicture(file);
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return false;
    const QImage thumb = downloader::FitOnBlack(picture, 170, 113);
    auto bmp = std::make_unique<plat::TBitmap>();
    ui::ImageToBitmap(thumb, *bmp);
    // Taken before the move below, which leaves bmp null.
    row.ico = bmp.get();
    own(std::move(bmp));
    return true;
}
