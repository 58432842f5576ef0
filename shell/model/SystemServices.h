// Small replaceable services for the few things the program asks of the
// desktop: powering off or restarting (logind), showing folders and files in
// the file manager, and a plain message for the low-level failures that have
// no window of their own. Each has a default that talks to the desktop and
// can be replaced (tests install fakes, so no test can power the machine
// off or open windows).
//
// The defaults run D-Bus's command-line client (dbus-send) from an argument
// vector, never through a shell; a path reaches it only as a percent-encoded
// file:// URI.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TPowerService {
public:
    virtual ~TPowerService() = default;
    // Ask the session manager to power off / restart; it asks the open
    // applications to close and may refuse. True when the request was taken.
    virtual bool PowerOff() = 0;
    virtual bool Reboot() = 0;
};

class TFileManagerService {
public:
    virtual ~TFileManagerService() = default;
    // Opens a folder in the file manager.
    virtual bool OpenFolder(const std::string& folder) = 0;
    // Opens the file's folder with the file selected.
    virtual bool ShowInFolder(const std::string& file) = 0;
};

// The installed services (the desktop defaults until replaced). Replace them
// on the main thread before other threads use them; null restores the
// default. The previous service is returned.
TPowerService& PowerService();
std::unique_ptr<TPowerService> SetPowerService(std::unique_ptr<TPowerService> service);
TFileManagerService& FileManagerService();
std::unique_ptr<TFileManagerService> SetFileManagerService(std::unique_ptr<TFileManagerService> service);

// A plain message to the user (main thread). The default writes it to the
// standard error stream; the window layer installs a message box.
void ShowPlainMessage(const std::string& text);
void SetPlainMessageHook(std::function<void(const std::string&)> hook);

// Opens a web address in the desktop's browser (xdg-open, then gio), from
// an argument vector. Only http:// and https:// addresses with a host and no
// blank or control character are opened (texts of the language files
// included): anything else is refused (false) and nothing runs.
bool IsWebAddress(const std::string& url);
bool OpenWebAddress(const std::string& url);

// The file:// URI of an absolute path: every byte outside the unreserved set
// and '/' percent-encoded.
std::string FileUri(const std::string& path);

// How the defaults run their helper programs: argv in, success out (exit
// status 0). Replaceable so the argument vectors can be checked.
using TCommandRunner = std::function<bool(const std::vector<std::string>& argv)>;
void SetDesktopCommandRunner(TCommandRunner runner);

// The argument vectors of the defaults.
std::vector<std::string> LogindCall(const std::string& method);
std::vector<std::string> FileManagerCall(const std::string& method, const std::string& uri);
