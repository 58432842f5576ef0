#include "shell/Language.h"

#include "platform/qt/Forms.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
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
    SetLanButtonKey(other, "sizeonly");
    EXPECT_EQ(other->FontName(), "");
    EXPECT_EQ(other->MYTextSize(), 20);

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
    EXPECT_EQ(GetLanCanvasText(canvas, "string_0002"), "Big label");
    EXPECT_EQ(canvas.Font.Height, 20);

    // Rows by control name; a control that does not exist is skipped.
    const TLanRow rows[] = {
        {lrButton, "setok", nullptr},
        {lrLabel, "Label1", "string_0001"},
        {lrHint, "Label1", "string_0006"},
        {lrButtonKey, "nosuchbutton", "string_0001"},
        {lrLabel, "setok", "string_0001"}, // a button is not a label
    };
    ok->SetMYText("");
    EXPECT_EQ(ApplyLanRows(&window, rows), 2);
    EXPECT_EQ(ok->MYText(), "Okay");
    EXPECT_EQ(label->Caption(), "Label text");
    EXPECT_EQ(label->Hint(), "Tip text");
}

TEST(Language, LoadLanAppliesToRegisteredWindows) {
    qttest::App();
    namespace fs = std::filesystem;
    fs::path dir = fs::path(testing::TempDir()) / ("lanapply_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "Lanen.txt") << "setok\n{OK}\nstring_0050\n{Original}\n";
    std::ofstream(dir / "Lande.txt") << "setok\n{Gut}\nstring_0050\n{Quelle}\n";
    std::ofstream(dir / "config.ini") << "[Setup]\nLanguage=de\n";
    LanPlaces() = {(dir / "config.ini").string(), dir.string()};

    QWidget window;
    auto* ok = new controls::TKelpButtonXP(&window);
    ok->SetName("setok");
    static const TLanRow rows[] = {{lrButton, "setok", nullptr}};
    int id = AddLanApplier([&] { ApplyLanRows(&window, rows); });

    EXPECT_TRUE(LoadLan(false));
    EXPECT_EQ(ok->MYText(), ""); // loaded, not applied
    EXPECT_TRUE(LoadLan(true));
    EXPECT_EQ(ok->MYText(), "Gut");
    EXPECT_EQ(AspectChoices()[0], "Quelle");

    RemoveLanApplier(id);
    std::ofstream(dir / "config.ini") << "[Setup]\nLanguage=en\n";
    EXPECT_TRUE(LoadLan(true));
    EXPECT_EQ(ok->MYText(), "Gut"); // no longer registered
    fs::remove(dir / "Lanen.txt");
    EXPECT_FALSE(LoadLan(true));
    EXPECT_EQ(LanList().GetLanText("setok"), "OK");
    LanPlaces() = {};
}
