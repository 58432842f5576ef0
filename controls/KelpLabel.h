// A label that wraps its caption word by word, one line at a time, with
// LineSpace extra pixels after each line. Without AutoHeight the text stops
// after the first line that starts below the label's height; with it the
// label grows downward until the whole text is drawn. Bottom is the parent
// coordinate of the last line's bottom, kept current by every paint (which
// runs at every change of the label, shown or not).
#pragma once

#include "platform/qt/Controls.h"

namespace controls {

class TKelpLabel : public ui::TCustomLabel {
public:
    explicit TKelpLabel(QWidget* parent);

    int LineSpace() const { return FLineSpace; }
    void SetLineSpace(int v);
    bool AutoHeight() const { return FAutoHeight; }
    void SetAutoHeight(bool v);
    int Bottom() const { return FBottom; }

    // Draws s line by line into the column x..x+w from y, d extra pixels
    // after each line; returns the parent coordinate of the last line's
    // bottom. Grows the label's height when AutoHeight asks for it.
    int DrawMultiLineText(ui::TCanvas& canvas, const std::string& s, int x, int y, int w, int h, int d);

protected:
    void Paint() override;

private:
    int FLineSpace = 0;
    int FBottom = 0;
    bool FAutoHeight = false;
    int FGrowTo = -1;
};

} // namespace controls
