/*
 * Shows where the conversion log can be found and saves a copy of it on request. Each showing
 * refills the text, places the window and puts its back window behind it. The save button asks for
 * a file name, fetches the lines from the LogLines callback at that moment and hands both to
 * SaveLogLines.
 */
#include "shell/Form_log.h"

#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"

namespace shell {

TForm_log* Form_log = nullptr;

TForm_log::TForm_log() {
    SetName("Form_log");
    SetClientSize(523, 614);
    SetColor(SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, 523, 614);
    imgBack->Picture = SkinPicture("tip_imgback");
    BindDrag(imgBack);

    Label2 = MakeLabel(this, "Label2", 20, 11, 440, 24, 20, true, skin::TextMain);
    Label2->SetCaption("Error Log");
    BindDrag(Label2);
    KelpButton2 = MakeCloseButton(this, 523 - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { Close(); };

    Edit1 = new ui::TEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(-400, -400, 100, 24);
    Edit1->setReadOnly(true);
    Memo1 = new TMessageMemo(this, "Memo1");
    Memo1->setGeometry(32, 64, 523 - 64, 440);
    Memo1->SetFocusSink(Edit1);

    setok = MakeDialogButton(this, "setok");
    setok->SetBounds((523 - setok->Width()) / 2, 540, setok->Width(), setok->Height());
    setok->OnClick = [this](QObject*) {
        // A cancelled save dialog or a failed write leaves the window open, so the user can try
        // again.
        if (!SaveLog()) return;
        EndModal(this, ui::mrOk);
    };

    SaveDialog1.DefaultExt = ".txt";
    SaveDialog1.FileName = "LogFile";
    SaveDialog1.Filter = "*.txt|*.txt";

    OnShow = [this](QObject*) { DoShow(); };
    OnActivate = [this](QObject*) {
        BringToFront();
        SetLanButtonKey(setok, "string_0850");
    };
    KeepTextsApplied([this] { SetLanButtonKey(setok, "string_0850"); });
}

void TForm_log::DoShow() {
    Memo1->clear();
    CenterOnConverterOrScreen(this);
    SetLanLabel(Label2, "string_0848");
    Memo1->SetLines(SplitMessageLines(GetLanText("string_0849")));
    SetLanButtonKey(setok, "string_0850");
    ShowBackOf(this);
    Edit1->setFocus(Qt::OtherFocusReason);
}

bool TForm_log::SaveLog() {
    if (!SaveDialog1.Execute(this)) return false;
    // With no callback set, an empty list is passed on; an unset std::function must not be called.
    std::vector<std::string> lines = LogLines ? LogLines() : std::vector<std::string>();
    return SaveLogLines(SaveDialog1.FileName, lines);
}

} // namespace shell
