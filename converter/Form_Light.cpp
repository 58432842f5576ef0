/*
 * Builds the tip window and fills it for one of two variants, copying or hardware encoding. The
 * constructor lays out both sets of icons on top of each other, and ShowVariant then decides from
 * HotCopyIconRow which set, texts and positions apply. It runs when the window is shown and again
 * at the first activation, so the row has to be set before the window opens.
 */
#include "converter/Form_Light.h"

#include "converter/Form_Hardware.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"
#include "shell/model/LanTable.h"
#include "shell/model/SystemServices.h"

namespace converter {

using namespace shell;

TForm_Light* Form_Light = nullptr;
int HotCopyIconRow = -1, HotGpuIconRow = -1;

TForm_Light::TForm_Light() {
    SetName("Form_Light");
    SetClientSize(FormWidth, FormHeight);
    SetColor(SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, FormWidth, FormHeight);
    imgBack->Picture = SkinPicture("tip_imgback");
    BindDrag(imgBack);

    // Makes a square icon that also drags the window, as it covers part of the draggable
    // background.
    auto icon = [this](const char* name, const char* picture, int l, int t, int size) {
        auto* im = new ui::TImage(this);
        im->SetName(name);
        im->Picture = SkinPicture(picture);
        im->SetBounds(l, t, size, size);
        BindDrag(im);
        return im;
    };
    Image_light = icon("Image_light", "light_icon", 226, 69, 72);
    Image_gpu = icon("Image_gpu", "gpu_icon", 226, 69, 72);
    Image_light_small = icon("Image_light_small", "light_icon_small", 8, 11, 24);
    Image_gpu_small = icon("Image_gpu_small", "gpu_icon_small", 8, 11, 24);

    Label1 = MakeLabel(this, "Label1", 40, 11, 420, 24, 20, true, skin::TextMain);
    BindDrag(Label1);
    KelpButton2 = MakeCloseButton(this, FormWidth - 40, 6);
    KelpButton2->OnClick = [this](QObject*) { Close(); };

    Label2 = new controls::TKelpLabel(this);
    Label2->SetName("Label2");
    Label2->SetTransparent(true);
    Label2->SetAutoSize(false);
    Label2->SetFont(SkinFont(18, false, skin::TextMain));
    Label2->SetBounds(40, 170, FormWidth - 80, 40);
    // The width stays at 523 - 80 = 443 while the height follows the text, which is why
    // ShowVariant asks for Bottom instead of using a fixed place.
    Label2->SetAutoHeight(true);

    Label6 = MakeLabel(this, "Label6", 40, 300, FormWidth - 80, 24, 16, false, skin::AccentHover);
    {
        ui::TFont f = Label6->Font;
        f.Style |= ui::fsUnderline;
        Label6->SetFont(f);
        Label6->setCursor(Qt::PointingHandCursor);
    }
    Label6->OnClick = [](QObject*) { OpenWebAddress(GetLanText("string_0722")); };
    Label4 = MakeLabel(this, "Label4", 40, 340, FormWidth - 80, 120, 16, false, skin::TextQuiet);
    Label4->SetWordWrap(true);

    setok = MakeDialogButton(this, "setok");
    setok->SetBounds((FormWidth - setok->Width()) / 2, 540, setok->Width(), setok->Height());
    setok->OnClick = [this](QObject*) {
        if (Modal())
            SetModalResult(ui::mrOk);
        else
            Close();
    };

    OnShow = [this](QObject*) {
        FActivated = false;
        CenterOnConverterOrScreen(this);
        ShowBackOf(this);
        // The activation sets the variant too; a window system that does not
        // activate the window must still show the right one.
        ShowVariant();
    };
    OnActivate = [this](QObject*) {
        // The first activation after each showing; a later one (the window
        // coming back to the front) keeps the answer already given.
        if (!FActivated) {
            FActivated = true;
            ShowVariant();
            BringToFront();
        }
    };
    OnClose = [this](QObject*, ui::TCloseAction&) {
        if (BackForm()) BackForm()->Close();
    };
}

// There is no language applier to remove: the texts are fetched at each showing, so a change of
// language appears the next time the window opens.
TForm_Light::~TForm_Light() = default;

void TForm_Light::ShowVariant() {
    Label2->SetLineSpace(CurrentLanguage == "jp" ? 10 : 1);
    // Row 0 is a valid row, so the test is for -1 and not for zero. HotGpuIconRow is not
    // consulted: without a copy row the hardware variant is shown.
    FCopy = HotCopyIconRow >= 0;
    SetLanButtonKey(setok, "setok");
    if (FCopy) {
        SetLanLabel(Label1, "string_0451");
        Label2->SetCaption(GetLanText("string_0452"));
        SetLanLabel(Label4, "string_0824");
        SetLanLabel(Label6, "LightMore");
        // Has to come after Label2's caption is set, because the new text changes where Label2
        // ends.
        Label6->SetTop(Label2->Bottom() + 10);
        Label6->SetVisible(true);
    } else {
        SetLanLabel(Label1, "string_0682");
        Label2->SetCaption(GetLanText("string_0683"));
        SetLanLabel(Label4, "string_0832");
        Label6->SetVisible(false);
    }
    Image_light->SetVisible(FCopy);
    Image_light_small->SetVisible(FCopy);
    Image_gpu->SetVisible(!FCopy);
    Image_gpu_small->SetVisible(!FCopy);
    // Done last, since the copy variant has just moved Label6. With Label6 at top 300 and 24 high,
    // Label4 starts at 354.
    Label4->SetTop(Label6->Top() + Label6->Height() + 30);
}

} // namespace converter
