/*
 * Turns mouse moves and presses on the task list into hints, hover marks and actions on the row
 * under the pointer: track menus, renaming, removal, added tracks and tool windows.
 * PaintBox1MouseMove finds the hot spot and records it in RowHover; PaintBox1MouseDown selects the
 * row, repeats that test and acts on the recorded spot. The actions reach their row through
 * Current, so CurrentItemIndex has to be set before them. Tool windows and added audio share the
 * form's one decoder and are refused while files are being added. InstallTaskListActions binds the
 * object to the form, and UninstallTaskListActions undoes it.
 */
#include "converter/TaskListActions.h"

#include "converter/ConverterPopupMenu.h"
#include "converter/Converter_form.h"
#include "converter/Form_Light.h"
#include "converter/TaskListView.h"
#include "converter/core/SubtitleFiles.h"
#include "converter/core/TaskItemRules.h"
#include "converter/core/TaskListInput.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/IniFiles.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/Forms.h"
#include "shell/Form_sub_type.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/MyType.h"

#include <QCursor>
#include <QToolTip>

#include <cstdio>

namespace converter {

namespace {

constexpr int kMenuTextLeft = 35;
constexpr int kSubtitleMenuWidth = 181, kAudioMenuWidth = 178;
// The left values are columns of the paint box and the top values count from the top of the row.
// Both are mapped to form coordinates before use.
constexpr int kSubtitleBoxLeft = 20, kAudioBoxLeft = 273, kBoxTop = 121;
constexpr int kRenameLeft = 605, kRenameTop = 11, kRenameHeight = 20;

const char* const kSubtitleFilter = "All subtitle file.|*.ass;*.srt|Ass subtitle file.|*.ass|Srt subtitle file.|*.srt";
// The second pair admits any file, so onAddAudioClick checks the choice with the decoder.
const char* const kAudioFilter = "All audio file.|*.mp3;*.m4a;*.wav;*.wma;*.flac;*.aac;*.ogg|All file.|*.*";

// Menu rows carry their list index in Tag. A sender that is no control gives -1, which is passed
// on to the row rules as it is.
int RowIndexOf(QObject* Sender) {
    auto* row = dynamic_cast<ui::TControl*>(Sender);
    return row ? int(row->Tag) : -1;
}

// Entries without a button count as enabled, and tags outside 0 to count - 1 are ignored. With
// count 3 and a disabled button tagged 1 the result is true, false, true. A negative count gives
// an empty vector.
std::vector<bool> RowsEnabled(const controls::TPopupListMenu& menu, int count) {
    std::vector<bool> enabled(size_t(std::max(count, 0)), true);
    for (controls::TKelpButtonXP* r : menu.Rows())
        if (r && r->Tag >= 0 && r->Tag < count) enabled[size_t(r->Tag)] = r->Enabled();
    return enabled;
}

} // namespace

// One set for the whole program, made on the first call and returned by reference so that it can
// be filled in from elsewhere. While ShowTool is empty, RunTool does nothing.
TTaskListToolSeams& TaskListToolSeams() {
    static TTaskListToolSeams seams;
    return seams;
}

// As a child of the form, the object is deleted with it if it was not uninstalled before.
TTaskListActions::TTaskListActions(TConverter_form& AForm) : QObject(&AForm), F(AForm) {
    // TaskListActionsOf finds the object by this name, so the two strings must stay equal.
    setObjectName("TaskListActions");
}

TTaskListActions::~TTaskListActions() = default;

// Null when there is no list or the index lies outside it, so callers must test the result. The
// pointer belongs to the list and should not be kept across a removal.
TDVDItem* TTaskListActions::Current() const {
    if (!TaskList || CurrentItemIndex < 0 || CurrentItemIndex >= TaskList->Count()) return nullptr;
    return TaskList->Items(CurrentItemIndex);
}

void TTaskListActions::Repaint() {
    F.PaintBox1->Invalidate();
}

// A hint that is switched off counts as empty, which makes the comparison in SetHint match what
// the user can see.
std::string TTaskListActions::HintText() const {
    return F.PaintBox1->ShowHint ? F.PaintBox1->Hint() : std::string();
}

void TTaskListActions::SetHint(const std::string& AText) {
    // Compared before the two properties are written, because HintText reads them.
    const bool changed = AText != HintText();
    F.PaintBox1->SetHint(AText);
    F.PaintBox1->ShowHint = !AText.empty();
    if (!changed) return;
    // The toolkit shows a hint only after a rest and never rewords a shown
    // one: the new hint shows at once where the mouse is.
    if (AText.empty())
        QToolTip::hideText();
    else if (F.PaintBox1->isVisible() && F.PaintBox1->underMouse())
        QToolTip::showText(QCursor::pos(), QString::fromStdString(AText), F.PaintBox1, QRect(), ui::HintHidePause());
}

void TTaskListActions::PaintBox1MouseMove(int X, int Y) {
    ui::TPaintBox* box = F.PaintBox1;
    // Hint and cursor are reset first, so the early returns below leave neither behind from the
    // last spot.
    SetHint("");
    ui::Screen.SetCursor(ui::crDefault);
    box->setCursor(ui::ToQCursor(ui::crDefault));
    if (!TaskList || TaskList->Empty()) {
        Repaint();
        return;
    }
    // Drops the marks of the spot the pointer may just have left; a new mark is set only if a spot
    // is hit below.
    RowHover().Clear();
    const int position = F.KelpScrollBarXp1->Position();
    const int r = ListRowAt(Y, position);
    if (r < 0 || r >= TaskList->Count()) {
        Repaint();
        return;
    }
    TDVDItem& item = *TaskList->Items(r);
    // A row that is copied is not asked about the GPU, so copy and gpu are never both true.
    const bool copy = isCopy(item, item.EXT, CompressQuality);
    const bool gpu = !copy && isGpu(item, item.EXT);
    // The vertical position is made relative to the row: with the row's top at 200, a pointer at Y
    // 330 is tested at 130.
    const THotSpotHit hit = HotSpotAt(RowFactsOf(item, copy, gpu), X, Y - ListRowTop(r, position));
    // Independent of the spot test that follows, so a place can have a hint without being a hot
    // spot.
    if (hit.HintKey) SetHint(shell::GetLanText(hit.HintKey));
    if (hit.Spot != THotSpot::None) {
        SetHover(RowHover(), hit.Spot, r);
        if (hit.Hand) box->setCursor(ui::ToQCursor(ui::crHandPoint));
    }
    if (hit.Repaint) Repaint();
}

void TTaskListActions::PaintBox1MouseDown(ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y) {
    if (Button != ui::mbLeft) return;
    if (!TaskList || TaskList->Empty()) {
        // The second press of a double click is left out; otherwise it would ask for files again
        // after the first press has done so.
        if (InsideDropBox(F.PaintBox1->Width(), F.PaintBox1->Height(), X, Y) && !(Shift & ui::ssDouble))
            F.AddFilesClick();
        return;
    }
    const int position = F.KelpScrollBarXp1->Position();
    const int r = ListRowAt(Y, position);
    if (r < 0 || r >= TaskList->Count()) return;
    // Selected before anything else, because the actions below find their row through Current. A
    // press beside the hot spots therefore still selects the row.
    CurrentItemIndex = r;
    // The spot under the press, whatever the last move saw.
    PaintBox1MouseMove(X, Y);
    // The first press of a double click has already run the spot's action, so the second one only
    // repaints.
    if (Shift & ui::ssDouble) {
        Repaint();
        return;
    }
    const THotSpot spot = HoveredSpot(RowHover(), r);
    const int top = ListRowTop(r, position);
    switch (spot) {
    case THotSpot::Subtitle:
        OpenTrackMenu(true, top);
        return;
    case THotSpot::AddSubtitle:
        onSubClick();
        return;
    case THotSpot::SubtitleMode:
        if (TDVDItem* item = Current()) shell::ShowSubtitleChoice(*item);
        RowHover().Clear();
        Repaint();
        return;
    case THotSpot::Audio:
        OpenTrackMenu(false, top);
        return;
    case THotSpot::AddAudio:
        onAddAudioClick();
        return;
    case THotSpot::Close:
        // Rows stay in the list while a run is in progress; the press is then ignored.
        if (!F.RunInProgress()) Remove_ITEM();
        return;
    case THotSpot::Copy:
    case THotSpot::Gpu:
        // The hovered row numbers stand in these two globals only while the modal window is open
        // and return to -1 after it.
        HotCopyIconRow = RowHover().Copy;
        HotGpuIconRow = RowHover().Gpu;
        if (Form_Light) Form_Light->ShowModal();
        HotCopyIconRow = HotGpuIconRow = -1;
        RowHover().Clear();
        Repaint();
        return;
    case THotSpot::Rename:
        StartRename(top);
        return;
    case THotSpot::None:
        return;
    default:
        // The spots without a case of their own are the tool icons; RunTool ignores those it does
        // not know.
        RunTool(spot);
        return;
    }
}

// True tells the caller to stop. RunTool and onAddAudioClick ask it because they load files into
// the decoder. The hint set here lasts until the next mouse move clears it.
bool TTaskListActions::RefusedWhileAdding() {
    if (!F.Adding()) return false;
    // The adding probes its files with the window's decoder and lets events
    // run between them: a tool opened now would take the decoder from the
    // file being probed. The press only says why nothing opens.
    SetHint(shell::GetLanText("TaskListAddingBusy"));
    return true;
}

void TTaskListActions::RunTool(THotSpot ASpot) {
    TDVDItem* item = Current();
    const TTaskListToolSeams& seams = TaskListToolSeams();
    // RefusedWhileAdding comes last because it sets a hint: a press that could open nothing anyway
    // gives no message about adding.
    if (!item || !seams.ShowTool || RefusedWhileAdding()) return;
    TRowTool tool;
    switch (ASpot) {
    case THotSpot::Info:
        tool = TRowTool::Info;
        break;
    case THotSpot::Clip:
        tool = TRowTool::Clip;
        break;
    case THotSpot::Rotate:
        tool = TRowTool::Rotate;
        break;
    case THotSpot::Crop:
        tool = TRowTool::Crop;
        break;
    case THotSpot::Effect:
        tool = TRowTool::Effect;
        break;
    case THotSpot::Water:
        tool = TRowTool::Watermark;
        break;
    case THotSpot::Meta:
        tool = TRowTool::Meta;
        break;
    case THotSpot::Play:
        tool = TRowTool::Play;
        break;
    default:
        return;
    }
    // The picture tools are disabled on a row of sound alone.
    const bool pictureTool =
        tool == TRowTool::Crop || tool == TRowTool::Rotate || tool == TRowTool::Effect || tool == TRowTool::Watermark;
    // Merged rows are exempt. Otherwise a row is turned away only if it has neither a video stream
    // nor a size: 0 streams at 0 x 0 stops here, 0 streams at 640 x 480 goes on.
    if (pictureTool && !item->Merge && item->VideoStreamCount <= 0 && (item->S_WIDTH <= 0 || item->S_HEIGHT <= 0))
        return;
    TDIZuzoziv& d = *F.DIZuzoziv;
    // The libraries are loaded at the first need; later calls find them loaded.
    const bool libs = d.AVLibLoaded() || d.LoadAVLib("");
    // The file may have gone bad since it was added (deleted, replaced,
    // a FIFO or folder now, unreadable): no window opens on it, and the
    // user is told which file and why.
    if (!libs || !d.LoadFile(item->S_file)) {
        // If the libraries failed, no file was tried, so the reason stays empty and its line is
        // left out of the message.
        ShowOpenFailure(*item, "TaskListCannotOpen", libs ? d.LastErrMsg() : std::string());
        d.CloseFile();
        RowHover().Clear();
        Repaint();
        return;
    }
    switch (tool) {
    case TRowTool::Crop:
    case TRowTool::Rotate:
    case TRowTool::Effect:
    case TRowTool::Watermark: {
        // The file stays open while the window shows: its preview plays
        // and seeks on this decoder.
        plat::TBitmap frame;
        // The window opens only with a decoded picture to show. The frame is a local bitmap, so
        // its pointer is good only until ShowTool returns.
        if (d.VideoStreamCount() > 0 && d.Decode() && d.CopyToBitmap(&frame))
            seams.ShowTool(tool, *item, &frame);
        else
            ShowOpenFailure(*item, "TaskListNoPicture", d.LastErrMsg());
        d.CloseFile();
        break;
    }
    case TRowTool::Info:
    case TRowTool::Meta:
        // These two windows need no picture and receive null; the file loaded above is still open
        // while they show.
        seams.ShowTool(tool, *item, nullptr);
        break;
    case TRowTool::Clip:
        // Loading the file served only as a check that it can be read. The decoder lets go of it
        // before the player opens it.
        d.CloseFile();
        // An OpenPlayer that is not set counts as a failed opening.
        if (!seams.OpenPlayer || !seams.OpenPlayer(tool, *item)) {
            ShowOpenFailure(*item, "TaskListCannotOpen", PlayerError(tool));
            break;
        }
        if (ui::Application) ui::Application->ProcessMessages();
        seams.ShowTool(tool, *item, nullptr);
        // Runs after ShowTool has returned, so the player is available to the clip window
        // throughout.
        if (seams.StopPlayer) seams.StopPlayer(tool);
        break;
    case TRowTool::Play:
        d.CloseFile();
        if (!seams.OpenPlayer || !seams.OpenPlayer(tool, *item)) {
            ShowOpenFailure(*item, "TaskListCannotOpen", PlayerError(tool));
            break;
        }
        // Shown only after the player has opened the file, so a file that fails does not use up
        // the tip, which is switched off once shown.
        ShowPlaySubtitleTip(*item);
        seams.ShowTool(tool, *item, nullptr);
        if (ui::Application) ui::Application->ProcessMessages();
        break;
    }
    RowHover().Clear();
    Repaint();
}

// Gives an empty text when no PlayerError is set; ShowOpenFailure then leaves the reason out.
std::string TTaskListActions::PlayerError(TRowTool ATool) const {
    const TTaskListToolSeams& seams = TaskListToolSeams();
    return seams.PlayerError ? seams.PlayerError(ATool) : std::string();
}

void TTaskListActions::ShowOpenFailure(const TDVDItem& AItem, const char* AKey, const std::string& AReason) {
    // One line each: what failed, the file, the engine's reason.
    std::string text = shell::GetLanText(AKey);
    // Empty parts add no line: a failure without a reason gives two lines, the message and the
    // file.
    for (const std::string* line : {&AItem.S_file, &AReason})
        if (!line->empty()) text += '\r' + *line;
    // Logged before the window is looked for, so the failure is recorded even when Form_tip does
    // not exist.
    std::fprintf(stderr, "Movanta: %s\n", text.c_str());
    if (!shell::Form_tip) return;
    shell::Form_tip->Tag = 0;
    shell::Form_tip->SetCaption(text);
    shell::Form_tip->ShowModal();
}

void TTaskListActions::ShowPlaySubtitleTip(const TDVDItem& AItem) {
    if (!PlayShowsSubtitleTip(AItem, shell::GetLanText("string_0005"), shell::GetLanText("string_0006"))) return;
    const std::string ini = shell::ConfigIniFile();
    // The tip is shown unless the setting says otherwise, so an absent or unreadable setting still
    // shows it.
    bool tip = true;
    try {
        if (!ini.empty()) tip = plat::TIniFile(ini).ReadBool("Setup", "PlaySubTip", true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the subtitle tip setting cannot be read from %s: %s\n", ini.c_str(), e.what());
    }
    if (!tip) return;
    ShowTip(0, "string_0687");
    try {
        // Saved only after the tip was shown. If the write fails or there is no config.ini path,
        // the tip appears again at a later play.
        if (!ini.empty()) plat::TIniFile(ini).WriteBool("Setup", "PlaySubTip", false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the subtitle tip setting cannot be saved in %s: %s\n", ini.c_str(), e.what());
    }
}

void TTaskListActions::StartRename(int ARowTop) {
    TDVDItem* item = Current();
    if (!item) return;
    ui::TEdit* e = F.rename_input;
    e->setVisible(false);
    // The editor is placed in the form's coordinates, so the row's position in the paint box has
    // to be mapped first.
    const QPoint at = F.PaintBox1->mapTo(&F, QPoint(kRenameLeft, ARowTop + kRenameTop));
    // The width follows the width of the output name, so a long name gets a wider editor.
    e->setGeometry(at.x(), at.y(), RenameEditWidth(item->output_name_width), kRenameHeight);
    ui::TFont font; // the row's name font
    font.Name = "Arial";
    font.Height = 15;
    e->setFont(font.ToQFont());
    e->SetText(item->outname);
    e->setVisible(true);
    e->raise();
    e->setFocus();
    e->selectAll();
    // Set only once the editor is filled and focused. From here on, finishing the edit counts as a
    // rename.
    FRenamePending = true;
    RowHover().Clear();
    Repaint();
}

// Ends the edit in each case, also when the name is refused: the editor is hidden before the
// check, so the user has to start a new rename after an error.
void TTaskListActions::rename_inputExit() {
    const bool pending = FRenamePending;
    // Cleared before the editor is hidden. Hiding a focused editor takes its focus away, which can
    // report the end of editing again; that second call must find nothing pending, or the name
    // would be checked twice.
    FRenamePending = false;
    F.rename_input->setVisible(false);
    if (!pending) return;
    TDVDItem* item = Current();
    if (!item || !TaskList) return;
    const TRenameResult r = CheckNewOutputName(*TaskList, CurrentItemIndex, F.rename_input->Text());
    switch (r.Verdict) {
    case TRenameVerdict::Duplicate:
        ShowTip(0, "string_0457");
        return;
    case TRenameVerdict::Invalid:
        ShowTip(0, "TaskListBadName");
        return;
    case TRenameVerdict::Accepted:
        // Both fields take the accepted name and have to stay equal. The refused cases above
        // change neither.
        item->outname = r.Name;
        item->OUTPUT = r.Name;
        Repaint();
        return;
    }
}

void TTaskListActions::Remove_ITEM() {
    if (!TaskList || CurrentItemIndex < 0 || CurrentItemIndex >= TaskList->Count()) return;
    try {
        TaskList->Delete(CurrentItemIndex);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the row cannot be removed: %s\n", e.what());
    }
    // Worked out from the count the list has now, so the selection fits the rows that are left.
    CurrentItemIndex = IndexAfterRemoval(CurrentItemIndex, TaskList->Count());
    RowHover().Clear();
    // A negative index means no row is left to select, and the window is reset as by its clear
    // button. Otherwise merging stays enabled only with two rows or more: removing one of three
    // keeps it, removing one of two disables it.
    if (CurrentItemIndex < 0)
        F.Clear_buttonClick();
    else
        F.mergebutton->SetEnabled(TaskList->Count() >= 2);
    Repaint();
}

// --- Track menus ---------------------------------------------------------------------------

void TTaskListActions::OpenTrackMenu(bool ASubtitles, int ARowTop) {
    TDVDItem* item = Current();
    if (!item) return;
    // A reference into the item, not a copy, so the menu is made from the tracks the row has at
    // this moment.
    const plat::TStringList& list = ASubtitles ? item->Subtitle_list : item->Audio_list;
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    const QImage& box = F.ListView().Picture(ASubtitles ? "Image_sub" : "Image_audio");
    // Heights of 28 and 31 stand in when the pictures could not be loaded, so the menu can still
    // be placed.
    const int boxHeight = box.isNull() ? 28 : box.height();
    const int rowHeight = pics.Image_menu.Empty() ? 31 : pics.Image_menu.Height();
    const QPoint anchor =
        F.PaintBox1->mapTo(&F, QPoint(ASubtitles ? kSubtitleBoxLeft : kAudioBoxLeft, ARowTop + kBoxTop));
    const int top = TrackMenuTop(anchor.y(), list.Count(), rowHeight, pics.Image_menu_shodow_down.height(), boxHeight,
                                 TConverter_form::FormHeight);
    // These handlers capture this, so the menu's rows must not be clicked after
    // UninstallTaskListActions has deleted the object.
    const ui::TNotifyEvent click = ASubtitles ? ui::TNotifyEvent([this](QObject* s) { onSubClick_CHECK(s); })
                                              : ui::TNotifyEvent([this](QObject* s) { onAudioClick_CHECK(s); });
    const ui::TNotifyEvent dblClick = ASubtitles ? ui::TNotifyEvent([this](QObject* s) { onSubDblClick(s); })
                                                 : ui::TNotifyEvent([this](QObject* s) { onAudioDblClick(s); });
    ConverterMakeMenu(*F.PopupMenu, item, ASubtitles ? TTrackMenuKind::Subtitles : TTrackMenuKind::Audio, list.Items(),
                      pics.image_menu_true, pics.image_menu_true, pics.image_menu_true, anchor.x(), top,
                      ASubtitles ? kSubtitleMenuWidth : kAudioMenuWidth, kMenuTextLeft, click, dblClick);
}

// Sets the ticks of all track rows again from the item, since one click may change more than its
// own row. Rows with a negative Tag keep their picture. An index past the ticks counts as
// unticked: for ticks true, false and rows 0 to 2 only row 0 is ticked.
void TTaskListActions::UpdateMenuTicks(bool ASubtitles) {
    TDVDItem* item = Current();
    if (!item) return;
    const std::vector<bool>& ticks = ASubtitles ? item->Subtitle_list_check : item->Audio_list_check;
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    for (controls::TKelpButtonXP* r : F.PopupMenu->Rows()) {
        if (!r || r->Tag < 0) continue;
        const bool t = size_t(r->Tag) < ticks.size() && ticks[size_t(r->Tag)];
        r->SetPicture(t ? pics.image_menu_true : pics.image_menu_false);
    }
}

void TTaskListActions::onSubClick_CHECK(QObject* Sender) {
    if (TDVDItem* item = Current()) {
        // The item changes first and the menu is then redrawn from it, so the ticks show what
        // SubtitleRowClick decided, not what was pressed.
        SubtitleRowClick(*item, RowIndexOf(Sender));
        UpdateMenuTicks(true);
    }
    Repaint();
}

// The rule is told which rows are enabled, read from the open menu. When it returns false, neither
// menu nor list is redrawn.
void TTaskListActions::onSubDblClick(QObject* Sender) {
    TDVDItem* item = Current();
    if (!item ||
        !SubtitleRowDblClick(*item, RowIndexOf(Sender), RowsEnabled(*F.PopupMenu, item->Subtitle_list.Count())))
        return;
    UpdateMenuTicks(true);
    Repaint();
}

void TTaskListActions::onAudioClick_CHECK(QObject* Sender) {
    if (TDVDItem* item = Current()) {
        AudioRowClick(*item, RowIndexOf(Sender));
        UpdateMenuTicks(false);
    }
    Repaint();
}

// Works like onSubDblClick on the audio tracks; the false passed to UpdateMenuTicks picks the
// audio ticks.
void TTaskListActions::onAudioDblClick(QObject* Sender) {
    TDVDItem* item = Current();
    if (!item || !AudioRowDblClick(*item, RowIndexOf(Sender), RowsEnabled(*F.PopupMenu, item->Audio_list.Count())))
        return;
    UpdateMenuTicks(false);
    Repaint();
}

// Does nothing without Form_tip. The window is modal, so the caller goes on only after the user
// has closed it.
void TTaskListActions::ShowTip(int AKind, const char* AKey) {
    if (!shell::Form_tip) return;
    shell::Form_tip->Tag = AKind;
    shell::Form_tip->SetCaption(shell::GetLanText(AKey));
    shell::Form_tip->ShowModal();
}

void TTaskListActions::onSubClick() {
    ui::TOpenDialog d;
    d.Filter = kSubtitleFilter;
    TDVDItem* item = Current();
    if (item && d.Execute(&F) && !d.FileName.empty()) {
        // The file's name stays one argument: it reaches a task line only
        // through the quoting of the command-line builders.
        if (MakeSubXP(d.FileName, *item, false))
            AddExternalSubtitle(*item, d.FileName);
        else
            ShowTip(9, "string_0091");
        // Reached for an accepted and a refused file alike; a cancelled dialog leaves SubIndex as
        // it was.
        item->SubIndex = 0;
    }
    RowHover().Clear();
    Repaint();
}

void TTaskListActions::onAddAudioClick() {
    // Asked before the dialog opens, so the user does not choose a file that could not be probed.
    if (RefusedWhileAdding()) return;
    ui::TOpenDialog d;
    d.Filter = kAudioFilter;
    TDVDItem* item = Current();
    if (item && d.Execute(&F) && !d.FileName.empty()) {
        TDIZuzoziv& dec = *F.DIZuzoziv;
        const bool libs = dec.AVLibLoaded() || dec.LoadAVLib("");
        // The file stays open in the decoder until its next use.
        if (libs && dec.LoadFile(d.FileName) && dec.StreamCount() > 0 && dec.IsAudioStream(0))
            AddExternalAudio(*item, d.FileName);
        else
            ShowTip(9, "string_0853");
    }
    RowHover().Clear();
    Repaint();
}

// --- Binding -----------------------------------------------------------------------------

TTaskListActions* TaskListActionsOf(TConverter_form& AForm) {
    // Only direct children of the form are searched, so an object of this name deeper down does
    // not match. Null means that nothing is installed.
    return AForm.findChild<TTaskListActions*>("TaskListActions", Qt::FindDirectChildrenOnly);
}

void InstallTaskListActions(TConverter_form& AForm) {
    // A second call changes nothing; otherwise the rename signal would be connected to two
    // objects.
    if (TaskListActionsOf(AForm)) return;
    auto* a = new TTaskListActions(AForm);
    // The handlers hold a plain pointer to the object, so they have to be removed before it is
    // deleted.
    AForm.PaintBox1->OnMouseMove = [a](QObject*, ui::TShiftState, int x, int y) { a->PaintBox1MouseMove(x, y); };
    AForm.PaintBox1->OnMouseDown = [a](QObject*, ui::TMouseButton b, ui::TShiftState s, int x, int y) {
        a->PaintBox1MouseDown(b, s, x, y);
    };
    // Return, or the focus leaving the edited text, ends the rename.
    QObject::connect(AForm.rename_input, &QLineEdit::editingFinished, a, [a] {
        // Return followed by the loss of focus can report the end twice; only the report that
        // finds a rename pending is passed on.
        if (a->RenamePending()) a->rename_inputExit();
    });
}

void UninstallTaskListActions(TConverter_form& AForm) {
    TTaskListActions* a = TaskListActionsOf(AForm);
    if (!a) return;
    // Both handlers are dropped before the object they point to. The rename connection needs no
    // step of its own, as Qt removes it when its context object is deleted.
    AForm.PaintBox1->OnMouseMove = nullptr;
    AForm.PaintBox1->OnMouseDown = nullptr;
    delete a;
}

} // namespace converter
