// The option machinery without the FFmpeg libraries: every handler that
// needs a library refuses with the loader's text instead of calling an empty
// entry point.
#include "engine/CmdUtils.h"
#include "engine/FFLoad.h"
#include "engine/OptCommon.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct TUnloadedCase {
    const char* name;
    const char* library; // the first library the handler needs
    std::function<void()> call;
};

TEST(OptUnloadedTest, HandlersRefuseWithLibraryNotLoaded) {
    ASSERT_FALSE(FFLoader().Loaded(TLibrary::avUtil)) << "this test needs a process without FFmpeg";
    const TUnloadedCase cases[] = {
        {"-loglevel debug", "avutil", [] { opt_loglevel(nullptr, "loglevel", "debug"); }},
        {"-loglevel +level", "avutil", [] { opt_loglevel(nullptr, "loglevel", "+level"); }},
        {"-max_alloc", "avutil", [] { opt_max_alloc(nullptr, "max_alloc", "1000"); }},
        {"-cpuflags", "avutil", [] { opt_cpuflags(nullptr, "cpuflags", "sse"); }},
        {"-cpucount", "avutil", [] { opt_cpucount(nullptr, "cpucount", "2"); }},
        {"show_codecs", "avcodec", [] {
             plat::TStringList l;
             show_codecs(l);
         }},
        {"show_pix_fmts", "avutil", [] {
             plat::TStringList l;
             show_pix_fmts(l);
         }},
    };
    for (const TUnloadedCase& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const plat::Exception& e) {
            EXPECT_EQ(e.what(), std::string("Library ") + c.library + " not loaded.") << c.name;
        }
    }
    // Texts that have a built-in fallback still work.
    EXPECT_EQ(ErrorCodeText(AVERROR_EOF), "End of file");
}

} // namespace
