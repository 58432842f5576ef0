/*
 * Hands a picture from the calling thread to the main thread by parking it in members that Paint
 * reads while PaintFrame blocks. Paint creates the form on first use and copies the picture into
 * FPicture, from which OnPaint draws. Two atomic flags, never reset, end the preview: the close
 * query sets one, a missing form or an exception the other.
 */
#include "transcoder/Previewer.h"

#include "engine/FFUtils.h"
#include "platform/MainThread.h"
#include "platform/PlatformForm.h"

#include <exception>

// Defined here because the unique_ptr member needs TPlatformForm to be a complete type.
TPreviewer::TPreviewer() = default;

TPreviewer::~TPreviewer() {
    if (!FForm) return;
    // Form work belongs to the main thread. When it no longer takes
    // hand-overs the program is ending and the window layer frees its
    // windows itself; the form is then left to it.
    if (!plat::Synchronize([this] { FreeForm(); })) (void)FForm.release();
}

bool TPreviewer::PaintFrame(plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
    if (FClosed.load() || FUnavailable.load() || !ABitmap) return false;
    FBitmap = ABitmap;
    FFrameNumber = AFrameNumber;
    FPTS = APTS;
    bool ran = false;
    try {
        ran = plat::Synchronize([this] { Paint(); });
    } catch (const std::exception&) {
        FUnavailable.store(true);
    }
    FBitmap = nullptr;
    return ran && !FClosed.load() && !FUnavailable.load();
}

void TPreviewer::Paint() {
    // The user may close the window after PaintFrame's check but before this hand-over runs.
    if (FClosed.load()) return;
    if (!FForm) {
        CreateForm();
        if (!FForm) {
            FUnavailable.store(true);
            return;
        }
        FForm->Show();
    }
    FForm->SetCaption(FormatDuration(FPTS));
    FPicture.Assign(FBitmap);
    FForm->Invalidate();
}

void TPreviewer::CreateForm() {
    FForm = plat::CreatePlatformForm();
    if (!FForm) return;
    FForm->SetToolWindow(true);
    FForm->SetStayOnTop(true);
    FForm->SetClientSize(FBitmap->Width(), FBitmap->Height());
    FForm->CenterOnScreen();
    FForm->OnCloseQuery = [this](bool& CanClose) { FormCloseQuery(CanClose); };
    FForm->OnMouseDown = [this](plat::TFormMouseButton button, int, int) {
        if (button == plat::TFormMouseButton::mbLeft) FForm->StartDrag();
    };
    FForm->OnPaint = [this](plat::TFormCanvas& canvas) { canvas.DrawBitmap(0, 0, FPicture); };
}

void TPreviewer::FreeForm() {
    FForm.reset();
}

// Raises the flag and lets the close proceed; FForm stays allocated until the destructor.
void TPreviewer::FormCloseQuery(bool& CanClose) {
    FClosed.store(true);
    CanClose = true;
}
