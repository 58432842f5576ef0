// The version check and its new-version window.
//
// CheckforUpdateClick (the home window's "CheckforUpdate" entry, and the
// daily silent check) asks the update server (shell/model/VersionCheck: the
// host is config.ini [Setup] "UpdateHost"; with none set no check runs) for
// the version text and compares its version with the about box's. The
// whole check runs under one error guard: a network, TLS or HTTP failure
// (or an empty or unreadable answer) gives "string_0698"; in every case the
// wait window is closed, the entry is enabled again, the cursor is the
// default one and SilentVersionCheck is cleared. Silent mode shows no wait
// window and no message box, but a newer version still opens
// TForm_check_ver. The request runs on a worker thread while the main
// thread keeps running its events (the wait window's animation moves).
//
// TForm_check_ver shows the release notes (its caption, split at line
// feeds; Unicode kept). Its OK ("string_0696") opens the download address
// and closes with mrOk, its second button ("string_0697", hidden) opens the
// link address; only https addresses are opened. The close cross gives
// mrCancel.
#pragma once

#include "shell/ShellWindows.h"

#include <string>

namespace shell {

// The two addresses of the last newer version (cleared at the window's creation).
extern std::string NewVersionDownloadUrl, NewVersionLinkUrl;

class TForm_check_ver : public TSkinnedForm {
public:
    TForm_check_ver();

    ui::TImage* imgBack;
    ui::TLabel* Label1;
    TMessageMemo* Memo1;
    ui::TEdit* Edit1; // focus sink, out of sight
    controls::TKelpButtonXP* string_0696;
    controls::TKelpButtonXP* string_0697;
    controls::TKelpButton* KelpButton2;

    void ApplyTexts();

    static constexpr int FormWidth = 523, FormHeight = 614;

private:
    void DoShow();
};

extern TForm_check_ver* Form_check_ver;

// The version check (silent when SilentVersionCheck is set).
void CheckforUpdateClick();

} // namespace shell
