/*
 * Passes an address to the desktop through one replaceable service, which ShellExecute looks up on
 * every call.
 */
#include "platform/qt/ShellOpen.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace ui {

namespace {

class TDesktopShell final : public TShellService {
public:
    bool Execute(const std::string& verb, const std::string& target) override {
        if (verb != "open" || target.empty()) return false;
        QUrl url(QString::fromStdString(target), QUrl::StrictMode);
        // A target without a scheme, such as "readme.txt", parses as a relative URL and is refused
        // here.
        if (!url.isValid() || url.isRelative()) return false;
        return QDesktopServices::openUrl(url);
    }
};

std::unique_ptr<TShellService>& Installed() {
    static std::unique_ptr<TShellService> service = std::make_unique<TDesktopShell>();
    return service;
}

} // namespace

TShellService& ShellService() {
    return *Installed();
}

std::unique_ptr<TShellService> SetShellService(std::unique_ptr<TShellService> service) {
    // The move leaves the slot null until the next statement refills it; ShellService dereferences
    // it unchecked, so the two must stay together.
    std::unique_ptr<TShellService> old = std::move(Installed());
    Installed() = service ? std::move(service) : std::make_unique<TDesktopShell>();
    return old;
}

bool ShellExecute(const std::string& verb, const std::string& target) {
    return ShellService().Execute(verb, target);
}

} // namespace ui
