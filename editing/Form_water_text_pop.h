// The text settings window of the watermark window: symbols to append to
// the watermark window's text (©, ®, ™), the font, its size, the text
// colour, the shadow on or off, its distance and colour, for the selected
// text watermark and for new ones.
//
// The size box takes any typed text: a whole number is kept within the
// watermark's bounds (2 .. 400; "99999" gives 400), anything else gives 22;
// a shadow distance that is no number gives 1 (editing/core/WaterPresets).
// OK applies the settings to the watermark window's current text watermark
// (its box kept); Cancel and the close cross put back the settings of the
// opening. The settings stay for the next opening and the next text
// watermark.
//
// The colour swatches open the toolkit's colour dialog; tests answer it
// through SetColourDialogHook.
//
// Main thread only.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "platform/Bitmap.h"
#include "shell/SkinnedForm.h"

#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QCheckBox;

namespace editing {

// The settings a text watermark takes.
struct TWaterTextSettings {
    std::string FontName;
    int32_t FontSize = 72;
    plat::TColor FontColor = 0x0000FF; // red
    bool HaveShadow = false;
    int32_t ShadowDistance = 0;
    plat::TColor ShadowColor = 0;
};

// Replaces the colour dialog (an empty hook puts it back): the hook gets the
// swatch's colour and returns whether a colour was chosen into it.
void SetColourDialogHook(std::function<bool(plat::TColor&)> AHook);

class TForm_water_text_pop : public shell::TSkinnedForm {
public:
    TForm_water_text_pop();

    ui::TImage* imgBack;
    ui::TLabel* Label1;                     // symbols
    ui::TLabel* Label2;                     // font and size
    ui::TLabel* Label3;                     // text colour
    ui::TLabel* Label4;                     // shadow
    controls::TKelpButtonXP* KelpButtonXP1; // ©
    controls::TKelpButtonXP* KelpButtonXP2; // ®
    controls::TKelpButtonXP* KelpButtonXP3; // ™
    QComboBox* font_list;
    QComboBox* font_size;
    ui::TPaintBox* Shape1; // text colour
    QCheckBox* CheckBox1;  // shadow on
    QComboBox* shadow_dist;
    ui::TPaintBox* Shape2; // shadow colour
    controls::TKelpButtonXP* setok;
    controls::TKelpButtonXP* setcancel;
    controls::TKelpButton* KelpButton2;

    plat::TColor Shape1Color = 0x0000FF;
    plat::TColor Shape2Color = 0;

    // What the controls say now (the typed numbers read and bounded).
    TWaterTextSettings Settings() const;
    // Shows a watermark's settings (the watermark window's selection).
    void ShowSettings(const TWaterTextSettings& ASettings);
    void ApplyTexts();

    void SymbolClick(const std::string& ASymbol);
    void ShapeClick(int AShape);
    void setokClick();
    void setcancelClick();

    static constexpr int FormWidth = 328, FormHeight = 383;

private:
    void Remember();
    TWaterTextSettings FRemembered;
    int FRememberedFont = -1;
    std::string FRememberedSize, FRememberedShadow;
};

extern TForm_water_text_pop* Form_water_text_pop;

} // namespace editing
