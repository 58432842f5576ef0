// The preset picture picker of the watermark window: a scrollable grid of
// thumbnails of the pictures in the preset folder ("Example/" beside the
// program); a left click picks one (the window closes with OK), a right
// click closes it with Cancel.
//
// DrawWatermark lists the folder in name order (a deterministic order on
// every file system), takes the files with a picture extension
// (editing/core/WaterPresets), reads each through the picture reader and
// keeps a thumbnail of it and of its alpha, 69 pixels on the longer side;
// unreadable files are left out. The grid's arithmetic (rows, the cell under
// a point, the masked blend into a cell) is TPresetGrid and
// BlendMaskPercent; the right margin of the grid picks nothing.
//
// Main thread only.
#pragma once

#include "controls/KelpScrollBarXp.h"
#include "editing/core/WaterPresets.h"
#include "platform/Bitmap.h"
#include "shell/SkinnedForm.h"

#include <memory>
#include <string>
#include <vector>

namespace editing {

class TForm_water_image_pop : public shell::TSkinnedForm {
public:
    TForm_water_image_pop();
    ~TForm_water_image_pop() override;

    ui::TScrollBox* ScrollBox1;
    ui::TPaintBox* PaintBox1; // the grid
    controls::TKelpScrollBarXp* KelpScrollBarXp1;

    // The presets: full paths in name order, and per entry a thumbnail and
    // the thumbnail of its alpha (24-bit, 69 pixels on the longer side).
    std::vector<std::string> PresetPaths;
    std::vector<std::unique_ptr<plat::TBitmap>> PresetThumbs, PresetThumbMasks;
    int PresetIndex = -1;
    TPresetGrid Grid;

    // Fills the presets from a folder (with or without a closing '/').
    void DrawWatermark(const std::string& APath);
    // Whether the presets were read (the watermark window reads them once
    // per program run).
    bool Loaded() const { return FLoaded; }

    // Picking: a press selects the cell under the point (or none), the
    // release closes the window (left with a pick: OK; right: Cancel).
    void PaintBox1MouseDown(ui::TMouseButton AButton, int X, int Y);
    void PaintBox1MouseUp(ui::TMouseButton AButton);
    // The grid as painted (the strip of the rows in view).
    QImage GridPicture() const;

    static constexpr int FormWidth = 331, FormHeight = 426;
    static constexpr int BoxWidth = 316;

private:
    void PaintGrid();
    int FScrollPos = 0;
    bool FLoaded = false;
};

extern TForm_water_image_pop* Form_water_image_pop;

} // namespace editing
