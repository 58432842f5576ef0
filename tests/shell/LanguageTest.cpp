/*
 * Checks how texts travel from the shared language table into controls. They get there one control
 * at a time, through rows that ApplyLanRows matches to a window's children by name, and through
 * appliers that LoadLan(true) runs after reading the file named by the ini setting. Qt's own
 * dialog texts change with the load itself. Each test calls qttest::App() before it makes widgets,
 * and then fills the table directly or points LanPlaces at a temporary folder. Tests that set
 * LanPlaces clear it at the end, because it outlives them.
 */
#include "shell/Language.h"

#include "controls/KelpButton.h"
#include "platform/qt/Forms.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QRadioButton>

#include <filesystem>
#include <map>
#include <fstream>
#include <unistd.h>

using namespace shell;

TEST(Language, WritesTextsAndFontsIntoControls) {
    qttest::App();
    LanList().SetText("setok\n[Tahoma, 20]{Okay}\n"
                      "sizeonly\n[20]{Sized}\n"
                      "string_0001\n{Label text}\n"
                      "string_0002\n[Tahoma, 20]{Big label}\n"
                      "string_0003\n[20]{Same font}\n"
                      "string_0004\n[Tahoma, abc]{Bad size}\n"
                      "string_0005\n/not now\n"
                      "string_0006\n{Tip text}\n");
    QWidget window;
    auto* ok = new controls::TKelpButtonXP(&window);
    ok->SetName("setok");
    auto* other = new controls::TKelpButtonXP(&window);
    other->SetName("other");
    other->SetMYText("design");
    auto* label = new ui::TLabel(&window);
    label->SetName("Label1");
    label->Font.Name = "Arial";
    label->Font.Height = 12;

    SetLanButton(ok);
    EXPECT_EQ(ok->FontName(), "Tahoma");
    EXPECT_EQ(ok->MYTextSize(), 20);
    EXPECT_EQ(ok->MYText(), "Okay");
    SetLanButton(other); // no key: unchanged
    EXPECT_EQ(other->MYText(), "design");
    // The key is given apart from the control's name. A prefix with a size only still writes the
    // font name of a button, as an empty one; a label keeps its font in that case, as string_0003
    // shows below.
    SetLanButtonKey(other, "sizeonly");
    EXPECT_EQ(other->FontName(), "");
    EXPECT_EQ(other->MYTextSize(), 20);

    // The cases run in order on one label, so each starts from the font and caption the one before
    // left. string_0001 has no prefix and leaves Arial 12 alone, string_0002 sets Tahoma 20,
    // string_0003 keeps that, and string_0004 falls to height 15 because its size is not a number.
    // The last two have no value: the result is empty and the label stays as it was.
    struct Case {
        const char* key;
        const char* caption;
        const char* font;
        int height;
        const char* result;
    } cases[] = {
        {"string_0001", "Label text", "Arial", 12, "Label text"},
        {"string_0002", "Big label", "Tahoma", 20, "Big label"},
        {"string_0003", "Same font", "Tahoma", 20, "Same font"}, // font kept from before
        {"string_0004", "Bad size", "Tahoma", 15, "Bad size"},
        {"string_0005", "Bad size", "Tahoma", 15, ""}, // unchanged
        {"missing", "Bad size", "Tahoma", 15, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetLanLabel(label, c.key), c.result) << c.key;
        EXPECT_EQ(label->Caption(), c.caption) << c.key;
        EXPECT_EQ(label->Font.Name, c.font) << c.key;
        EXPECT_EQ(label->Font.Height, c.height) << c.key;
    }
    ui::TCanvas canvas;
    // The call returns the text and also sets the canvas font from the prefix, so that the caller
    // can draw with it straight away.
    EXPECT_EQ(GetLanCanvasText(canvas, "string_0002"), "Big label");
    EXPECT_EQ(canvas.Font.Height, 20);

    // Rows by control name; a control that does not exist is skipped.
    const TLanRow rows[] = {
        {lrButton, "setok", nullptr},      {lrLabel, "Label1", "string_0001"},
        {lrHint, "Label1", "string_0006"}, {lrButtonKey, "nosuchbutton", "string_0001"},
        {lrLabel, "setok", "string_0001"}, // a button is not a label
    };
    // Cleared so that the caption checked below can only come from the row, not from SetLanButton
    // above.
    ok->SetMYText("");
    // The result counts the rows that found no fitting control, not those applied: here
    // nosuchbutton, and setok asked for as a label.
    EXPECT_EQ(ApplyLanRows(&window, rows), 2);
    EXPECT_EQ(ok->MYText(), "Okay");
    EXPECT_EQ(label->Caption(), "Label text");
    EXPECT_EQ(label->Hint(), "Tip text");
}

// Both kinds of skinned button take their texts; rows also set the texts of
// other controls (radio buttons, a button's caption, labels, edits) and the
// items of a list box in place.
TEST(Language, RowsReachEveryKindOfControl) {
    qttest::App();
    LanList().SetText("setok\n[Tahoma, 20]{Okay}\n"
                      "string_0335\n{Free}\nstring_0336\n[Tahoma, 20]{Fixed}\n"
                      "string_0004\n{Ratio}\nstring_0382\n{Blur}\nstring_0383\n{Sharpen}\n"
                      "string_0384\n/none\n");
    QWidget window;
    auto* plain = new controls::TKelpButton(&window);
    plain->SetName("setok");
    auto* radio = new QRadioButton("design", &window);
    radio->setObjectName("RadioButton1");
    auto* check = new QCheckBox("design", &window);
    // A check box under a radio button's name: the text row goes by the object name and reaches
    // this class as well.
    check->setObjectName("RadioButton2");
    auto* aspect = new controls::TKelpButtonXP(&window);
    aspect->SetName("aspect_button");
    // A font and size set beforehand, to show that the lrText row changes the caption and nothing
    // else.
    aspect->SetFontName("Arial");
    aspect->SetMYTextSize(14);
    auto* label = new ui::TLabel(&window);
    label->SetName("Label1");
    auto* edit = new ui::TEdit(&window);
    edit->setObjectName("Edit1");
    auto* list = new QListWidget(&window);
    list->setObjectName("ListBox1");
    list->addItems({"a", "b", "c", "d"});

    SetLanButton(plain);
    EXPECT_EQ(plain->MYText(), "Okay");
    EXPECT_EQ(plain->FontName(), "Tahoma");
    EXPECT_EQ(plain->MYTextSize(), 20);

    const TLanRow rows[] = {
        {lrButton, "setok", nullptr},
        {lrText, "RadioButton1", "string_0335"},
        {lrText, "RadioButton2", "string_0336"},
        {lrText, "aspect_button", "string_0004"},
        {lrText, "Label1", "string_0335"},
        {lrText, "Edit1", "string_0004"},
        {lrItem, "ListBox1", "string_0382", 0},
        {lrItem, "ListBox1", "string_0383", 1},
        {lrItem, "ListBox1", "string_0384", 2}, // no text: the item is emptied
        {lrItem, "ListBox1", "string_0383", 5}, // past the end: the list grows
        {lrText, "NoSuchRadio", "string_0335"},
        {lrItem, "RadioButton1", "string_0382", 0}, // not a list box
    };
    plain->SetMYText("");
    // Two rows miss: NoSuchRadio, and the item row aimed at a radio button. The row whose key has
    // no text is not counted, since its control was found.
    EXPECT_EQ(ApplyLanRows(&window, rows), 2);
    EXPECT_EQ(plain->MYText(), "Okay");
    EXPECT_EQ(radio->text(), "Free");
    EXPECT_EQ(check->text(), "Fixed"); // the text only; the prefix is not a text
    EXPECT_EQ(aspect->MYText(), "Ratio");
    EXPECT_EQ(aspect->FontName(), "Arial"); // a text row leaves the font alone
    EXPECT_EQ(aspect->MYTextSize(), 14);
    EXPECT_EQ(label->Caption(), "Free");
    EXPECT_EQ(edit->text(), "Ratio");
    // Four items grow to six because a row names index 5. Index 4 is filled in blank, index 3
    // keeps its "d" because no row names it, and index 2 loses its "c".
    ASSERT_EQ(list->count(), 6);
    const char* items[] = {"Blur", "Sharpen", "", "d", "", "Sharpen"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list->item(i)->text().toStdString(), items[i]) << i;
}

TEST(Language, LoadLanAppliesToRegisteredWindows) {
    qttest::App();
    namespace fs = std::filesystem;
    fs::path dir = fs::path(testing::TempDir()) / ("lanapply_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // LoadLan reads them.
    std::ofstream(dir / "Lanen.txt") << "setok\n{OK}\nstring_0050\n{Original}\n";
    std::ofstream(dir / "Lande.txt") << "setok\n{Gut}\nstring_0050\n{Quelle}\n";
    std::ofstream(dir / "config.ini") << "[Setup]\nLanguage=de\n";
    LanPlaces() = {(dir / "config.ini").string(), dir.string()};

    QWidget window;
    auto* ok = new controls::TKelpButtonXP(&window);
    ok->SetName("setok");
    static const TLanRow rows[] = {{lrButton, "setok", nullptr}};
    // The applier holds a reference to window, so it has to be removed before window goes out of
    // scope; a later LoadLan(true) would otherwise reach a destroyed widget.
    int id = AddLanApplier([&] { ApplyLanRows(&window, rows); });

    EXPECT_TRUE(LoadLan(false));
    EXPECT_EQ(ok->MYText(), ""); // loaded, not applied
    EXPECT_TRUE(LoadLan(true));
    EXPECT_EQ(ok->MYText(), "Gut");
    // The choice lists are refilled by LoadLan as well, without an applier of their own.
    EXPECT_EQ(AspectChoices()[0], "Quelle");

    RemoveLanApplier(id);
    std::ofstream(dir / "config.ini") << "[Setup]\nLanguage=en\n";
    EXPECT_TRUE(LoadLan(true));
    EXPECT_EQ(ok->MYText(), "Gut"); // no longer registered
    // The ini now asks for en, so with Lanen.txt gone there is nothing to load, although Lande.txt
    // is still there. The table keeps the "OK" of the load before.
    fs::remove(dir / "Lanen.txt");
    EXPECT_FALSE(LoadLan(true));
    EXPECT_EQ(LanList().GetLanText("setok"), "OK");
    LanPlaces() = {};
}

// Qt's own dialogs (open, save, the folder picker) speak the program's
// language: loading a language loads Qt's translations for it (Japanese,
// French, Chinese; qt6-translations-l10n), and English takes them away.
TEST(Language, ToolkitDialogsFollowTheLanguage) {
    qttest::App();
    namespace fs = std::filesystem;
    fs::path dir = fs::path(testing::TempDir()) / ("lanqt_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The files are alike on purpose: a difference seen below can then only come from Qt's
    // translations, not from the program's table.
    for (const char* code : {"en", "jp", "fr", "chs"})
        std::ofstream(dir / (std::string("Lan") + code + ".txt")) << "setok\n{OK}\n";
    LanPlaces() = {(dir / "config.ini").string(), dir.string()};
    // Asked anew on each call, since the answer depends on the translators installed at that
    // moment. Without a translation Qt hands back the source text, which is what the English
    // checks rely on.
    auto look = [] { return QCoreApplication::translate("QFileDialog", "Look in:").toStdString(); };
    auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(); };
    std::map<std::string, std::string> seen;
    // English comes again at the end, to show that the translations of the language before it are
    // taken away and not just absent at the start.
    for (const char* code : {"en", "jp", "fr", "chs", "en"}) {
        SCOPED_TRACE(code);
        std::ofstream(dir / "config.ini") << "[Setup]\nLanguage=" << code << "\n";
        // Loading without applying is enough for Qt's texts to change.
        ASSERT_TRUE(LoadLan(false));
        if (std::string(code) == "en") {
            EXPECT_EQ(look(), "Look in:");
            EXPECT_EQ(cancel(), "Cancel");
        } else {
            EXPECT_NE(look(), "Look in:");
            EXPECT_NE(cancel(), "Cancel");
            // A translator left over from the turn before would give its text again: were French
            // still answered in Japanese, that text would already be in seen.
            EXPECT_FALSE(seen.count(look())) << "the same texts as another language";
        }
        seen[look()] = code;
    }
    LanPlaces() = {};
    fs::remove_all(dir);
}
