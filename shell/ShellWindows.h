// What the shell's common windows share: the converter window they centre
// on (set by that window's creation), the frame's show steps for a window
// that is being shown (its back window placed under it), and the system's
// default beep behind a hook.
#pragma once

#include "controls/KelpButton.h"
#include "controls/KelpButtonXP.h"
#include "controls/KelpScrollBarXp.h"
#include "platform/qt/SkinStyle.h"
#include "shell/SkinnedForm.h"

#include <functional>
#include <string>
#include <vector>

namespace shell {

// The converter window once it exists (nullptr before); it sets itself.
ui::TForm*& ConverterForm();
// The converter window exists and is showing.
bool ConverterShowing();
// Centres a window on the converter window when it shows, else on the screen.
void CenterOnConverterOrScreen(ui::TForm* f);

// The frame's show steps, run from a window's OnShow (the window itself is
// being shown): the back window shows, is placed 18 pixels up and left and
// goes under the window, which comes to the front.
void ShowBackOf(TSkinnedForm* f);
// A window over the converter, from its OnShow: centred on the converter
// window or the screen (CenterOnConverterOrScreen), then the frame's show
// steps (ShowBackOf).
void ShowOverConverter(TSkinnedForm* f);

// The message box (Form_tip) asking the question of the language key with
// OK and Cancel (kind 1); true when it was answered OK. False without the
// message box.
bool AskQuestion(const std::string& AKey);
// The message box (Form_tip) with the text of the language key and its OK
// (kind 0), modal. Nothing without the message box.
void TellUser(const std::string& AKey);
// Ends a window that was shown modally with the result, or closes it.
void EndModal(ui::TForm* AForm, int AResult);
// Cancel and the close cross of a window that edits: after a change
// (AChanged) the question "string_0096" answered OK runs AKeep (OK's click,
// which saves and ends the window); otherwise AEnd ends it as cancelled.
void CancelEditing(bool AChanged, const std::function<void()>& AKeep, const std::function<void()>& AEnd);

// The system's default beep (QApplication::beep), or the installed hook.
void Beep();
void SetBeepHook(std::function<void()> hook);

// The style's colour (0xRRGGBB) as a window colour, and its fonts.
ui::TColor SkinColour(uint32_t rgb);
ui::TFont SkinFont(int height, bool bold, uint32_t rgb);
// A picture of the resource folder by name (empty when it is missing).
ui::TPicture SkinPicture(const std::string& name);

// The common windows' parts in the style: a transparent label, a push button
// of the dialog strip with a bold centred caption, the close cross.
ui::TLabel* MakeLabel(QWidget* parent, const char* name, int l, int t, int w, int h, int fontHeight, bool bold,
                      uint32_t rgb);
controls::TKelpButtonXP* MakeDialogButton(QWidget* parent, const char* name, const char* strip = "dialog_button_strip");
controls::TKelpButton* MakeCloseButton(QWidget* parent, int l, int t);
// A link: a label w x 22 at (l, t) in the hover accent, underlined, with the
// pointing hand (the caller sets what a click opens).
ui::TLabel* MakeLinkLabel(QWidget* parent, const char* name, int l, int t, int w);
// A skinned scroll bar named name at (l, t), w x h: on the back colour (the
// panel's unless given), the track bordered and raised, the bar in the
// accent colour, in the hover accent under the mouse.
controls::TKelpScrollBarXp* MakeScrollBar(QWidget* parent, const char* name, int l, int t, int w, int h,
                                          uint32_t back = skin::Panel);
// The OK and Cancel pair of dialog buttons "setok" at (okLeft, top) and
// "setcancel" at (cancelLeft, top), in their strip's size; a click runs onOk
// or onCancel.
struct TOkCancelButtons {
    controls::TKelpButtonXP* Ok = nullptr;
    controls::TKelpButtonXP* Cancel = nullptr;
};
TOkCancelButtons MakeOkCancelButtons(QWidget* parent, int okLeft, int cancelLeft, int top, std::function<void()> onOk,
                                     std::function<void()> onCancel);

// A skinned window's frame: the window's name, client size and panel colour;
// the background picture filling it (a picture control named backName)
// and the title Label1, bold in the main text colour, at (20, titleTop),
// 24 pixels high; a drag on either moves the window.
struct TWindowFrame {
    ui::TImage* Back = nullptr;
    ui::TLabel* Title = nullptr;
};
TWindowFrame MakeWindowFrame(TSkinnedForm* f, const char* name, int width, int height, const char* picture,
                             int titleTop, int titleWidth, int titleFontHeight, const char* backName = "imgBack");

// A read-only message memo: one text line per line of the message, centred
// when it has exactly one line, left-aligned otherwise. It never keeps the
// focus: whenever it would get it, the focus goes to its sink (an edit out
// of sight), so the message shows no caret.
class TMessageMemo : public ui::TMemo {
public:
    TMessageMemo(QWidget* parent, const char* name);
    void SetLines(const std::vector<std::string>& lines);
    bool Centred() const { return FCentred; }
    // The height its text needs at its width, wrapped as it shows it (its
    // margins included).
    int TextHeight() const;
    void SetFocusSink(QWidget* sink) { FSink = sink; }

protected:
    void focusInEvent(QFocusEvent* e) override;

private:
    QWidget* FSink = nullptr;
    bool FCentred = false;
};

} // namespace shell
