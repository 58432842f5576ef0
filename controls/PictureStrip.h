// The skinned buttons' strip controls with a caption of their own, over the
// window layer's picture strip (platform/qt/PictureStrip: the four frames
// and the fade).
#pragma once

#include "platform/qt/PictureStrip.h"

namespace controls {

using plat::AlphaBlend1;
using plat::BlendTable;
using ui::BlendEntry;
using ui::EInvalidOperation;
using ui::TPictureStripControl;

// The strip buttons with a caption of their own font, colours and insets.
class TCaptionStripControl : public TPictureStripControl {
public:
    // Takes the picture; a picture of positive size also resets the fade
    // (level 0, mouse gone). Repaints.
    void SetPicture(const ui::TPicture& value);

    std::string MYText() const { return FMYText; }
    void SetMYText(const std::string& v) {
        FMYText = v;
        Invalidate();
    }
    ui::TColor MYTextColor() const { return FMYTextColor; }
    void SetMYTextColor(ui::TColor v) {
        FMYTextColor = v;
        Invalidate();
    }
    ui::TColor MYTextColor_Enter() const { return FMYTextColor_enter; }
    void SetMYTextColor_Enter(ui::TColor v) {
        FMYTextColor_enter = v;
        Invalidate();
    }
    int MYTextSize() const { return FMYTextSize; }
    void SetMYTextSize(int v) {
        FMYTextSize = v;
        Invalidate();
    }
    int MYTextLeft_Space() const { return FMYTextLeft_Space; }
    void SetMYTextLeft_Space(int v) {
        FMYTextLeft_Space = v;
        Invalidate();
    }
    int MYTextTop_Space() const { return FMYTextTop_Space; }
    void SetMYTextTop_Space(int v) {
        FMYTextTop_Space = v;
        Invalidate();
    }
    bool Bold() const { return FBold; }
    void SetBold(bool v) {
        FBold = v;
        Invalidate();
    }
    bool TextCenter() const { return FCenter; }
    void SetTextCenter(bool v) {
        FCenter = v;
        Invalidate();
    }
    std::string FontName() const { return FFontName; }
    void SetFontName(const std::string& v) {
        FFontName = v;
        Invalidate();
    }

protected:
    TCaptionStripControl(QWidget* parent, bool bold, bool centre);
    // Sets the caption's font and colour on a canvas (transparent text
    // background) and returns the caption's measured size.
    QSize CaptionFont(ui::TCanvas& c, ui::TColor colour) const;
    // The caption's top-left corner for a measured size: centred with the
    // insets as offsets, or at the insets.
    QPoint CaptionOrigin(QSize measured) const;

    bool FBold, FCenter;
    std::string FFontName = "Arial";
    std::string FMYText;
    ui::TColor FMYTextColor = 0, FMYTextColor_enter = 0;
    int FMYTextSize = 18;
    int FMYTextLeft_Space = 0, FMYTextTop_Space = 0;
};

// What the strip buttons share over either strip control: the fade ends
// with the mouse's entering and leaving forgotten, and a press cancels it.
template <class TBase> class TStripButton : public TBase {
protected:
    using TBase::TBase;
    void FadeEnded() override {
        this->Fenter = false;
        this->Fleave = false;
    }
    void CancelFade() {
        this->StopFade();
        TStripButton::FadeEnded();
    }
};

} // namespace controls
