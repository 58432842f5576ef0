/*
 * Builds the converter window in code, binds its buttons, timers and engine callbacks, and keeps
 * the state that the task list, the profile menu and a run share. The constructor makes controls
 * and components; FormCreate then loads the libraries, the profile catalogue and the settings.
 * Files from the dialogs, a folder scan or a drop meet in ADD_VIDEO, which fills the global
 * TaskList. During a run the engine's events arrive here and go on to RunControl, while the
 * drawing hooks find their list item through the task map. Closing first stops a run and waits for
 * its end, because the hooks read the list that closing empties.
 */
#include "converter/Converter_form.h"
#include "converter/ConverterRun.h"
#include "converter/core/SubtitleDraw.h"

#include "converter/FormatMenu.h"
#include "converter/Form_Hardware.h"
#include "converter/TaskListActions.h"
#include "converter/TaskListView.h"
#include "converter/core/AddVideo.h"
#include "converter/core/ConverterShell.h"
#include "converter/core/FormatPages.h"
#include "converter/core/MergeStep.h"
#include "converter/core/OutputParameters.h"
#include "converter/core/HardwareEncoders.h"
#include "editing/core/ConversionDrawing.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "transcoder/FFEncode.h"
#include "media/FFDecode.h"
#include "media/FFJoin.h"
#include "media/FFPlay.h"
#include "media/MemoryProtocol.h"
#include "media/WaveInput.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/MainThread.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/SkinStyle.h"
#include "shell/BrowseForFolderU.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/Toption_form.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/LanTable.h"
#include "shell/model/SystemServices.h"

#include <QApplication>
#include <QTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QUrl>

#include <cstdio>
#include <map>
#include <filesystem>
#include <thread>

namespace converter {

using namespace shell;

TConverter_form* Converter_form = nullptr;
TDVDItemList* TaskList = nullptr;
int CurrentItemIndex = -1;
int CompressQuality = 100;
int LatestAgentVersion = -1;
int CurrentFormatIndex = 1;

// A function-local static, built on first use and then one set for the whole process. Hooks can
// therefore be installed before the window exists; the constructor respects a ShowProfile that is
// already there.
TConverterSeams& ConverterSeams() {
    static TConverterSeams seams;
    return seams;
}

// The hooks keep only a pointer to ADrawing, so it must live for as long as they can be called. A
// second call replaces the three hooks of the first.
void UseConversionDrawing(editing::TConversionDrawing& ADrawing, std::function<void(int)> AEndTask) {
    TConverterSeams& seams = ConverterSeams();
    seams.DrawIntoFrame = [d = &ADrawing](TDVDItem& item, THookInfo& hook) {
        // Cues are drawn on the bitmap after the effect and the watermarks:
        // an item with cues keeps it.
        const bool cues = item.subtext_on && item.Subtitle_index != -1 && !item.SubText.empty();
        editing::DrawIntoHookBitmap(*d, item, hook, cues);
    };
    seams.DrawIntoPicture = [d = &ADrawing](TDVDItem& item, TFrameHookInfo& hook) {
        editing::DrawIntoHookPicture(*d, item, hook);
    };
    // Called for a single task and also for the end of the whole run, then with task index -1,
    // since EngineTerminated forwards both. The drawing is told before AEndTask, so the callback
    // finds that task already ended there.
    seams.Terminated = [d = &ADrawing, end = std::move(AEndTask)](TConverter_form&, const TTerminateInfo& info) {
        d->EndTask(info.TaskIndex);
        if (end) end(info.TaskIndex);
    };
}

namespace {

// FormCreate makes the list bitmap in the list's size but repeats 515 as a literal for the scroll
// bar's two heights; a change of ListHeight has to be made there as well.
constexpr int ListLeft = 0, ListTop = 83, ListWidth = 945, ListHeight = 515;
constexpr int MenuWidth = 959, MenuHeight = 515;

// Without accent the button loses its bold face and takes the quiet text colour. Callers may still
// override colours afterwards, as the GPU buttons do, so the order of the calls counts.
controls::TKelpButtonXP* MakeButton(QWidget* parent, const char* name, const char* strip, int l, int t, int w, int h,
                                    bool accent = true) {
    auto* b = MakeDialogButton(parent, name, strip);
    b->SetBounds(l, t, w, h);
    b->SetFontName("Arial");
    b->SetMYTextColor_NoUse(13158600);
    if (!accent) {
        b->SetBold(false);
        b->SetMYTextColor(SkinColour(skin::TextQuiet));
    }
    return b;
}

// An icon button without caption.
controls::TKelpButtonXP* MakeTool(QWidget* parent, const char* name, const char* strip, int l, int t, int w, int h) {
    auto* b = new controls::TKelpButtonXP(parent);
    b->SetName(name);
    b->SetPicture(SkinPicture(strip));
    b->SetBounds(l, t, w, h);
    b->SetFontName("Arial");
    b->SetMYTextColor_NoUse(13158600);
    return b;
}

// Whether a widget's mouse messages reach the window's own handling: the
// window itself and its windowless controls, not its panels and edits (nor
// what lies on them).
bool WindowlessPathTo(QWidget* w, QWidget* form) {
    // Walks up the parents. The form itself passes without a step, one parent that is no graphic
    // control ends the walk with false, and a chain that runs out at null does not equal the form.
    for (; w && w != form; w = w->parentWidget())
        if (!dynamic_cast<ui::TGraphicControl*>(w)) return false;
    return w == form;
}

void SetupEndRow(controls::TKelpButtonXP* b) {
    b->SetTextCenter(false);
    b->SetBold(false);
    b->SetMYTextLeft_Space(34);
    b->SetMYTextTop_Space(7);
    b->SetMYTextSize(15);
}

} // namespace

// The replacement window procedure: sees the window's own and its
// windowless controls' presses and moves (in window coordinates) before
// they go on to their controls.
class TConverter_form::TMessageFilter : public QObject {
public:
    // Installed on the application, not on the window, so that presses on child controls are seen
    // too. The price is that events of the program's other windows pass through here as well,
    // which is why eventFilter compares w->window() with FForm.
    explicit TMessageFilter(TConverter_form* form) : FForm(form) { qApp->installEventFilter(this); }
    ~TMessageFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        const QEvent::Type t = e->type();
        // The cheap test on the type comes first, because the filter is asked about each event the
        // application delivers, paints and timers included.
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove) return false;
        auto* w = qobject_cast<QWidget*>(target);
        if (!w || w->window() != FForm || !WindowlessPathTo(w, FForm)) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        // The handlers expect window coordinates. A press at 5, 5 inside a control placed at 38,
        // 43 on the window arrives as 43, 48.
        const QPoint p = w == FForm ? me->position().toPoint() : w->mapTo(FForm, me->position().toPoint());
        if (t == QEvent::MouseButtonPress && me->button() == Qt::LeftButton)
            FForm->FormLeftButtonDown(p.x(), p.y());
        else if (t == QEvent::MouseMove)
            FForm->FormMouseMove(p.x(), p.y());
        // False lets the event travel on to its own widget. A press that closes the profile menu
        // therefore still works the control under the pointer; returning true would swallow the
        // click.
        return false;
    }

private:
    TConverter_form* FForm;
};

// Components and timers come before CreateControls, and TConverterRun after it, since it is handed
// the finished window. No LoadAVLib call is made and no catalogue is read here: both wait for
// FormCreate, which can end the program when they fail.
TConverter_form::TConverter_form() {
    SetName("Converter_form");
    SetCaption("Movanta");
    SetClientSize(FormWidth, FormHeight);
    SetColor(SkinColour(skin::Panel));
    setMouseTracking(true);
    setAcceptDrops(true);
    {
        ui::TFont f;
        f.Name = "Tahoma";
        f.Height = 11;
        setFont(f.ToQFont());
    }
    DIZuzoziv = std::make_unique<TDIZuzoziv>();
    ZOVudodir = std::make_unique<TZOVudodir>();
    // A run of many files: a task opens its files when it starts and is freed
    // when its end was delivered, so waiting and finished tasks hold nothing.
    ZOVudodir->SetBuildTasksOnStart(true);
    ZOVudodir->SetAutoReleaseTask(true);
    // A source that became a named pipe while its task waited fails that
    // task by name instead of blocking it.
    ZOVudodir->SetRegularInputsOnly(true);
    VIDadeva1 = std::make_unique<TVIDadeva>();
    VIZizuvo = std::make_unique<TVIZizuvo>();
    RIZirovu1 = std::make_unique<TRIZirovu>();
    // The engine's log (delivered on the main thread) into the run log; a
    // line still on its way when the window is gone is dropped.
    RIZirovu1->SetOnLog(
        [self = QPointer<TConverter_form>(this)](const TLogSender&, uint32_t, TLogLevel, const std::string& line) {
            if (self) self->AddLogLine(line);
        });
    Timer1 = new ui::TTimer(this);
    Timer1->SetEnabled(false);
    Timer_merge = new ui::TTimer(this);
    Timer_merge->SetInterval(500);
    Timer_merge->SetEnabled(false);
    Timer_close = new ui::TTimer(this);
    Timer_close->SetEnabled(false);
    CreateControls();
    RunControl = std::make_unique<TConverterRun>(*this);
    run_button->OnClick = [this](QObject*) { RunControl->run_buttonClick(); };
    // Replaces the handler that CreateControls gave this button, which called cancel_conver
    // directly. From here on a click goes through RunControl, while FormCloseQuery still calls
    // cancel_conver itself.
    cancel_button->OnClick = [this](QObject*) { RunControl->cancel_buttonClick(); };
    Timer1->OnTimer = [this](QObject*) { RunControl->Timer1Timer(); };
    // The hook is looked up at each tick, so a merge step installed after the window was built
    // still runs. Without one a tick does nothing.
    Timer_merge->OnTimer = [this](QObject*) {
        if (ConverterSeams().MergeStep) ConverterSeams().MergeStep(*this);
    };
    FListView = std::make_unique<TTaskListView>();
    FListView->LoadPictures();
    AddVideoFolder->OnClick = [this](QObject*) { AddVideoFolderClick(); };
    // The list's hot spots, rename edit and track menus.
    InstallTaskListActions(*this);
    OnCreate = [this](QObject*) { FormCreate(); };
    OnActivate = [this](QObject*) { FormActivate(); };
    OnShow = [this](QObject*) {
        UpdateGpuButtons();
        ShowBackOf(this);
    };
    OnCloseQuery = [this](QObject*, bool& CanClose) { FormCloseQuery(CanClose); };
    OnClose = [this](QObject*, ui::TCloseAction&) { FormClose(); };
    OnDestroy = [this](QObject*) {
        // The engine first: it stops and waits for its tasks, whose hooks
        // read the items.
        if (ZOVudodir) ZOVudodir->Stop(true);
    };
    // The applier captures this window, so the handle it returns has to be kept: the destructor
    // needs it to take the applier off the list again.
    FApplier = AddLanApplier([this] { ApplyTexts(); });
    ConverterForm() = this;
}

TConverter_form::~TConverter_form() {
    // The console route's runner stops its tool and is joined first.
    RunControl.reset();
    // The list's actions first, unbound from the widgets that call them.
    UninstallTaskListActions(*this);
    // Taken off while the controls still exist. A change of language after this point must not
    // call ApplyTexts on a window that is being destroyed.
    RemoveLanApplier(FApplier);
    // The filter holds a bare pointer to this window, and its destructor removes it from the
    // application. Left installed, it would go on comparing and calling a window that is gone.
    delete FFilter;
    FFilter = nullptr;
    // Components before the lists their hooks read.
    ZOVudodir.reset();
    VIZizuvo.reset();
    VIDadeva1.reset();
    DIZuzoziv.reset();
    RIZirovu1.reset();
    // FormCreate makes the list, yet it is a global that other code reaches as well. It is set to
    // null after the delete because ItemOfTask, PaintList and Clear_buttonClick test it before
    // use.
    if (TaskList) {
        delete TaskList;
        TaskList = nullptr;
    }
    // Each global is cleared only if it still names this window, so destroying an old window does
    // not wipe out the pointer to a newer one.
    if (ConverterForm() == this) ConverterForm() = nullptr;
    if (Converter_form == this) Converter_form = nullptr;
}

// The controls belong to the window or to a panel through their Qt parent, and the destructor
// deletes none of them by hand. Positions are plain pixels of a fixed layout; captions come later
// from ApplyTexts, which finds the controls by the names given here, so a renamed control loses
// its text.
void TConverter_form::CreateControls() {
    // Created first on purpose: Qt stacks later siblings above earlier ones, so a background made
    // after the buttons would cover them.
    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, FormWidth, FormHeight);
    imgBack->Picture = SkinPicture("conv_imgback");
    // A press on the bare background drags the window. An open popup is closed first, and since it
    // is closed by a click, pending events run before the drag starts. The point is turned into
    // screen coordinates for the drag.
    imgBack->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        ClosePopupBelow(true);
        StartWindowDrag(imgBack->mapToGlobal(QPoint(x, y)));
    };

    sys_min_button = MakeTool(this, "sys_min_button", "conv_min_strip", 1068, 3, 29, 29);
    sys_min_button->OnClick = [this](QObject*) {
        // Minimises the program's visible forms together, not just this one, and leaves out
        // BackForm.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && dynamic_cast<ui::TForm*>(w) && w != BackForm()) w->showMinimized();
    };
    sys_close_button = MakeTool(this, "sys_close_button", "conv_close_strip", 1116, 8, 29, 29);
    sys_close_button->OnClick = [this](QObject*) { Close(); };

    AddFiles = MakeButton(this, "AddFiles", "conv_add_strip", 38, 43, 140, 40);
    AddFiles->SetTextCenter(false);
    AddFiles->SetMYTextLeft_Space(38);
    AddFiles->SetMYTextTop_Space(10);
    AddFiles->OnClick = [this](QObject*) { AddFilesClick(); };
    KelpButtonXP3 = MakeTool(this, "KelpButtonXP3", "conv_arrow_strip", 175, 43, 24, 40);
    KelpButtonXP3->OnClick = [this](QObject*) { KelpButtonXP3Click(); };
    AddVideoFolder = MakeButton(this, "AddVideoFolder", "conv_folder_strip", 195, 43, 180, 40);
    AddVideoFolder->SetTextCenter(false);
    AddVideoFolder->SetMYTextLeft_Space(38);
    AddVideoFolder->SetMYTextTop_Space(10);
    Clear_button = MakeButton(this, "Clear_button", "conv_clear_strip", 369, 43, 103, 40);
    Clear_button->SetTextCenter(false);
    Clear_button->SetMYTextLeft_Space(38);
    Clear_button->SetMYTextTop_Space(10);
    Clear_button->OnClick = [this](QObject*) { Clear_buttonClick(); };
    mergebutton = MakeButton(this, "mergebutton", "conv_merge_strip", 529, 43, 128, 40);
    mergebutton->SetTextCenter(false);
    mergebutton->SetMYTextLeft_Space(38);
    mergebutton->SetMYTextTop_Space(10);

    PaintBox1 = new ui::TPaintBox(this);
    PaintBox1->SetName("PaintBox1");
    PaintBox1->SetBounds(ListLeft, ListTop, ListWidth, ListHeight);
    PaintBox1->OnPaint = [this](QObject*) { PaintList(); };
    KelpScrollBarXp1 = MakeScrollBar(this, "KelpScrollBarXp1", 949, 84, 9, 515, skin::Border);
    // The bar only asks for a repaint; PaintList reads the position itself when the paint comes.
    KelpScrollBarXp1->OnChanged = [this](QObject*, int&) { PaintBox1->Invalidate(); };

    Label1 = MakeLabel(this, "Label1", 978, 104, 168, 24, 17, true, skin::TextMain);
    FORMAT_BUTTON = MakeTool(this, "FORMAT_BUTTON", "conv_format_strip", 975, 137, 170, 210);
    FORMAT_BUTTON->OnClick = [this](QObject*) { ShowProfileMenu(); };
    FORMAT_BUTTON->ShowHint = true;
    parameterset = MakeButton(this, "parameterset", "conv_param_strip", 975, 364, 171, 33, false);
    Label3 = MakeLabel(this, "Label3", 1002, 423, 140, 22, 16, false, skin::TextQuiet);
    QC_BUTTON = new ui::TImage(this);
    QC_BUTTON->SetName("QC_BUTTON");
    // The knob over its track (drawn in the background, stops at the knob
    // centres 978 + 32 x p).
    QC_BUTTON->SetBounds(971, 469, 14, 14);
    QC_BUTTON->Picture = SkinPicture("conv_qc_knob");
    // Hidden and disabled until there are items. ADD_VIDEO enables it, and Clear_buttonClick puts
    // it back to left 971, the same place as here; a move of the slider needs both changed.
    QC_BUTTON->SetEnabled(false);
    QC_BUTTON->SetVisible(false);
    const char* qc[6] = {"QC_AUTO", "QC_480", "QC_720", "QC_1080", "QC_2K", "QC_4K"};
    // A provisional layout, 34 pixels apart: the third label starts at 954 + 2 x 34 = 1022.
    // FitQCLabels replaces left and width as soon as the texts are applied, and keeps the top and
    // height set here.
    for (int i = 0; i < 6; ++i) {
        QC_Labels[i] = MakeLabel(this, qc[i], 954 + i * 34, 486, 34, 18, 12, false, skin::TextQuiet);
        QC_Labels[i]->SetAlignment(ui::taCenter);
    }
    hardware = MakeButton(this, "hardware", "conv_hardware_strip", 975, 520, 171, 33, false);
    // The true and the false button of a vendor lie on the same spot. UpdateGpuButtons shows one
    // and hides the other, so they must keep equal bounds.
    ndivia_true_button = MakeButton(this, "ndivia_true_button", "conv_gpu_strip", 975, 559, 84, 33, false);
    ndivia_false_button = MakeButton(this, "ndivia_false_button", "conv_gpu_strip", 975, 559, 84, 33, false);
    intel_true_button = MakeButton(this, "intel_true_button", "conv_gpu_strip", 1063, 559, 84, 33, false);
    intel_false_button = MakeButton(this, "intel_false_button", "conv_gpu_strip", 1063, 559, 84, 33, false);
    for (auto* b : {ndivia_true_button, ndivia_false_button, intel_true_button, intel_false_button}) {
        b->SetMYTextSize(15);
        b->SetMYText(b == ndivia_true_button || b == ndivia_false_button ? "NVIDIA" : "Intel");
    }
    ndivia_true_button->SetMYTextColor(SkinColour(skin::TextMain));
    intel_true_button->SetMYTextColor(SkinColour(skin::TextMain));
    ndivia_false_button->SetMYTextColor(SkinColour(skin::TextDisabled));
    intel_false_button->SetMYTextColor(SkinColour(skin::TextDisabled));
    // A run disables every button: an encoder that is not there does not
    // look brighter (as if there) meanwhile.
    ndivia_false_button->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
    intel_false_button->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
    ndivia_true_button->OnClick = [](QObject*) { ndivia_true_buttonClick(); };
    intel_true_button->OnClick = [](QObject*) { intel_true_buttonClick(); };
    ndivia_false_button->OnClick = [](QObject*) { ndivia_false_buttonClick(); };
    intel_false_button->OnClick = [](QObject*) { intel_false_buttonClick(); };
    hardware->OnClick = [](QObject*) {
        if (Form_Hardware) Form_Hardware->ShowModal();
    };

    run_button = MakeButton(this, "run_button", "conv_run_strip", 878, 600, 207, 60);
    run_button->SetMYTextSize(22);
    // Cancel lies exactly over Run, and StartEngineRun swaps them. Its visibility is also state:
    // RunInProgress takes a visible Cancel for a run, so showing it for another reason would make
    // dropped files be ignored.
    cancel_button = MakeButton(this, "cancel_button", "conv_cancel_strip", 878, 600, 207, 60);
    cancel_button->SetMYTextSize(22);
    cancel_button->SetVisible(false);
    cancel_button->OnClick = [this](QObject*) { cancel_conver(); };

    Label2 = MakeLabel(this, "Label2", 48, 624, 78, 18, 14, false, skin::TextQuiet);
    Edit1 = new ui::TEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(128, 623, 498, 18);
    Edit1->setFrame(false);
    // Taken by a click only: as the window's first field it would get the
    // focus on every activation, and its blinking caret would wake the idle
    // program twice a second.
    Edit1->setFocusPolicy(Qt::ClickFocus);
    Edit1->setFont(SkinFont(14, false, skin::TextMain).ToQFont());
    {
        QPalette pal = Edit1->palette();
        pal.setColor(QPalette::Base, ui::ToQColor(SkinColour(skin::PanelRaised)));
        pal.setColor(QPalette::Text, ui::ToQColor(SkinColour(skin::TextMain)));
        Edit1->setPalette(pal);
    }
    KelpButtonXP7 = MakeTool(this, "KelpButtonXP7", "conv_choose_strip", 629, 622, 20, 20);
    KelpButtonXP7->OnClick = [this](QObject*) { KelpButtonXP7Click(); };
    KelpButtonXP6 = MakeTool(this, "KelpButtonXP6", "conv_open_strip", 662, 620, 29, 24);
    KelpButtonXP6->OnClick = [this](QObject*) { KelpButtonXP6Click(); };
    compress_button = MakeTool(this, "compress_button", "conv_compress_strip", 755, 621, 26, 22);
    compress_button->SetDownCheck(false);
    compress_button->ShowHint = true;
    Panel1 = new ui::TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetColor(SkinColour(skin::PanelRaised));
    // Laid out at its full width of 713 here. The panel is collapsed by setting its width to 0, as
    // FormCreate, FormMouseMove and FormClose do, and not by hiding it.
    Panel1->SetBounds(41, 619, 713, 24);
    Image1 = new ui::TImage(Panel1);
    Image1->SetName("Image1");
    Image1->SetBounds(10, 5, 600, 14);
    compress_value = MakeLabel(Panel1, "compress_value", 620, 3, 80, 18, 14, false, skin::TextMain);
    KelpButtonXP2 = MakeTool(this, "KelpButtonXP2", "conv_endmenu_strip", 1107, 615, 32, 32);
    KelpButtonXP2->ShowHint = true;
    KelpButtonXP2->OnClick = [this](QObject*) { KelpButtonXP2Click(); };

    panel_endmenu = new ui::TPanel(this);
    panel_endmenu->SetName("panel_endmenu");
    panel_endmenu->SetColor(SkinColour(skin::PanelRaised));
    // KelpButtonXP2Click moves the panel each time it opens, so only the size lasts. The header
    // and five rows of 32 take 192 of the 194 pixels of height.
    panel_endmenu->SetBounds(733, 401, 201, 194);
    panel_endmenu->SetVisible(false);
    // The header is no choice: a band of its own without the rows' mark.
    whenthetask = MakeButton(panel_endmenu, "whenthetask", "conv_endhead_strip", 0, 0, 201, 32, false);
    whenthetask->SetTextCenter(true);
    whenthetask->SetEnabled(false);
    whenthetask->SetMYTextColor_NoUse(SkinColour(skin::TextMain));
    // Pointers to the member pointers, so that the loop can store each new button in its own
    // member. This array and rowNames must keep the same order, or a member would point at a
    // button with another's name and caption.
    controls::TKelpButtonXP** rows[5] = {&enddonothing, &endopenoutput, &endexit, &endrestart, &endshutdown};
    const char* rowNames[5] = {"enddonothing", "endopenoutput", "endexit", "endrestart", "endshutdown"};
    for (int i = 0; i < 5; ++i) {
        auto* b = MakeButton(panel_endmenu, rowNames[i], "conv_endrow_strip", 0, 32 + i * 32, 201, 32, false);
        SetupEndRow(b);
        // The five rows act as a radio group: the clicked one goes down, the others come up. The
        // members are read at the click, not when the handler is made, so it does not matter that
        // later rows do not exist yet.
        b->OnClick = [this, b](QObject*) {
            for (auto* r : {enddonothing, endopenoutput, endexit, endrestart, endshutdown})
                r->SetDown(r == b);
        };
        *rows[i] = b;
    }

    PRO_MENU = new ui::TPanel(this);
    PRO_MENU->SetName("PRO_MENU");
    PRO_MENU->SetBounds(80, 390, MenuWidth, MenuHeight);
    PRO_MENU->SetVisible(false);
    Menu_Canvas = new controls::TSpriteView(PRO_MENU);
    Menu_Canvas->SetName("Menu_Canvas");
    Menu_Canvas->SetBounds(0, 0, MenuWidth, MenuHeight);
    Menu_Canvas->BackColor = plat::RGBColor(204, 206, 216);
    // The menu's own parts (converter/FormatMenu); the tiles' picks are the
    // output-parameter part's (PickProfile, installed with its sliders).
    FormatMenu = std::make_unique<TFormatMenu>(*this);
    Menu_Canvas->OnPaintGround = [this](QImage& s) { FormatMenu->PaintGround(s); };
    Menu_Canvas->OnMoveFirst = [this](int x, int y) { return FormatMenu->MouseMove(x, y); };
    Menu_Canvas->OnPressFirst = [this](int x, int y) { return FormatMenu->MouseDown(x, y); };
    Menu_Canvas->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { PaintBox1->Invalidate(); };
    // Only a default: a hook installed before the window was built stays. It works on the form
    // passed in and captures nothing, so it can remain in the process-wide set after this window
    // is gone.
    if (!ConverterSeams().ShowProfile)
        ConverterSeams().ShowProfile = [](TConverter_form& f, int index) { f.FormatMenu->Getpng(index); };

    PopupMenu = std::make_unique<controls::TPopupListMenu>(this);
    PopupMenu->Toggle = false;
    PopupMenu->FontName = "Tahoma";
    PopupMenu->Panel_pop_menu->SetBounds(303, 280, 137, 65);

    rename_input = new ui::TEdit(this);
    rename_input->setObjectName("rename_input");
    rename_input->setVisible(false);
    Edit3 = new ui::TEdit(this);
    Edit3->setObjectName("Edit3");
    Edit3->setVisible(false);

    // These four need items in the list. ADD_VIDEO enables them again, the merge button only from
    // two items on, and Clear_buttonClick returns to this state.
    for (auto* b : {Clear_button, run_button, parameterset, mergebutton})
        b->SetEnabled(false);
}

// The engine and the player are required, and a failure of either returns false, which makes
// FormCreate end the program. The event-stream input is optional and a failure is only reported. A
// component whose libraries are loaded already is skipped, so a repeated call does not load them
// again.
bool TConverter_form::LoadLibraries() {
    // The system's shared libraries (an empty folder).
    if (!ZOVudodir->AVLibLoaded() && !ZOVudodir->LoadAVLib("")) {
        std::fprintf(stderr, "Movanta: the conversion engine cannot load its libraries: %s\n",
                     ZOVudodir->LastErrMsg().c_str());
        return false;
    }
    if (!VIZizuvo->AVLibLoaded() && !VIZizuvo->LoadAVLib("")) {
        std::fprintf(stderr, "Movanta: the player cannot load its libraries: %s\n", VIZizuvo->LastErrMsg().c_str());
        return false;
    }
    if (!RegisterEventStreamProtocol(true)) std::fprintf(stderr, "Movanta: the event-stream input is not available\n");
    RegisterWaveInput();
    // The sound library is not started here: its audio part watches for new
    // sound cards ten times a second for as long as it runs. The player
    // starts it when it opens a file, the windows that play when they show.
    return true;
}

// The order carries the start: libraries, then engine callbacks, then the task list, then the
// catalogue, and last the settings that pick a profile from it. An early return leaves the later
// parts undone; after a failed library load there is no TaskList, which is one reason why its
// users test it for null.
void TConverter_form::FormCreate() {
    LatestAgentVersion = -1;
    CenterOnScreen();
    AllFormatsFilter = AllFormatsFilterInLanguage();
    VideoFilesFilter = converter::VideoFilesFilter();
    AudioFilesFilter = converter::AudioFilesFilter();
    // The window's own message handling and its wheel.
    FFilter = new TMessageFilter(this);
    SetWheelScrollBar(KelpScrollBarXp1);
    PopupMenu->closemenu();
    Panel1->SetWidth(0);
    CompressQuality = 100;
    // Equal full and shown heights mean there is nothing to scroll. PaintList sets the real range
    // from what the list's view reports.
    KelpScrollBarXp1->SetMaxHeight(515);
    KelpScrollBarXp1->SetShowHeight(515);

    if (!LoadLibraries()) {
        if (ui::Application) ui::Application->Terminate();
        return;
    }
    FLibrariesLoaded = true;
    RegisterJoinerInput();
    VIDadeva1->Reset();
    // The engine's handlers hold a bare pointer to this window, unlike the log handler above. That
    // works because the destructor resets ZOVudodir while the window's members still exist.
    ZOVudodir->SetOnTerminate([this](TObject*, const TTerminateInfo& info) { EngineTerminated(info); });
    ZOVudodir->SetOnOutputVideoHook([this](TObject*, PHookInfo hook) {
        if (hook) VideoOutputHook(*hook);
    });
    ZOVudodir->SetOnOutputFrameHook([this](TObject*, PFrameHookInfo hook) {
        if (hook) FrameOutputHook(*hook);
    });
    // RunControl is tested because the destructor drops it before the engine, which may still
    // report progress in between.
    ZOVudodir->SetOnProgress([this](TObject*, PProgressInfo p) {
        if (p && RunControl) RunControl->Progress(*p);
    });
    ZOVudodir->SetOnPreviewBitmap([this](TObject*, const TPreviewInfo& p) {
        if (RunControl) RunControl->PreviewBitmap(p);
    });

    if (!TaskList) TaskList = new TDVDItemList();
    CurrentItemIndex = -1;
    LogFile.Clear();
    ListBitmap = QImage(ListWidth, ListHeight, QImage::Format_BGR888);
    ListBitmap.fill(ui::ToQColor(ListColour));

    const std::string ini = ConfigIniFile();
    {
        // An unknown code is English: the program has no catalogue for it.
        const std::string lang = ConfiguredLanguage(ini);
        CurrentLanguage = lang;
        const std::string file = CatalogueFileName(lang);
        // An installed hook replaces the loading completely and reports no result. If the window's
        // own LoadFormat fails, the return leaves FormatFileName empty and skips the page, the
        // default profile and the output folder.
        if (ConverterSeams().LoadFormat)
            ConverterSeams().LoadFormat(*this, file);
        else if (!LoadFormat(file))
            return;
        // More than a name: FormActivate takes a filled FormatFileName as the sign that the
        // catalogue is loaded. It is therefore set only after the load, and FormClose clears it.
        FormatFileName = "Format" + lang + ".dat";
    }
    try {
        SelectPage(kFirstCataloguePage);
        PRO_MENU->SetBounds(PRO_MENU->Left(), PRO_MENU->Top(), MenuWidth, MenuHeight);
        Menu_Canvas->SetBounds(0, 0, MenuWidth, MenuHeight);
        // The chosen profile, by its stored key (clamped into the list).
        CurrentFormatIndex = ini.empty() ? FreshInstallProfile(FormatList) : ReadDefaultProfile(ini, FormatList);
        // A negative index stands for no profile, and nothing is shown then. ADD_VIDEO tests the
        // index once more before it takes a profile from the list.
        if (CurrentFormatIndex >= 0 && ConverterSeams().ShowProfile)
            ConverterSeams().ShowProfile(*this, CurrentFormatIndex);
    } catch (const std::exception&) {
        // The menu's pictures and the default profile are optional.
    }
    Edit1->SetText(OutputFolderSetting());
    // Goes through the row's own click handler, so the other four rows are lifted and this one is
    // the choice the window starts with.
    enddonothing->Click();
    enddonothing->SetDown(true);
}

// The default folder is the answer in three cases: there is no settings file, the key is missing,
// or reading throws. A caller therefore needs no error handling of its own for the setting.
std::string TConverter_form::OutputFolderSetting() const {
    const std::string def = DefaultOutputFolder(OutputRoot, plat::HomeDir());
    const std::string ini = ConfigIniFile();
    if (ini.empty()) return def;
    try {
        return plat::TIniFile(ini).ReadString("Setup", "OutputDIR", def);
    } catch (const std::exception&) {
        return def;
    }
}

// Loads the catalogue again after FormClose has cleared its name, so a window that is closed and
// shown again follows a language changed in between. Unlike FormCreate it selects no page and no
// default profile: CurrentPage and CurrentFormatIndex stay as they were.
void TConverter_form::FormActivate() {
    if (!FormatFileName.empty()) return;
    if (ui::Application) ui::Application->ProcessMessages();
    // An activation that the pending events ran has loaded it already.
    if (!FormatFileName.empty()) return;
    const std::string lang = ConfiguredLanguage(ConfigIniFile());
    CurrentLanguage = lang;
    const std::string file = CatalogueFileName(lang);
    if (ConverterSeams().LoadFormat)
        ConverterSeams().LoadFormat(*this, file);
    else if (!LoadFormat(file))
        return;
    FormatFileName = "Format" + lang + ".dat";
}

bool TConverter_form::LoadFormat(const std::string& fileName) {
    PageEngines.clear();
    FormatPages.clear();
    for (auto& e : PageEngines)
        e.reset();
    Menu_Canvas->SetEngine(nullptr);
    const std::string ini = ConfigIniFile();
    // Without a ConfigDir the user's file name is empty too, instead of a bare "User.ini" that
    // would be looked for in the current directory.
    const std::string userIni = ConfigDir.empty() ? std::string() : ConfigDir + "User.ini";
    TProfileLoad r;
    try {
        // The program folder: where its pictures and language files are.
        const std::string folder = ResourceFolder().empty() ? plat::ResourceDir() : ResourceFolder();
        r = LoadProfileList(folder + fileName, userIni, ini, FormatList);
    } catch (const std::exception& e) {
        // An exception is turned into the same status as a missing catalogue, so the one branch
        // below deals with both: it empties the list, asks the application to end and returns
        // false. The caller must not go on with the list then.
        r.Status = TCatalogueStatus::csMissing;
        r.Error = e.what();
    }
    if (!r.Loaded()) {
        std::fprintf(stderr, "Movanta: the profile catalogue %s cannot be used: %s\n", fileName.c_str(),
                     r.Error.c_str());
        FormatList.Clear();
        if (ui::Application) ui::Application->Terminate();
        return false;
    }
    // The pages and their tiles (pictures named by the profiles' icons).
    FormatPages = BuildFormatPages(LanList(), CurrentPage);
    // Without a settings file the pages start from a history of kHistoryLength empty entries.
    const std::vector<std::string> history =
        ini.empty() ? std::vector<std::string>(kHistoryLength, "") : ReadHistory(ini, FormatList);
    // One engine for each page, added in page order, so that the index in PageEngines is the page
    // number. The lookup below and the one in SelectPage rely on that.
    for (int page = 0; page < kFormatPageCount; ++page)
        PageEngines.push_back(MakePageEngine(*this, history, page));
    if (CurrentPage >= 0 && CurrentPage < int(PageEngines.size()))
        Menu_Canvas->SetEngine(PageEngines[size_t(CurrentPage)].get());
    return true;
}

// A page outside the list is ignored and the current one stays. Exactly the page whose ID matches
// is marked, so an earlier mark goes away in the same loop. PageEngines has a range test of its
// own because it is a separate list, and a LoadFormat hook need not have filled it.
void TConverter_form::SelectPage(int page) {
    if (page < 0 || page >= int(FormatPages.size())) return;
    CurrentPage = page;
    for (TMYPages& p : FormatPages)
        p.Select = p.ID == page;
    if (page < int(PageEngines.size())) Menu_Canvas->SetEngine(PageEngines[size_t(page)].get());
}

void TConverter_form::UpdateGpuButtons() {
    const TGpuButtons g = GpuButtonStates();
    ndivia_true_button->SetVisible(g.NvidiaTrue);
    ndivia_false_button->SetVisible(!g.NvidiaTrue);
    intel_true_button->SetVisible(g.IntelTrue);
    intel_false_button->SetVisible(!g.IntelTrue);
}

// Runs as the applier registered in the constructor, and can run again for another language.
// ApplyLanRows comes first, since the sizes and fonts set further down must win over what it
// applies. A control with a new caption needs a row here whose name matches the one given in
// CreateControls.
void TConverter_form::ApplyTexts() {
    static const TLanRow rows[] = {
        {lrButton, "run_button", nullptr},        {lrButton, "cancel_button", nullptr},
        {lrButton, "AddFiles", nullptr},          {lrButton, "AddVideoFolder", nullptr},
        {lrButton, "Clear_button", nullptr},      {lrButton, "mergebutton", nullptr},
        {lrButton, "whenthetask", nullptr},       {lrButton, "enddonothing", nullptr},
        {lrButton, "endopenoutput", nullptr},     {lrButton, "endexit", nullptr},
        {lrButton, "endrestart", nullptr},        {lrButton, "endshutdown", nullptr},
        {lrButton, "parameterset", nullptr},      {lrButton, "hardware", nullptr},
        {lrLabel, "Label1", "string_0007"},       {lrLabel, "Label2", "string_0016"},
        {lrLabel, "Label3", "string_0029"},       {lrHint, "KelpButtonXP2", "string_0550"},
        {lrHint, "FORMAT_BUTTON", "string_0553"}, {lrHint, "compress_button", "string_0699"},
        {lrLabel, "QC_AUTO", "string_0037"},      {lrLabel, "QC_480", "string_0038"},
        {lrLabel, "QC_720", "string_0039"},       {lrLabel, "QC_1080", "string_0040"},
        {lrLabel, "QC_2K", "string_0041"},        {lrLabel, "QC_4K", "string_0042"},
    };
    ApplyLanRows(this, rows);
    FListView->ApplyTexts();
    AllFormatsFilter = AllFormatsFilterInLanguage();
    // ADD_VIDEO copies these switches for each adding, so files added after a change of language
    // get the new words.
    OutputSwitches().AutoText = GetLanText("string_0073");
    OutputSwitches().AutoText2 = GetLanText("string_0062");
    // The design's sizes stay whatever the language file's prefix says.
    for (auto* b : {AddFiles, AddVideoFolder, Clear_button, mergebutton})
        b->SetMYTextSize(17);
    for (auto* b : {parameterset, hardware})
        b->SetMYTextSize(16);
    for (auto* b : {enddonothing, endopenoutput, endexit, endrestart, endshutdown, whenthetask})
        b->SetMYTextSize(15);
    run_button->SetMYTextSize(22);
    cancel_button->SetMYTextSize(22);
    for (auto* l : QC_Labels)
        l->SetFont(SkinFont(12, false, skin::TextQuiet));
    // Has to follow the fonts set just above: the widths are measured with each label's own font
    // and caption.
    FitQCLabels();
    Label1->SetFont(SkinFont(17, true, skin::TextMain));
    Label2->SetFont(SkinFont(14, false, skin::TextQuiet));
    Label3->SetFont(SkinFont(16, false, skin::TextQuiet));
}

// The Open dialog's filters with the first entry's name in the language.
std::string TConverter_form::AllFormatsFilterInLanguage() {
    static const std::string kEnglish = "All Supported Formats(";
    std::string f = converter::AllFormatsFilter();
    const std::string name = GetLanText("OpenAllFormats");
    // One character less than the constant is replaced, so the bracket stays. With the name "Alle
    // Formate", "All Supported Formats(*.mp4" becomes "Alle Formate(*.mp4". An empty name, or a
    // filter that begins otherwise, is left alone.
    if (!name.empty() && f.rfind(kEnglish, 0) == 0) f.replace(0, kEnglish.size() - 1, name);
    return f;
}

// Each quality label is centred under its stop of the slider and as wide
// as its text, kept inside the side panel (965..1155), so "Auto" at the
// left end is not cut by the panel's edge.
void TConverter_form::FitQCLabels() {
    constexpr int kPanelLeft = 967, kPanelRight = 1153, kKnobHalf = 7;
    // Nothing is drawn on this image; the canvas only needs a target to measure text, so 4 x 4
    // pixels do.
    QImage scratch(4, 4, QImage::Format_ARGB32_Premultiplied);
    ui::TCanvas c(&scratch);
    for (int i = 0; i < kQCPositions; ++i) {
        ui::TLabel* l = QC_Labels[i];
        c.Font = l->Font;
        const int w = std::max(kQCStep, c.TextWidth(l->Caption()) + 4);
        const int centre = kQCLeft + kKnobHalf + kQCStep * i;
        // The limits lie two pixels inside the panel. A label 40 wide under the first stop, centre
        // 978, would start at 958 and is moved to 967; under the last stop, centre 1138, it would
        // start at 1118 and is moved to 1113, so that it ends at 1153.
        const int left = std::clamp(centre - w / 2, kPanelLeft, kPanelRight - w);
        l->SetBounds(left, l->Top(), w, l->Height());
    }
}

// --- The window's own message handling ------------------------------------------

void TConverter_form::FormLeftButtonDown(int x, int y) {
    // The press is measured in the edit's own coordinates, so anything below 0 or beyond its size
    // lies outside and ends a rename. The edit is hidden before rename_inputExit is called.
    const QPoint p = rename_input->mapFrom(this, QPoint(x, y));
    if (p.x() < 0 || p.y() < 0 || p.x() > rename_input->width() || p.y() > rename_input->height()) {
        if (rename_input->isVisible()) {
            rename_input->setVisible(false);
            if (TTaskListActions* a = TaskListActionsOf(*this)) a->rename_inputExit();
        }
    }
    // Any press that reaches this handler closes the profile menu. Presses on the menu itself do
    // not come here, because the filter stops at panels.
    if (PRO_MENU->Visible()) {
        PRO_MENU->SetVisible(false);
        ui::Screen.SetCursor(ui::crDefault);
    }
}

void TConverter_form::FormMouseMove(int x, int y) {
    try {
        if (CollapsesCompressPanel(x, y)) {
            Panel1->SetWidth(0);
            // With the panel collapsed, the button stays down as the visible mark that a quality
            // below 100 is set.
            compress_button->SetDown(CompressQuality < 100);
        }
        if (panel_endmenu->Visible() && HidesEndMenu(x, y, panel_endmenu->Height())) panel_endmenu->SetVisible(false);
        ui::TPanel* pop = PopupMenu->Panel_pop_menu;
        // Passes false so that no events are run from inside a mouse move, which could bring the
        // next move into this handler before the first is done.
        if (PopupMenu->IsOpen() && ClosesPopupList(x, y, pop->Left(), pop->Top(), pop->Width(), pop->Height()))
            ClosePopupBelow(false);
    } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TConverter_form::WheelTurn(int delta) {
    if (delta == 0) return;
    controls::TKelpScrollBarXp* pop = PopupMenu->ScrollBar;
    // Both bars are passed on as plain values, so the choice between popup and list is made
    // without touching widgets. The step is the same for either target.
    const TWheelBar popBar{pop->Visible(), pop->ShowHeight(), pop->MaxHeight()};
    const TWheelBar listBar{KelpScrollBarXp1->Visible(), KelpScrollBarXp1->ShowHeight(), KelpScrollBarXp1->MaxHeight()};
    const int step = converter::WheelStep(delta);
    switch (WheelTarget(PopupMenu->Panel_pop_menu->Visible(), popBar, listBar)) {
    case TWheelTarget::wtPopupBar:
        pop->SetPosition(pop->Position() + step);
        break;
    case TWheelTarget::wtListBar:
        KelpScrollBarXp1->SetPosition(KelpScrollBarXp1->Position() + step);
        PaintBox1->Invalidate();
        break;
    case TWheelTarget::wtNone:
        break;
    }
}

void TConverter_form::ClosePopupBelow(bool byClick) {
    // A closed popup is left alone, and no events run for it. After a click they do, so the popup
    // can vanish from the screen before the caller goes on, for example to a file dialog.
    if (!PopupMenu->IsOpen()) return;
    PopupMenu->closemenu();
    if (byClick && ui::Application) ui::Application->ProcessMessages();
}

// --- Dropped files -------------------------------------------------------------------

void TConverter_form::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData() && e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TConverter_form::dropEvent(QDropEvent* e) {
    if (!e->mimeData() || !e->mimeData()->hasUrls()) return;
    e->acceptProposedAction();
    // The drop is accepted and then ignored during a run: tasks find their items by index, so the
    // list must not change underneath them.
    if (RunInProgress()) return;
    std::vector<std::string> files;
    for (const QUrl& u : e->mimeData()->urls()) {
        // Links to something other than a local file are skipped; if nothing remains, no adding
        // starts.
        if (!u.isLocalFile()) continue;
        const QString f = u.toLocalFile();
        if (!f.isEmpty()) files.push_back(f.toStdString());
    }
    if (!files.empty()) ADD_VIDEO(files);
}

// One adding runs at a time. The loop takes the given files and then whatever was queued
// meanwhile, sums up the results, and only after the last batch updates the buttons and names the
// refused files in one message. An installed AddVideo hook replaces all of this.
void TConverter_form::ADD_VIDEO(const std::vector<std::string>& files) {
    if (ConverterSeams().AddVideo) {
        ConverterSeams().AddVideo(files);
        return;
    }
    if (files.empty() || !TaskList) return;
    // A second adding while a batch lets events run (a drop, a button, the
    // folder scan) is added after it, on the same decoder.
    if (FAdding) {
        FPendingAdds.insert(FPendingAdds.end(), files.begin(), files.end());
        return;
    }
    if (!DIZuzoziv->AVLibLoaded() && !DIZuzoziv->LoadAVLib("")) return;
    // Set only after the decoder's libraries are loaded: the return above would otherwise leave it
    // true, and each later adding would just be queued. The two stop flags are cleared so that an
    // earlier cancel does not end this adding.
    FAdding = true;
    FStopAdding = false;
    FCancelAdding = false;
    // Runs the window's events and then the calls that other threads have queued for the main
    // thread. Without an application object it falls back on Qt's own event loop. Since a drop or
    // a click can be handled in here, ADD_VIDEO can be entered again from it.
    auto pump = [] {
        if (ui::Application)
            ui::Application->ProcessMessages();
        else
            QCoreApplication::processEvents();
        plat::CheckSynchronize(0);
    };
    if (form_wait) form_wait->Show();
    pump();
    TAddVideoContext ctx;
    ctx.ProfileIndex = CurrentFormatIndex;
    // Points into FormatList instead of copying the profile, so the list must not be reloaded
    // while the batches run. An index outside the list gives null.
    ctx.Profile = FormatList.InRange(CurrentFormatIndex) ? &FormatList.Items[size_t(CurrentFormatIndex)] : nullptr;
    ctx.AllFormatsFilter = AllFormatsFilter;
    ctx.CompressQuality = CompressQuality;
    ctx.Switches = OutputSwitches();
    ctx.Switches.HardwareTicked = Form_Hardware && Form_Hardware->UseHardware();
    for (auto [key, out] : {std::pair{"string_0002", &ctx.AudioTrackText}, {"string_0003", &ctx.SubtitleTrackText}}) {
        const std::string t = GetLanText(key);
        // A missing translation keeps the context's own default text.
        if (!t.empty()) *out = t;
    }
    ctx.MusicPicture = FListView->MusicBitmap();
    ctx.ProcessMessages = pump;
    // Two separate ways to end. FormCloseQuery, or an ending application, raises the first;
    // CancelAdding raises the second. After the loop only FStopAdding skips the rest: a cancelled
    // adding still updates the buttons and reports refused files.
    ctx.Stopped = [this] { return FStopAdding || (ui::Application && ui::Application->Terminated()); };
    ctx.StopBeforeNext = [this] { return FCancelAdding; };
    TAddVideoResult total;
    std::vector<std::string> batch = files;
    for (;;) {
        const TAddVideoResult r = AddVideoFiles(*DIZuzoziv, batch, *TaskList, ctx);
        total.Added += r.Added;
        total.Stopped = r.Stopped;
        // Taken only from a batch that added something, so that a later batch in which each file
        // was refused does not overwrite the state.
        if (r.Added) total.CompressEnabled = r.CompressEnabled;
        for (const std::string& n : r.FailedNames) {
            ++total.Failed;
            // The first kReportedFailures names are listed, the next failure adds a single row of
            // dots, and those after it add no text. Failed keeps counting all the same, so the
            // message stays short however many files are refused.
            if (total.Failed <= kReportedFailures)
                total.FailureText += n + "\r";
            else if (total.Failed == kReportedFailures + 1)
                total.FailureText += "......";
        }
        if (r.Stopped || FPendingAdds.empty()) break;
        // The swap takes over the queue and leaves the finished batch in its place, which is then
        // cleared. Files that arrive during the next round collect in the empty queue and are
        // taken after it.
        batch.swap(FPendingAdds);
        FPendingAdds.clear();
    }
    // Files still queued after a stop are dropped here; they would otherwise turn up in the next,
    // unrelated adding.
    FPendingAdds.clear();
    if (form_wait) form_wait->Close();
    // Cleared before events run again below: a drop handled there then starts an adding of its
    // own, where with the flag still set it would be queued for a loop that has already ended.
    FAdding = false;
    if (FStopAdding) return; // the window closes: nothing more to show
    pump();
    // The last row becomes the current one. An empty list gives -1, the value for no current item.
    CurrentItemIndex = TaskList->Count() - 1;
    if (CurrentItemIndex >= 0 && ConverterSeams().SetMyFormat) ConverterSeams().SetMyFormat(*this, CurrentItemIndex);
    PaintBox1->Invalidate();
    if (total.Added > 0) {
        for (auto* b : {Clear_button, run_button, parameterset})
            b->SetEnabled(true);
        QC_BUTTON->SetEnabled(true);
        // Merging needs two items, counted over the whole list: one file added to a list of one
        // enables it.
        mergebutton->SetEnabled(TaskList->Count() >= 2);
        compress_button->SetEnabled(total.CompressEnabled);
    }
    // Refused files are named, also when none of the batch could be added.
    if (total.Failed > 0 && Form_tip) {
        Form_tip->Tag = 9;
        Form_tip->SetCaption(GetLanText("string_0549") + total.FailureText);
        Form_tip->ShowModal();
    }
}

void TConverter_form::AddLogLine(const std::string& line) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
        l.pop_back();
    // The log may grow to twice kLogLinesKept and is then cut to the newest half in one go, so the
    // copying happens once in kLogLinesKept lines and not at each line. The kept lines are copied
    // out first, since Clear empties the list they come from.
    if (LogFile.Count() >= 2 * kLogLinesKept) {
        const std::vector<std::string> newest(LogFile.end() - kLogLinesKept, LogFile.end());
        LogFile.Clear();
        for (const std::string& k : newest)
            LogFile.Add(k);
    }
    LogFile.Add(l);
}

// Only raises a flag that the running ADD_VIDEO hands to its loop, so the adding is not over when
// this returns. False tells the caller that there was nothing to cancel.
bool TConverter_form::CancelAdding() {
    if (!FAdding) return false;
    FCancelAdding = true;
    return true;
}

void TConverter_form::AddVideoFolderClick() {
    if (FAddFolderStart.empty()) FAddFolderStart = shell::VideosFolder(); // a missing one opens at its parent (home)
    const std::string folder = BrowseForFolder(GetLanText("string_0075"), FAddFolderStart, this);
    if (ui::Application) ui::Application->ProcessMessages();
    // An empty name means no folder was chosen. FAddFolderStart then keeps its value, and the next
    // browse opens where the last successful one ended.
    if (folder.empty()) return;
    FAddFolderStart = folder;
    std::vector<std::string> names;
    ScanFolder(folder, "*.*", names, true);
    Memo1.Clear();
    ADD_VIDEO(names);
}

// --- Buttons ---------------------------------------------------------------------------

void TConverter_form::Clear_buttonClick() {
    // The player and the merge layouts are dealt with first, while the items still exist. A
    // failure of either is only reported, so the list is emptied in any case; FormCloseQuery
    // relies on this method as well.
    try {
        VIZizuvo->Stop(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the preview cannot be stopped: %s\n", e.what());
    }
    try {
        if (ConverterSeams().ClearMergeLayouts) ConverterSeams().ClearMergeLayouts();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the merge layouts cannot be emptied: %s\n", e.what());
    }
    if (TaskList) TaskList->Clear();
    CurrentItemIndex = -1;
    PaintBox1->Invalidate();
    for (auto* b : {Clear_button, run_button, parameterset, mergebutton})
        b->SetEnabled(false);
    PaintBox1->Invalidate();
    QC_BUTTON->SetLeft(971);
    QC_BUTTON->SetEnabled(false);
    QC_BUTTON->SetVisible(false);
    CompressQuality = 100;
    VIDadeva1->Reset();
}

void TConverter_form::AddFilesClick() {
    ui::TOpenDialog d;
    d.Filter = AllFormatsFilter;
    d.MultiSelect = true;
    if (d.Execute(this) && !d.Files.empty()) ADD_VIDEO(d.Files);
}

void TConverter_form::KelpButtonXP3Click() {
    const controls::TPopupMenuPictures& p = controls::PopupMenuPictures();
    // Opens directly under the arrow button: at 175, 43 with a height of 40 the list starts at
    // 175, 83. The rows carry no number, and onAdd_FileClick recognises them by their text, so
    // both must ask for the same two language keys.
    PopupMenu->makeMenu({GetLanText("string_0030"), GetLanText("string_0031")}, p.Image_menu_video, ui::TPicture(),
                        p.Image_menu_audio, KelpButtonXP3->Left(), KelpButtonXP3->Top() + KelpButtonXP3->Height(), 150,
                        5, 50, [this](QObject* s) { onAdd_FileClick(s); });
}

void TConverter_form::onAdd_FileClick(QObject* Sender) {
    auto* row = dynamic_cast<controls::TKelpButtonXP*>(Sender);
    // The text is copied before the popup closes, so that Sender, one of its rows, need not be
    // touched again afterwards. A text that matches neither entry opens no dialog.
    const std::string text = row ? row->MYText() : std::string();
    ClosePopupBelow(true);
    std::string filter;
    if (text == GetLanText("string_0030"))
        filter = VideoFilesFilter;
    else if (text == GetLanText("string_0031"))
        filter = AudioFilesFilter;
    else
        return;
    ui::TOpenDialog d;
    d.Filter = filter;
    d.MultiSelect = true;
    if (d.Execute(this) && !d.Files.empty()) ADD_VIDEO(d.Files);
}

void TConverter_form::KelpButtonXP7Click() {
    std::string def = OutputRoot.empty() ? std::string() : OutputRoot + "OutputVideo/";
    try {
        // The suggested folder is created here if needed. With no OutputRoot, or when the folder
        // cannot be made, the home folder takes its place, so the browse window gets a start
        // folder in each case. A saved setting below goes before this default.
        if (def.empty() || !plat::ForceDirectories(def)) def = plat::HomeDir();
    } catch (const std::exception&) {
        def = plat::HomeDir();
    }
    const std::string ini = ConfigIniFile();
    std::string start = def;
    try {
        if (!ini.empty()) start = plat::TIniFile(ini).ReadString("Setup", "OutputDIR", def);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the output folder setting cannot be read: %s\n", e.what());
    }
    const std::string picked = BrowseForFolder(GetLanText("string_0075"), start, this);
    if (ui::Application) ui::Application->ProcessMessages();
    if (picked.empty()) return;
    Edit1->SetText(picked);
    try {
        if (!ini.empty()) plat::TIniFile(ini).WriteString("Setup", "OutputDIR", Edit1->Text());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the output folder cannot be saved in the settings: %s\n", e.what());
        // The folder applies to this session; the user learns that it
        // is not kept.
        shell::TellUser("HomeFolderError");
    }
    // KelpButtonXP6Click prefers LastOutputFile to the folder. Kept, it would still open the place
    // of the old file after the user has picked a new folder.
    LastOutputFile.clear();
}

void TConverter_form::KelpButtonXP6Click() {
    try {
        const std::string folder = OutputFolderSetting();
        // LastOutputFile keeps its plain form: the file manager takes the
        // name as it is.
        if (!LastOutputFile.empty() && plat::FileExists(LastOutputFile))
            FileManagerService().ShowInFolder(LastOutputFile);
        else if (plat::DirectoryExists(folder))
            FileManagerService().OpenFolder(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the output folder cannot be opened: %s\n", e.what());
    }
}

void TConverter_form::KelpButtonXP2Click() {
    // The size is kept and only the place is set. The panel is raised above its siblings, and
    // FormMouseMove hides it again once the pointer has moved far enough away for HidesEndMenu.
    panel_endmenu->SetBounds(959, 406, panel_endmenu->Width(), panel_endmenu->Height());
    panel_endmenu->SetVisible(true);
    panel_endmenu->raise();
    MainMenuOpen = false;
}

// --- The profile menu's surface --------------------------------------------------------

void TConverter_form::ShowProfileMenu() {
    FormatMenu->Open();
}

void TConverter_form::PaintProfileMenu() {
    Menu_Canvas->Invalidate();
}

// --- The task list's surface ---------------------------------------------------------

void TConverter_form::PaintList() {
    // A paint that comes before FormCreate has made the bitmap draws nothing. Otherwise the view
    // draws into an image in memory, and only the finished picture is put on the paint box at the
    // end.
    if (ListBitmap.isNull()) return;
    TTaskListView::TPaint what;
    what.Items = TaskList;
    what.Position = KelpScrollBarXp1->Position();
    what.Current = CurrentItemIndex;
    what.Running = RunInProgress();
    what.CompressQuality = CompressQuality;
    what.Mouse = PaintBox1->mapFromGlobal(QCursor::pos());
    QImage out;
    const TTaskListView::TResult r = FListView->Paint(ListBitmap, out, what);
    // The range is set only where it differs. The bar's OnChanged invalidates this same paint box,
    // so setting it on each paint could make one paint ask for the next.
    if (r.Range.Scrolls) {
        if (KelpScrollBarXp1->MaxHeight() != r.Range.MaxHeight) KelpScrollBarXp1->SetMaxHeight(r.Range.MaxHeight);
    } else {
        if (KelpScrollBarXp1->ShowHeight() != r.Range.ShowHeight) KelpScrollBarXp1->SetShowHeight(r.Range.ShowHeight);
        if (KelpScrollBarXp1->MaxHeight() != r.Range.MaxHeight) KelpScrollBarXp1->SetMaxHeight(r.Range.MaxHeight);
    }
    // A list that became shorter (rows merged or removed while it was
    // scrolled down) moved the bar's position back: the picture drawn at
    // the old one would stay blank until the next paint.
    if (KelpScrollBarXp1->Position() != what.Position) {
        what.Position = KelpScrollBarXp1->Position();
        FListView->Paint(ListBitmap, out, what);
    }
    if (!TaskList || TaskList->Empty()) {
        PaintBox1->setCursor(ui::ToQCursor(r.Hand ? ui::crHandPoint : ui::crDefault));
        ui::Screen.SetCursor(ui::crDefault);
    }
    PaintBox1->Canvas().Draw(0, 0, out);
}

// --- The run -------------------------------------------------------------------------

bool TConverter_form::RunInProgress() const {
    // Any one sign is enough, because they cover different stretches: Preparing holds while Run's
    // click still works, ConsoleBusy while the runner thread has not been joined, and the visible
    // Cancel from the engine's start on. A test of just one would allow a drop or a close in the
    // gaps.
    return FRunActive || cancel_button->Visible() ||
           (RunControl && (RunControl->ConsoleBusy() || RunControl->Preparing()));
}

// The engine's hooks read this map through ItemOfTask under the same lock. Tasks that were never
// mapped are filled with -1: mapping task 3 to item 0 in an empty map gives -1, -1, -1, 0. A
// negative task is ignored.
void TConverter_form::MapTask(int taskIndex, int itemIndex) {
    std::lock_guard<std::mutex> lk(FTaskMapLock);
    if (taskIndex < 0) return;
    if (int(FTaskMap.size()) <= taskIndex) FTaskMap.resize(size_t(taskIndex) + 1, -1);
    FTaskMap[size_t(taskIndex)] = itemIndex;
}

void TConverter_form::StartEngineRun() {
    // Set before Start. Set after it, a run that ended at once would have its cleared flag
    // overwritten, and WaitForEngineEnd would wait for an end that has already been delivered.
    FEngineRunning.store(true);
    cancel_button->SetVisible(true);
    run_button->SetVisible(false);
    ZOVudodir->Start(1);
}

void TConverter_form::EngineTerminated(const TTerminateInfo& info) {
    // Index -1 means the whole run has ended; other values are single tasks and leave the buttons
    // alone. The flag is cleared before the calls below, so whatever they start already sees the
    // engine as stopped.
    if (info.TaskIndex == -1) {
        FEngineRunning.store(false);
        // During a run its own end (FinishRun) brings Run back: the merge
        // step that may follow still counts as the run, Cancel cancels it.
        if (!FRunActive) {
            cancel_button->SetVisible(false);
            run_button->SetVisible(true);
        }
    }
    // The run comes first and the installed hook second, for tasks and for the end of the run
    // alike.
    if (RunControl) RunControl->Terminate(info);
    if (ConverterSeams().Terminated) ConverterSeams().Terminated(*this, info);
}

// Reports the end of a run in the engine's place. It goes through EngineTerminated like a real
// end, so the running flag, the buttons, RunControl and the hook are handled in the same way.
void TConverter_form::RaiseRunEnd() {
    TTerminateInfo info;
    info.TaskIndex = -1;
    info.Finished = true;
    EngineTerminated(info);
}

// Null stands for a task that was never mapped, a missing list or an index past its end, and the
// hooks then leave the frame as it is. The lock covers only the map; the list itself is read
// without one.
TDVDItem* TConverter_form::ItemOfTask(int taskIndex) const {
    int item = -1;
    {
        std::lock_guard<std::mutex> lk(FTaskMapLock);
        if (taskIndex >= 0 && taskIndex < int(FTaskMap.size())) item = FTaskMap[size_t(taskIndex)];
    }
    // The list does not change while a run goes on (its controls are
    // disabled, and a close waits for the run's end before it clears it).
    if (item < 0 || !TaskList || item >= TaskList->Count()) return nullptr;
    return TaskList->Items(item);
}

void TConverter_form::VideoOutputHook(THookInfo& hook) {
    TDVDItem* item = ItemOfTask(hook.TaskIndex);
    if (!item) return;
    TDVDItem& it = *item;
    // The drawing hook is passed as a callback, so DrawTaskFrame decides when in its own sequence
    // it runs.
    DrawTaskFrame(Run, hook.TaskIndex, it, hook.Bitmap, hook.PTS, [&] {
        if (ConverterSeams().DrawIntoFrame) ConverterSeams().DrawIntoFrame(it, hook);
    });
}

void TConverter_form::FrameOutputHook(TFrameHookInfo& hook) {
    // The cheap tests come before the lookup, which takes a lock: with hooks disabled or no
    // drawing installed, a frame passes without it.
    if (Run.Command.HooksDisabled || !ConverterSeams().DrawIntoPicture) return;
    if (TDVDItem* item = ItemOfTask(hook.TaskIndex)) ConverterSeams().DrawIntoPicture(*item, hook);
}

// The run's own steps go before the engine's stop. Stop(false) leaves the waiting to
// WaitForEngineEnd, which keeps events running: the end that clears FEngineRunning is delivered to
// this same thread, and a plain blocking wait here would keep it from arriving.
void TConverter_form::cancel_conver() {
    if (RunControl) RunControl->CancelSteps();
    ZOVudodir->Stop(false);
    WaitForEngineEnd();
    // The run ended inside the wait, and its last repaint came while it
    // still counted as running: the rows' icons leave their disabled frame.
    PaintBox1->Invalidate();
}

// Returns when neither route is working any more. It is left only when EngineTerminated has seen
// index -1, so it must be called on the main thread. Clicks and timers are handled during the
// wait, and callers must expect the window's state to change in it.
void TConverter_form::WaitForEngineEnd() {
    if (RunControl) RunControl->WaitForConsoleEnd();
    while (FEngineRunning.load())
        PumpEvents(5);
}

// One round of the window's events, followed by the calls queued for the main thread. The wait of
// up to AWaitMs for such a call keeps a loop like the one in WaitForEngineEnd from using a whole
// processor core.
void PumpEvents(uint32_t AWaitMs) {
    if (ui::Application)
        ui::Application->ProcessMessages();
    else
        QCoreApplication::processEvents();
    plat::CheckSynchronize(AWaitMs);
}

// --- Closing ---------------------------------------------------------------------------

void TConverter_form::FormCloseQuery(bool& CanClose) {
    // A close while files are being added ends the batch after its current
    // step (the file being probed is left out; nothing is appended while
    // the questions below run their events).
    struct TStopBatch {
        TConverter_form* f;
        bool& ok;
        // Done in a destructor so that each return of the method is covered. CanClose is held by
        // reference and read at the very end: a close that was refused leaves the batch running.
        ~TStopBatch() {
            if (ok && f->FAdding) f->FStopAdding = true;
        }
    } stopBatch{this, CanClose};
    auto ask = [](const char* key) {
        // Without the message window the answer counts as yes, so a program that cannot ask can
        // still be closed.
        if (!Form_tip) return true;
        Form_tip->Tag = 1;
        Form_tip->SetCaption(GetLanText(key));
        return Form_tip->ShowModal() == ui::mrOk;
    };
    if (RunInProgress() || FEngineRunning.load()) {
        if (!ask("string_0098")) {
            CanClose = false;
            return;
        }
        cancel_conver();
        // A step of the stopped run may still be on the stack below this
        // close (the preparation's subtitle pass, the console merge) and
        // hold items: the list is not cleared under it, the close comes
        // back once the run has unwound.
        if (FRunActive || (RunControl && RunControl->Preparing())) {
            CanClose = false;
            FCloseAfterRun = true;
            CloseAfterRun();
            return;
        }
    }
    // An empty list closes without a question. Clear_buttonClick is used rather than a bare Clear,
    // so the preview is stopped and the buttons are reset as well. A close that was put off comes
    // through here again and asks then.
    if (TaskList && !TaskList->Empty()) {
        if (!ask("string_0097")) {
            CanClose = false;
            return;
        }
        Clear_buttonClick();
    }
}

void TConverter_form::CloseAfterRun() {
    // The window is given as the timer's context, so Qt drops a pending call when the window is
    // destroyed. Each shot looks once and sets up the next, 20 ms later, which lets the stack
    // below unwind in between; a loop at this point would keep it from doing so.
    QTimer::singleShot(20, this, [this] {
        if (!FCloseAfterRun) return;
        if (FRunActive || (RunControl && RunControl->Preparing()) || FEngineRunning.load()) {
            CloseAfterRun(); // not yet: look again
            return;
        }
        // Cleared before Close, because the close query that follows may have to put the close off
        // again and set the flag anew.
        FCloseAfterRun = false;
        Close();
    });
}

void TConverter_form::FormClose() {
    // Makes the next FormActivate load the catalogue again, in the language set by then.
    FormatFileName.clear();
    Panel1->SetWidth(0);
    CompressQuality = 100;
    PopupMenu->closemenu();
    if (BackForm()) BackForm()->Close();
    if (MainForm) MainForm->Show();
    // No run writes there any more: a close during a run waited for its end.
    WaitForEngineEnd();
    ClearMergeDir();
}

void TConverter_form::ClearMergeDir() {
    // The folder to empty is the one shown in the options window. Without that window or its field
    // nothing is deleted.
    if (option_form && option_form->Edit1) ClearMergeFolder(option_form->Edit1->Text());
}

} // namespace converter
