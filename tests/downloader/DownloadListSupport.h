// The download list window of the tests: made with the message box and the
// end window in a test application, config.ini and the output root in a
// temporary folder, the questions answered by a recorder, and the file
// manager and power services replaced by recorders (no test opens a window
// of the desktop or powers the machine off).
#pragma once

#include "downloader/TDownload_form.h"
#include "platform/Files.h"
#include "platform/qt/Forms.h"
#include "shell/Form_end_tip.h"
#include "shell/Form_tip.h"
#include "shell/Language.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/SystemServices.h"
#include "tests/platform_qt/QtTestEnv.h"
#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dltest {

struct TDesktopRecord {
    std::vector<std::string> opened, shown;
    int powerOffs = 0, reboots = 0;
};

class TRecordingFiles final : public TFileManagerService {
public:
    explicit TRecordingFiles(TDesktopRecord& r) : r_(r) {}
    bool OpenFolder(const std::string& f) override {
        r_.opened.push_back(f);
        return true;
    }
    bool ShowInFolder(const std::string& f) override {
        r_.shown.push_back(f);
        return true;
    }

private:
    TDesktopRecord& r_;
};

class TRecordingPower final : public TPowerService {
public:
    explicit TRecordingPower(TDesktopRecord& r) : r_(r) {}
    bool PowerOff() override { return ++r_.powerOffs > 0; }
    bool Reboot() override { return ++r_.reboots > 0; }

private:
    TDesktopRecord& r_;
};

struct TListWindow : qttest::TWithApp {
    ui::TApplication app;
    downloader::TDownload_form* form = nullptr;
    std::string config = testsupport::MakeTempDir("dl-list-config");
    std::string out = testsupport::MakeTempDir("dl-list-out");
    std::vector<std::pair<int, std::string>> asked; // kind, key
    bool answer = true;
    TDesktopRecord desktop;
    int parallel = 1;

    TListWindow() {
        shell::ResourceFolder() = plat::ExeDir() + "../bin/";
        shell::LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
        shell::ConfigDir = config;
        shell::OutputRoot = out;
        shell::LastOutputFile.clear();
        shell::FinishedCount = 0;
        EXPECT_TRUE(shell::LoadLanguage("en"));
        SetFileManagerService(std::make_unique<TRecordingFiles>(desktop));
        SetPowerService(std::make_unique<TRecordingPower>(desktop));
        app.CreateForm(form);
        form->CreateFrame("conver_back");
        app.CreateForm(shell::Form_end_tip);
        shell::Form_end_tip->CreateFrame("end_back");
        form->Ask = [this](int kind, const std::string& key) {
            asked.emplace_back(kind, key);
            return answer;
        };
        form->ParallelSetting = [this] { return parallel; };
        form->OnClosed = [] {};
        form->ApplyTexts();
        form->Edit1->SetText(out + "Download_Video/");
        form->Show();
    }
    ~TListWindow() {
        SetFileManagerService(nullptr);
        SetPowerService(nullptr);
        shell::Form_end_tip = nullptr;
        downloader::Download_form = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(config, ec);
        std::filesystem::remove_all(out, ec);
    }
    // A row as the new-download window hands it over.
    static TMYDownload Row(const std::string& name, const std::string& url = "") {
        TMYDownload r;
        r.OutName = name;
        r.URL = url;
        r.Ext = "mp4";
        r.Size = "--";
        r.TotalDuration = "00:00:01";
        r.Resolution = "64x48";
        return r;
    }
    void Add(const std::vector<TMYDownload>& rows) {
        std::vector<downloader::TDownload_form::TNewRow> n;
        for (const TMYDownload& r : rows)
            n.push_back({r, nullptr});
        form->AddRows(std::move(n));
    }
};

} // namespace dltest
