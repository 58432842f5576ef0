/*
 * Asks the update server for its version text and reports the outcome, in a window of its own when
 * a newer version is found. CheckforUpdateClick drives the whole run: it fetches and reads the
 * answer, restores the shared state, then picks a window by the answer's kind. The new-version
 * window gets its data indirectly: the notes travel in its caption, which DoShow splits into
 * lines, and the addresses in two globals that the button handlers read. All three must therefore
 * be set before ShowModal.
 */
#include "shell/Form_check_ver.h"

#include "platform/qt/SkinStyle.h"
#include "shell/Form_about.h"
#include "shell/Form_tip.h"
#include "shell/Form_wait.h"
#include "shell/Language.h"
#include "shell/MainForm.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/HttpsClient.h"
#include "shell/model/SystemServices.h"
#include "shell/model/VersionCheck.h"
#include "shell/model/WebUtils.h"

#include <QRandomGenerator>

namespace shell {

TForm_check_ver* Form_check_ver = nullptr;
std::string NewVersionDownloadUrl, NewVersionLinkUrl;

namespace {

void OpenUpdateAddress(const std::string& url) {
    // The addresses come from the server: only https ones reach the desktop.
    if (IsOpenableUpdateAddress(url)) OpenWebAddress(url);
}

void ProcessMessages() {
    if (ui::Application) ui::Application->ProcessMessages();
}

void SetEntryEnabled(bool on) {
    if (MainForm) MainForm->MenuEntries[4]->SetEnabled(on);
}

} // namespace

TForm_check_ver::TForm_check_ver() {
    const TWindowFrame frame =
        MakeWindowFrame(this, "Form_check_ver", FormWidth, FormHeight, "tip_imgback", 11, 440, 20);
    imgBack = frame.Back;
    Label1 = frame.Title;
    NewVersionDownloadUrl.clear();
    NewVersionLinkUrl.clear();
    KelpButton2 = MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { EndModal(this, ui::mrCancel); };

    Edit1 = new ui::TEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(-400, -400, 100, 24);
    Edit1->setReadOnly(true);

    Memo1 = new TMessageMemo(this, "Memo1");
    Memo1->setGeometry(32, 64, FormWidth - 64, 440);
    Memo1->SetFocusSink(Edit1);

    string_0696 = MakeDialogButton(this, "string_0696");
    string_0696->SetBounds((FormWidth - string_0696->Width()) / 2, 540, string_0696->Width(), string_0696->Height());
    string_0696->OnClick = [this](QObject*) {
        // Without a download address the click does nothing and the window stays open; mrOk is
        // given only after an address was handed on.
        if (NewVersionDownloadUrl.empty()) return;
        OpenUpdateAddress(NewVersionDownloadUrl);
        EndModal(this, ui::mrOk);
    };
    string_0697 = MakeDialogButton(this, "string_0697");
    string_0697->SetBounds(362, 540, string_0697->Width(), string_0697->Height());
    string_0697->OnClick = [](QObject*) {
        if (!NewVersionLinkUrl.empty()) OpenUpdateAddress(NewVersionLinkUrl);
    };
    string_0697->SetVisible(false);

    OnShow = [this](QObject*) { DoShow(); };
    OnActivate = [this](QObject*) { BringToFront(); };
    OnClose = [this](QObject*, ui::TCloseAction&) { CloseBackForm(); };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_check_ver::ApplyTexts() {
    static const TLanRow rows[] = {
        {lrLabel, "Label1", "string_0072"},
        {lrButton, "string_0696", nullptr},
        {lrButton, "string_0697", nullptr},
    };
    ApplyLanRows(this, rows);
}

void TForm_check_ver::DoShow() {
    Memo1->clear();
    CenterOnScreen();
    // The notes split at every line feed (a carriage return before it goes too).
    std::vector<std::string> lines;
    std::string notes = Caption();
    size_t pos = 0;
    // The text after the last line feed is also a line, even when empty: "a\r\nb\n" gives "a", "b"
    // and "", and empty notes give one empty line.
    for (;;) {
        size_t lf = notes.find('\n', pos);
        std::string line = notes.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (lf == std::string::npos) break;
        pos = lf + 1;
    }
    Memo1->SetLines(lines);
    ShowBackOf(this);
}

void CheckforUpdateClick() {
    // Copied at the start because the shared flag is cleared before the answer is shown, while the
    // choice of windows still depends on how this run began.
    const bool silent = SilentVersionCheck;
    if (MainForm) MainForm->HideMenus();
    const std::string host = UpdateServerHost();
    if (host.empty()) { // no update server set: no check
        // This early way out must clear the flag too, or the next check, even one the user asks
        // for, would run silently.
        SilentVersionCheck = false;
        return;
    }
    if (!silent && form_wait) form_wait->Show();
    ProcessMessages();
    // Events are still handled during the request, so an enabled entry could start a second check
    // inside this one.
    SetEntryEnabled(false);
    if (!silent) ui::Screen.SetCursor(ui::crHourGlass);

    TVersionAnswer answer;
    try {
        const std::string url = VersionCheckAddress(host, int(QRandomGenerator::global()->bounded(100000)));
        std::string text;
        // The request writes into text through a reference and the lines below read it, so this
        // call must not return before the request has ended.
        RunKeepingWindowsAlive([&] { text = HttpGetText(url); }, ProcessMessages);
        const std::string current = Form_about ? Form_about->Label_ver->Caption() : kProgramVersionCaption;
        answer = ReadVersionText(text, ProgramVersionNumber(current));
    } catch (const std::exception&) {
        answer = TVersionAnswer(); // Failed
    }

    // Restoring comes before the switch because ShowModal holds this function until its window is
    // closed; otherwise the entry would stay disabled and the wait cursor on behind that window.
    if (!silent && form_wait) form_wait->Close();
    SetEntryEnabled(true);
    ui::Screen.SetCursor(ui::crDefault);
    SilentVersionCheck = false;
    switch (answer.Kind) {
    case TVersionAnswer::Failed:
    case TVersionAnswer::NotNewer:
        if (!silent && Form_tip) {
            Form_tip->Tag = 0;
            Form_tip->SetCaption(GetLanText(answer.Kind == TVersionAnswer::Failed ? "string_0698" : "string_0695"));
            Form_tip->ShowModal();
        }
        break;
    case TVersionAnswer::NewerIncomplete:
        break;
    case TVersionAnswer::Newer:
        NewVersionDownloadUrl = answer.DownloadUrl;
        NewVersionLinkUrl = answer.LinkUrl;
        if (Form_check_ver) {
            Form_check_ver->SetCaption(answer.Notes);
            Form_check_ver->ShowModal();
        }
        break;
    }
}

} // namespace shell
