/*
 * Builds the hardware-acceleration window in code and answers the converter's buttons that explain
 * the hardware encoders. The constructor makes the controls with their handlers and registers
 * ApplyTexts, which fills in the captions of the current language. Showing the window stores the
 * state of the check box; OK writes the box to the configuration, while Cancel puts the stored
 * state back. The free functions do not need this window: they report through Form_tip or
 * TellUser, and PlaceOnConverter positions any form against the converter window.
 */
#include "converter/Form_Hardware.h"

#include "converter/core/HardwareEncoders.h"
#include "platform/IniFiles.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"

#include <QGuiApplication>
#include <QScreen>

namespace converter {

using namespace shell;

TForm_Hardware* Form_Hardware = nullptr;

namespace {

// The table's columns: the input formats (technical names, the same in
// every language), and which of them each hardware route takes.
const char* const kInputFormats[TForm_Hardware::TableColumns] = {"MPEG-2", "MPEG-4", "H.264", "HEVC",  "VP8",
                                                                 "VP9",    "AV1",    "WMV",   "ProRes"};

// Two carriage returns: the message box's paragraph break.
constexpr const char* kParagraph = "\r\r";

// A head of 150 and nine cells of 64 make the table 726 wide, so it ends at 766 within the form's
// 815. A tenth column would end at 830 and run off the form.
constexpr int TableLeft = 40, TableTop = 228, HeadWidth = 150, CellWidth = 64, RowHeight = 44;

} // namespace

TForm_Hardware::TForm_Hardware() {
    SetName("Form_Hardware");
    SetClientSize(FormWidth, FormHeight);
    SetColor(SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, FormWidth, FormHeight);
    imgBack->Picture = SkinPicture("hardware_imgback");
    BindDrag(imgBack);

    Label1 = MakeLabel(this, "Label1", 20, 11, 700, 24, 20, true, skin::TextMain);
    BindDrag(Label1);
    KelpButton2 = MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { Cancel(); };

    CheckBox1 = new controls::TKelpButtonXP(this);
    CheckBox1->SetName("CheckBox1");
    CheckBox1->SetPicture(SkinPicture("check_wide_strip"));
    CheckBox1->SetLeft(40);
    CheckBox1->SetTop(72);
    CheckBox1->SetDownCheck(true);
    CheckBox1->SetMYTextLeft_Space(36);
    CheckBox1->SetMYTextTop_Space(4);
    CheckBox1->SetMYTextSize(18);
    CheckBox1->SetMYTextColor(SkinColour(skin::TextMain));
    CheckBox1->SetMYTextColor_Enter(SkinColour(skin::TextMain));
    CheckBox1->SetMYTextColor_Down(SkinColour(skin::TextMain));

    LabelQQ = MakeLabel(this, "LabelQQ", 40, 124, FormWidth - 80, 24, 16, false, skin::TextQuiet);
    LabeWW = MakeLabel(this, "LabeWW", 40, 156, FormWidth - 80, 24, 16, false, skin::TextQuiet);

    // Label2: the head of the input column; Label3..Label11 the formats;
    // Label12 / Label22 the rows; Label13..21 / Label23..31 their cells;
    // Label32 the note under the table.
    for (int i = 0; i < 31; ++i) {
        const int n = i + 2;
        const std::string name = "Label" + std::to_string(n);
        int l = TableLeft, t = TableTop, w = HeadWidth, h = RowHeight;
        bool bold = false;
        uint32_t rgb = skin::TextMain;
        if (n == 2 || n == 12 || n == 22) {
            t += (n == 2 ? 0 : n == 12 ? 1 : 2) * RowHeight;
            bold = true;
        } else if (n <= 31) {
            // Turns the label's number into a table cell. Label17 is in row 1 and column 17 - 13 =
            // 4, so it stands at left 40 + 150 + 4 * 64 = 446 and top 228 + 44 = 272, under VP8.
            const int row = n <= 11 ? 0 : n <= 21 ? 1 : 2;
            const int col = n - (row == 0 ? 3 : row == 1 ? 13 : 23);
            l += HeadWidth + col * CellWidth;
            t += row * RowHeight;
            w = CellWidth;
            bold = row == 0;
            rgb = row == 0 ? skin::TextMain : skin::AccentHover;
        } else {
            // The note starts 24 below the third row, at 228 + 132 + 24 = 384, and its height of
            // 150 takes it to 534, just above the help link at 540.
            t += 3 * RowHeight + 24;
            w = FormWidth - 80;
            h = 150;
            rgb = skin::TextQuiet;
        }
        // Table texts start 10 lower and are 10 shorter, so their lower edge stays on the edge of
        // the row; the note keeps its full box.
        ui::TLabel* lb = MakeLabel(this, name.c_str(), l, t + (n == 32 ? 0 : 10), w, h - (n == 32 ? 0 : 10),
                                   n == 32 || (n >= 3 && n <= 11) ? 16 : 17, bold, rgb);
        if (n >= 3 && n <= 31 && n != 12 && n != 22) lb->SetAlignment(ui::taCenter);
        if (n == 32) lb->SetWordWrap(true);
        TableLabels[size_t(i)] = lb;
    }
    for (int c = 0; c < TableColumns; ++c) {
        // Index 0 is Label2, so the formats begin at index 1 and the two rows of cells at 11 and
        // 21. Indexes 10 and 20 between them are the row heads, Label12 and Label22.
        TableLabels[size_t(1 + c)]->SetCaption(kInputFormats[c]);
        // Both routes take every listed format: the decoders run in software.
        TableLabels[size_t(11 + c)]->SetCaption("\u2713");
        TableLabels[size_t(21 + c)]->SetCaption("\u2713");
    }

    Label33 = MakeLabel(this, "Label33", 40, 540, 500, 24, 16, false, skin::AccentHover);
    {
        ui::TFont f = Label33->Font;
        f.Style |= ui::fsUnderline;
        Label33->SetFont(f);
        Label33->setCursor(Qt::PointingHandCursor);
    }
    Label33->OnClick = [](QObject*) { OpenWebAddress(GetLanText("string_0721")); };

    setok = MakeDialogButton(this, "setok");
    setok->SetBounds(FormWidth - 2 * 130 - 60, 610, setok->Width(), setok->Height());
    setok->OnClick = [this](QObject*) { setokClick(); };
    setcancel = MakeDialogButton(this, "setcancel");
    setcancel->SetBounds(FormWidth - 130 - 40, 610, setcancel->Width(), setcancel->Height());
    setcancel->OnClick = [this](QObject*) { Cancel(); };

    OnShow = [this](QObject*) {
        // Taken anew at each showing, so Cancel goes back to what the user found on opening, even
        // after an earlier OK.
        FShownState = CheckBox1->Down();
        FActivated = false;
        PlaceOnConverter(this);
        ShowBackOf(this);
    };
    OnActivate = [this](QObject*) {
        // Raises the window at the first activation after a showing only; OnShow clears the flag
        // for the next one.
        if (!FActivated) {
            FActivated = true;
            BringToFront();
        }
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        if (BackForm()) BackForm()->Close();
    };
    FApplier = AddLanApplier([this] { ApplyTexts(); });
}

TForm_Hardware::~TForm_Hardware() {
    // The registered lambda holds this window's pointer, so it must be gone before the window is.
    RemoveLanApplier(FApplier);
}

void TForm_Hardware::ApplyTexts() {
    // The rows refer to controls by the names set in the constructor; a control renamed there has
    // to be renamed here as well.
    static const TLanRow rows[] = {
        {lrButton, "setok", nullptr},           {lrButton, "setcancel", nullptr},
        {lrLabel, "Label1", "HardwareTitle"},   {lrButtonKey, "CheckBox1", "HardwareUse"},
        {lrLabel, "LabelQQ", "HardwareIntel"},  {lrLabel, "LabeWW", "HardwareNvidia"},
        {lrLabel, "Label2", "HardwareInput"},   {lrLabel, "Label12", "HardwareToH264"},
        {lrLabel, "Label22", "HardwareToHevc"}, {lrLabel, "Label32", "HardwareNote"},
        {lrLabel, "Label33", "HardwareHelp"},
    };
    ApplyLanRows(this, rows);
}

void TForm_Hardware::setokClick() {
    const std::string ini = ConfigIniFile();
    // Without a configuration path nothing is written; the choice still counts, because
    // UseHardware reads the box itself.
    if (!ini.empty()) {
        try {
            plat::TIniFile(ini).WriteBool("Setup", "GPU", CheckBox1->Down());
        } catch (const std::exception&) {
            // A configuration that cannot be written keeps the choice for
            // this run only.
        }
    }
    FShownState = CheckBox1->Down();
    if (Modal())
        SetModalResult(ui::mrOk);
    else
        Close();
}

void TForm_Hardware::Cancel() {
    CheckBox1->SetDown(FShownState);
    if (Modal())
        SetModalResult(ui::mrCancel);
    else
        Close();
}

void PlaceOnConverter(ui::TForm* f) {
    ui::TForm* c = ConverterForm();
    if (c && c->isVisible()) {
        // The height terms add up to c->y() + c->height() - f->height(), so the lower edges of
        // both windows line up. A form 694 high over a converter 700 high at y 100 lands at 106,
        // and both end at 800.
        f->move(c->x() + c->width() / 2 - f->width() / 2,
                c->y() + c->height() / 2 - f->height() / 2 - (f->height() - c->height()) / 2);
        return;
    }
    f->CenterOnScreen();
}

std::string GpuExplanationText() {
    TGpuExplanation x = ExplainGpuEncoders();
    if (!x.Shown) return std::string();
    return GetLanText(x.FirstKey) + kParagraph + GetLanText(x.SecondKey);
}

void ndivia_true_buttonClick() {
    TGpuExplanation x = ExplainGpuEncoders();
    if (!x.Shown || !Form_tip) return;
    // Form_tip is shared with the save-as question of Form_set, which sets Tag to 1, so the kind
    // has to be set again here.
    Form_tip->Tag = 0;
    Form_tip->SetCaption(GpuExplanationText());
    Form_tip->ShowModal();
}

void intel_true_buttonClick() {
    ndivia_true_buttonClick();
}

void ndivia_false_buttonClick() {
    shell::TellUser("string_0801");
}

void intel_false_buttonClick() {
    shell::TellUser("string_0802");
}

} // namespace converter
