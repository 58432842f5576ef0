// The window layer's implementation of the platform form stand-in
// (platform/PlatformForm.h): a ui::TForm with a frame when asked for a tool
// window. TApplication installs NewPlatformForm as the platform's factory
// while it lives.
#pragma once

#include "platform/PlatformForm.h"
#include "platform/qt/Forms.h"

#include <memory>

namespace ui {

class TPlatformFormWindow;

class TQtPlatformForm final : public plat::TPlatformForm {
public:
    TQtPlatformForm();
    ~TQtPlatformForm() override;

    std::string Caption() const override;
    void SetCaption(const std::string& text) override;
    void SetClientSize(int width, int height) override;
    int ClientWidth() const override;
    int ClientHeight() const override;
    void SetToolWindow(bool on) override;
    void SetStayOnTop(bool on) override;
    void CenterOnScreen() override;
    void Show() override;
    void Hide() override;
    bool Visible() const override;
    void Invalidate() override;
    void StartDrag() override;

    // The window itself (for tests and for the window layer).
    TForm* Widget() const;

private:
    friend class TPlatformFormWindow;
    TPlatformFormWindow* FWindow;
};

std::unique_ptr<plat::TPlatformForm> NewPlatformForm();

} // namespace ui
