/*
 * Edits the title, artist, genre and description of one task item and keeps them as a single
 * options string in the item. ShowMeta sets Item and Decoder, then runs the window modally;
 * showing or activating it fills the fields once per opening. The values are layered: defaults,
 * then the source file's tags, then what the item already holds. OK writes the fields back through
 * MakeMetadataOptions, while Cancel leaves the item alone.
 */
#include "editing/Form_Meta.h"

#include "media/FFDecode.h"
#include "platform/qt/ShellOpen.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"
#include "shell/model/MyType.h"
#include "shell/model/SystemServices.h"

namespace editing {

TForm_Meta* Form_Meta = nullptr;

namespace {

constexpr int FieldLeft = 40, FieldWidth = 443, CaptionHeight = 22;

ui::TEdit* MakeMetaEdit(TForm_Meta* f, const char* name, int top) {
    auto* e = new ui::TEdit(f);
    e->setObjectName(name);
    e->setGeometry(FieldLeft, top, FieldWidth, 30);
    e->setFont(shell::SkinFont(16, false, 0x202020).ToQFont());
    return e;
}

} // namespace

TForm_Meta::TForm_Meta() {
    const shell::TWindowFrame frame =
        shell::MakeWindowFrame(this, "Form_Meta", FormWidth, FormHeight, "tip_imgback", 11, FormWidth - 70, 18);
    imgBack = frame.Back;
    Label1 = frame.Title;

    KelpButton2 = shell::MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { setcancelClick(); };

    // The fields repeat every 70 pixels, with the caption 24 above its box: 66 and 90, 136 and
    // 160, 206 and 230, 276 and 300.
    Label2 = shell::MakeLabel(this, "Label2", FieldLeft, 66, FieldWidth, CaptionHeight, 16, true, skin::TextQuiet);
    Edit1 = MakeMetaEdit(this, "Edit1", 90);
    Label3 = shell::MakeLabel(this, "Label3", FieldLeft, 136, FieldWidth, CaptionHeight, 16, true, skin::TextQuiet);
    Edit2 = MakeMetaEdit(this, "Edit2", 160);
    Label4 = shell::MakeLabel(this, "Label4", FieldLeft, 206, FieldWidth, CaptionHeight, 16, true, skin::TextQuiet);
    Edit3 = MakeMetaEdit(this, "Edit3", 230);
    Label5 = shell::MakeLabel(this, "Label5", FieldLeft, 276, FieldWidth, CaptionHeight, 16, true, skin::TextQuiet);
    Memo1 = new ui::TMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(FieldLeft, 300, FieldWidth, 180);
    Memo1->setFont(shell::SkinFont(16, false, 0x202020).ToQFont());
    // Every field's edits count (the title's too).
    for (ui::TEdit* e : {Edit1, Edit2, Edit3})
        e->OnChange = [this](QObject*) { Changed = true; };
    // This Qt signal also fires when the program sets the text, which is why FillFieldsFrom clears
    // Changed at its end.
    QObject::connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { Changed = true; });

    Label6 = shell::MakeLabel(this, "Label6", FieldLeft, 498, FieldWidth, CaptionHeight, 15, false, skin::AccentHover);
    Label6->setCursor(Qt::PointingHandCursor);
    Label6->OnClick = [this](QObject*) { Label6Click(); };

    const shell::TOkCancelButtons buttons = shell::MakeOkCancelButtons(
        this, FormWidth - 2 * 130 - 60, FormWidth - 130 - 40, FormHeight - 62, [this] { setokClick(); },
        [this] { setcancelClick(); });
    setok = buttons.Ok;
    setcancel = buttons.Cancel;

    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
        // Also here: a window system that does not activate the window
        // still shows the fields filled.
        FillFields();
    };
    // Activation can come many times while the window is open; FFilled lets the first fill through
    // and protects what the user has typed since.
    OnActivate = [this](QObject*) { FillFields(); };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        // Lets the next opening fill the fields again, for its own item.
        FFilled = false;
        CloseBackForm();
    };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_Meta::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "setok", nullptr},       {shell::lrButton, "setcancel", nullptr},
        {shell::lrLabel, "Label2", "string_0459"}, {shell::lrLabel, "Label3", "string_0460"},
        {shell::lrLabel, "Label4", "string_0461"}, {shell::lrLabel, "Label5", "string_0462"},
        {shell::lrLabel, "Label6", "string_0692"},
    };
    shell::ApplyLanRows(this, rows);
}

void TForm_Meta::FillFields() {
    if (FFilled || !Item) return;
    FFilled = true;
    // The text is copied before the decoder's file is closed. Without a decoder it stays empty,
    // and the fields come from the defaults and the item.
    std::string text = Decoder ? Decoder->FileInfoText() : std::string();
    if (Decoder) Decoder->CloseFile();
    FillFieldsFrom(text);
}

void TForm_Meta::FillFieldsFrom(const std::string& AInfoText) {
    if (!Item) return;
    // The tag reader keeps to the file's own block (its tags, not a
    // stream's), whatever the values hold.
    TMetadataFields f;
    // Order decides which value wins: defaults go in first, the source's tags over them, and the
    // item's saved options last, so an earlier edit shows again.
    f.Title = Item->outname + Item->EXT;
    f.Artist = "Movanta";
    ReadSourceTags(AInfoText, f);
    // Guessed only after the source's tags were read, so that a real genre is kept. A width of 0
    // gives "Audio", 1920 gives "Video".
    if (f.Genre.empty()) f.Genre = Item->S_WIDTH < 1 ? "Audio" : "Video";
    ReadMetadataOptions(Item->Metadata, f);
    Edit1->SetText(f.Title);
    Edit2->SetText(f.Artist);
    Edit3->SetText(f.Genre);
    Memo1->SetText(f.Description);
    // Must follow the SetText calls, which count as edits; otherwise Cancel would ask about
    // changes nobody made.
    Changed = false;
}

TMetadataFields TForm_Meta::Fields() const {
    // The values are matched by position, so this order has to be that of TMetadataFields'
    // members.
    return {Edit1->Text(), Edit2->Text(), Edit3->Text(), Memo1->Text()};
}

void TForm_Meta::setokClick() {
    // Written even when nothing was edited, so after OK the item holds the defaults and source
    // tags that were showing.
    if (Item) Item->Metadata = MakeMetadataOptions(Fields());
    Finish(ui::mrOk);
}

void TForm_Meta::setcancelClick() {
    shell::CancelEditing(
        Changed, [this] { setokClick(); }, [this] { Finish(ui::mrCancel); });
}

void TForm_Meta::Label6Click() {
    const std::string address = shell::GetLanText("string_0728");
    // The address comes from a language text, and ShellExecute can open more than web pages, so
    // other values are ignored.
    if (IsWebAddress(address)) ui::ShellExecute("open", address);
}

void TForm_Meta::Finish(int AResult) {
    shell::EndModal(this, AResult);
}

int ShowMeta(TDVDItem& AItem, TDIZuzoziv* ADecoder) {
    // Without a window the item stays as it is and the caller gets mrNone.
    if (!Form_Meta) return ui::mrNone;
    // Item and Decoder must be set before ShowModal, because OnShow already fills the fields from
    // them. They are cleared afterwards, and FillFields does nothing without an item.
    Form_Meta->Item = &AItem;
    Form_Meta->Decoder = ADecoder;
    Form_Meta->Label1->SetCaption(AItem.S_file);
    const int r = Form_Meta->ShowModal();
    Form_Meta->Item = nullptr;
    Form_Meta->Decoder = nullptr;
    return r;
}

} // namespace editing
