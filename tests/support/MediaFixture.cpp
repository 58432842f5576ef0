#include "tests/support/MediaFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

std::string FixtureDir() {
    static const std::string dir = [] {
        std::string d = MOVANTA_FIXTURE_DIR;
        fs::create_directories(d);
        return d + "/";
    }();
    return dir;
}

int RunCommand(const std::string& cmd, std::string* out) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    int rc = pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

namespace {

// The file that keeps the media the tool made from `args` for a name with
// extension `ext`: tests that make the same media under names of their own
// copy it instead of running the tool again. FNV-1a of the extension and
// the arguments (stable from run to run, unlike std::hash).
std::string MadeFromArgs(const std::string& ext, const std::string& args) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : ext + "\n" + args)
        h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return FixtureDir() + ".made-" + hex + ext;
}

} // namespace

std::string MakeFixture(const std::string& name, const std::string& args) {
    std::string path = FixtureDir() + name;
    if (fs::exists(path)) return path;
    std::string ext = fs::path(name).extension().string();
    std::string tmp = FixtureDir() + ".tmp-" + std::to_string(getpid()) + "-" + fs::path(name).stem().string() + ext;
    const std::string made = MadeFromArgs(ext, args);
    std::error_code ec;
    if (fs::exists(made) && fs::copy_file(made, tmp, fs::copy_options::overwrite_existing, ec)) {
        fs::rename(tmp, path);
        return path;
    }
    std::string out;
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + tmp + "'";
    int rc = RunCommand(cmd, &out);
    if (rc != 0) {
        ADD_FAILURE() << "fixture " << name << " failed (" << rc << "): " << cmd << "\n" << out;
        fs::remove(tmp);
        return "";
    }
    // The copy for other names is written beside and renamed, as the
    // fixture itself is, so that no reader sees half of it.
    const std::string madeTmp = tmp + ".made";
    if (fs::copy_file(tmp, madeTmp, fs::copy_options::overwrite_existing, ec)) fs::rename(madeTmp, made, ec);
    fs::remove(madeTmp, ec);
    fs::rename(tmp, path);
    return path;
}

std::string MakeTempDir(const std::string& tag) {
    std::string tmpl = (fs::temp_directory_path() / ("movanta-" + tag + "-XXXXXX")).string();
    char* d = mkdtemp(tmpl.data());
    if (!d) {
        ADD_FAILURE() << "mkdtemp failed";
        return "";
    }
    return std::string(d) + "/";
}

std::string FormatTag(const std::string& file, const std::string& key) {
    std::string quoted = "'";
    for (char c : file)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::string out;
    RunCommand("ffprobe -v error -show_entries format_tags=" + key + " -of default=noprint_wrappers=1:nokey=1 " +
                   quoted,
               &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::map<std::string, std::string> CompactFields(const std::string& line) {
    std::map<std::string, std::string> kv;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
        const size_t eq = field.find('=');
        if (eq != std::string::npos) kv[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return kv;
}

} // namespace testsupport
