/*
 * Runs the options window: a page taller than its window, scrolled by the skinned bar, on which
 * the settings are shown, edited and stored. ReadOptionValues feeds the controls through
 * ShowValues, ControlValues gathers them again, and setokClick writes them once the folders are in
 * order. Edits live only in the controls until then, apart from QuickSetPosition, which the slider
 * changes as soon as it is dropped. OnClose puts the stored values back unless FConfirmed is set.
 * One pop-up list serves the three list buttons in turn and may borrow the wheel while it is open.
 */
#include "shell/Toption_form.h"

#include "platform/Files.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/SkinStyle.h"
#include "shell/BrowseForFolderU.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <filesystem>

namespace shell {

Toption_form* option_form = nullptr;
// The slider's position, a global and not a member of the window. The starting 3 places the thumb
// in the constructor until ShowValues sets the value read from the settings.
int32_t QuickSetPosition = 3;

namespace {

constexpr int RowLeft = 24, EditWidth = 404, ButtonGap = 4;

ui::TEdit* MakeEdit(QWidget* parent, const char* name, int l, int t) {
    auto* e = new ui::TEdit(parent);
    e->setObjectName(name);
    e->setGeometry(l, t, EditWidth, 32);
    e->setFont(SkinFont(16, false, skin::TextMain).ToQFont());
    // Pads the colour to six hex digits: 0x00FF80 becomes #00ff80, where without the fill it would
    // come out as #ff80 and not be the same colour.
    auto css = [](uint32_t rgb) { return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')); };
    // Each arg call fills the lowest placeholders still left: the first takes %1 to %3, the radius
    // %4, the last %5 to %7. Reordering the calls would mix up the colours.
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                    " border-radius: %4px; padding: 0 6px; } QLineEdit:focus { border-color: %5; }"
                                    " QLineEdit:disabled { background: %6; color: %7; }")
                         .arg(css(skin::PanelRaised), css(skin::TextMain), css(skin::Border))
                         .arg(int(skin::CornerRadius))
                         .arg(css(skin::Accent), css(skin::Panel), css(skin::TextDisabled)));
    return e;
}

controls::TKelpButtonXP* MakeGlyphButton(QWidget* parent, const std::string& name, const char* strip, int l, int t) {
    auto* b = new controls::TKelpButtonXP(parent);
    b->SetName(name);
    b->SetPicture(SkinPicture(strip));
    b->SetLeft(l);
    b->SetTop(t);
    b->ShowHint = true;
    return b;
}

controls::TKelpButtonXP* MakeCheck(QWidget* parent, const char* name, int l, int t) {
    auto* b = new controls::TKelpButtonXP(parent);
    b->SetName(name);
    b->SetPicture(SkinPicture("option_check_strip"));
    b->SetLeft(l);
    b->SetTop(t);
    b->SetDownCheck(true);
    b->SetMYTextLeft_Space(32);
    b->SetMYTextTop_Space(4);
    b->SetMYTextSize(17);
    b->SetMYTextColor(SkinColour(skin::TextMain));
    b->SetMYTextColor_Enter(SkinColour(skin::TextMain));
    b->SetMYTextColor_Down(SkinColour(skin::TextMain));
    b->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
    return b;
}

// A dialog button with its centring and bold undone. Its caption doubles as the setting's value:
// ShowValues writes it, OpenList changes it and ControlValues reads it back.
controls::TKelpButtonXP* MakeListButton(QWidget* parent, const char* name, int l, int t) {
    auto* b = MakeDialogButton(parent, name, "toggle_strip");
    b->SetLeft(l);
    b->SetTop(t);
    b->SetTextCenter(false);
    b->SetBold(false);
    b->SetMYTextLeft_Space(16);
    b->SetMYTextTop_Space(9);
    return b;
}

// Rows of the page, top to bottom.
struct TPathPlace {
    // Index into Rows, so the order of the table is free, but each path needs its entry: later
    // code uses the edit of every row without a check.
    TOptionPath path;
    const char* edit;
    const char* browse;
    const char* open;
    const char* deflt;
    const char* label;
    int top;
};
constexpr TPathPlace kPlaces[opPathCount] = {
    {opTempMerge, "Edit1", "KelpButtonXP7", "KelpButtonXP6", "KelpButtonXP4", "Label10", 400},
    {opOutput, "Edit2", "KelpButtonXP5", "KelpButtonXP8", "KelpButtonXP9", "Label11", 480},
    {opSubtitle, "Edit3", "KelpButtonXP12", "KelpButtonXP11", "KelpButtonXP10", "Label12", 560},
    {opSaveImage, "Edit4", "KelpButtonXP15", "KelpButtonXP14", "KelpButtonXP13", "Label13", 640},
    {opDownload, "Edit5", "KelpButtonXP19", "KelpButtonXP20", "KelpButtonXP21", "Label16", 850},
    {opRecorded, "Edit7", "KelpButtonXP16", "KelpButtonXP24", "KelpButtonXP25", "Label19", 1120},
    {opSound, "Edit6", "KelpButtonXP17", "KelpButtonXP18", "KelpButtonXP23", "Label18", 1010},
};

} // namespace

Toption_form::Toption_form() {
    const TWindowFrame frame =
        MakeWindowFrame(this, "option_form", FormWidth, FormHeight, "option_imgback", 11, 500, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    sys_close_button = MakeCloseButton(this, FormWidth - 40, 6);
    sys_close_button->SetName("sys_close_button");
    sys_close_button->OnClick = [this](QObject*) { setcancelClick(); };

    ScrollBox1 = new ui::TScrollBox(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setGeometry(6, BoxTop, PageWidth, BoxHeight);
    Panel1 = new ui::TPanel(ScrollBox1);
    Panel1->SetName("Panel1");
    Panel1->SetColor(SkinColour(skin::Panel));
    Panel1->SetBounds(0, 0, PageWidth, PageHeight);
    // Without tracking, moves would arrive only while a mouse button is held, and eventFilter
    // could not close an open list when the mouse just wanders off.
    Panel1->setMouseTracking(true);
    Panel1->installEventFilter(this);

    KelpScrollBarXp1 = MakeScrollBar(this, "KelpScrollBarXp1", 6 + PageWidth + 6, BoxTop + 4, 10, BoxHeight - 8);
    KelpScrollBarXp1->SetColorLeavePen(SkinColour(skin::Accent));
    KelpScrollBarXp1->SetColorLeaveFill(SkinColour(skin::Accent));
    KelpScrollBarXp1->SetBSPACH(BoxHeight - 8);
    KelpScrollBarXp1->SetMaxHeight(PageHeight);
    KelpScrollBarXp1->SetShowHeight(BoxHeight);
    KelpScrollBarXp1->OnChanged = [this](QObject*, int& pos) {
        // The box scrolls by a difference, not to a place: from 0 to 30 it gets -30 and the page
        // goes up. FScrollPos must therefore match what was last applied.
        ScrollBox1->ScrollBy(0, FScrollPos - pos);
        FScrollPos = pos;
    };
    SetWheelScrollBar(KelpScrollBarXp1);

    QWidget* page = Panel1;
    auto head = [page](const char* name, int t) {
        return MakeLabel(page, name, RowLeft, t, PageWidth - 2 * RowLeft, 26, 19, true, skin::AccentHover);
    };
    auto text = [page](const char* name, int t) {
        return MakeLabel(page, name, RowLeft, t, EditWidth, 22, 16, false, skin::TextQuiet);
    };

    // Conversion.
    head("Label2", 16);
    text("Label3", 60);
    conver_list = MakeListButton(page, "conver_list", RowLeft, 86);
    SD_check = MakeCheck(page, "SD_check", RowLeft, 150);
    Label5 = MakeLabel(page, "Label5", RowLeft + 32, 153, 380, 22, 17, false, skin::TextMain);
    KelpButtonXP26 = MakeGlyphButton(page, "KelpButtonXP26", "option_help_strip", RowLeft + 300, 148);
    KelpButtonXP1 = MakeCheck(page, "KelpButtonXP1", RowLeft, 200);
    Label8 = MakeLabel(page, "Label8", RowLeft + 32, 203, 380, 22, 17, false, skin::TextMain);
    KelpButtonXP27 = MakeGlyphButton(page, "KelpButtonXP27", "option_help_strip", RowLeft + 300, 198);
    // The captions are separate labels, so a click on one has to do what a click on its box does:
    // flip it, then run its handler. SD_check is given no handler here, hence the test.
    for (ui::TLabel* l : {Label5, Label8}) {
        l->OnClick = [this, l](QObject*) {
            controls::TKelpButtonXP* b = l == Label5 ? SD_check : KelpButtonXP1;
            if (b->Enabled()) {
                b->SetDown(!b->Down());
                if (b->OnClick) b->OnClick(b);
            }
        };
    }
    KelpButtonXP2 = MakeListButton(page, "KelpButtonXP2", RowLeft + 32, 246);
    KelpButtonXP3 = MakeListButton(page, "KelpButtonXP3", RowLeft + 32 + 212, 246);
    for (auto* b : {KelpButtonXP2, KelpButtonXP3}) {
        // The chosen mode stays drawn pressed (not only while the mouse is on it).
        b->SetDownCheck(true);
        b->SetTextCenter(true);
        b->SetMYTextLeft_Space(0);
        b->SetMYTextTop_Space(0);
    }
    head("Label9", 340);

    // Folder rows (conversion, downloads, sound, recordings).
    for (const TPathPlace& pl : kPlaces) {
        TPathRow& r = Rows[pl.path];
        r.Caption = text(pl.label, pl.top);
        r.Edit = MakeEdit(page, pl.edit, RowLeft, pl.top + 26);
        // With an edit from 24 to 428 the first button stands at 436, and the others follow 40
        // apart at 476 and 516.
        const int bl = RowLeft + EditWidth + 8;
        r.Browse = MakeGlyphButton(page, pl.browse, "option_browse_strip", bl, pl.top + 26);
        r.Open = MakeGlyphButton(page, pl.open, "option_open_strip", bl + 36 + ButtonGap, pl.top + 26);
        r.Default = MakeGlyphButton(page, pl.deflt, "option_default_strip", bl + 2 * (36 + ButtonGap), pl.top + 26);
        const TOptionPath p = pl.path;
        r.Browse->OnClick = [this, p](QObject*) { BrowseRow(p); };
        r.Open->OnClick = [this, p](QObject*) { OpenRow(p); };
        r.Default->OnClick = [this, p](QObject*) {
            Rows[p].Edit->SetText(OptionPathDefault(p, OutputRoot, plat::ResourceDir()));
        };
    }
    Edit1 = Rows[opTempMerge].Edit;
    Edit2 = Rows[opOutput].Edit;
    Edit3 = Rows[opSubtitle].Edit;
    Edit4 = Rows[opSaveImage].Edit;
    Edit5 = Rows[opDownload].Edit;
    Edit6 = Rows[opSound].Edit;
    Edit7 = Rows[opRecorded].Edit;

    // Downloads.
    head("Label14", 730);
    text("Label15", 766);
    download_list = MakeListButton(page, "download_list", RowLeft, 792);
    // Completion sound.
    head("Label17", 930);
    KelpButtonXP22 = MakeCheck(page, "KelpButtonXP22", RowLeft, 966);
    // Recordings and performance.
    head("Label20", 1200);
    ui::TLabel* cpuCaption = text("Label21", 1240);
    cpu_list = MakeListButton(page, "cpu_list", RowLeft, 1266);
    KelpButtonXP28 = MakeGlyphButton(page, "KelpButtonXP28", "option_help_strip", RowLeft + 212, 1270);
    // Hidden, yet still needed: ShowValues puts the core setting into cpu_list and ControlValues
    // takes it from there, so the stored value survives an OK.
    cpuCaption->SetVisible(false);
    cpu_list->SetVisible(false);
    KelpButtonXP28->SetVisible(false);
    text("Label22", 1246);
    QuickSet_track = new ui::TImage(page);
    QuickSet_track->SetName("QuickSet_track");
    QuickSet_track->SetBounds(0, 1276, PageWidth, 40);
    QuickSet_track->Picture = SkinPicture("option_slider_track");
    QuickSet_bit = new ui::TImage(page);
    QuickSet_bit->SetName("QuickSet_bit");
    QuickSet_bit->SetBounds(SliderLeftOf(QuickSetPosition), 1279, 34, 34);
    QuickSet_bit->Picture = SkinPicture("option_slider_thumb");
    QuickSet_bit->setCursor(Qt::SizeHorCursor);
    for (int i = 0; i < SliderPositions; ++i) {
        // Names run on from Label23, and ApplyTexts lists them by name up to Label28; another
        // slider position needs a row there as well.
        const std::string name = "Label" + std::to_string(23 + i);
        // The thumb is 34 wide, so +17 is its middle and -50 half the caption's width: each
        // caption is centred under its stop.
        ui::TLabel* l =
            MakeLabel(page, name.c_str(), SliderLeftOf(i) + 17 - 50, 1320, 100, 40, 14, false, skin::TextQuiet);
        l->SetAlignment(ui::taCenter);
        l->SetWordWrap(true);
    }
    QuickSet_bit->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        FSliding = true;
        // Global coordinates, because the thumb moves under the mouse and positions relative to it
        // would shift with each step. A grab at 500 and a move to 512 shift it by 12, within the
        // clamp.
        FSlideX = QuickSet_bit->mapToGlobal(QPoint(x, y)).x();
    };
    QuickSet_bit->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) {
        if (!FSliding) return;
        const int gx = QuickSet_bit->mapToGlobal(QPoint(x, y)).x();
        QuickSet_bit->SetLeft(ClampSliderLeft(QuickSet_bit->Left() + gx - FSlideX));
        FSlideX = gx;
    };
    QuickSet_bit->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) {
        FSliding = false;
        DropSlider(QuickSet_bit->Left());
    };

    // Places for buttons taken as 130 wide: Cancel ends 24 from the page's right edge, and OK ends
    // 16 before Cancel begins.
    const TOkCancelButtons buttons = MakeOkCancelButtons(
        page, PageWidth - 2 * 130 - 40, PageWidth - 130 - 24, PageHeight - 80, [this] { setokClick(); },
        [this] { setcancelClick(); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    // Check and option buttons.
    KelpButtonXP1->OnClick = [this](QObject*) { ApplyEnables(); };
    KelpButtonXP22->OnClick = [this](QObject*) { ApplyEnables(); };
    KelpButtonXP2->OnClick = [this](QObject*) {
        KelpButtonXP2->SetDown(true);
        KelpButtonXP3->SetDown(false);
    };
    KelpButtonXP3->OnClick = [this](QObject*) {
        KelpButtonXP3->SetDown(true);
        KelpButtonXP2->SetDown(false);
    };
    KelpButtonXP26->OnClick = [](QObject*) { OpenWebAddress(GetLanText("string_0737")); };
    KelpButtonXP27->OnClick = [](QObject*) { OpenWebAddress(GetLanText("string_0738")); };
    KelpButtonXP28->OnClick = [](QObject*) { OpenWebAddress(GetLanText("string_0739")); };

    // Pop-up lists.
    FBatchChoices = CountChoices(10);
    FDownloadChoices = CountChoices(5);
    FCpuChoices = CpuCoreChoices(QThread::idealThreadCount());
    Menu = std::make_unique<controls::TPopupListMenu>(this, "ScrollBox2", "KelpScrollBarXp2");
    // The wheel may have been turned over to the list's own bar; closing gives it back to the
    // page.
    Menu->OnClosed = [this] { SetWheelScrollBar(KelpScrollBarXp1); };
    conver_list->OnClick = [this](QObject*) { OpenList(conver_list, FBatchChoices, false); };
    download_list->OnClick = [this](QObject*) { OpenList(download_list, FDownloadChoices, true); };
    cpu_list->OnClick = [this](QObject*) { OpenList(cpu_list, FCpuChoices, true); };

    // The settings in effect from creation on.
    ShowValues(ReadOptionValues(ConfigIniFile(), OutputRoot, plat::ResourceDir()));

    OnShow = [this](QObject*) {
        Reread();
        CenterOnScreen();
        ShowBackOf(this);
        PlaceHelpButtons();
    };
    OnActivate = [this](QObject*) { Reread(); };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        FActivated = false;
        // After OK the controls already match what was to be stored, and rereading would lose them
        // if the file could not be written.
        if (!FConfirmed) // Cancel, the cross or any other close: nothing edited stays in effect
            ShowValues(ReadOptionValues(ConfigIniFile(), OutputRoot, plat::ResourceDir()));
        FConfirmed = false;
        if (Menu->IsOpen()) Menu->closemenu();
        CloseBackForm();
        KelpScrollBarXp1->SetPosition(0);
        if (OnClosed) OnClosed();
    };
    // Registered at the end, because ApplyTexts uses the rows and help buttons and they must exist
    // by then.
    KeepTextsApplied([this] { ApplyTexts(); });
}

Toption_form::~Toption_form() {
    // Members such as Menu go right after this body, and eventFilter reads Menu, so the filter
    // must be off before that.
    Panel1->removeEventFilter(this);
}

void Toption_form::ApplyTexts() {
    static const TLanRow rows[] = {
        {lrButton, "setok", nullptr},
        {lrButton, "setcancel", nullptr},
        {lrLabel, "Label1", "OptionTitle"},
        {lrLabel, "Label2", "OptionConversion"},
        {lrLabel, "Label3", "OptionBatchCount"},
        {lrLabel, "Label5", "OptionSdToHd"},
        {lrLabel, "Label8", "OptionPicEnh"},
        {lrButtonKey, "KelpButtonXP2", "OptionNormalMode"},
        {lrButtonKey, "KelpButtonXP3", "OptionForceMode"},
        {lrLabel, "Label9", "OptionFolders"},
        {lrLabel, "Label10", "OptionTempMergeDir"},
        {lrLabel, "Label11", "OptionOutputDir"},
        {lrLabel, "Label12", "OptionSubtitleDir"},
        {lrLabel, "Label13", "OptionSaveImageDir"},
        {lrLabel, "Label14", "OptionDownloads"},
        {lrLabel, "Label15", "OptionDownloadCount"},
        {lrLabel, "Label16", "OptionDownloadDir"},
        {lrLabel, "Label17", "OptionSound"},
        {lrButtonKey, "KelpButtonXP22", "OptionIsSound"},
        {lrLabel, "Label18", "OptionSoundFile"},
        {lrLabel, "Label19", "OptionRecordDir"},
        {lrLabel, "Label20", "OptionPerformance"},
        {lrLabel, "Label21", "OptionCpuCore"},
        {lrLabel, "Label22", "OptionCpuPriority"},
        {lrLabel, "Label23", "OptionPriority0"},
        {lrLabel, "Label24", "OptionPriority1"},
        {lrLabel, "Label25", "OptionPriority2"},
        {lrLabel, "Label26", "OptionPriority3"},
        {lrLabel, "Label27", "OptionPriority4"},
        {lrLabel, "Label28", "OptionPriority5"},
        {lrHint, "KelpButtonXP26", "OptionHelpHint"},
        {lrHint, "KelpButtonXP27", "OptionHelpHint"},
        {lrHint, "KelpButtonXP28", "OptionHelpHint"},
    };
    ApplyLanRows(this, rows);
    for (const TPathRow& r : Rows) {
        r.Browse->SetHint(GetLanText("OptionBrowseHint"));
        r.Open->SetHint(GetLanText("string_0671"));
        r.Default->SetHint(GetLanText("string_0672"));
    }
    PlaceHelpButtons();
}

// The counterpart of ShowValues: a setting added to one needs adding to the other, or OK would
// store a default in place of it.
TOptionValues Toption_form::ControlValues() const {
    TOptionValues v;
    v.BatchCount = conver_list->MYText();
    v.SdToHd = SD_check->Down();
    v.PicEnh = KelpButtonXP1->Down();
    v.NormalMode = KelpButtonXP2->Down();
    v.ForceMode = KelpButtonXP3->Down();
    for (int i = 0; i < opPathCount; ++i)
        v.Paths[i] = Rows[i].Edit->Text();
    v.DownloadTaskCount = download_list->MYText();
    v.IsSound = KelpButtonXP22->Down();
    v.CpuCore = cpu_list->MYText();
    // The only value not taken from a control: the thumb's pixels mean nothing until DropSlider
    // has snapped them.
    v.CpuPriority = QuickSetPosition;
    return v;
}

void Toption_form::ShowValues(const TOptionValues& v) {
    conver_list->SetMYText(v.BatchCount);
    SD_check->SetDown(v.SdToHd);
    KelpButtonXP1->SetDown(v.PicEnh);
    KelpButtonXP2->SetDown(v.NormalMode);
    KelpButtonXP3->SetDown(v.ForceMode);
    for (int i = 0; i < opPathCount; ++i)
        Rows[i].Edit->SetText(v.Paths[i]);
    download_list->SetMYText(v.DownloadTaskCount);
    KelpButtonXP22->SetDown(v.IsSound);
    cpu_list->SetMYText(v.CpuCore);
    QuickSetPosition = v.CpuPriority;
    QuickSet_bit->SetLeft(SliderLeftOf(QuickSetPosition));
    ApplyEnables();
}

TOptionEnables Toption_form::Enables() const {
    return {KelpButtonXP2->Enabled() && KelpButtonXP3->Enabled(), KelpButtonXP22->Enabled() && Edit6->isEnabled()};
}

// Runs on a click on either check and at the end of ShowValues. It changes only whether controls
// can be used: their values are not cleared and are still gathered on OK.
void Toption_form::ApplyEnables() {
    const TOptionEnables e = OptionEnables(KelpButtonXP1->Down(), KelpButtonXP22->Down());
    KelpButtonXP2->SetEnabled(e.ModeButtons);
    KelpButtonXP3->SetEnabled(e.ModeButtons);
    const TPathRow& s = Rows[opSound];
    s.Edit->setEnabled(e.SoundControls);
    s.Browse->SetEnabled(e.SoundControls);
    s.Open->SetEnabled(e.SoundControls);
    s.Default->SetEnabled(e.SoundControls);
}

// Both OnShow and OnActivate come here, and only the first call after a close reads. Coming back
// from a folder dialog can activate the window again; a second read would wipe out the edits made
// so far.
void Toption_form::Reread() {
    if (FActivated) return;
    FActivated = true;
    ShowValues(ReadOptionValues(ConfigIniFile(), OutputRoot, plat::ResourceDir()));
}

void Toption_form::setokClick() {
    // Every folder ends in its separator and exists before it is stored.
    for (int i = 0; i < opPathCount; ++i) {
        // The sound row holds a file, not a folder, so it gets no separator and is not created.
        if (i == opSound) continue;
        ui::TEdit* e = Rows[i].Edit;
        // A relative folder would mean wherever the program was started.
        const std::string folder = WithTrailingSeparator(AbsoluteFromHome(e->Text()));
        // Shown before the check, so the message and the edit name the same folder, and
        // ControlValues later picks up the completed form.
        e->SetText(folder);
        if (!EnsureFolder(folder)) {
            // The first refusal ends the click with nothing stored, though folders of earlier rows
            // may already exist by now. TellUser takes only a key, so the box is filled here by
            // hand to add the folder's name.
            if (Form_tip) {
                Form_tip->Tag = 0;
                Form_tip->SetCaption(GetLanText("OptionFolderRefused") + "\r" + folder);
                Form_tip->ShowModal();
            }
            e->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // A config file that cannot be written: the values hold for this run.
    try {
        WriteOptionValues(ConfigIniFile(), ControlValues());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: %s\n", e.what());
    }
    if (OnOutputFolder) OnOutputFolder(Edit2->Text());
    if (OnDownloadFolder) OnDownloadFolder(Edit5->Text());
    // Must come before EndModal, which can run OnClose straight away; unset, the old values would
    // be put back.
    FConfirmed = true;
    EndModal(this, ui::mrOk);
}

// Asks no question about changes; OnClose undoes them because FConfirmed is off.
void Toption_form::setcancelClick() {
    FConfirmed = false;
    EndModal(this, ui::mrCancel);
}

void Toption_form::DropSlider(int left) {
    QuickSetPosition = SnapSliderPosition(left);
    QuickSet_bit->SetLeft(SliderLeftOf(QuickSetPosition));
}

void Toption_form::BrowseRow(TOptionPath p) {
    if (p == opSound) {
        ui::TOpenDialog d;
        d.Filter = "All Supported Audio Formats(*.wav;*.mp3)|*.wav;*.mp3";
        d.InitialDir = std::filesystem::path(Edit6->Text()).parent_path().string();
        if (d.Execute(this) && !d.FileName.empty()) Edit6->SetText(d.FileName);
        return;
    }
    // The start folder is asked for by row and settings, not from the text now in the edit. An
    // empty answer means nothing was chosen, and the edit keeps its text.
    const std::string start = BrowseStartFolder(p, ConfigIniFile(), OutputRoot, plat::ResourceDir());
    const std::string chosen = BrowseForFolder(GetLanText("string_0075"), start, ConverterForm());
    ui::Application->ProcessMessages();
    if (!chosen.empty()) Rows[p].Edit->SetText(WithTrailingSeparator(chosen));
}

void Toption_form::OpenRow(TOptionPath p) {
    const std::string path = Rows[p].Edit->Text();
    std::error_code ec;
    if (p != opSound) {
        FileManagerService().OpenFolder(path);
        return;
    }
    // For /s/d.wav: if the file exists, it is shown in its folder; if only /s exists, that is
    // opened; if neither exists or the edit is empty, nothing happens. The calls with ec report
    // errors as false instead of throwing.
    if (std::filesystem::is_regular_file(path, ec))
        FileManagerService().ShowInFolder(path);
    else if (const std::string folder = std::filesystem::path(path).parent_path().string();
             !folder.empty() && std::filesystem::is_directory(folder, ec))
        FileManagerService().OpenFolder(folder);
}

void Toption_form::OpenList(controls::TKelpButtonXP* button, const std::vector<std::string>& choices,
                            bool mayOpenAbove) {
    FListButton = button;
    // Kept as a pointer, so the caller must pass a list that outlives the menu; the three member
    // lists do.
    FListChoices = &choices;
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    const QPoint at = button->mapTo(this, QPoint(0, 0));
    const int rowHeight = pics.Image_menu.Empty() ? 31 : pics.Image_menu.Height();
    // Three rows and the lower shadow: with the fallback of 31 and no shadow picture this is 93.
    const int listHeight = 3 * rowHeight + pics.Image_menu_shodow_down.height();
    const int top = PopupListTop(at.y(), button->Height(), listHeight, Height(), mayOpenAbove);
    Menu->makeMenu(choices, pics.Image_menu, pics.Image_menu, pics.Image_menu, at.x(), top, button->Width(), 3, 20,
                   [this](QObject* s) {
                       // Tag is the row's index. A negative one turns into a huge size_t, so the
                       // one upper bound test covers it too.
                       const auto i = size_t(static_cast<ui::TControl*>(s)->Tag);
                       if (FListButton && FListChoices && i < FListChoices->size())
                           FListButton->SetMYText((*FListChoices)[i]);
                       Menu->closemenu();
                   });
    // The wheel goes to the list only if its bar is visible; otherwise it stays with the page.
    if (Menu->IsOpen() && Menu->ScrollBar->Visible()) SetWheelScrollBar(Menu->ScrollBar);
}

// The labels are 380 wide whatever their text, so the text is measured. A label at 56 with 180 of
// text puts the button at 56 + 180 + 20 = 256, and the limit keeps it 8 pixels inside the page.
void Toption_form::PlaceHelpButtons() {
    for (auto [label, help] : {std::pair{Label5, KelpButtonXP26}, std::pair{Label8, KelpButtonXP27}}) {
        const int w = QFontMetrics(label->Font.ToQFont()).horizontalAdvance(QString::fromStdString(label->Caption()));
        help->SetLeft(std::min(label->Left() + w + 20, PageWidth - help->Width() - 8));
    }
}

bool Toption_form::eventFilter(QObject* o, QEvent* e) {
    // A mouse move over the page well away from an open list closes it.
    if (o == Panel1 && e->type() == QEvent::MouseMove && Menu->IsOpen()) {
        const QPoint p = Panel1->mapTo(this, static_cast<QMouseEvent*>(e)->position().toPoint());
        const QRect r = Menu->Panel_pop_menu->geometry();
        // Sideways there is no slack, up and down 20 pixels: a list from 100 to 193 stays open
        // while y is 80 to 213.
        if (p.x() < r.left() || p.x() > r.right() || p.y() < r.top() - 20 || p.y() > r.bottom() + 20) Menu->closemenu();
    }
    return TSkinnedForm::eventFilter(o, e);
}

} // namespace shell
