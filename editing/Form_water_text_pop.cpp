/*
 * Edits the font, size, colours and shadow of a text watermark and hands them to the watermark
 * window. The controls themselves hold the settings: Settings reads them out, ShowSettings writes
 * a selected watermark's values in, and Remember notes them at each showing so that Cancel can put
 * them back. OK passes the settings to ApplyTextSettings, while a new text watermark takes them
 * straight from Settings. Symbols do not wait for OK but go into the watermark window's memo at
 * once.
 */
#include "editing/Form_water_text_pop.h"

#include "editing/Form_watermark.h"
#include "editing/core/MyWatermark.h"
#include "editing/core/WaterPresets.h"
#include "platform/qt/SkinStyle.h"
#include "shell/Language.h"
#include "shell/ShellWindows.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPainter>

namespace editing {

TForm_water_text_pop* Form_water_text_pop = nullptr;

namespace {

// The hook lives in a function static and comes back by reference, so SetColourDialogHook can
// assign to it and TextPopPickColour sees the change at its next call.
std::function<bool(plat::TColor&)>& TextPopColourHook() {
    static std::function<bool(plat::TColor&)> hook;
    return hook;
}

bool TextPopPickColour(QWidget* AParent, plat::TColor& AColour) {
    if (TextPopColourHook()) return TextPopColourHook()(AColour);
    const QColor c =
        QColorDialog::getColor(QColor(plat::ColorR(AColour), plat::ColorG(AColour), plat::ColorB(AColour)), AParent);
    // A cancelled dialog gives an invalid colour. AColour then keeps its value and the false
    // result saves the caller a repaint.
    if (!c.isValid()) return false;
    AColour = plat::RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    return true;
}

QComboBox* TextPopCombo(QWidget* AParent, const char* AName, bool AEditable, int l, int t, int w) {
    auto* c = new QComboBox(AParent);
    c->setObjectName(AName);
    c->setEditable(AEditable);
    c->setGeometry(l, t, w, 26);
    return c;
}

// The swatch keeps the pointer and reads the colour at each paint. The colour must therefore live
// as long as the swatch, and after a change an Invalidate is enough to show it.
ui::TPaintBox* TextPopSwatch(QWidget* AParent, const char* AName, int l, int t, const plat::TColor* AColour) {
    auto* s = new ui::TPaintBox(AParent);
    s->SetName(AName);
    s->SetBounds(l, t, 60, 24);
    s->setCursor(Qt::PointingHandCursor);
    s->OnPaint = [s, AColour](QObject*) {
        s->Canvas().PaintWith([&](QPainter& p) {
            // The whole box is filled with the border colour first; the colour then covers all but
            // a one-pixel rim.
            p.fillRect(QRect(0, 0, s->width(), s->height()), QColor::fromRgb(skin::Border));
            p.fillRect(QRect(1, 1, s->width() - 2, s->height() - 2),
                       QColor(plat::ColorR(*AColour), plat::ColorG(*AColour), plat::ColorB(*AColour)));
        });
    };
    return s;
}

} // namespace

void SetColourDialogHook(std::function<bool(plat::TColor&)> AHook) {
    TextPopColourHook() = std::move(AHook);
}

TForm_water_text_pop::TForm_water_text_pop() {
    SetName("Form_water_text_pop");
    SetClientSize(FormWidth, FormHeight);
    SetColor(shell::SkinColour(skin::Panel));

    imgBack = new ui::TImage(this);
    imgBack->SetName("imgBack");
    imgBack->SetBounds(0, 0, FormWidth, FormHeight);
    imgBack->Picture = shell::SkinPicture("water_text_imgback");
    BindDrag(imgBack);
    KelpButton2 = shell::MakeCloseButton(this, FormWidth - 38, 4);
    KelpButton2->OnClick = [this](QObject*) { setcancelClick(); };

    Label1 = shell::MakeLabel(this, "Label1", 20, 40, 290, 22, 15, true, skin::TextMain);
    // Pointers to the members let one loop create the three buttons and store each in its own
    // field, at x 20, 86 and 152.
    controls::TKelpButtonXP** symbols[] = {&KelpButtonXP1, &KelpButtonXP2, &KelpButtonXP3};
    const char* symbolNames[] = {"KelpButtonXP1", "KelpButtonXP2", "KelpButtonXP3"};
    const char* symbolTexts[] = {"\u00A9", "\u00AE", "\u2122"};
    for (int i = 0; i < 3; ++i) {
        auto* b = shell::MakeDialogButton(this, symbolNames[i], "button_strip");
        b->SetBounds(20 + i * 66, 66, 56, 36);
        b->SetMYText(symbolTexts[i]);
        b->SetMYTextSize(18);
        // The handler runs long after the constructor has ended, so it captures its own copy of
        // the text.
        const std::string symbol = symbolTexts[i];
        b->OnClick = [this, symbol](QObject*) { SymbolClick(symbol); };
        *symbols[i] = b;
    }

    Label2 = shell::MakeLabel(this, "Label2", 20, 110, 290, 22, 15, true, skin::TextMain);
    font_list = TextPopCombo(this, "font_list", false, 20, 136, 200);
    const QStringList families = QFontDatabase::families();
    font_list->addItems(families);
    // "Arial" when it is installed, else the desktop's own sans-serif
    // family (Debian has no Arial), else the first font.
    int font = families.isEmpty() ? -1 : 0;
    // A later match overwrites an earlier one, so the names stand from the weakest to the
    // strongest choice and "Arial" wins when present.
    for (const QString& f :
         {QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(), QString("DejaVu Sans"), QString("Arial")})
        if (families.contains(f)) font = int(families.indexOf(f));
    font_list->setCurrentIndex(font);
    font_size = TextPopCombo(this, "font_size", true, 230, 136, 78);
    for (const char* s : {"2",  "4",  "8",  "9",  "10", "11", "12", "14",  "16",  "18", "20",
                          "22", "24", "28", "36", "48", "72", "96", "128", "160", "200"})
        font_size->addItem(s);
    font_size->setCurrentText("72");
    font_size->lineEdit()->setMaxLength(12);

    Label3 = shell::MakeLabel(this, "Label3", 20, 176, 200, 22, 15, true, skin::TextMain);
    Shape1 = TextPopSwatch(this, "Shape1", 230, 175, &Shape1Color);
    Shape1->OnClick = [this](QObject*) { ShapeClick(1); };

    Label4 = shell::MakeLabel(this, "Label4", 20, 216, 290, 22, 15, true, skin::TextMain);
    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(20, 244, 100, 26);
    // The colour is padded to six hex digits, as the style sheet needs them: 0x00FF00 becomes
    // "00ff00" and not "ff00".
    CheckBox1->setStyleSheet(QString("QCheckBox { color: #%1; }").arg(skin::TextMain, 6, 16, QChar('0')));
    shadow_dist = TextPopCombo(this, "shadow_dist", true, 130, 244, 78);
    for (const char* s : {"0", "1", "2", "3", "5", "8", "10", "15", "20", "30"})
        shadow_dist->addItem(s);
    shadow_dist->setCurrentText("0");
    shadow_dist->lineEdit()->setMaxLength(12);
    Shape2 = TextPopSwatch(this, "Shape2", 230, 245, &Shape2Color);
    Shape2->OnClick = [this](QObject*) { ShapeClick(2); };

    setok = shell::MakeDialogButton(this, "setok", "button_strip");
    setok->SetBounds(44, FormHeight - 56, 120, 36);
    setok->OnClick = [this](QObject*) { setokClick(); };
    setcancel = shell::MakeDialogButton(this, "setcancel", "button_strip");
    setcancel->SetBounds(174, FormHeight - 56, 120, 36);
    setcancel->OnClick = [this](QObject*) { setcancelClick(); };

    // Remember runs at every showing, so Cancel goes back to the state of this opening, including
    // what ShowSettings wrote for a watermark selected before it.
    OnShow = [this](QObject*) {
        ApplyTexts();
        shell::ShowOverConverter(this);
        Remember();
    };
    OnClose = [this](QObject*, ui::TCloseAction&) { CloseBackForm(); };
    KeepTextsApplied([this] { ApplyTexts(); });
}

void TForm_water_text_pop::ApplyTexts() {
    static const shell::TLanRow rows[] = {
        {shell::lrButton, "setok", nullptr},       {shell::lrButton, "setcancel", nullptr},
        {shell::lrLabel, "Label1", "string_0407"}, {shell::lrLabel, "Label2", "string_0408"},
        {shell::lrLabel, "Label3", "string_0409"}, {shell::lrLabel, "Label4", "string_0410"},
    };
    shell::ApplyLanRows(this, rows);
    CheckBox1->setText(QString::fromStdString(shell::GetLanText("WaterShadowOn")));
}

TWaterTextSettings TForm_water_text_pop::Settings() const {
    TWaterTextSettings s;
    s.FontName = font_list->currentText().toStdString();
    s.FontSize = TypedFontSize(font_size->currentText().toStdString());
    s.FontColor = Shape1Color;
    s.HaveShadow = CheckBox1->isChecked();
    s.ShadowDistance = TypedShadowDistance(shadow_dist->currentText().toStdString());
    s.ShadowColor = Shape2Color;
    return s;
}

void TForm_water_text_pop::ShowSettings(const TWaterTextSettings& ASettings) {
    const int font = font_list->findText(QString::fromStdString(ASettings.FontName));
    // A font that is not installed here is not in the list; the box then keeps its present choice.
    // The size and distance boxes are editable and take values outside their lists, such as 73.
    if (font >= 0) font_list->setCurrentIndex(font);
    font_size->setCurrentText(QString::number(ASettings.FontSize));
    shadow_dist->setCurrentText(QString::number(ASettings.ShadowDistance));
    Shape1Color = ASettings.FontColor;
    Shape2Color = ASettings.ShadowColor;
    CheckBox1->setChecked(ASettings.HaveShadow);
    Shape1->Invalidate();
    Shape2->Invalidate();
}

// The typed texts are kept beside the bounded settings, because the numbers alone would not bring
// them back: a typed "99999" reads as 400 and would return as "400".
void TForm_water_text_pop::Remember() {
    FRemembered = Settings();
    FRememberedFont = font_list->currentIndex();
    FRememberedSize = font_size->currentText().toStdString();
    FRememberedShadow = shadow_dist->currentText().toStdString();
}

void TForm_water_text_pop::SymbolClick(const std::string& ASymbol) {
    if (Form_watermark) Form_watermark->AppendToMemo(ASymbol);
}

void TForm_water_text_pop::ShapeClick(int AShape) {
    // The reference goes straight to the swatch's field, so the chosen colour is in Settings at
    // once but reaches the watermark with OK.
    plat::TColor& c = AShape == 1 ? Shape1Color : Shape2Color;
    if (TextPopPickColour(this, c)) (AShape == 1 ? Shape1 : Shape2)->Invalidate();
}

void TForm_water_text_pop::setokClick() {
    // With no text watermark selected, ApplyTextSettings changes nothing; the controls still keep
    // the settings for the next text watermark.
    if (Form_watermark) Form_watermark->ApplyTextSettings(Settings());
    shell::EndModal(this, ui::mrOk);
}

void TForm_water_text_pop::setcancelClick() {
    // An index of -1, remembered when no font was there to choose, clears the box again.
    font_list->setCurrentIndex(FRememberedFont);
    font_size->setCurrentText(QString::fromStdString(FRememberedSize));
    shadow_dist->setCurrentText(QString::fromStdString(FRememberedShadow));
    Shape1Color = FRemembered.FontColor;
    Shape2Color = FRemembered.ShadowColor;
    CheckBox1->setChecked(FRemembered.HaveShadow);
    Shape1->Invalidate();
    Shape2->Invalidate();
    shell::EndModal(this, ui::mrCancel);
}

} // namespace editing
