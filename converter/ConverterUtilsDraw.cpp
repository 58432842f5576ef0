/*
 * Builds one closed rounded outline as a painter path, then fills and strokes it in a single paint
 * callback on the canvas, so fill and outline share the same geometry.
 */
#include "converter/ConverterUtilsDraw.h"

#include "platform/qt/Graphics.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace {

QColor FromARGB(TARGBColor c) {
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, (c >> 24) & 0xFF);
}

} // namespace

void DrawDropBox(ui::TCanvas& ACanvas, TARGBColor APenColor, TARGBColor AFillColor, bool ADashed, bool AFilled,
                 int APenWidth, int ARadius, int AHeight, int AWidth, int ATop, int ALeft) {
    const double w = APenWidth;
    // With pen width 2, a box of 100 x 50 at 0, 0 gives an outline of 97 x 47 from 1, 1; the
    // return below catches a box too small for its pen.
    const QRectF box(ALeft + w / 2, ATop + w / 2, AWidth - w - 1, AHeight - w - 1);
    if (box.width() <= 0 || box.height() <= 0) return;
    // Four sides and four quarter arcs; the radius cannot exceed half a side.
    const double r = std::max(0.0, std::min<double>({double(ARadius), box.width() / 2, box.height() / 2}));
    QPainterPath path;
    path.moveTo(box.left() + r, box.top());
    path.lineTo(box.right() - r, box.top());
    // Qt counts angles anticlockwise from three o'clock, so a sweep of -90 starting at 90 turns
    // clockwise from the top into the right side.
    path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(box.right(), box.bottom() - r);
    path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(box.left() + r, box.bottom());
    path.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(box.left(), box.top() + r);
    path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    path.closeSubpath();

    ACanvas.PaintWith([&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        if (AFilled) p.fillPath(path, FromARGB(AFillColor));
        // Stroked after the fill, so the inner half of the pen is not covered by it.
        QPen pen(FromARGB(APenColor), w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        if (ADashed) pen.setDashPattern({6, 2});
        p.strokePath(path, pen);
        if (!ADashed) return;
        p.setRenderHint(QPainter::Antialiasing, false);
        QPen solid(FromARGB(APenColor), w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        p.setPen(solid);
        const QPointF c = box.center();
        p.drawLine(QPointF(c.x() - 25, c.y()), QPointF(c.x() + 25, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - 25), QPointF(c.x(), c.y() + 25));
    });
}
