// The preview window of a running task: a small floating window that shows
// the task's output pictures while it converts (the encoder's PreviewVideo).
//
// TPreviewer opens its window on the first frame, centred on the screen at
// the frame's size (later frames of another size are drawn clipped), above
// ordinary windows, with the frame's time in its caption; the picture drags
// the window. Once the user closes the window, PaintFrame returns false for
// good and the task drops its previewer.
//
// The window is the platform's form stand-in (platform/PlatformForm.h), so
// this unit sees no window toolkit; without an installed window layer there
// is no window and PaintFrame returns false (Unavailable()).
//
// Threads: PaintFrame is called on an encoder thread and blocks until the
// main thread has painted; every form call runs on the main thread (through
// plat::Synchronize, also when the process-wide hand-over switch is off).
// The previewer keeps its own copy of the last picture, so the window
// repaints itself when uncovered while the caller reuses its bitmap. The
// destructor frees the window on the main thread: it must not run while its
// caller holds a lock that the main thread may wait for.
#pragma once

#include "platform/Bitmap.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace plat {
class TPlatformForm;
}

class TPreviewer {
public:
    TPreviewer();
    ~TPreviewer();
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // Shows ABitmap (read on the main thread during the call; not kept).
    // True while the window is open; false once the user closed it, when
    // there is no window layer, or when the main thread no longer takes
    // hand-overs (the program is ending).
    bool PaintFrame(plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS);

    bool Closed() const { return FClosed.load(); }
    bool Unavailable() const { return FUnavailable.load(); }

private:
    void Paint();
    void CreateForm();
    void FreeForm();
    void FormCloseQuery(bool& CanClose);

    std::unique_ptr<plat::TPlatformForm> FForm; // main thread
    std::atomic<bool> FClosed{false};
    std::atomic<bool> FUnavailable{false};
    plat::TBitmap* FBitmap = nullptr; // the caller's, during PaintFrame only
    int FFrameNumber = 0;
    int64_t FPTS = 0;
    plat::TBitmap FPicture; // main thread: what the window shows
};
