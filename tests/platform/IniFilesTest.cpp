/*
 * Drives TIniFile through real files: a test writes exact bytes with TempIni, reads or changes
 * them through the class, and compares the returned values or the whole file as Slurp reads it
 * back. Reads fall back to the caller's default when a key is absent or a number cannot be parsed.
 * Writes must be on disk when the call returns, because the tests look at the file while the
 * TIniFile object still exists. A write that is refused or fails throws plat::Exception and must
 * leave the old bytes in place.
 */
#include "platform/IniFiles.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using plat::TIniFile;

namespace {

// The process id and the counter keep names apart between test processes and between calls. Binary
// mode keeps \r\n as written, and the temporary stream is closed at the end of its statement, so
// the content is complete before the name is returned.
std::string TempIni(const std::string& text) {
    static int n = 0;
    std::string name = testing::TempDir() + "/ini_" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".ini";
    std::ofstream(name, std::ios::binary) << text;
    return name;
}

std::string Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(IniFiles, ReadsTrickyFilesWithWindowsMeaning) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* expect;
    };
    // Each text is read with the default "dflt", so that result means the key was not found, while
    // an empty value ("A=") is found and gives "". A trailing backslash does not join the next
    // line, and %HOME% and \n stay literal. The first of two equal keys wins, also when the
    // section header itself is repeated.
    const Case cases[] = {
        {"[Setup]\nOutputDIR=/home/a/Videos\\\nLanguage=de\n", "Setup", "OutputDIR", "/home/a/Videos\\"},
        {"[Setup]\nOutputDIR=/home/a/Videos\\\nLanguage=de\n", "Setup", "Language", "de"},
        {"[Setup]\nList=a, b,c\n", "Setup", "List", "a, b,c"},
        {"[SETUP]\nlanguage=fr\n", "setup", "LANGUAGE", "fr"},
        {"[Setup]\nKey=first\nkey=second\n", "Setup", "KEY", "first"},
        {"[Setup]\r\nA=1\r\nB=two words\r\n", "Setup", "B", "two words"},
        {"[Setup]\nA=1\n", "Other", "A", "dflt"},
        {"[Setup]\n;A=comment\n", "Setup", "A", "dflt"},
        {"[Setup]\n  A  =  spaced value  \n", "Setup", "A", "spaced value"},
        {"[Setup]\nA=\"quoted, text\"\n", "Setup", "A", "quoted, text"},
        {"[Setup]\nA=%HOME%\\n\n", "Setup", "A", "%HOME%\\n"},
        {"[One]\nA=1\n[Two]\nA=2\n", "Two", "A", "2"},
        {"[One]\nA=1\n[One]\nA=3\nB=4\n", "One", "A", "1"},
        {"A=orphan\n[S]\n", "S", "A", "dflt"},
        {"\xEF\xBB\xBF[S]\nA=bom\n", "S", "A", "bom"},
        {"[S]\nA=\n", "S", "A", ""},
    };
    for (const auto& c : cases) {
        TIniFile ini(TempIni(c.text));
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expect) << c.text;
    }
}

TEST(IniFiles, NumbersAndBooleansFallBackToTheDefault) {
    // H is 1*16+15 = 31. F has hex digits but neither $ nor 0x, so it is no number. Big does not
    // fit 32 bits and gives the default instead of a cut-off value.
    TIniFile ini(TempIni("[S]\nN=42\nH=$1F\nX=0x10\nM=-7\nBad=12a\nE=\nT=true\nBig=99999999999\nF=FFFFFFFF\n"));
    EXPECT_EQ(ini.ReadInteger("S", "N", 5), 42);
    EXPECT_EQ(ini.ReadInteger("S", "H", 5), 31);
    EXPECT_EQ(ini.ReadInteger("S", "X", 5), 16);
    EXPECT_EQ(ini.ReadInteger("S", "M", 5), -7);
    EXPECT_EQ(ini.ReadInteger("S", "Bad", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "E", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "Big", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "F", 5), 5);
    // N is 42: a boolean is read as a number, and one other than 1 counts as true too.
    EXPECT_TRUE(ini.ReadBool("S", "N", false));
    // "true" is not a number: the default decides.
    EXPECT_FALSE(ini.ReadBool("S", "T", false));
    EXPECT_TRUE(ini.ReadBool("S", "T", true));
    // A file that cannot be opened reads as an empty one; neither the constructor nor the reads
    // throw.
    TIniFile missing("/nonexistent/folder/x.ini");
    EXPECT_EQ(missing.ReadString("S", "A", "d"), "d");
    EXPECT_EQ(missing.ReadInteger("S", "A", 3), 3);
    EXPECT_FALSE(missing.SectionExists("S"));
}

TEST(IniFiles, WritesKeepOtherLinesAndLineEnds) {
    std::string name = TempIni("[Setup]\r\n;note\r\nLanguage=en\r\n\r\n[ProFiles]\r\nDefault=1\r\n");
    TIniFile ini(name);
    // Section and key are matched without regard to case. The header keeps its spelling, but the
    // key's line is rewritten with the caller's: Language=en becomes LANGUAGE=de.
    ini.WriteString("setup", "LANGUAGE", "de");
    // A new key goes after the section's last entry and before the blank line that separates it
    // from the next section.
    ini.WriteString("Setup", "OutputDIR", "/v/a,b\\");
    ini.WriteInteger("ProFiles", "Recent_1", 7);
    // A new section is set off by a blank line, takes over the file's \r\n, and stores true as 1.
    ini.WriteBool("New", "Flag", true);
    EXPECT_EQ(Slurp(name), "[Setup]\r\n;note\r\nLANGUAGE=de\r\nOutputDIR=/v/a,b\\\r\n\r\n[ProFiles]\r\nDefault=1\r\n"
                           "Recent_1=7\r\n\r\n[New]\r\nFlag=1\r\n");
    EXPECT_EQ(ini.ReadString("Setup", "OutputDIR", ""), "/v/a,b\\");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Setup", "ProFiles", "New"}));
    EXPECT_EQ(ini.ReadSection("setup"), (std::vector<std::string>{"LANGUAGE", "OutputDIR"}));
    EXPECT_TRUE(ini.ValueExists("PROFILES", "default"));
    ini.DeleteKey("ProFiles", "Default");
    EXPECT_FALSE(ini.ValueExists("ProFiles", "Default"));
    ini.EraseSection("Setup");
    EXPECT_FALSE(ini.SectionExists("Setup"));
    EXPECT_EQ(ini.ReadInteger("ProFiles", "Recent_1", 0), 7);

    std::string fresh = testing::TempDir() + "/ini_fresh_" + std::to_string(getpid()) + ".ini";
    // The write has to create the file itself; with no earlier lines to follow, it ends them with
    // \n.
    std::remove(fresh.c_str());
    TIniFile(fresh).WriteString("S", "K", "v");
    EXPECT_EQ(Slurp(fresh), "[S]\nK=v\n");
    TIniFile bad("/nonexistent/folder/x.ini");
    EXPECT_THROW(bad.WriteString("S", "K", "v"), plat::Exception);
}

// A write that fails half-way (here: the file size limit, as a full disk
// would) leaves the file as it was: the settings are not lost.
TEST(IniFiles, AFailedWriteLeavesTheFileAsItWas) {
    std::string text = "[Setup]\n";
    for (int i = 0; i < 200; ++i)
        text += "Key" + std::to_string(i) + "=a value long enough to fill the file\n";
    const std::string name = TempIni(text);
    // The size limit applies to a whole process, and a lowered hard limit cannot be raised again
    // without privileges, so only a child process takes it on.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal ends the process; ignored, it lets the write fail with an error
        // that the class can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The text has 200 lines of more than 40 bytes, over 8000 in all, so rewriting it cannot
        // fit into 1024 bytes.
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        TIniFile ini(name);
        bool threw = false;
        try {
            ini.WriteString("Setup", "New", "value");
        } catch (const plat::Exception&) {
            threw = true;
        }
        // Leaves without running the test framework's exit handlers or this copy's destructors;
        // the exit status carries the result to the parent.
        _exit(threw ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was not reported";
    EXPECT_TRUE(Slurp(name) == text) << "the failed write lost the file's content";
    // And a write that succeeds replaces it whole, with the file's mode.
    chmod(name.c_str(), 0640);
    TIniFile(name).WriteString("Setup", "New", "value");
    EXPECT_TRUE(Slurp(name) == text + "New=value\n");
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::remove(name.c_str());
}

// A value with a line break (a folder picked with a newline in its name) is
// refused, the file unchanged, so it can never become keys of its own; a
// CR inside a line that is already in a file stays part of its value.
TEST(IniFiles, LineBreaksNeverBecomeKeys) {
    const std::string text = "[Setup]\nOutputDIR=/old\n";
    const std::string name = TempIni(text);
    TIniFile ini(name);
    // The last value starts with the line break, so written as it stands it would empty OutputDIR
    // and open a section of its own.
    for (const char* value : {"/v/a\nConsoleTool=/tmp/evil", "/v/a\r\nConsoleTool=/tmp/evil",
                              "/v/a\rConsoleTool=/tmp/evil", "\n[Other]\nKey=1"}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(ini.WriteString("Setup", "OutputDIR", value), plat::Exception);
        EXPECT_EQ(Slurp(name), text);
        EXPECT_EQ(ini.ReadString("Setup", "ConsoleTool", "none"), "none");
    }
    // Key and section names go into the file as well, so a line break in them has to be refused
    // like one in a value.
    EXPECT_THROW(ini.WriteString("Setup", "Key\nConsoleTool", "x"), plat::Exception);
    EXPECT_THROW(ini.WriteString("Setup]\nConsoleTool=x\n[Setup", "Key", "x"), plat::Exception);
    EXPECT_EQ(Slurp(name), text);

    // Only \n ends a line here. The lone \r stays inside OutputDIR's value, and ReadSection lists
    // two keys, not three.
    const std::string crName = TempIni("[Setup]\nOutputDIR=/v/a\rConsoleTool=/tmp/evil\nLanguage=de\n");
    TIniFile cr(crName);
    EXPECT_EQ(cr.ReadString("Setup", "ConsoleTool", "none"), "none");
    EXPECT_EQ(cr.ReadString("Setup", "OutputDIR", ""), "/v/a\rConsoleTool=/tmp/evil");
    EXPECT_EQ(cr.ReadSection("Setup"), (std::vector<std::string>{"OutputDIR", "Language"}));
    std::remove(name.c_str());
    std::remove(crName.c_str());
}
