#include "program/TestHooks.h"

#include "converter/ConverterMerge.h"
#include "converter/ConverterRun.h"
#include "converter/Converter_form.h"
#include "downloader/TDownload_form.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/Forms.h"
#include "shell/Form_wait.h"
#include "shell/model/MyType.h"
#include "transcoder/FFEncode.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

namespace program {

namespace {

// Writes "shown <window name> <window id>[: <caption>]" for every named
// top-level window of the program as it shows (the window id for X tools;
// the caption for the message box: its text).
class TShownReporter : public QObject {
public:
    TShownReporter(std::string report, QObject* parent) : QObject(parent), FReport(std::move(report)) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow() && !w->objectName().isEmpty()) {
                std::ofstream out(FReport, std::ios::app);
                out << "shown " << w->objectName().toStdString() << " " << w->winId();
                if (auto* f = dynamic_cast<ui::TForm*>(w); f && w->objectName() == QLatin1String("Form_tip")) {
                    out << ": " << f->Caption();
                    // The box is sized and laid out as it shows: its
                    // places once that is done.
                    QTimer::singleShot(0, w, [this, w] { ReportPlaces(w); });
                }
                out << "\n";
            }
        return false;
    }

    // "places <window id>" and, for each shown button and link of the box,
    // its name, left, top, width and height, for tests that click them.
    void ReportPlaces(QWidget* AWindow) {
        std::ofstream out(FReport, std::ios::app);
        out << "places " << AWindow->winId();
        for (const char* name : {"setok", "setcancel", "KelpButton2", "Label5", "Label6"})
            if (auto* c = AWindow->findChild<QWidget*>(QLatin1String(name)); c && c->isVisible())
                out << " " << name << " " << c->x() << " " << c->y() << " " << c->width() << " " << c->height();
        out << "\n";
    }

private:
    std::string FReport;
};

// The report file of the hooks (empty: none).
std::string& ReportFile() {
    static std::string file;
    return file;
}

} // namespace

void ReportTestState(const std::string& ALine) {
    if (!ReportFile().empty()) std::ofstream(ReportFile(), std::ios::app) << ALine << "\n";
}

bool InstallTestHooks(const std::string& AFile) {
    std::ifstream in(AFile);
    if (!in) return false;
    std::vector<std::string> files;
    auto folders = std::make_shared<std::deque<std::string>>();
    std::string save;
    bool mergeButton = false;
    std::string report;
    std::vector<std::string> downloads;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("open ", 0) == 0)
            files.push_back(line.substr(5));
        else if (line.rfind("save ", 0) == 0)
            save = line.substr(5);
        else if (line.rfind("folder ", 0) == 0)
            folders->push_back(line.substr(7));
        else if (line == "merge-button")
            mergeButton = true;
        else if (line.rfind("report ", 0) == 0)
            report = line.substr(7);
        else if (line.rfind("download ", 0) == 0)
            downloads.push_back(line.substr(9));
    }
    if (!files.empty() || !save.empty() || !folders->empty())
        ui::SetFileDialogHook([files, save, folders, report](ui::TFileDialogRequest& r) {
            switch (r.Kind) {
            case ui::TFileDialogRequest::fdOpen:
                r.Files = files;
                break;
            case ui::TFileDialogRequest::fdSave:
                if (!save.empty()) r.Files = {save};
                break;
            case ui::TFileDialogRequest::fdFolder:
                if (!folders->empty()) {
                    r.Files = {folders->front()};
                    folders->pop_front();
                }
                break;
            }
            if (r.Files.empty()) return false;
            if (!report.empty())
                std::ofstream(report, std::ios::app) << "answered "
                                                     << (r.Kind == ui::TFileDialogRequest::fdOpen   ? "open"
                                                         : r.Kind == ui::TFileDialogRequest::fdSave ? "save"
                                                                                                    : "folder")
                                                     << " " << r.Files.front() << "\n";
            return true;
        });
    ReportFile() = report;
    if (!report.empty()) {
        // After an adding, the add path applies the profile to the last
        // item: the list then holds every added file.
        auto setFormat = converter::ConverterSeams().SetMyFormat;
        converter::ConverterSeams().SetMyFormat = [setFormat, report](converter::TConverter_form& f, int index) {
            if (setFormat) setFormat(f, index);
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
        // A row's progress, each time it changes.
        converter::RunSeams().RowProgress = [report, last = std::map<int, int>()](int item, int progress) mutable {
            auto [it, fresh] = last.try_emplace(item, progress);
            if (!fresh && it->second == progress) return;
            it->second = progress;
            std::ofstream(report, std::ios::app) << "progress " << item << " " << progress << "\n";
        };
        converter::RunSeams().Ended = [report](bool endWindowShown) {
            std::ofstream(report, std::ios::app)
                << "run ended " << (endWindowShown ? "end window" : "no end window") << "\n";
        };
        // Each input file the converter's engine opens (a task's parse):
        // tests see when the run's tasks are opened against their progress.
        if (converter::Converter_form && converter::Converter_form->ZOVudodir)
            converter::Converter_form->ZOVudodir->SetOnBeforeFindStreamInfo(
                [report](TObject*, AVFormatContext*) { std::ofstream(report, std::ios::app) << "input opened\n"; });
        if (qApp) qApp->installEventFilter(new TShownReporter(report, qApp));
        // After the program's own Cancel handler: what the status line says.
        if (shell::form_wait) {
            ui::TNotifyEvent cancel = shell::form_wait->OnCancel;
            shell::form_wait->OnCancel = [cancel, report](QObject* sender) {
                if (cancel) cancel(sender);
                std::ofstream(report, std::ios::app)
                    << "wait cancelled: " << shell::form_wait->Label3->Caption() << "\n";
            };
        }
    }
    if (mergeButton && converter::Converter_form) {
        converter::TConverter_form* f = converter::Converter_form;
        f->mergebutton->OnClick = [f, report](QObject*) {
            if (!converter::TaskList) return;
            std::vector<int> all;
            for (int i = 0; i < converter::TaskList->Count(); ++i)
                all.push_back(i);
            const int row = converter::MergeIntoRow(*f, all);
            if (!report.empty())
                std::ofstream(report, std::ios::app) << "merged " << (row < 0 ? 0 : all.size()) << "\n";
        };
    }
    if (!downloads.empty() && downloader::Download_form)
        // Once the event loop runs: the list's run is a loop of its own.
        QTimer::singleShot(0, qApp, [downloads] {
            downloader::TDownload_form* f = downloader::Download_form;
            if (!f) return;
            std::vector<downloader::TDownload_form::TNewRow> rows;
            for (size_t i = 0; i < downloads.size(); ++i) {
                TMYDownload r;
                r.OutName = "download " + std::to_string(i + 1);
                r.URL = downloads[i];
                r.Ext = "mp4";
                r.Size = "--";
                rows.push_back({r, nullptr});
            }
            f->Show();
            f->AddRows(std::move(rows));
            f->downloadall_buttonClick();
        });
    return true;
}

} // namespace program
