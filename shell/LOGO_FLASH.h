// The splash window: a borderless window showing the picture file QDN.vid
// of the program folder (a PNG, read by content) with its per-pixel alpha
// and a constant opacity that two timers ramp: Timer1 (30 ms) draws the
// steps 0, 10, ..., 250 after the window shows; Timer2 (100 ms after it is
// enabled) starts the fade-out 255, 240, ..., 0, after which the window
// closes itself. Clicks do nothing.
//
// Without a compositor (ScreenBlendsWindows() false) the picture is shown
// through a one-bit mask of its alpha at full opacity: the steps run the
// same, only the look does not fade. A missing or unreadable picture leaves
// the window unshown and without a size.
#pragma once

#include "platform/qt/Controls.h"
#include "platform/qt/Forms.h"

#include <QImage>
#include <functional>
#include <string>

namespace shell {

class TLOGO_FLASH : public ui::TForm {
public:
    TLOGO_FLASH();
    ~TLOGO_FLASH() override;

    ui::TTimer* Timer1;
    ui::TTimer* Timer2;
    std::string PNGFile; // program folder + "QDN.vid"

    // Shows the picture with the constant opacity nTran (outside 0..255: 255).
    void ShowPNGForm(const std::string& file, int nTran);
    // Centres and shows the window when its picture can be read; otherwise
    // runs the same steps without showing it.
    void ShowSplash();
    int Opacity() const { return FOpacity; }
    bool HasPicture() const { return !FPicture.isNull(); }
    // Called with every step ShowPNGForm receives (tests record them).
    std::function<void(int)> OnStep;

    static constexpr int FadeInStep = 10;
    static constexpr int FadeOutStep = 15;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void StartFadeIn();
    bool LoadPicture(const std::string& file = std::string());
    void Timer1Timer();
    void Timer2Timer();
    QImage FPicture;
    int FStep = 0;
    int FOpacity = 255;
    bool FFadingOut = false;
};

extern TLOGO_FLASH* LOGO_FLASH;

// Processes window events until more than ms milliseconds have passed on a
// monotonic clock; it waits for events instead of spinning.
void ProcessMessagesFor(int ms);

} // namespace shell
