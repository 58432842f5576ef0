/*
 * Gives the caption buttons their starting size, the fade reset for a new picture and the two
 * steps that place a caption. CaptionFont comes first, because it measures the text in the font it
 * has just set and CaptionOrigin needs that size for centring.
 */
#include "controls/PictureStrip.h"

namespace controls {

TCaptionStripControl::TCaptionStripControl(QWidget* parent, bool bold, bool centre)
    : TPictureStripControl(parent), FBold(bold), FCenter(centre) {
    SetBounds(0, 0, 105, 105);
}

void TCaptionStripControl::SetPicture(const ui::TPicture& value) {
    if (TakePicture(value)) {
        FCount = 0;
        Fenter = false;
        Fleave = true;
    }
    Invalidate();
}

QSize TCaptionStripControl::CaptionFont(ui::TCanvas& c, ui::TColor colour) const {
    c.Font.Name = FFontName;
    c.Font.Height = FMYTextSize;
    c.Font.SetBold(FBold);
    c.Font.Color = colour;
    c.Brush.Style = ui::bsClear;
    return QSize(c.TextWidth(FMYText), c.TextHeight(FMYText));
}

QPoint TCaptionStripControl::CaptionOrigin(QSize m) const {
    if (FCenter)
        return QPoint(Width() / 2 + FMYTextLeft_Space - m.width() / 2,
                      Height() / 2 + FMYTextTop_Space - m.height() / 2);
    return QPoint(FMYTextLeft_Space, FMYTextTop_Space);
}

} // namespace controls
