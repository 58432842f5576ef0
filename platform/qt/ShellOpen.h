// The shell's "open" of an address (ShellExecute with the verb "open",
// shown normally): the desktop opens a web address in its browser
// (QDesktopServices, which asks xdg-open). The service is replaceable, so
// that tests record what would be opened instead of starting a browser.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

namespace ui {

class TShellService {
public:
    virtual ~TShellService() = default;
    // Opens target with the verb; true when the desktop took it.
    virtual bool Execute(const std::string& verb, const std::string& target) = 0;
};

// The installed service (the desktop's until replaced). Null restores the
// desktop's; the previous service is returned.
TShellService& ShellService();
std::unique_ptr<TShellService> SetShellService(std::unique_ptr<TShellService> service);

// Through the installed service. The desktop's service takes only the verb
// "open" and a valid absolute address (with a scheme); anything else is
// refused (false) and nothing runs.
bool ShellExecute(const std::string& verb, const std::string& target);

} // namespace ui
