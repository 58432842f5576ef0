// The hardware-acceleration window, the icon tip window and the converter's
// hardware buttons, driven on the offscreen platform: clicks through the
// layer's event path, modal windows answered by a timer, config.ini in a
// temporary folder, desktop calls recorded.
#include "converter/Form_Hardware.h"
#include "converter/Form_Light.h"
#include "converter/core/HardwareEncoders.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"
#include "tests/platform_qt/QtTestEnv.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <filesystem>
#include <unistd.h>

using namespace converter;
namespace fs = std::filesystem;

namespace {

// The click lands on the middle of the control in its own coordinates, so a control 122 wide and
// 36 high gets it at (61, 18). The control needs its final size by then, but not to be on screen.
void ClickControl(QWidget* w) {
    qttest::Click(w, QPoint(w->width() / 2, w->height() / 2));
}

// Builds the converter and the three windows under one application object, with config.ini in a
// folder of its own and the desktop runner replaced. The windows are reached through global
// pointers, which outlive a test. The destructor therefore clears them in its body, before the
// member app is destroyed, and no later test meets a pointer from this one.
struct TWindows : qttest::TWithApp {
    ui::TApplication app;
    ui::TForm* converter = nullptr;
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    fs::path dir = fs::path(testing::TempDir()) / ("hwwin_" + std::to_string(getpid()));
    std::vector<std::vector<std::string>> runs;
    TWindows() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        shell::ResourceFolder() = plat::ExeDir() + "../bin/";
        shell::LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
        shell::ConfigDir = dir.string() + "/";
        app.CreateForm(converter);
        converter->SetBounds(100, 100, 1160, 660);
        shell::ConverterForm() = converter;
        app.CreateForm(shell::Form_tip);
        shell::Form_tip->CreateFrame("tip_back");
        app.CreateForm(Form_Hardware);
        Form_Hardware->CreateFrame("set_back");
        app.CreateForm(Form_Light);
        Form_Light->CreateFrame("tip_back");
        EXPECT_TRUE(shell::LoadLanguage("en"));
        shell::Form_tip->ApplyTexts();
        Form_Hardware->ApplyTexts();
        // Each command is only recorded, and true tells the caller that it ran, so no browser
        // opens during the tests. The lambda holds this, which is why the destructor must replace
        // the runner.
        SetDesktopCommandRunner([this](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            return true;
        });
        ResetGpuFlags();
    }
    ~TWindows() {
        SetDesktopCommandRunner({});
        shell::ConverterForm() = nullptr;
        shell::ConfigDir.clear();
        shell::Form_tip = nullptr;
        Form_Hardware = nullptr;
        Form_Light = nullptr;
        // -1 stands for no hot row. A row left set here would choose the icon tip's variant in the
        // next test.
        HotCopyIconRow = HotGpuIconRow = -1;
        ResetGpuFlags();
        fs::remove_all(dir);
    }
    // Opens the file anew on each call, so it sees what was written, not what a window remembers.
    // "(none)" tells a key that was never written from a stored "0".
    std::string Gpu() const { return plat::TIniFile(shell::ConfigIniFile()).ReadString("Setup", "GPU", "(none)"); }
    // Shows the window modally; `inside` runs in its loop.
    int Modal(ui::TForm* f, std::function<void()> inside) {
        // Queued before ShowModal because that call blocks: the timer fires once the window's own
        // loop runs. `inside` has to end with a click that closes the window, or ShowModal would
        // not return.
        QTimer::singleShot(0, [inside] { inside(); });
        return f->ShowModal();
    }
};

} // namespace

TEST(HardwareWindows, HardwareWindowWritesGpuOnOkOnly) {
    TWindows w;
    w.converter->Show();
    EXPECT_FALSE(Form_Hardware->UseHardware()); // unticked at start
    // Tick, then Cancel: nothing written, and the tick is taken back.
    EXPECT_EQ(w.Modal(Form_Hardware,
                      [] {
                          ClickControl(Form_Hardware->CheckBox1);
                          EXPECT_TRUE(Form_Hardware->UseHardware());
                          ClickControl(Form_Hardware->setcancel);
                      }),
              ui::mrCancel);
    // Read after the window closed: the tick seen inside the loop was real, and Cancel took it
    // back.
    EXPECT_FALSE(Form_Hardware->UseHardware());
    EXPECT_EQ(w.Gpu(), "(none)");
    // Tick, then OK: written as 1, and kept.
    EXPECT_EQ(w.Modal(Form_Hardware,
                      [] {
                          ClickControl(Form_Hardware->CheckBox1);
                          ClickControl(Form_Hardware->setok);
                      }),
              ui::mrOk);
    EXPECT_TRUE(Form_Hardware->UseHardware());
    EXPECT_EQ(w.Gpu(), "1");
    // Untick and close by the cross: the box stays ticked, config unchanged.
    w.Modal(Form_Hardware, [] {
        ClickControl(Form_Hardware->CheckBox1);
        ClickControl(Form_Hardware->KelpButton2);
    });
    // The click had unticked the box, so a tick here means that the cross restored the last
    // accepted state, as Cancel does.
    EXPECT_TRUE(Form_Hardware->UseHardware());
    EXPECT_EQ(w.Gpu(), "1");
    w.Modal(Form_Hardware, [] {
        ClickControl(Form_Hardware->CheckBox1);
        ClickControl(Form_Hardware->setok);
    });
    // Unticking with OK writes an explicit "0"; the key is not removed.
    EXPECT_EQ(w.Gpu(), "0");
    // Placed as the converter's windows are: centred across, up by half of
    // the height it exceeds the converter's.
    // (Kept on the test's small screen.)
    const QPoint at = ui::KeepOnScreen(
        QRect(w.converter->x() + 1160 / 2 - TForm_Hardware::FormWidth / 2,
              w.converter->y() + 660 / 2 - TForm_Hardware::FormHeight / 2 - (TForm_Hardware::FormHeight - 660) / 2,
              TForm_Hardware::FormWidth, TForm_Hardware::FormHeight),
        QGuiApplication::primaryScreen()->availableGeometry());
    // Across, the centre is the converter's: 100 + 580 = 680. Down, the two halves add up to y +
    // 660 - FormHeight (rounding aside), so the window's bottom edge meets the converter's at 760
    // before KeepOnScreen moves it.
    EXPECT_EQ(Form_Hardware->pos(), at);
}

TEST(HardwareWindows, LinksOpenOnlyWebAddresses) {
    TWindows w;
    // Neither window is shown in this test; the click goes straight to the label.
    ClickControl(Form_Hardware->Label33);
    ASSERT_EQ(w.runs.size(), 1u);
    EXPECT_EQ(w.runs[0], (std::vector<std::string>{"xdg-open", "https://movanta.example/en/hardware/"}));
    // The row must be set before ShowVariant, which picks the texts and pictures from it. The link
    // Label6 belongs to the copy variant.
    HotCopyIconRow = 1;
    Form_Light->ShowVariant();
    ClickControl(Form_Light->Label6);
    ASSERT_EQ(w.runs.size(), 2u);
    EXPECT_EQ(w.runs[1][1], "https://movanta.example/en/fast-copy/");
    // A language file whose addresses are not web addresses opens nothing.
    for (const char* bad : {"file:///bin/sh", "/usr/bin/xterm", "javascript:alert(1)", "https://"}) {
        shell::LanList().SetText(std::string("string_0721\n{") + bad + "}\nstring_0722\n{" + bad + "}\n");
        ClickControl(Form_Hardware->Label33);
        ClickControl(Form_Light->Label6);
    }
    // Still the two good links from above: four bad addresses clicked on two labels, eight clicks
    // in all, add no run.
    EXPECT_EQ(w.runs.size(), 2u);
}

TEST(HardwareWindows, LightWindowVariants) {
    TWindows w;
    w.converter->Show();
    struct Case {
        int copyRow, gpuRow;
        bool copy;
        const char *title, *note;
    } cases[] = {
        {3, -1, true, "string_0451", "string_0824"},
        {-1, 2, false, "string_0682", "string_0832"},
        {3, 2, true, "string_0451", "string_0824"},
    };
    // With only one row set, that row decides the variant. In the last case both are set (3 and 2)
    // and the copy variant wins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        HotCopyIconRow = c.copyRow;
        HotGpuIconRow = c.gpuRow;
        EXPECT_EQ(w.Modal(Form_Light,
                          [&] {
                              EXPECT_EQ(Form_Light->CopyVariant(), c.copy);
                              EXPECT_EQ(Form_Light->Label1->Caption(), shell::GetLanText(c.title));
                              EXPECT_EQ(Form_Light->Label4->Caption(), shell::GetLanText(c.note));
                              EXPECT_EQ(Form_Light->Label6->Visible(), c.copy);
                              EXPECT_EQ(Form_Light->Image_light->Visible(), c.copy);
                              EXPECT_EQ(Form_Light->Image_light_small->Visible(), c.copy);
                              EXPECT_EQ(Form_Light->Image_gpu->Visible(), !c.copy);
                              EXPECT_EQ(Form_Light->Image_gpu_small->Visible(), !c.copy);
                              // The positions are checked in both variants, since a hidden picture
                              // keeps its place too.
                              EXPECT_EQ(Form_Light->Image_light->pos(), QPoint(226, 69));
                              EXPECT_EQ(Form_Light->Image_gpu_small->pos(), QPoint(8, 11));
                              if (c.copy) {
                                  // Checked for the copy variant only, where the link is visible:
                                  // it follows the explanation's bottom edge, which moves with the
                                  // length of the text.
                                  EXPECT_EQ(Form_Light->Label6->Top(), Form_Light->Label2->Bottom() + 10);
                              }
                              // The note is placed from Label6 even when that label is hidden, so
                              // Label6 needs a sensible position in the hardware variant as well.
                              EXPECT_EQ(Form_Light->Label4->Top(),
                                        Form_Light->Label6->Top() + Form_Light->Label6->Height() + 30);
                              EXPECT_EQ(Form_Light->Label2->LineSpace(), 1);
                              ClickControl(Form_Light->setok);
                          }),
                  ui::mrOk);
    }
}

TEST(HardwareWindows, ButtonsExplainInTheMessageBox) {
    TWindows w;
    w.converter->Show();
    // No hardware: the "true" buttons show nothing.
    bool shown = false;
    // Queued before the handler: a modal box would run the timer in its own loop, and without one
    // processEvents below runs it. Either way `shown` is set before it is checked.
    QTimer::singleShot(0, [&] { shown = shell::Form_tip->isVisible(); });
    ndivia_true_buttonClick();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);

    // One passed Intel encoder, without its 8K test, is enough for the "true" button to have
    // something to explain.
    GpuH264Qsv = true;
    std::string caption;
    int memoHeight = 0, textHeight = 0;
    // The values are copied out while the box is open, because the checks follow after it has
    // closed. Clicking setok ends the modal loop and lets the button's handler return.
    QTimer::singleShot(0, [&] {
        caption = shell::Form_tip->Caption();
        memoHeight = shell::Form_tip->Memo1->height();
        textHeight = shell::Form_tip->Memo1->TextHeight();
        EXPECT_EQ(shell::Form_tip->Tag, 0);
        ClickControl(shell::Form_tip->setok);
    });
    intel_true_buttonClick();
    // The box's Caption carries the whole message: the two explanation texts with an empty line
    // between them.
    EXPECT_EQ(caption, shell::GetLanText("string_08041") + "\r\r" + shell::GetLanText("string_08521"));
    // The box is sized to the explanation: it shows whole.
    EXPECT_GE(memoHeight, textHeight);

    // The "false" buttons each show one fixed text. The handler returns only after the timer's
    // click, so `caption` already holds this round's text when it is compared.
    for (auto [handler, key] :
         {std::pair{&ndivia_false_buttonClick, "string_0801"}, std::pair{&intel_false_buttonClick, "string_0802"}}) {
        QTimer::singleShot(0, [&] {
            caption = shell::Form_tip->Caption();
            ClickControl(shell::Form_tip->setok);
        });
        handler();
        EXPECT_EQ(caption, shell::GetLanText(key));
    }
}
