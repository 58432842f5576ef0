// The farewell program carries its own button and back-window code and
// links nothing of the main program beyond the window and platform layers:
// no symbol of the skinned controls, the shell, the converter, the engine
// or the media components is defined in its binary (static libraries would
// bring in whatever it used of them).
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Symbols(const std::string& binary) {
    std::string out;
    FILE* p = popen(("nm -C --defined-only '" + binary + "' 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

} // namespace

TEST(FarewellLink, OnlyTheWindowAndPlatformLayers) {
    if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
    const std::string bin = plat::ExeDir() + "../bin/";
    const std::string farewell = Symbols(bin + "movanta-farewell");
    ASSERT_NE(farewell.find("farewell::TForm1"), std::string::npos) << "no symbols read";
    EXPECT_NE(farewell.find("ui::TForm"), std::string::npos);
    // The gallery links the main program's libraries: the names are found there.
    const std::string gallery = Symbols(bin + "movanta-gallery");
    for (const char* name : {"controls::", "shell::", "converter::", "EngineStartup", "FFLoad", "ff::"}) {
        EXPECT_EQ(farewell.find(name), std::string::npos) << name;
        EXPECT_NE(gallery.find(name), std::string::npos) << name;
    }
}
