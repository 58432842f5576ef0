/*
 * Hands power, file manager, browser and message requests to the desktop through replaceable
 * parts. A request goes from the installed service to an argument vector and then to
 * RunDesktopCommand, which uses the installed runner or starts a child process. Services are
 * created on first use and kept in two global slots; these slots, the runner and the message hook
 * share one mutex. The mutex is held while a slot or function is fetched or exchanged, not while a
 * command or hook runs.
 */
#include "shell/model/SystemServices.h"

#include "platform/Files.h"
#include "shell/model/ChildProcess.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex gLock;
TCommandRunner gRunner;
std::function<void(const std::string&)> gMessageHook;

bool RunDesktopCommand(const std::vector<std::string>& argv) {
    TCommandRunner runner;
    {
        // The runner is copied under the lock and called after it is released, so a slow command
        // does not hold up other threads, and a runner may itself install another without
        // deadlocking.
        std::lock_guard<std::mutex> lock(gLock);
        runner = gRunner;
    }
    if (runner) return runner(argv);
    TRunOptions options;
    options.DrainMs = 500;
    return RunChildProcess(argv, options).Outcome == TProcessOutcome::poSucceeded;
}

class TLogindPower final : public TPowerService {
public:
    // interactive = false: no authentication dialog; polkit decides.
    bool PowerOff() override { return RunDesktopCommand(LogindCall("PowerOff")); }
    bool Reboot() override { return RunDesktopCommand(LogindCall("Reboot")); }
};

class TDesktopFileManager final : public TFileManagerService {
public:
    bool OpenFolder(const std::string& folder) override {
        const std::string uri = FileUri(plat::ExpandFileName(folder));
        // The path is made absolute first because FileUri adds no root of its own. The desktop
        // opener is tried only when the D-Bus call reports failure.
        return RunDesktopCommand(FileManagerCall("ShowFolders", uri)) || OpenWithDesktop(uri);
    }
    bool ShowInFolder(const std::string& file) override {
        const std::string path = plat::ExpandFileName(file);
        if (RunDesktopCommand(FileManagerCall("ShowItems", FileUri(path)))) return true;
        // Without a file manager service the folder itself is opened.
        return OpenWithDesktop(FileUri(plat::ExtractFilePath(path)));
    }

private:
    static bool OpenWithDesktop(const std::string& uri) {
        // The second opener runs only if the first fails, so a success does not open the address
        // twice.
        return RunDesktopCommand({"xdg-open", uri}) || RunDesktopCommand({"gio", "open", uri});
    }
};

std::unique_ptr<TPowerService> gPower;
std::unique_ptr<TFileManagerService> gFileManager;

// The installed service of a slot, the default made on first use.
template <class TDefault, class T> T& Installed(std::unique_ptr<T>& slot) {
    // The lock covers the creation, so two threads asking at once get the same object. The
    // returned reference outlives the lock: replacing the service and dropping the old one leaves
    // it dangling, hence the rule to replace before other threads start.
    std::lock_guard<std::mutex> lock(gLock);
    if (!slot) slot = std::make_unique<TDefault>();
    return *slot;
}

template <class T> std::unique_ptr<T> Replace(std::unique_ptr<T>& slot, std::unique_ptr<T> service) {
    std::lock_guard<std::mutex> lock(gLock);
    // After the swap the parameter holds the former service, whose ownership passes to the caller.
    // It is null when the slot had not been used yet.
    std::swap(slot, service);
    return service;
}

} // namespace

TPowerService& PowerService() {
    return Installed<TLogindPower>(gPower);
}

std::unique_ptr<TPowerService> SetPowerService(std::unique_ptr<TPowerService> service) {
    return Replace(gPower, std::move(service));
}

TFileManagerService& FileManagerService() {
    return Installed<TDesktopFileManager>(gFileManager);
}

std::unique_ptr<TFileManagerService> SetFileManagerService(std::unique_ptr<TFileManagerService> service) {
    return Replace(gFileManager, std::move(service));
}

void ShowPlainMessage(const std::string& text) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(gLock);
        // Copied for the same reason as the runner: the hook may show a window or set a new hook,
        // which must not happen under gLock.
        hook = gMessageHook;
    }
    if (hook)
        hook(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void SetPlainMessageHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(gLock);
    gMessageHook = std::move(hook);
}

void SetDesktopCommandRunner(TCommandRunner runner) {
    std::lock_guard<std::mutex> lock(gLock);
    gRunner = std::move(runner);
}

bool IsWebAddress(const std::string& url) {
    std::string lower;
    for (char c : url.substr(0, 8))
        lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    size_t start = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
    if (start == 0 || url.size() <= start || url[start] == '/') return false;
    // Read as unsigned so that UTF-8 bytes above 0x7F are not taken for negative values and
    // refused as control characters.
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

bool OpenWebAddress(const std::string& url) {
    if (!IsWebAddress(url)) return false;
    return RunDesktopCommand({"xdg-open", url}) || RunDesktopCommand({"gio", "open", url});
}

std::string FileUri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::vector<std::string> LogindCall(const std::string& method) {
    // --print-reply makes dbus-send wait for the answer, so its exit status can report a refused
    // call instead of only a sent message.
    return {"dbus-send",
            "--system",
            "--print-reply",
            "--dest=org.freedesktop.login1",
            "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager." + method,
            "boolean:false"};
}

std::vector<std::string> FileManagerCall(const std::string& method, const std::string& uri) {
    // dbus-send splits array elements at commas; the URI has none (they
    // are percent-encoded).
    return {"dbus-send",
            "--session",
            "--print-reply",
            "--dest=org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1." + method,
            "array:string:" + uri,
            "string:"};
}
