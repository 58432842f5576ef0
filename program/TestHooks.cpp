#include "program/TestHooks.h"

#include "converter/ConverterMerge.h"
#include "converter/ConverterRun.h"
#include "converter/Converter_form.h"
#include "platform/qt/Dialogs.h"
#include "shell/Form_wait.h"
#include "shell/model/MyType.h"

#include <fstream>
#include <vector>

namespace program {

bool InstallTestHooks(const std::string& AFile) {
    std::ifstream in(AFile);
    if (!in)
        return false;
    std::vector<std::string> files;
    bool mergeButton = false;
    std::string report;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("open ", 0) == 0)
            files.push_back(line.substr(5));
        else if (line == "merge-button")
            mergeButton = true;
        else if (line.rfind("report ", 0) == 0)
            report = line.substr(7);
    }
    if (!files.empty())
        ui::SetFileDialogHook([files](ui::TFileDialogRequest& r) {
            if (r.Kind != ui::TFileDialogRequest::fdOpen)
                return false;
            r.Files = files;
            return true;
        });
    if (!report.empty()) {
        // After an adding, the add path applies the profile to the last
        // item: the list then holds every added file.
        auto setFormat = converter::ConverterSeams().SetMyFormat;
        converter::ConverterSeams().SetMyFormat = [setFormat, report](converter::TConverter_form& f, int index) {
            if (setFormat)
                setFormat(f, index);
            if (converter::TaskList)
                std::ofstream(report, std::ios::app) << "added " << converter::TaskList->Count() << "\n";
        };
        // The wait window's animation: its message once it has moved on
        // (the window's events run), once per showing.
        if (shell::form_wait)
            shell::form_wait->OnFrame = [report](int frame) {
                if (frame == 1 && shell::form_wait)
                    std::ofstream(report, std::ios::app) << "wait " << shell::form_wait->Label2->Caption() << "\n";
            };
        converter::RunSeams().Ended = [report](bool endWindowShown) {
            std::ofstream(report, std::ios::app) << "run ended " << (endWindowShown ? "end window" : "no end window")
                                                 << "\n";
        };
    }
    if (mergeButton && converter::Converter_form) {
        converter::TConverter_form* f = converter::Converter_form;
        f->mergebutton->OnClick = [f, report](QObject*) {
            if (!converter::TaskList)
                return;
            std::vector<int> all;
            for (int i = 0; i < converter::TaskList->Count(); ++i)
                all.push_back(i);
            const int row = converter::MergeIntoRow(*f, all);
            if (!report.empty())
                std::ofstream(report, std::ios::app) << "merged " << (row < 0 ? 0 : all.size()) << "\n";
        };
    }
    return true;
}

} // namespace program
