// The converter window (TConverter_form, global Converter_form): a
// borderless skinned window of 1160 x 660 with the task list, the profile
// button and its menu surface, the quick settings, the output folder line,
// Run and Cancel and the end-action panel, and the media components every
// conversion uses. Made once at start-up, shown by the home window (which
// hides itself) and hidden again by its close, which shows the home window.
//
// Creation loads the FFmpeg libraries from the system's shared libraries
// through the encoder component, then through the player (with SDL, whose
// first audio device the player takes). When a load fails the application
// is asked to end (no message from this window; the failing library is
// named on stderr) and the rest of the creation is skipped. Then the
// program's inputs are registered, the lists and bitmaps made, the
// catalogue of config.ini's language loaded (through the catalogue seam),
// the default profile read ([ProFiles] "Default", clamped into the list)
// and the output folder put into Edit1.
//
// The window's own message handling sees every left press and mouse move
// on the window and on its windowless controls (not those of its panels
// and edits), in window coordinates: a press outside the rename edit ends a
// rename, and hides the profile menu; a move collapses the compression
// panel, hides the end-action panel and closes the pop-up list by the
// rules of converter/core/ConverterShell. The wheel scrolls the pop-up list
// when it shows a scroll bar, else the task list.
//
// Dropped files: every local file of the drop, in order, full path (any
// length, UTF-8), goes to ADD_VIDEO; nothing while a run is in progress.
//
// Closing: during a run the window asks "string_0098"; OK stops the run and
// waits, letting events run, until the engine's last termination event
// (task index -1) came, so no engine thread still reads the items when the
// list is cleared; with items it then asks "string_0097" (OK clears the
// list). When a step of the stopped run is still on the stack below the
// close (Run's preparation and subtitle pass, the merge step), the close is
// put off and comes back once the run has unwound, so the list is never
// cleared under it. The close itself shows the home window and deletes the temporary
// merge files, which no stopping run still writes then.
//
// Main thread only.
#pragma once

#include "controls/KelpButtonXP.h"
#include "controls/KelpScrollBarXp.h"
#include "controls/PopupListMenu.h"
#include "controls/SpriteView.h"
#include "converter/core/ConversionRun.h"
#include "converter/core/ConverterTypes.h"
#include "converter/core/ProfileList.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TZOVudodir;
class TDIZuzoziv;
class TVIDadeva;
class TVIZizuvo;
class TRIZirovu;
struct TTerminateInfo;
struct THookInfo;
struct TFrameHookInfo;

namespace editing {
class TConversionDrawing;
}

namespace converter {

class TConverter_form;
class TTaskListView;
class TFormatMenu;
class TConverterRun;

// What the converter's other units (the profile dialog, the merge, the
// conversion drawing) and the program put into the window, reached through
// replaceable functions; empty: the window's own default, or nothing.
struct TConverterSeams {
    // Replaces the adding of files (tests of the window's shell see the
    // names that would be added, in order); empty: ADD_VIDEO adds them.
    std::function<void(const std::vector<std::string>& files)> AddVideo;
    // Applies the current profile to an item (SetMyFormat) after files
    // were added.
    std::function<void(TConverter_form& f, int itemIndex)> SetMyFormat;
    // Replaces the loading of the profile catalogue ("format" + language +
    // ".dat", relative to the program folder) by the window's LoadFormat.
    std::function<void(TConverter_form& f, const std::string& fileName)> LoadFormat;
    // Shows profile `index` on the profile button.
    std::function<void(TConverter_form& f, int index)> ShowProfile;
    // Empties the merge window's two layouts.
    std::function<void()> ClearMergeLayouts;
    // A task's end (every OnTerminate, the -1 one included), after the
    // window's own bookkeeping.
    std::function<void(TConverter_form& f, const TTerminateInfo& info)> Terminated;
    // Per output frame of an in-process task, on the engine's thread: draws
    // into the frame for the item (effects, watermarks, cues).
    std::function<void(TDVDItem& item, THookInfo& hook)> DrawIntoFrame;
    // The same frame's encoder picture (its planes), after DrawIntoFrame:
    // what is drawn on the planes instead of the bitmap.
    std::function<void(TDVDItem& item, TFrameHookInfo& hook)> DrawIntoPicture;
    // Plans a ticked merge item at the run's task-building step (adds its
    // tasks, TaskMap and TaskItemIndexes entries); empty: merge items are
    // left out of the run. env: the run's task-building environment.
    std::function<void(TConverter_form& f, int itemIndex, const TTaskBuildEnv& env)> PlanMerge;
    // Converts the run's lines by the console tool when the merge parts
    // must go that way (Merge_CMD); empty: in-process.
    std::function<void(TConverter_form& f)> MergeCmd;
    // The merge step, run by Timer_merge after the tasks ended with more
    // than one merge part listed.
    std::function<void(TConverter_form& f)> MergeStep;
};
TConverterSeams& ConverterSeams();

// Fills DrawIntoFrame, DrawIntoPicture and Terminated with ADrawing: each
// output frame of an item drawn by the conversion drawing (its effect and
// watermarks, on the encoder's planes where they can be), each task's state
// dropped at its end, where AEndTask is called too (the task's films). What
// the program installs.
void UseConversionDrawing(editing::TConversionDrawing& ADrawing, std::function<void(int ATask)> AEndTask = nullptr);

// Globals of the converter window's unit.
extern TDVDItemList* TaskList;
extern int CurrentItemIndex;
extern int CompressQuality;
extern int LatestAgentVersion;
extern int CurrentFormatIndex;

class TConverter_form : public shell::TSkinnedForm {
public:
    TConverter_form();
    ~TConverter_form() override;

    ui::TImage* imgBack;
    controls::TKelpButtonXP* sys_min_button;
    controls::TKelpButtonXP* sys_close_button;
    controls::TKelpButtonXP* AddFiles;
    controls::TKelpButtonXP* KelpButtonXP3; // the add-file drop-down's arrow
    controls::TKelpButtonXP* AddVideoFolder;
    controls::TKelpButtonXP* Clear_button;
    controls::TKelpButtonXP* mergebutton;
    ui::TPaintBox* PaintBox1; // the task list
    controls::TKelpScrollBarXp* KelpScrollBarXp1;
    controls::TKelpButtonXP* FORMAT_BUTTON;
    ui::TLabel* Label1;
    controls::TKelpButtonXP* parameterset;
    ui::TLabel* Label3;
    ui::TImage* QC_BUTTON;
    ui::TLabel* QC_Labels[6]; // QC_AUTO, QC_480, QC_720, QC_1080, QC_2K, QC_4K
    controls::TKelpButtonXP* hardware;
    controls::TKelpButtonXP* ndivia_true_button;
    controls::TKelpButtonXP* ndivia_false_button;
    controls::TKelpButtonXP* intel_true_button;
    controls::TKelpButtonXP* intel_false_button;
    controls::TKelpButtonXP* run_button;
    controls::TKelpButtonXP* cancel_button;
    ui::TLabel* Label2;
    ui::TEdit* Edit1;                       // the output folder
    controls::TKelpButtonXP* KelpButtonXP7; // choose the output folder
    controls::TKelpButtonXP* KelpButtonXP6; // open the output folder
    controls::TKelpButtonXP* compress_button;
    ui::TPanel* Panel1; // the compression slider's panel
    ui::TImage* Image1;
    ui::TLabel* compress_value;
    controls::TKelpButtonXP* KelpButtonXP2; // opens the end-action panel
    ui::TPanel* panel_endmenu;
    controls::TKelpButtonXP* whenthetask;
    controls::TKelpButtonXP* enddonothing;
    controls::TKelpButtonXP* endopenoutput;
    controls::TKelpButtonXP* endexit;
    controls::TKelpButtonXP* endrestart;
    controls::TKelpButtonXP* endshutdown;
    ui::TPanel* PRO_MENU; // the profile menu
    controls::TSpriteView* Menu_Canvas;
    ui::TEdit* rename_input;
    ui::TEdit* Edit3; // character fallback of the subtitle reader
    // Hidden working lists: folder-scan results, console output, the
    // engine's log, merge names.
    plat::TStringList Memo1, Memo2, LogFile, ListBox_merge;
    // Appends a line to LogFile (the run log that the log window saves):
    // the engine's log lines and the run's error messages. The newest
    // kLogLinesKept lines are kept at least, so a long session stays small.
    void AddLogLine(const std::string& line);
    static constexpr int kLogLinesKept = 10000;
    // The pop-up list host (Panel_pop_menu, ScrollBox1, KelpScrollBarXp2).
    std::unique_ptr<controls::TPopupListMenu> PopupMenu;

    // The components.
    std::unique_ptr<TDIZuzoziv> DIZuzoziv;
    std::unique_ptr<TZOVudodir> ZOVudodir;
    std::unique_ptr<TVIDadeva> VIDadeva1;
    std::unique_ptr<TVIZizuvo> VIZizuvo;
    std::unique_ptr<TRIZirovu> RIZirovu1;
    ui::TTimer* Timer1;
    ui::TTimer* Timer_merge;
    ui::TTimer* Timer_close;

    // The task list's off-screen bitmap (the list's size).
    QImage ListBitmap;

    // The profiles (FormatList, LastCatalogueIndex), the menu's 26 pages
    // with one tile engine each, and the page shown.
    TProfileList FormatList;
    std::vector<TMYPages> FormatPages;
    std::vector<std::unique_ptr<controls::TSpriteEngine>> PageEngines;
    int CurrentPage = 2;
    // Loads the catalogue (program folder + fileName) with the user's
    // profiles and builds the pages; a catalogue that cannot be used asks
    // the application to end (named on stderr). False then.
    bool LoadFormat(const std::string& fileName);
    // Shows a page's tiles on the menu's surface.
    void SelectPage(int page);
    // Whether creation got its libraries (false: the application was asked
    // to end).
    bool LibrariesLoaded() const { return FLibrariesLoaded; }

    // The state of the conversion run (converter/core/ConversionRun).
    TRunState Run;
    // Run, Cancel, the engine's events and the console route
    // (converter/ConverterRun).
    std::unique_ptr<TConverterRun> RunControl;

    // The add-file filter texts.
    std::string AllFormatsFilter, VideoFilesFilter, AudioFilesFilter;

    // --- Handlers (public for the program's other parts and tests) ---
    void FormActivate();
    void Clear_buttonClick();
    void AddFilesClick();
    void KelpButtonXP3Click();
    void onAdd_FileClick(QObject* Sender);
    void KelpButtonXP6Click();
    void KelpButtonXP7Click();
    void KelpButtonXP2Click();
    // Adds files to the task list (converter/core/AddVideo); names that come
    // while a batch runs (a drop, a button) are added after it.
    void ADD_VIDEO(const std::vector<std::string>& files);
    void AddVideoFolderClick();
    bool Adding() const { return FAdding; }
    // Ends the adding running now after its current file (the files added
    // so far stay, the names still waiting are dropped); false when no
    // adding runs.
    bool CancelAdding();
    // The task list's painting and its pictures.
    TTaskListView& ListView() { return *FListView; }
    void ApplyTexts();
    // The hardware buttons as the encoder flags have them.
    void UpdateGpuButtons();

    // --- The run, as the window's other parts drive it ---
    // A run is in progress: from Run's click (its preparation and subtitle
    // pass) through the route step to the end of the run (the merge step
    // included), or the Cancel button shows.
    bool RunInProgress() const;
    // The run's route step started (set by the run, cleared at its end in
    // FinishRun only): Run stays refused and Cancel cancels until then.
    void SetRunActive(bool on) { FRunActive = on; }
    bool RunActive() const { return FRunActive; }
    // Starts the engine's tasks one after another and shows Cancel.
    void StartEngineRun();
    // Stops the run (cancel_conver): the run's own steps, then the engine
    // is stopped and the wait below runs.
    void cancel_conver();
    // Raises the end of the whole run directly (the end event with task
    // index -1, finished), for routes that end without the engine.
    void RaiseRunEnd();
    // Lets events run until the engine's last termination event came.
    void WaitForEngineEnd();
    bool EngineRunning() const { return FEngineRunning.load(); }
    // The item an engine task works on (TaskMap's entry; -1 none).
    void MapTask(int taskIndex, int itemIndex);

    // The profile menu: slides it in at its place (FORMAT_BUTTONClick) and
    // paints it; its painting, pointer handling and the format button's
    // picture (converter/FormatMenu).
    void ShowProfileMenu();
    void PaintProfileMenu();
    std::unique_ptr<TFormatMenu> FormatMenu;

    // The window's own handling of mouse messages in window coordinates
    // (what the replacement window procedure does).
    void FormLeftButtonDown(int x, int y);
    void FormMouseMove(int x, int y);
    void WheelTurn(int delta) override;

    static constexpr int FormWidth = 1160, FormHeight = 660;
    static constexpr ui::TColor ListColour = 15856113;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void FormCreate();
    void CreateControls();
    bool LoadLibraries();
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void ClosePopupBelow(bool byClick);
    void PaintList();
    void ClearMergeDir();
    std::string OutputFolderSetting() const;
    void EngineTerminated(const TTerminateInfo& info);
    // The list's item that the run's task taskIndex converts; nullptr when
    // the task is not mapped (any thread: the map is read under its lock).
    TDVDItem* ItemOfTask(int taskIndex) const;
    void VideoOutputHook(THookInfo& hook);
    void FrameOutputHook(TFrameHookInfo& hook);

    class TMessageFilter;
    TMessageFilter* FFilter = nullptr;
    std::unique_ptr<TTaskListView> FListView;
    void FitQCLabels();
    static std::string AllFormatsFilterInLanguage();
    bool FAdding = false, FStopAdding = false, FCancelAdding = false;
    // Where Add Folder opens: the user's videos folder first, then the
    // folder added last.
    std::string FAddFolderStart;
    std::vector<std::string> FPendingAdds;
    bool FLibrariesLoaded = false;
    std::atomic<bool> FEngineRunning{false};
    bool FRunActive = false;
    // A close asked while a step of the run was still on the stack: it comes
    // back once the run has unwound (CloseAfterRun).
    bool FCloseAfterRun = false;
    void CloseAfterRun();
    int FApplier = 0;
    // TaskMap: item index per task (read by the engine's hooks under the lock).
    mutable std::mutex FTaskMapLock;
    std::vector<int> FTaskMap;
};

extern TConverter_form* Converter_form;

// Runs the window events and the main-thread hand-overs waiting now, then
// waits up to AWaitMs for a further hand-over and runs it (the wait keeps a
// loop that pumps until something ends from spinning). Works with or without
// the window layer's application object. Main thread only.
void PumpEvents(uint32_t AWaitMs = 0);

} // namespace converter
