/*
 * Wraps the system's file, folder and environment calls and edits paths as text, reporting failure
 * through false, -1, an empty string or nullopt. The program's folders are derived from the link
 * to the running executable, the user's from environment variables with HOME as the fallback.
 * Known folders are returned with a trailing '/', so a file name can be appended directly.
 * ForceDirectories and ResourceDir bring their path into absolute form through ExpandFileName
 * first.
 */
#include "platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

// stat follows links, so a link whose target is gone counts as missing, while devices and pipes
// count as files.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// unlink removes a link itself and not its target, so it can delete a dangling link that
// FileExists reports as missing.
bool DeleteFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool AppendTextToFile(const std::string& path, const std::string& text) {
    // O_APPEND puts each write at the current end of the file even if another process appends too;
    // O_CLOEXEC closes the descriptor in programs started by exec.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = text.data();
    size_t left = text.size();
    bool ok = true;
    // write may take fewer bytes than asked for, so the loop goes on with the rest. An empty text
    // only creates the file.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // close can report a delayed write error. On failure part of the text may already be in the
    // file.
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string p = ExpandFileName(path);
    // Makes each prefix in turn, starting after the root's slash: "/a/b" makes "/a", then "/a/b".
    // The end test comes first so that the last part is handled without a closing '/'.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            // EEXIST is accepted because another process may make the folder after the check. A
            // plain file in the way gives the same code and is caught by the final
            // DirectoryExists.
            if (!DirectoryExists(part) && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return DirectoryExists(p);
}

std::string ExePath() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink neither terminates the text nor reports truncation, so a completely filled
        // buffer may hold a cut path and is doubled for another try.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string ExeDir() {
    return ExtractFilePath(ExePath());
}

#ifndef MOVANTA_DATA_FROM_BIN
#define MOVANTA_DATA_FROM_BIN "../share/movanta"
#endif

std::string ResourceDir() {
    const std::string exeDir = ExeDir();
    // With the default relative path, "/opt/m/bin/" leads to "/opt/m/share/movanta/".
    const std::string installed = IncludeTrailingPathDelimiter(ExpandFileName(exeDir + MOVANTA_DATA_FROM_BIN));
    // The language files mark the folder: an empty share/movanta of some
    // other install does not count.
    if (FileExists(installed + "Lanen.txt")) return installed;
    return exeDir;
}

std::string HomeDir() {
    const auto home = GetEnv("HOME");
    // An empty or relative HOME is treated like a missing one.
    return IncludeTrailingPathDelimiter(home && IsAbsolutePath(*home) ? *home : std::string("/tmp"));
}

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string ExpandFileName(const std::string& path) {
    std::string full;
    if (IsAbsolutePath(path)) {
        full = path;
    } else {
        std::vector<char> buf(PATH_MAX);
        while (!::getcwd(buf.data(), buf.size())) {
            // ERANGE means the buffer is too small. On another error, such as a deleted current
            // folder, the path is returned unchanged and still relative.
            if (errno != ERANGE) return path;
            buf.resize(buf.size() * 2);
        }
        full = std::string(buf.data()) + "/" + path;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    // Splits at each '/' and keeps the real parts on a stack: "/a/./b//../c" pushes a and b, drops
    // b at "..", then pushes c, giving "/a/c".
    while (i <= full.size()) {
        size_t e = full.find('/', i);
        if (e == std::string::npos) e = full.size();
        std::string part = full.substr(i, e - i);
        if (part == "..") {
            // At the root ".." has nothing to remove, so the path stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = e + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    if (out.empty()) out = "/";
    // Keep a trailing delimiter: "a/b/" names a folder.
    if (full.size() > 1 && full.back() == '/' && out.back() != '/') out += '/';
    return out;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    // An empty path becomes "/", the root, so a caller for whom empty means unknown must test for
    // it first.
    if (!path.empty() && path.back() == PathDelim) return path;
    return path + PathDelim;
}

std::string ExtractFileName(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFilePath(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileExt(const std::string& path) {
    std::string name = ExtractFileName(path);
    // Only the file name is searched, so the dot in "/a.b/c" does not count; a name like
    // ".profile" is all extension.
    size_t p = name.rfind('.');
    return p == std::string::npos ? std::string() : name.substr(p);
}

std::optional<std::string> GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    // Copied at once, because a later change of the environment may invalidate the pointer.
    return std::string(v);
}

bool SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) return ::setenv(name.c_str(), value->c_str(), 1) == 0;
    return ::unsetenv(name.c_str()) == 0;
}

std::string XdgConfigHome() {
    auto xdg = GetEnv("XDG_CONFIG_HOME");
    if (xdg && IsAbsolutePath(*xdg)) return IncludeTrailingPathDelimiter(*xdg);
    auto home = GetEnv("HOME");
    if (home && !home->empty()) return IncludeTrailingPathDelimiter(*home) + ".config/";
    return {};
}

namespace {

// $variable when it is an absolute path, else $HOME + homeSub; with a
// trailing '/'.
std::string XdgRoot(const char* variable, const char* homeSub) {
    auto xdg = GetEnv(variable);
    if (xdg && IsAbsolutePath(*xdg)) return IncludeTrailingPathDelimiter(*xdg);
    auto home = GetEnv("HOME");
    // homeSub is appended as given, so it must bring its own trailing '/'.
    if (home && !home->empty()) return IncludeTrailingPathDelimiter(*home) + homeSub;
    return {};
}

// Joins sub to a root that already ends in '/', dropping leading slashes: "/app" under
// "/h/.config/" gives "/h/.config/app/". An unknown, empty root stays empty, since joining would
// otherwise yield a path relative to the current folder.
std::string XdgSub(const std::string& root, const std::string& sub) {
    if (root.empty()) return {};
    std::string s = sub;
    while (!s.empty() && s.front() == '/')
        s.erase(0, 1);
    return s.empty() ? root : IncludeTrailingPathDelimiter(root + s);
}

} // namespace

std::string XdgConfigFolder(const std::string& sub) {
    return XdgSub(XdgConfigHome(), sub);
}

std::string XdgCacheFolder(const std::string& sub) {
    return XdgSub(XdgRoot("XDG_CACHE_HOME", ".cache/"), sub);
}

std::string XdgDataFolder(const std::string& sub) {
    return XdgSub(XdgRoot("XDG_DATA_HOME", ".local/share/"), sub);
}

} // namespace plat
