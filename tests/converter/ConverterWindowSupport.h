// What the converter window tests share: the shell pointed at the built
// resources and a test folder, the message box and converter windows made
// as at a start, and a scripted answer to every message box that shows.
#pragma once

#include "converter/Converter_form.h"
#include "platform/Files.h"
#include "shell/Form_tip.h"
#include "shell/MainBack.h"
#include "shell/model/CommonWindows.h"
#include "shell/model/LanTable.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QList>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace convtest {

// The shell's resources and language files from the build, its settings in
// AConfigDir and its outputs below AOutputRoot (both ending in '/').
inline void UseTestFolders(const std::string& AConfigDir, const std::string& AOutputRoot) {
    shell::ResourceFolder() = plat::ExeDir() + "../bin/";
    shell::LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
    shell::ConfigDir = AConfigDir;
    shell::OutputRoot = AOutputRoot;
}

// The message box window with its frame and texts.
inline void CreateTipForm(ui::TApplication& app) {
    app.CreateForm(shell::Form_tip);
    shell::Form_tip->CreateFrame("tip_back");
    shell::Form_tip->ApplyTexts();
}

// The converter window with its frame (and, when asked, its texts).
inline void CreateConverterForm(ui::TApplication& app, bool AApplyTexts = true) {
    app.CreateForm(converter::Converter_form);
    converter::Converter_form->CreateFrame("conver_back");
    if (AApplyTexts) converter::Converter_form->ApplyTexts();
}

// Answers every message box that shows modally without its answer yet with
// what Answer returns for it (true: OK, false: Cancel).
struct TTipAnswerer {
    std::function<bool()> Answer;
    QTimer timer;
    explicit TTipAnswerer(std::function<bool()> AAnswer) : Answer(std::move(AAnswer)) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (!shell::Form_tip || !shell::Form_tip->Visible() || !shell::Form_tip->Modal() ||
                shell::Form_tip->ModalResult() != ui::mrNone)
                return;
            shell::Form_tip->SetModalResult(Answer() ? ui::mrOk : ui::mrCancel);
        });
        timer.start();
    }
    void Stop() { timer.stop(); }
};

// Drops the files on AWindow as a file manager does: the drag enters
// first (the toolkit drops only on the widget that accepted the drag),
// then the drop, both at (400, 300).
inline void DropFiles(QWidget& AWindow, const std::vector<std::string>& files) {
    auto* mime = new QMimeData();
    QList<QUrl> urls;
    for (const std::string& f : files)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    mime->setUrls(urls);
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&AWindow, &enter);
    QDropEvent e(QPointF(400, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&AWindow, &e);
    delete mime;
}

// The showing box as "<kind>:<text>".
inline std::string TipBoxText() {
    return std::to_string(shell::Form_tip->Tag) + ":" + shell::Form_tip->Label2->Caption();
}

} // namespace convtest
