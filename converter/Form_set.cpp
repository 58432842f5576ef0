/*
 * Runs the output settings dialog and those controls of the converter window that change the same
 * settings. ReadState gathers the dialog's controls into one TSetDialogState, helper functions
 * change it, and ShowState writes it back and sets what is enabled and visible. Updata_set applies
 * the state to the task list; OK, the size knob and the compression slider end there. Picking a
 * profile runs the other way: the items change first and SetMyFormat then loads the dialog. The
 * converter window must exist before the dialog is constructed, because the constructor installs
 * that window's handlers.
 */
#include "converter/Form_set.h"

#include "controls/MySprites.h"
#include "converter/Converter_form.h"
#include "converter/Form_Hardware.h"
#include "converter/FormatMenu.h"
#include "converter/core/ConverterUtils.h"
#include "converter/core/FormatPages.h"
#include "converter/core/ProfileList.h"
#include "platform/IniFiles.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/MainBack.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/LanTable.h"
#include "shell/model/SystemServices.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>

#include <algorithm>

namespace converter {

using namespace shell;

TForm_set* Form_set = nullptr;
// Kept outside the dialog, but ReadState and ShowState carry it as part of the state, so Cancel
// restores it together with the knob.
int QuickSetLevel = 1;

// One set of lists for the whole program, made at the first call. SetMyFormat hands it on with the
// profile, OpenList offers its entries, and SetQC and the size knob check sizes against it.
TSetChoices& SetChoices() {
    static TSetChoices lists;
    return lists;
}

namespace {

// Places of the value buttons: left, top, width, and the strip.
struct TValuePlace {
    const char* name;
    int l, t, w;
    const char* strip;
    int rows; // rows the list shows at most
};
// The order must be that of TSetButton, since the index is cast to that type. The first seven, up
// to sbNorm, are the video buttons, and loops over the video part rely on that.
const TValuePlace kValues[sbButtonCount] = {
    {"video_encoder_button", 213, 110, 294, "set_value_strip", 5},
    {"video_size_button", 213, 147, 294, "set_value_strip", 5},
    {"video_bit_button", 213, 184, 194, "set_value_short_strip", 5},
    {"video_frame_button", 213, 278, 294, "set_value_strip", 5},
    {"video_aspect_button", 213, 315, 294, "set_value_strip", 5},
    {"video_deint_button", 213, 352, 294, "set_value_strip", 5},
    {"video_norm_button", 213, 388, 294, "set_value_strip", 5},
    {"audio_encoder_button", 193, 540, 194, "set_value_short_strip", 4},
    {"audio_chan_button", 573, 540, 194, "set_value_short_strip", 4},
    {"audio_bit_button", 193, 576, 166, "set_value_small_strip", 3},
    {"audio_sampl_button", 573, 577, 194, "set_value_short_strip", 3},
};

struct TSwitchPlace {
    const char* name;
    int l, t, w;
    const char* strip;
};
// The order must be that of TSetSwitch, for the same cast. The switches 24 wide have no room for a
// caption, so labels or a hint explain them.
const TSwitchPlace kSwitches[ssSwitchCount] = {
    {"videosize", 527, 147, 130, "set_custom_strip"},      {"videobit", 427, 184, 130, "set_custom_strip"},
    {"videofps", 527, 278, 130, "set_custom_strip"},       {"audiobit", 364, 576, 24, "set_custom_small_strip"},
    {"vbr_check", 577, 186, 24, "set_custom_small_strip"}, {"best_check", 682, 186, 24, "set_custom_small_strip"},
};

// The custom edits: left, top, width.
const int kEditPlace[seEditCount][3] = {
    {213, 147, 120}, {355, 147, 120}, {213, 184, 150}, {213, 278, 150}, {193, 576, 140}};

// The labels: number, key, left, top, width; the help links and hints.
struct TLabelPlace {
    int n;
    const char* key;
    int l, t, w;
};
// The numbers are indexes into Labels and have gaps: 5 is created separately and 6 to 11 are not
// set here. Walk this table instead of counting through Labels.
const TLabelPlace kLabels[] = {
    {1, "string_0032", 20, 10, 600},    {2, "string_0033", 40, 66, 300},    {3, "string_0034", 60, 112, 145},
    {4, "string_0035", 60, 149, 145},   {12, "string_0043", 60, 186, 145},  {13, "string_0051", 605, 188, 70},
    {14, "string_0052", 710, 188, 90},  {15, "string_0036", 60, 238, 145},  {16, "string_0044", 212, 262, 100},
    {17, "string_0095", 389, 262, 100}, {18, "string_0045", 566, 262, 100}, {19, "string_0046", 60, 280, 145},
    {20, "string_0047", 60, 317, 145},  {21, "string_0048", 60, 354, 145},  {22, "string_0049", 60, 390, 145},
    {23, "string_0053", 40, 500, 300},  {24, "string_0034", 40, 542, 145},  {25, "string_0054", 420, 542, 145},
    {26, "string_0043", 40, 578, 145},  {27, "string_0055", 420, 579, 145}, {28, "string_0056", 40, 616, 145},
};
// The help links (label number, key of the address).
const std::pair<int, const char*> kHelpLinks[] = {
    {3, "string_0729"}, {12, "string_0730"}, {19, "string_0731"}, {21, "string_0732"}};

controls::TKelpButtonXP* MakeStripButton(QWidget* parent, const char* name, const char* strip, int l, int t, int w,
                                         int h) {
    auto* b = new controls::TKelpButtonXP(parent);
    b->SetName(name);
    b->SetPicture(SkinPicture(strip));
    b->SetBounds(l, t, w, h);
    b->SetFontName("Arial");
    b->SetMYTextSize(15);
    b->SetMYTextLeft_Space(10);
    b->SetMYTextTop_Space(3);
    b->SetMYTextColor(SkinColour(skin::TextMain));
    b->SetMYTextColor_Enter(SkinColour(skin::TextMain));
    b->SetMYTextColor_Down(SkinColour(skin::TextMain));
    b->SetMYTextColor_NoUse(SkinColour(skin::TextDisabled));
    return b;
}

// The converter window's profile list (an empty one without the window).
TProfileList& Profiles() {
    // Lets callers skip a test for the window: their index checks find nothing in an empty list.
    // Nothing should be stored in this stand-by list, as it belongs to no window.
    static TProfileList none;
    return Converter_form ? Converter_form->FormatList : none;
}

// The container's default video encoder (the libraries must be loaded).
std::function<std::string(const std::string&)> DefaultVideoCodecFinder() {
    // Read once, when the finder is made, and copied into it. A finder should therefore be built
    // for each use and not kept from before the libraries were loaded.
    const bool libraries = Converter_form && Converter_form->LibrariesLoaded();
    return [libraries](const std::string& ext) {
        std::string name, description;
        if (!libraries || !FindOutputCodecs(ext, 1, name, description)) return std::string();
        return name;
    };
}

} // namespace

// The dialog's own handling of mouse moves over itself while a list is
// open: a pointer beside the list, or more than 30 pixels above or below
// it, closes the list.
class TForm_set::TMessageFilter : public QObject {
public:
    // Installed on the application, because the moves go to the dialog's child controls and a
    // filter on the dialog alone would not see them.
    explicit TMessageFilter(TForm_set* f) : FForm(f) { qApp->installEventFilter(this); }
    ~TMessageFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() != QEvent::MouseMove || !FForm->PopupMenu->IsOpen()) return false;
        // The dialog and its windowless controls (not its edits or the list).
        auto* w = qobject_cast<QWidget*>(target);
        if (!w || w->window() != FForm) return false;
        // Climbs from the widget under the mouse to the dialog and gives up at the first one that
        // is not a graphic control, which leaves out the edits, the list and their children.
        for (QWidget* c = w; c != FForm; c = c->parentWidget())
            if (!c || !dynamic_cast<ui::TGraphicControl*>(c)) return false;
        // The event's position is relative to the widget it went to, so it is brought into the
        // dialog's coordinates, in which the list's panel is placed.
        const QPoint p = w->mapTo(FForm, static_cast<QMouseEvent*>(e)->position().toPoint());
        ui::TPanel* pop = FForm->PopupMenu->Panel_pop_menu;
        // With a list at left 213, width 294, top 132 and height 100, the pointer may stay within
        // x 213 to 507 and y 102 to 262. The 30 pixels above cover the opening button, which is 22
        // high, so resting on it keeps the list open.
        if (p.x() < pop->Left() || p.x() > pop->Left() + pop->Width() || p.y() < pop->Top() - 30 ||
            p.y() > pop->Top() + pop->Height() + 30)
            FForm->PopupMenu->closemenu();
        // The filter only watches; returning true would swallow the move and stop the knobs from
        // being dragged.
        return false;
    }

private:
    TForm_set* FForm;
};

TForm_set::TForm_set() {
    SetName("Form_set");
    SetClientSize(FormWidth, FormHeight);
    SetColor(SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, FormWidth, FormHeight);
    imgBack->Picture = SkinPicture("set_imgback");
    // PopupMenu is created further down; the handler is fine with that because it runs only on a
    // click.
    imgBack->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { PopupMenu->closemenu(); };
    BindDrag(imgBack);

    for (const TLabelPlace& lp : kLabels) {
        const std::string name = "Label" + std::to_string(lp.n);
        const bool head = lp.n == 1 || lp.n == 2 || lp.n == 23;
        ui::TLabel* l = MakeLabel(this, name.c_str(), lp.l, lp.t, lp.w, head ? 26 : 20,
                                  head ? (lp.n == 1 ? 20 : 18) : 15, head, head ? skin::TextMain : skin::TextQuiet);
        if (lp.n >= 16 && lp.n <= 18) l->SetAlignment(ui::taCenter);
        Labels[size_t(lp.n)] = l;
    }
    BindDrag(Labels[1]);
    for (const auto& [n, key] : kHelpLinks) {
        ui::TLabel* l = Labels[size_t(n)];
        ui::TFont f = l->Font;
        f.Style |= ui::fsUnderline;
        l->SetFont(f);
        l->setCursor(Qt::PointingHandCursor);
        // A plain copy, because before C++20 a lambda cannot capture a name from a structured
        // binding.
        const int number = n;
        l->OnClick = [this, number](QObject*) { HelpLinkClick(number); };
    }
    Labels[13]->ShowHint = true;
    Labels[14]->ShowHint = true;

    for (int i = 0; i < sbButtonCount; ++i) {
        const TValuePlace& v = kValues[i];
        // Value and kValues share their index, which also becomes the TSetButton given to the
        // click handler.
        Value[size_t(i)] = MakeStripButton(this, v.name, v.strip, v.l, v.t, v.w, 22);
        const TSetButton b = TSetButton(i);
        Value[size_t(i)]->OnClick = [this, b](QObject*) { ValueButtonClick(b); };
    }
    for (int i = 0; i < ssSwitchCount; ++i) {
        const TSwitchPlace& s = kSwitches[i];
        auto* b = MakeStripButton(this, s.name, s.strip, s.l, s.t, s.w, 23);
        b->SetDownCheck(true);
        b->SetMYTextLeft_Space(30);
        Switch[size_t(i)] = b;
        const TSetSwitch sw = TSetSwitch(i);
        b->OnClick = [this, sw](QObject*) { SwitchClick(sw); };
    }
    audiobit->ShowHint = true;
    for (int i = 0; i < seEditCount; ++i) {
        auto* e = new ui::TEdit(this);
        static const char* names[seEditCount] = {"WIDTH_C", "height_c", "bit_edit", "fps_Edit", "abit_edit"};
        e->setObjectName(names[i]);
        // The edits lie on top of the value buttons they replace. For the size, the width edit
        // covers 213 to 333, the X stands at 338 and the height edit covers 355 to 475, all within
        // the button's 213 to 507.
        e->setGeometry(kEditPlace[i][0], kEditPlace[i][1], kEditPlace[i][2], 22);
        e->setFont(SkinFont(15, false, skin::TextMain).ToQFont());
        e->setStyleSheet(
            QStringLiteral("QLineEdit { background: #2A3040; color: #FFFFFF; border: 1px solid #3A4256; }"));
        e->setVisible(false);
        const TSetEdit which = TSetEdit(i);
        e->OnChange = [this, which](QObject*) { EditChanged(which); };
        Edits[size_t(i)] = e;
    }
    label_c = MakeLabel(this, "label_c", 338, 151, 14, 20, 15, false, skin::TextMain);
    label_c->SetCaption("X");
    label_c->SetVisible(false);

    QuickSet_track = new ui::TImage(this);
    QuickSet_track->SetName("QuickSet_track");
    QuickSet_track->SetBounds(kQuickSetLeft, 237, kQuickSetRight - kQuickSetLeft + 20, 20);
    QuickSet_track->Picture = SkinPicture("set_track_strip");
    QuickSet_bit = new ui::TImage(this);
    QuickSet_bit->SetName("QuickSet_bit");
    QuickSet_bit->SetBounds(kQuickSetMiddle, 237, 20, 20);
    QuickSet_bit->Picture = SkinPicture("set_knob");
    QuickSet_bit->setCursor(Qt::SizeHorCursor);
    QuickSet_bit->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        // The state decides whether the quality knob may move at all; without FDragging the move
        // and release handlers do nothing.
        if (!QuickSetMayDrag(ReadState(), Texts())) return;
        FDragging = true;
        // Screen coordinates are used because the knob moves under the pointer, which would shift
        // positions measured within the knob.
        FDragX = QuickSet_bit->mapToGlobal(QPoint(x, y)).x();
    };
    QuickSet_bit->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) {
        if (!FDragging) return;
        const int gx = QuickSet_bit->mapToGlobal(QPoint(x, y)).x();
        // Moves the knob by the distance since the last event: from left 300, a pointer going from
        // 1000 to 1012 gives 312 before clamping. FDragX follows the pointer even at the ends, so
        // the knob turns back as soon as the pointer does.
        QuickSet_bit->SetLeft(ClampQuickSetX(QuickSet_bit->Left() + gx - FDragX));
        FDragX = gx;
    };
    QuickSet_bit->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) {
        if (!FDragging) return;
        FDragging = false;
        // The knob slides freely during the drag; only the release turns its place into a level
        // and snaps it to that level's position.
        QuickSetLevel = QuickSetLevelAt(QuickSet_bit->Left());
        QuickSet_bit->SetLeft(QuickSetXOf(QuickSetLevel));
    };

    volume_track = new ui::TImage(this);
    volume_track->SetName("volume_track");
    volume_track->SetBounds(kVolumeLeft, 615, kVolumeRight - kVolumeLeft + 20, 20);
    volume_track->Picture = SkinPicture("set_volume_track");
    volume_image = new ui::TImage(this);
    volume_image->SetName("volume_image");
    volume_image->SetBounds(kVolumeDefault, 615, 20, 20);
    volume_image->Picture = SkinPicture("set_knob");
    volume_image->setCursor(Qt::SizeHorCursor);
    Label5 = MakeLabel(this, "Label5", 400, 616, 80, 20, 15, false, skin::TextMain);
    Label5->SetCaption("100%");
    Labels[5] = Label5;
    volume_image->OnMouseDown = [this](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        FDragging = true;
        FDragX = volume_image->mapToGlobal(QPoint(x, y)).x();
    };
    volume_image->OnMouseMove = [this](QObject*, ui::TShiftState, int x, int y) {
        if (!FDragging) return;
        const int gx = volume_image->mapToGlobal(QPoint(x, y)).x();
        // Small moves are not lost: FDragX stays as it was, so they add up. Two moves of 5 do
        // nothing at the first and act as 10 at the second.
        if (std::abs(gx - FDragX) <= 8) return;
        const int left = VolumeDragX(volume_image->Left(), gx - FDragX);
        volume_image->SetLeft(left);
        FDragX = gx;
        // The caption is only a display. The volume itself is the knob's left edge, which
        // ReadState takes as VolumeX.
        Label5->SetCaption(std::to_string(VolumePercentAt(left)) + "%");
    };
    volume_image->OnMouseUp = [this](QObject*, ui::TMouseButton, ui::TShiftState, int, int) { FDragging = false; };

    string_0669 = MakeStripButton(this, "string_0669", "set_saveas_strip", 69, 671, 140, 22);
    string_0669->SetTextCenter(true);
    string_0669->SetMYTextLeft_Space(0);
    string_0669->OnClick = [this](QObject*) { string_0669Click(); };
    setok = MakeStripButton(this, "setok", "set_button_strip", 576, 671, 108, 22);
    setok->SetTextCenter(true);
    setok->SetMYTextLeft_Space(0);
    setok->OnClick = [this](QObject*) { setokClick(); };
    setcancel = MakeStripButton(this, "setcancel", "set_button_strip", 692, 671, 108, 22);
    setcancel->SetTextCenter(true);
    setcancel->SetMYTextLeft_Space(0);
    setcancel->OnClick = [this](QObject*) { setcancelClick(); };
    KelpButton2 = MakeCloseButton(this, FormWidth - 31, 1);
    KelpButton2->SetName("KelpButton2");
    KelpButton2->OnClick = [this](QObject*) { CloseCrossClick(); };

    PopupMenu = std::make_unique<controls::TPopupListMenu>(this);
    PopupMenu->Toggle = true;
    // Must follow the creation of PopupMenu, as the filter asks it on every mouse move in the
    // application.
    FFilter = new TMessageFilter(this);
    // Without tracking, Qt reports moves over the dialog only while a button is held, and the
    // filter could not close the list on a plain move.
    setMouseTracking(true);

    OnShow = [this](QObject*) {
        PlaceOnConverter(this);
        ShowBackOf(this);
        // Runs at every showing and takes the snapshot for Cancel, so changes made by the
        // converter window since the last showing count as the starting state.
        FormActivate();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        PopupMenu->closemenu();
        if (BackForm()) BackForm()->Close();
    };
    FApplier = AddLanApplier([this] { ApplyTexts(); });
    // Without a converter window at this moment, its sliders, profile tiles and settings button
    // are not connected here.
    if (Converter_form) InstallConverterSliders(*Converter_form);
}

TForm_set::~TForm_set() {
    // The filter uses PopupMenu, which is destroyed only after this body, so the filter has to go
    // first.
    delete FFilter;
    RemoveLanApplier(FApplier);
}

TSetTexts TForm_set::Texts() const {
    return SetTextsOf(LanList(), CurrentLanguage);
}

void TForm_set::ApplyTexts() {
    // The audio bitrate switch is too narrow for a caption and takes the text of the key
    // "videosize" as its hint instead.
    static const TLanRow buttons[] = {
        {lrButton, "videosize", nullptr},  {lrButton, "videobit", nullptr},  {lrButton, "videofps", nullptr},
        {lrButton, "setok", nullptr},      {lrButton, "setcancel", nullptr}, {lrButton, "string_0669", nullptr},
        {lrHint, "audiobit", "videosize"},
    };
    ApplyLanRows(this, buttons);
    // The language's font prefix sets the size: the dialog's captions keep 15.
    for (controls::TKelpButtonXP* b : {videosize, videobit, videofps, setok, setcancel, string_0669}) {
        b->SetMYTextSize(15);
        b->SetMYTextTop_Space(2);
    }
    for (const TLabelPlace& lp : kLabels)
        Labels[size_t(lp.n)]->SetCaption(GetLanText(lp.key));
    const TFixedChoices fixed = CurrentFixedChoices();
    // These three go back to the first entry of their fixed lists each time the texts are applied;
    // the other value buttons keep their captions.
    if (!fixed.Aspect.empty()) video_aspect_button->SetMYText(fixed.Aspect[0]);
    if (!fixed.Norm.empty()) video_norm_button->SetMYText(fixed.Norm[0]);
    if (!fixed.Deinterlace.empty()) video_deint_button->SetMYText(fixed.Deinterlace[0]);
}

TSetDialogState TForm_set::ReadState() const {
    TSetDialogState s;
    // For an audio profile the video buttons show a placeholder, so their real values come from
    // FHiddenVideoCaption. Reading the buttons instead would turn the placeholder into a setting.
    for (int i = 0; i < sbButtonCount; ++i)
        s.Caption[size_t(i)] =
            !FVideoEnabled && i <= sbNorm ? FHiddenVideoCaption[size_t(i)] : Value[size_t(i)]->MYText();
    for (int i = 0; i < seEditCount; ++i)
        s.Edit[size_t(i)] = Edits[size_t(i)]->Text();
    for (int i = 0; i < ssSwitchCount; ++i) {
        s.Down[size_t(i)] = Switch[size_t(i)]->Down();
        // Taken from the stored flag and not from the control, since a control may be disabled
        // merely because the profile has no video.
        s.Enabled[size_t(i)] = FSwitchEnabled[size_t(i)];
    }
    s.VideoEnabled = FVideoEnabled;
    s.VideoBitButtonEnabled = FVideoBitEnabled;
    s.VolumeX = volume_image->Left();
    // The position is stored along with the level, as the knob can be between two levels while it
    // is dragged.
    s.QuickSetX = QuickSet_bit->Left();
    s.QuickSetLevel = QuickSetLevel;
    return s;
}

void TForm_set::ShowState(const TSetDialogState& s) {
    // An audio profile's video values are internal ones ("-1", "0*0", an
    // aspect number): the disabled video buttons say "Auto" instead.
    const std::string automatic = Texts().A;
    for (int i = 0; i < sbButtonCount; ++i) {
        const bool hidden = !s.VideoEnabled && i <= sbNorm;
        // Keeps the real caption for the next ReadState, so that reading and showing again changes
        // nothing. With video enabled the entry is emptied and the button itself holds the value.
        FHiddenVideoCaption[size_t(i)] = hidden ? s.Caption[size_t(i)] : std::string();
        Value[size_t(i)]->SetMYText(hidden ? automatic : s.Caption[size_t(i)]);
    }
    // Stops EditChanged from limiting texts that come from the state; they are shown as they are.
    // Edits that already have the right text are not touched.
    FSettingEdit = true;
    for (int i = 0; i < seEditCount; ++i)
        if (Edits[size_t(i)]->Text() != s.Edit[size_t(i)]) Edits[size_t(i)]->SetText(s.Edit[size_t(i)]);
    FSettingEdit = false;
    for (int i = 0; i < ssSwitchCount; ++i) {
        Switch[size_t(i)]->SetDown(s.Down[size_t(i)]);
        FSwitchEnabled[size_t(i)] = s.Enabled[size_t(i)];
    }
    FVideoEnabled = s.VideoEnabled;
    FVideoBitEnabled = s.VideoBitButtonEnabled;
    volume_image->SetLeft(s.VolumeX);
    Label5->SetCaption(std::to_string(VolumePercentAt(s.VolumeX)) + "%");
    QuickSet_bit->SetLeft(s.QuickSetX);
    QuickSetLevel = s.QuickSetLevel;
    // Comes last because it works from the switches and flags set above.
    ApplyVideoEnabled();
}

// Enabling and showing follow the state: the video controls with the
// profile's kind, each switch with its own flag, the custom edits in place
// of their value buttons while their switch is down.
void TForm_set::ApplyVideoEnabled() {
    for (int i = 0; i <= sbNorm; ++i)
        Value[size_t(i)]->SetEnabled(FVideoEnabled);
    // Overrides what the loop has just set, so it has to stay after it: the bitrate button needs
    // its own flag as well as a video profile.
    video_bit_button->SetEnabled(FVideoEnabled && FVideoBitEnabled);
    for (int i = 0; i < ssSwitchCount; ++i) {
        // The audio bitrate switch is the only one that stays usable with an audio profile.
        const bool video = i != ssAudioBitrate;
        Switch[size_t(i)]->SetEnabled(FSwitchEnabled[size_t(i)] && (!video || FVideoEnabled));
    }
    for (int n : {2, 3, 4, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})
        Labels[size_t(n)]->SetEnabled(FVideoEnabled);
    QuickSet_bit->SetEnabled(FVideoEnabled);
    // The size edits also need the switch to be allowed, not just down; otherwise the value button
    // stays in view. The other three pairs go by the switch alone.
    const bool size = videosize->Down() && FSwitchEnabled[ssSize];
    WIDTH_C->setVisible(size);
    height_c->setVisible(size);
    label_c->SetVisible(size);
    video_size_button->SetVisible(!size);
    const bool bit = videobit->Down();
    bit_edit->setVisible(bit);
    video_bit_button->SetVisible(!bit);
    const bool fps = videofps->Down();
    fps_Edit->setVisible(fps);
    video_frame_button->SetVisible(!fps);
    const bool abit = audiobit->Down();
    abit_edit->setVisible(abit);
    audio_bit_button->SetVisible(!abit);
    // abit_edit is left out on purpose of the video rule: audio settings stay editable for an
    // audio profile.
    for (ui::TEdit* e : {WIDTH_C, height_c, bit_edit, fps_Edit})
        e->setEnabled(FVideoEnabled);
}

void TForm_set::FormActivate() {
    // The state Cancel returns to. It is taken before anything can be changed in the newly opened
    // dialog, and taken again after OK.
    FSnapshot = ReadState();
    Labels[13]->SetHint(GetLanText("string_0681"));
    Labels[14]->SetHint(GetLanText("string_0680"));
    Labels[13]->setToolTip(QString::fromStdString(Labels[13]->Hint()));
    Labels[14]->setToolTip(QString::fromStdString(Labels[14]->Hint()));
    // Saving as a new profile is offered only when the current item does not already use a user
    // profile. Without a valid current item the button keeps its last state.
    if (TaskList && CurrentItemIndex >= 0 && CurrentItemIndex < TaskList->Count())
        string_0669->SetEnabled(!Profiles().IsUserProfile((*TaskList)[CurrentItemIndex]->Index));
}

void TForm_set::RestoreSnapshot() {
    ShowState(FSnapshot);
}

void TForm_set::OpenList(TSetButton b) {
    TSetChoices& L = SetChoices();
    const TFixedChoices fixed = CurrentFixedChoices();
    static std::vector<std::string> shown;
    switch (b) {
    case sbVideoEncoder:
        shown = L.VideoEncoder;
        break;
    case sbSize:
        shown = L.Size;
        break;
    case sbVideoBitrate:
        shown = L.VideoBitrate;
        break;
    case sbFrameRate:
        shown = L.FrameRate;
        break;
    case sbAspect:
        // The profile's own aspect list goes first and the fixed one fills in when it is empty.
        // Deinterlacing and norm have only fixed lists.
        shown = L.Aspect.empty() ? fixed.Aspect : L.Aspect;
        break;
    case sbDeinterlace:
        shown = fixed.Deinterlace;
        break;
    case sbNorm:
        shown = fixed.Norm;
        break;
    case sbAudioEncoder:
        shown = L.AudioEncoder;
        break;
    case sbChannels:
        shown = L.Channel;
        break;
    case sbAudioBitrate:
        shown = L.AudioBitrate;
        break;
    case sbSampleRate:
        shown = L.SampleRate;
        break;
    default:
        return;
    }
    FOpener = b;
    // A copy of the entries as offered. onSetClick looks the click up here, so the index stays
    // right even if the shared lists change while the menu is open.
    FChoices = shown;
    if (FChoices.empty()) return;
    controls::TKelpButtonXP* opener = Value[size_t(b)];
    const controls::TPopupMenuPictures& pics = controls::PopupMenuPictures();
    // The list opens directly under its button and as wide as it: the encoder button at top 110
    // and 22 high gives a list at 132. The Tag of the clicked entry comes back as its index.
    PopupMenu->makeMenu(FChoices, pics.Image_menu, pics.Image_menu, pics.Image_menu, opener->Left(),
                        opener->Top() + opener->Height(), opener->Width(), kValues[b].rows, 20,
                        [this](QObject* s) { onSetClick(static_cast<ui::TControl*>(s)->Tag); });
    // The list need not be open after the call, so that is checked before its scroll bar is given
    // the mouse wheel.
    if (PopupMenu->IsOpen() && PopupMenu->ScrollBar->Visible()) SetWheelScrollBar(PopupMenu->ScrollBar);
}

void TForm_set::ValueButtonClick(TSetButton b) {
    OpenList(b);
}

void TForm_set::onSetClick(int index) {
    PopupMenu->closemenu();
    if (index < 0 || index >= int(FChoices.size())) return;
    // The usual way of a change: read everything, let the helper adjust whatever depends on the
    // choice, then show everything. Setting only the clicked button would miss values that change
    // along with it.
    TSetDialogState s = ReadState();
    ChoiceChosen(s, FOpener, FChoices[size_t(index)], Texts());
    ShowState(s);
}

void TForm_set::SwitchClick(TSetSwitch sw) {
    TSetDialogState s = ReadState();
    SwitchClicked(s, sw, Texts());
    ShowState(s);
    // Asked after ShowState, because the state may have put the switch back up; then there is no
    // edit to focus. A hidden dialog takes no focus either.
    if (!Visible() || !Switch[size_t(sw)]->Down()) return;
    // The edit of a switch turned on takes the focus (the width edit last).
    switch (sw) {
    case ssSize:
        height_c->setFocus();
        WIDTH_C->setFocus();
        break;
    case ssVideoBitrate:
        bit_edit->setFocus();
        break;
    case ssFrameRate:
        fps_Edit->setFocus();
        break;
    case ssAudioBitrate:
        abit_edit->setFocus();
        break;
    default:
        break;
    }
}

void TForm_set::EditChanged(TSetEdit e) {
    if (FSettingEdit) return;
    if (std::optional<std::string> t = LimitedEditText(e, Edits[size_t(e)]->Text())) {
        // Setting the text reports a change again, and the flag keeps that report from coming back
        // into this method.
        FSettingEdit = true;
        Edits[size_t(e)]->SetText(*t);
        FSettingEdit = false;
    }
}

void TForm_set::Updata_set() {
    // OK, the size knob and the compression slider all come through here, so each of them applies
    // the whole dialog and not just its own value.
    if (!TaskList) return;
    TSetDialogState s = ReadState();
    TApplyEnv env;
    env.Texts = Texts();
    env.CompressQuality = CompressQuality;
    const bool libraries = Converter_form && Converter_form->LibrariesLoaded();
    env.DefaultVideoCodec = [libraries](const std::string& ext) {
        std::string name, description;
        if (!libraries || !FindOutputCodecs(ext, 1, name, description)) return std::string();
        return name;
    };
    TApplyResult r;
    ApplyDialogToItems(s, *TaskList, env, r);
    // Brings the controls in line with the state after it has been applied to the items.
    ShowState(s);
    if (Converter_form) {
        Converter_form->QC_BUTTON->SetLeft(r.QCLeft);
        // Only touched when the result holds a value; otherwise the button stays as it is.
        if (r.CompressEnabled) Converter_form->compress_button->SetEnabled(*r.CompressEnabled);
        Converter_form->PaintBox1->Invalidate();
    }
}

void TForm_set::setokClick() {
    PopupMenu->closemenu();
    Updata_set();
    // From here on the applied values are the ones to return to, so restoring the snapshot cannot
    // undo an OK.
    FSnapshot = ReadState();
    if (Modal())
        SetModalResult(ui::mrOk);
    else
        Close();
}

void TForm_set::setcancelClick() {
    RestoreSnapshot();
    PopupMenu->closemenu();
    if (Modal())
        SetModalResult(ui::mrCancel);
    else
        Close();
}

void TForm_set::CloseCrossClick() {
    // Nothing discarded stays in the controls: a later slider move of the
    // converter applies them to every item.
    setcancelClick();
}

void TForm_set::string_0669Click() {
    // The question needs a valid current item to take the values from and the message window to
    // ask for the name; otherwise the click does nothing.
    if (!TaskList || CurrentItemIndex < 0 || CurrentItemIndex >= TaskList->Count() || !Form_tip) return;
    TDVDItem& item = *(*TaskList)[CurrentItemIndex];
    if (!Profiles().InRange(item.Index)) return;
    // A copy, because saving changes the profile list and a reference into it could be left
    // dangling.
    const TFormat base = Profiles().Items[size_t(item.Index)];
    // The message window serves several purposes: Tag 1 with the save-as panel makes it ask for a
    // name, which starts as the base profile's Icon text.
    Form_tip->Tag = 1;
    Form_tip->SetCaption("");
    Form_tip->Panel_saveas->SetVisible(true);
    Form_tip->Edit2->SetText(base.Icon);
    const int answer = Form_tip->ShowModal();
    const std::string name = Form_tip->Edit2->Text();
    ui::Application->ProcessMessages();
    // Anything but OK, or a name that is not acceptable, leaves both the profile list and the file
    // as they were.
    if (answer != ui::mrOk || !AcceptableProfileName(name)) return;
    TSetDialogState s = ReadState();
    TFormat values = UserProfileValues(s, item, base, name, Texts(), CurrentFixedChoices());
    ShowState(s);
    // Without a configuration folder there is nowhere to store the profile, so the work ends with
    // the dialog's values already shown.
    if (ConfigDir.empty()) return;
    try {
        SaveUserProfile(ConfigDir + "User.ini", Profiles(), item.Index, values, CurrentFormatIndex);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Movanta: the profile cannot be saved: %s\n", e.what());
        return;
    }
    // Must follow the save: the items refer to profiles by index, and the list has just changed. A
    // failed save returns before this point.
    RepointItems(Profiles(), *TaskList);
    if (Converter_form) {
        RebuildMenuPage(*Converter_form, kCustomPage);
        Converter_form->PaintProfileMenu();
    }
}

void TForm_set::HelpLinkClick(int label) {
    for (const auto& [n, key] : kHelpLinks)
        if (n == label) OpenWebAddress(GetLanText(key)); // http(s) only: anything else is refused
}

void TForm_set::WheelTurn(int delta) {
    // Scrolls only an open list that is longer than its visible part. A positive delta, the wheel
    // turned away from the user, moves up by 30, any other moves down by 30.
    if (PopupMenu->IsOpen() && PopupMenu->ScrollBar->Visible() &&
        PopupMenu->ScrollBar->ShowHeight() < PopupMenu->ScrollBar->MaxHeight())
        PopupMenu->ScrollBar->SetPosition(PopupMenu->ScrollBar->Position() + (delta > 0 ? -30 : 30));
}

// --- The converter window's part -------------------------------------------------

void SetMyFormat(TConverter_form& f, int index) {
    if (!Form_set || !Profiles().InRange(CurrentFormatIndex)) return;
    // An index outside the list gives no item; the dialog then shows the profile's values alone,
    // and the knob and progress below are left as they are.
    TDVDItem* item = TaskList && index >= 0 && index < TaskList->Count() ? (*TaskList)[index] : nullptr;
    TSetDialogState s = Form_set->ReadState();
    SetMyFormatState(Profiles().Items[size_t(CurrentFormatIndex)], item, Form_set->Texts(), CurrentFixedChoices(),
                     SetChoices(), s);
    Form_set->ShowState(s);
    if (!item) return;
    // Comes after SetMyFormatState, which was handed the size list that SetQC reads to decide
    // which positions to offer.
    SetQC(f, item);
    for (int i = 0; i < TaskList->Count(); ++i)
        (*TaskList)[i]->Progress = 0;
}

void SetQC(TConverter_form& f, const TDVDItem* item) {
    f.QC_BUTTON->SetEnabled(true);
    f.QC_BUTTON->SetVisible(true);
    const std::array<bool, kQCPositions> offered = QCLabelsOffered(SetChoices().Size);
    // The first label is only greyed out and stays visible; the others disappear when their size
    // is not offered.
    f.QC_Labels[0]->SetEnabled(offered[0]);
    for (int i = 1; i < kQCPositions; ++i) {
        f.QC_Labels[i]->SetEnabled(offered[size_t(i)]);
        f.QC_Labels[i]->SetVisible(offered[size_t(i)]);
    }
    // A size that is none of the six leaves the knob where it is.
    const int p = item ? QCPositionOfSize(item->Width, item->Height) : -1;
    if (p >= 0) f.QC_BUTTON->SetLeft(kQCLeft + kQCStep * p);
}

void PickProfile(TConverter_form& f, int n) {
    TProfileList& list = f.FormatList;
    if (!TaskList || !list.InRange(n)) return;
    const TFormat P = list.Items[size_t(n)];
    TApplyEnv env;
    // Profiles can be picked without the dialog; the texts are then built directly from the
    // language list.
    env.Texts = Form_set ? Form_set->Texts() : SetTextsOf(LanList(), CurrentLanguage);
    env.CompressQuality = CompressQuality;
    env.DefaultVideoCodec = DefaultVideoCodecFinder();
    TApplyResult r;
    PickProfileForItems(P, n, *TaskList, env, Form_set && Form_set->best_check->Down(), r);
    if (r.CompressEnabled) f.compress_button->SetEnabled(*r.CompressEnabled);
    ui::Application->ProcessMessages();
    const std::string ini = ConfigIniFile();
    // CurrentFormatIndex has to be set on every path before SetMyFormat runs below, because that
    // loads the profile it names. With no file, or after a failed write, it is set to n here;
    // otherwise RecordProfilePick is given it.
    if (ini.empty()) {
        CurrentFormatIndex = n;
    } else {
        try {
            plat::TIniFile cfg(ini);
            // The page is remembered only if it exists, while the profile's key is written in
            // either case.
            if (f.CurrentPage >= 0 && f.CurrentPage < int(f.FormatPages.size()))
                cfg.WriteString("LastClick", "Root", f.FormatPages[size_t(f.CurrentPage)].text);
            cfg.WriteString("LastClick", "Subitem", list.KeyAt(n));
            if (RecordProfilePick(ini, list, n, CurrentFormatIndex)) RebuildMenuPage(f, kHistoryPage);
        } catch (const std::exception& e) {
            // A configuration that cannot be written keeps the pick for this run.
            std::fprintf(stderr, "Movanta: the profile choice cannot be stored: %s\n", e.what());
            CurrentFormatIndex = n;
        }
    }
    if (ConverterSeams().ShowProfile) ConverterSeams().ShowProfile(f, n);
    f.PRO_MENU->SetVisible(false);
    for (int i = 0; i < TaskList->Count(); ++i) {
        // Each call loads the dialog with one item, so after the loop it shows the values of the
        // last one. Each call also sets the progress of all items to zero.
        SetMyFormat(f, i);
        FitStreamsToContainer(*(*TaskList)[i]);
    }
    f.PaintBox1->Invalidate();
}

void parametersetClick(TConverter_form&) {
    if (Form_set) Form_set->ShowModal();
}

void InstallConverterSliders(TConverter_form& f) {
    TConverter_form* cf = &f;
    f.parameterset->OnClick = [cf](QObject*) { parametersetClick(*cf); };
    // Files added to the list take the current profile's values.
    if (!ConverterSeams().SetMyFormat)
        ConverterSeams().SetMyFormat = [](TConverter_form& form, int index) { SetMyFormat(form, index); };
    // A profile tile picked (the clearing tiles have no profile).
    f.Menu_Canvas->OnPick = [cf](int index) {
        if (cf->FormatList.InRange(index)) PickProfile(*cf, index);
    };
    struct TDrag {
        bool on = false;
        int x = 0;
    };
    // Shared by the three mouse handlers, which outlive this function; a local variable would be
    // gone by the first drag.
    auto qc = std::make_shared<TDrag>();
    f.QC_BUTTON->OnMouseDown = [qc, cf](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        qc->on = true;
        qc->x = cf->QC_BUTTON->mapToGlobal(QPoint(x, y)).x();
    };
    f.QC_BUTTON->OnMouseMove = [qc, cf](QObject*, ui::TShiftState, int x, int y) {
        if (!qc->on || !Form_set) return;
        const int step = QCDragStep(cf->QC_BUTTON->Left(), cf->QC_BUTTON->mapToGlobal(QPoint(x, y)).x() - qc->x);
        // Too short a move gives no step and leaves qc->x alone, so slow moves add up until a step
        // is reached.
        if (step == 0) return;
        qc->x += step;
        const int left = cf->QC_BUTTON->Left() + step;
        // The reverse of the placing in SetQC, which puts position 2 at kQCLeft + 2 * kQCStep. A
        // position outside the row, or one whose label is disabled, is refused and the knob stays.
        const int p = (left - kQCLeft) / kQCStep;
        if (p < 0 || p >= kQCPositions || !cf->QC_Labels[p]->Enabled()) return;
        cf->QC_BUTTON->SetLeft(left);
        const TSetTexts t = Form_set->Texts();
        const std::vector<std::string>& sizes = SetChoices().Size;
        TSetDialogState s = Form_set->ReadState();
        const std::string caption = QCCaptionOf(p, t);
        // The caption changes only if the profile offers that size; otherwise the dialog keeps the
        // one it has.
        if (std::find(sizes.begin(), sizes.end(), caption) != sizes.end()) s.Caption[sbSize] = caption;
        // A custom size would otherwise stay in force and hide the size just chosen with the knob.
        s.Down[ssSize] = false;
        Form_set->ShowState(s);
        // Applied at each step and not only on release, so the items follow the knob during the
        // drag.
        Form_set->Updata_set();
    };
    f.QC_BUTTON->OnMouseUp = [qc, cf](QObject*, ui::TMouseButton, ui::TShiftState, int, int) {
        qc->on = false;
        cf->QC_BUTTON->SetLeft(QCSnapLeft(cf->QC_BUTTON->Left()));
    };
    f.compress_button->OnClick = [cf](QObject*) {
        ui::TPanel* p = cf->Panel1;
        const int left = cf->compress_button->Left();
        // Slides the panel out to the left with its right edge fixed 5 pixels before the button.
        // The width runs from 0 to 704 in 89 steps, and messages are processed between them so
        // that each step gets painted.
        for (int w = 0; w < 711; w += 8) {
            p->SetBounds(left - 5 - w, p->Top(), w, p->Height());
            ui::Application->ProcessMessages();
        }
        // Steps of 8 end at 704, so the full 711 is set separately; left - 716 is again left - 5 -
        // 711 and keeps the right edge in place.
        p->SetBounds(left - 716, p->Top(), 711, p->Height());
    };
    auto cq = std::make_shared<TDrag>();
    f.compress_value->OnMouseDown = [cq, cf](QObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
        cq->on = true;
        cq->x = cf->compress_value->mapToGlobal(QPoint(x, y)).x();
    };
    f.compress_value->OnMouseMove = [cq, cf](QObject*, ui::TShiftState, int x, int y) {
        if (!cq->on) return;
        const int gx = cf->compress_value->mapToGlobal(QPoint(x, y)).x();
        const int left = std::clamp(cf->compress_value->Left() + gx - cq->x, kCompressLeft, kCompressRight);
        cf->compress_value->SetLeft(left);
        const int c = CompressPercentAt(left);
        // The slider shows how much is saved, the variable what remains: 30% on the slider gives a
        // CompressQuality of 70. At 0% it is 100, and the button is no longer down.
        CompressQuality = 100 - c;
        cf->compress_value->SetCaption(std::to_string(c) + "%");
        cq->x = gx;
        cf->compress_button->SetDown(CompressQuality < 100);
    };
    f.compress_value->OnMouseUp = [cq](QObject*, ui::TMouseButton, ui::TShiftState, int, int) {
        cq->on = false;
        // The drag changes only the variable and the display; the items get the new quality here,
        // once, when Updata_set reads it.
        if (Form_set) Form_set->Updata_set();
    };
}

} // namespace converter
