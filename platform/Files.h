// Files, folders, the program's own location and the environment. All
// names are UTF-8, passed to the system unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat {

constexpr char PathDelim = '/';

// A file (anything but a folder) exists under that name.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Size in bytes; -1 when there is no such file (or it is a folder).
int64_t FileSize(const std::string& path);
bool DeleteFile(const std::string& path);
// Appends text to the file, creating it when missing. False on failure.
bool AppendTextToFile(const std::string& path, const std::string& text);
// Creates the folder and any missing parents; true when it exists after.
bool ForceDirectories(const std::string& path);

// The running program's file (from /proc/self/exe) and its folder, with a
// trailing '/'.
std::string ExePath();
std::string ExeDir();
// The folder of the program's read-only files (pictures, language files,
// catalogues, Example/, data/, the shipped agent), with a trailing '/': the
// installed data folder (share/movanta, found from the program's folder by
// the relative path compiled in, so that a moved prefix still works) when
// it is there, else the program's own folder (the build tree's bin/).
// Nothing is ever written there.
std::string ResourceDir();
// The user's home folder ($HOME) with a trailing '/'; "/tmp/" when HOME is
// not set. The fallback of output folders that cannot be made elsewhere.
std::string HomeDir();

bool IsAbsolutePath(const std::string& path);
// The absolute form of path: relative names are taken from the current
// folder; "." and ".." parts and doubled '/' are resolved by text, without
// following links.
std::string ExpandFileName(const std::string& path);
std::string IncludeTrailingPathDelimiter(const std::string& path);
// "/a/b/c.txt": "c.txt", "/a/b/", ".txt".
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileExt(const std::string& path);

// The environment variable's value; nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Sets (or, with nullopt, removes) an environment variable. Only for
// start-up code: the environment is not guarded against other threads.
bool SetEnv(const std::string& name, const std::optional<std::string>& value);

// The user's configuration root: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config; with a trailing '/'. Empty when neither is known.
std::string XdgConfigHome();
// XdgConfigHome() + sub (sub like "Brisvane/Movanta"), with a trailing '/'.
std::string XdgConfigFolder(const std::string& sub);
// The same for throw-away files ($XDG_CACHE_HOME, else $HOME/.cache) and for
// the user's data ($XDG_DATA_HOME, else $HOME/.local/share). Empty when
// neither the variable nor HOME is known.
std::string XdgCacheFolder(const std::string& sub);
std::string XdgDataFolder(const std::string& sub);

} // namespace plat
