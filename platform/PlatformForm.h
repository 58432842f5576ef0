// The platform layer's form stand-in: a small top-level window that code
// below the window layer (the engine's preview window) can open without
// seeing the window toolkit.
//
// The window layer (platform/qt) implements it and installs its factory
// while its application object lives (ui::TApplication); without one,
// CreatePlatformForm() returns null and the caller goes without a window.
// Tests install a fake factory.
//
// Threads: a form, its events and the factory calls belong to the main
// thread. Events are set before Show and never change while it is shown.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plat {

class TBitmap;

enum class TFormMouseButton { mbLeft, mbRight, mbMiddle };

// Where an OnPaint handler draws (the form's client area, origin top-left).
class TFormCanvas {
public:
    virtual ~TFormCanvas() = default;
    // Draws the bitmap at (x, y) without scaling; parts outside the client
    // area are clipped.
    virtual void DrawBitmap(int x, int y, const TBitmap& bmp) = 0;
};

class TPlatformForm {
public:
    virtual ~TPlatformForm() = default;

    virtual std::string Caption() const = 0;
    virtual void SetCaption(const std::string& text) = 0; // UTF-8
    virtual void SetClientSize(int width, int height) = 0;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // A small framed window with a caption and a close button only, above
    // ordinary windows; both take effect at the next Show.
    virtual void SetToolWindow(bool on) = 0;
    virtual void SetStayOnTop(bool on) = 0;
    virtual void CenterOnScreen() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool Visible() const = 0;
    // Asks for OnPaint soon (the window is also painted whenever the window
    // system uncovers it).
    virtual void Invalidate() = 0;
    // Moves the window with the mouse from a button press on it until the
    // button is released (the window system's move where it has one).
    virtual void StartDrag() = 0;

    // Paints the client area.
    std::function<void(TFormCanvas& canvas)> OnPaint;
    // The user asks to close the window; CanClose false keeps it open.
    // When allowed, the window is hidden (not destroyed).
    std::function<void(bool& CanClose)> OnCloseQuery;
    // A mouse button went down at client position (x, y).
    std::function<void(TFormMouseButton button, int x, int y)> OnMouseDown;
};

using TPlatformFormFactory = std::function<std::unique_ptr<TPlatformForm>()>;

// Installs the factory (an empty one removes it); returns the previous one.
TPlatformFormFactory SetPlatformFormFactory(TPlatformFormFactory factory);
// A new hidden form; null when no window layer is installed. Main thread.
std::unique_ptr<TPlatformForm> CreatePlatformForm();

} // namespace plat
