// The program as a user installs it: this build tree installed with cmake
// --install into a temporary prefix, the prefix then moved (the programs
// find their files from their own folder, so nothing of the build tree is
// in reach), the installed desktop file and metainfo validated, a file
// converted by the installed movanta-convert, and the installed movanta
// started under a virtual screen in German: its home window shows (with
// the program's icon and window class), its wait window animates with the
// German text of the hardware probe, no picture is missing, and nothing is
// written into the installed folders.
#include "tests/program/ProgramXvfbRun.h"

#include <fcntl.h>
#include <map>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using programtest::Shell;

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The exit status of a command line (run by the shell), with its output.
int RunCommand(const std::string& cmd, std::string* out = nullptr) {
    std::string text;
    int st = -1;
    if (FILE* f = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, f))
            text += buf;
        st = pclose(f);
    }
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Every file below a folder with its modification time.
std::map<std::string, fs::file_time_type> Tree(const std::string& dir) {
    std::map<std::string, fs::file_time_type> r;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        r[e.path().string()] = e.last_write_time();
    return r;
}

class InstallXvfb : public programtest::TProgramXvfbRun {
protected:
    void SetUp() override {
        programtest::TProgramXvfbRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        stage = root + "/stage";
        prefix = root + "/moved prefix";
        std::string out;
        ASSERT_EQ(RunCommand(std::string("'") + MOVANTA_CMAKE_COMMAND + "' --install '" + MOVANTA_BINARY_DIR +
                                 "' --prefix '" + stage + "'",
                             &out),
                  0)
            << out;
        fs::rename(stage, prefix);
    }
    std::string stage, prefix;
};

TEST_F(InstallXvfb, InstalledTreeRunsFromItsPrefix) {
    const std::string share = prefix + "/share/";
    // The programs, their files, the desktop's files.
    for (const std::string f :
         {"bin/movanta", "bin/movanta-convert", "bin/movanta-farewell", "share/movanta/Lanen.txt",
          "share/movanta/Lanjp.txt", "share/movanta/formaten.dat", "share/movanta/QDN.vid",
          "share/movanta/main_imgback.png", "share/movanta/Complete.wav", "share/movanta/data/oldfilm.dat",
          "share/movanta/agent/dl", "share/applications/movanta.desktop",
          "share/metainfo/" MOVANTA_APP_ID ".metainfo.xml", "share/icons/hicolor/scalable/apps/movanta.svg",
          "share/man/man1/movanta.1", "share/man/man1/movanta-convert.1"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + f)) << f;
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(fs::is_regular_file(share + "icons/hicolor/" + size + "/apps/movanta.png")) << size;
    EXPECT_FALSE(fs::is_empty(share + "movanta/Example"));
    EXPECT_FALSE(fs::is_empty(share + "movanta/Format"));
    EXPECT_EQ(access((share + "movanta/agent/dl").c_str(), X_OK), 0);
    EXPECT_FALSE(fs::exists(share + "movanta/movanta")) << "the programs are in bin/ only";
    EXPECT_FALSE(fs::exists(share + "movanta/icons")) << "the icons are the theme's";
    // The completion sound is a sound.
    std::string probe;
    EXPECT_EQ(
        RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + share + "movanta/Complete.wav'",
                   &probe),
        0);
    EXPECT_EQ(probe, "audio\n");

    // The desktop file and the metainfo pass their validators.
    std::string out;
    if (HaveTool("desktop-file-validate"))
        EXPECT_EQ(RunCommand("desktop-file-validate '" + share + "applications/movanta.desktop'", &out), 0) << out;
    else
        ADD_FAILURE() << "desktop-file-validate is missing (tools/setup.sh installs desktop-file-utils)";
    if (HaveTool("appstreamcli"))
        EXPECT_EQ(
            RunCommand("appstreamcli validate --no-net '" + share + "metainfo/" MOVANTA_APP_ID ".metainfo.xml'", &out),
            0)
            << out;
    else
        ADD_FAILURE() << "appstreamcli is missing (tools/setup.sh installs appstream)";

    // The installed movanta-convert converts, and its help ends well.
    const std::string mp4 = root + "/out/converted.mp4";
    EXPECT_EQ(RunCommand("ASAN_OPTIONS=detect_leaks=0 '" + prefix +
                             "/bin/movanta-convert' -nostdin -hide_banner -loglevel error "
                             "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                             "-c:v mpeg4 -c:a aac '" +
                             mp4 + "'",
                         &out),
              0)
        << out;
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 '" + mp4 + "'", &probe),
              0);
    EXPECT_EQ(probe, "mpeg4,160\naac\n");
    EXPECT_EQ(RunCommand("ASAN_OPTIONS=detect_leaks=0 '" + prefix + "/bin/movanta-convert' -h", &out), 0) << out;
    EXPECT_NE(out.find("usage: movanta-convert"), std::string::npos) << out;

    // The installed movanta in German, its first start's probe with a
    // console tool that answers slowly and finds nothing.
    const std::string tool = root + "/slow-ffmpeg";
    std::ofstream(tool) << "#!/bin/sh\nsleep 1\nexit 1\n";
    fs::permissions(tool, fs::perms::owner_all);
    std::ofstream(root + "/home/.config/Movanta/config.ini")
        << "[Setup]\nLanguage=de\nOutputDIR=" << root << "/out\nConsoleTool=" << tool << "\n";
    const auto before = Tree(prefix);
    const std::string errors = root + "/stderr";
    fs::remove(root + "/report");
    // StartProgram's environment, with stderr into the file.
    const int saved = dup(2);
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    pid = programtest::StartProgram(prefix + "/bin/movanta", root, x.Name(), "MOVANTA_TEST_HOOKS", root + "/hooks");
    dup2(saved, 2);
    close(saved);
    close(fd);

    std::string home;
    ASSERT_TRUE(WaitFor([&] { return !(home = First("Movanta")).empty(); }, 180))
        << "no home window; stderr: " << testsupport::FileText(errors);
    // The German texts and the wait window's pictures came from the prefix.
    std::string german;
    {
        std::ifstream in(share + "movanta/Lande.txt");
        for (std::string line; std::getline(in, line);)
            if (line == "string_08281" && std::getline(in, line) && line.size() >= 2)
                german = line.substr(1, line.size() - 2);
    }
    ASSERT_FALSE(german.empty());
    EXPECT_TRUE(WaitFor([&] { return Reported("wait " + german); }, 180))
        << "no German wait message; report: " << Report() << "stderr: " << testsupport::FileText(errors);
    // The desktop's view of the window: the class of the desktop file's
    // StartupWMClass and the program's icon.
    const std::string props = Shell(Dpy() + "xprop -id " + home + " WM_CLASS _NET_WM_ICON 2>/dev/null | head -c 300");
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"movanta\", \"Movanta\""), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << props;
    Stop();
    EXPECT_EQ(testsupport::FileText(errors).find("is missing"), std::string::npos) << testsupport::FileText(errors);
    EXPECT_EQ(Tree(prefix), before) << "the program wrote into its installed folders";
}

} // namespace
