// The media information window: a report on one task item's source file
// (file facts, the video stream, the first audio stream), drawn as text
// lines in a scrolling box, copied to the clipboard or exported as a UTF-8
// text file that the desktop then opens.
//
// The converter opens the item's file in its decoder and shows the window
// modally through ShowInfo; the window reads the decoder's file-information
// text once per showing, builds the report (editing/core/FileInfoReport)
// and closes the file. The export goes to the user's output folder
// (OutputRoot, "FileInfo.txt"); a file that cannot be written is reported
// in the message box.
//
// Main thread only.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpScrollBarXp.h"
#include "shell/SkinnedForm.h"

#include <QImage>

#include <string>
#include <vector>

struct TDVDItem;
class TDIZuzoziv;

namespace editing {

class TForm_info : public shell::TSkinnedForm {
public:
    TForm_info();

    ui::TImage* imgBack;
    ui::TLabel* Label1;                 // the item's file name
    controls::TKelpButton* KelpButton2; // close cross
    controls::TKelpButtonXP* copy_button;
    controls::TKelpButtonXP* export_button;
    controls::TKelpButtonXP* close_button;
    ui::TScrollBox* ScrollBox1;
    ui::TPaintBox* PaintBox1;
    controls::TKelpScrollBarXp* KelpScrollBarXp1;

    TDVDItem* Item = nullptr;
    TDIZuzoziv* Decoder = nullptr;

    // The report of the current showing and its picture.
    const std::vector<std::string>& Report() const { return FReport; }
    const QImage& ReportPicture() const { return FPicture; }

    void ApplyTexts();
    // Builds the report from the item and the decoder's text (once per
    // showing), draws it and closes the decoder's file.
    void BuildReport();
    // The report of the item from a file-information text, drawn.
    void ShowReport(const std::string& AInfoText);
    void copy_buttonClick();
    void export_buttonClick();
    // Where the export goes.
    static std::string ExportFileName();

    static constexpr int FormWidth = 523, FormHeight = 614;
    static constexpr int BoxLeft = 20, BoxTop = 60, BoxWidth = 466, BoxHeight = 460;
    static constexpr int LineHeight = 22;

private:
    void Tip(int AKind, const std::string& AText);
    std::vector<std::string> FReport;
    QImage FPicture;
    bool FBuilt = false;
};

extern TForm_info* Form_info;

// Shows the window modally for the item; the decoder has the item's file
// open (the window closes it). ui::mrNone without the window.
int ShowInfo(TDVDItem& AItem, TDIZuzoziv* ADecoder);

} // namespace editing
