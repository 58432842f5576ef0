/*
 * Draws a wrapped caption line by line and can resize the label from within its own paint.
 * DrawMultiLineText leaves the height it wants in FGrowTo, and Paint then sets that height and
 * draws again, at most two passes in one paint.
 */
#include "controls/KelpLabel.h"

namespace controls {

TKelpLabel::TKelpLabel(QWidget* parent) : ui::TCustomLabel(parent) {
    SetAutoSize(false);
}

void TKelpLabel::SetLineSpace(int v) {
    FLineSpace = v;
    if (parentWidget()) parentWidget()->update();
    Invalidate();
}

void TKelpLabel::SetAutoHeight(bool v) {
    FAutoHeight = v;
    if (parentWidget()) parentWidget()->update();
    Invalidate();
}

int TKelpLabel::DrawMultiLineText(ui::TCanvas& canvas, const std::string& s, int x, int y, int w, int h, int d) {
    int lineH = canvas.TextHeight(s);
    ui::TRect r = ui::Rect(x, y, x + w, y + lineH);
    unsigned align = Alignment() == ui::taCenter         ? ui::DT_CENTER
                     : Alignment() == ui::taRightJustify ? ui::DT_RIGHT
                                                         : ui::DT_LEFT;
    // The rectangle is one line high and DT_EDITCONTROL leaves out a partly visible line, so each
    // call draws one line and returns in drawn the characters it used.
    unsigned flags = align | ui::DT_WORDBREAK | ui::DT_EXTERNALLEADING | ui::DT_NOPREFIX | ui::DT_EDITCONTROL;
    QString rest = ui::QStr(s).left(65535);
    int height = Height();
    while (!rest.trimmed().isEmpty()) {
        int drawn = 0;
        canvas.DrawText(rest, r, flags, &drawn);
        // A column narrower than any character consumes nothing: stop.
        if (drawn <= 0) break;
        rest.remove(0, drawn);
        // With height 30, lines of 18 and spacing 4, the second line ends at 40, so the label asks
        // for 44.
        if (FAutoHeight && r.Bottom >= height) {
            height = r.Bottom + d;
            FGrowTo = height;
        }
        r.Top = r.Bottom + d;
        r.Bottom = r.Top + lineH;
        if (!FAutoHeight && r.Top > h) break;
    }
    // r.Top is already past the last line's spacing, so d is taken off again.
    return r.Top - d + Top();
}

void TKelpLabel::Paint() {
    for (int pass = 0; pass < 2; ++pass) {
        ui::TCanvas& c = Canvas();
        c.Font = Font;
        c.Brush.Color = Color();
        c.Brush.Style = Transparent() ? ui::bsClear : ui::bsSolid;
        FGrowTo = -1;
        FBottom = DrawMultiLineText(c, Caption(), 0, 0, Width(), Height(), FLineSpace);
        // Without line spacing a text that fits exactly asks for the height it already has; the
        // second test ends the loop then.
        if (FGrowTo < 0 || FGrowTo == Height()) break;
        // Grown: draw once more on the taller face.
        SetHeight(FGrowTo);
    }
}

} // namespace controls
