#include "downloader/TForm_python.h"

#include "platform/Bitmap.h"
#include "platform/qt/Graphics.h"
#include "shell/model/MyType.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cmath>

TForm_python::TForm_python(QWidget* owner, std::deque<int>& queue, dl::TDownloadRunContext context)
    : ui::TForm(owner) {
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
    if (!FTask || FTask->Finished()) Tag = 0;
    return Tag == 0;
}

dl::TReceiverState* TForm_python::State() {
    return FTask ? &FTask->State() : nullptr;
}

bool LoadRowThumbnail(TMYDownload& row, const std::string& file,
                      const std::function<void(std::unique_ptr<plat::TBitmap>)>& own) {
    if (!own) return false;
    QImageReader reader(QString::fromStdString(file));
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(64); // MiB: a thumbnail, never a bomb
    const QImage picture = reader.read();
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return false;
    constexpr int sw = 170, sh = 113;
    const double a = double(picture.width()) / picture.height();
    int w = sw, h = int(std::nearbyint(sw / a));
    if (h > sh) {
        w = int(std::nearbyint(a * sh));
        h = sh;
    }
    QImage thumb(sw, sh, QImage::Format_RGB888);
    thumb.fill(Qt::black);
    {
        QPainter p(&thumb);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect((sw - w) / 2, (sh - h) / 2, w, h), picture);
    }
    auto bmp = std::make_unique<plat::TBitmap>();
    ui::ImageToBitmap(thumb, *bmp);
    row.ico = bmp.get();
    own(std::move(bmp));
    return true;
}
