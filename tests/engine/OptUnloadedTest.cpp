// The option machinery without the FFmpeg libraries: every handler that
// needs a library refuses with the loader's text instead of calling an empty
// entry point.
#include "engine/CmdUtils.h"
#include "engine/FFLoad.h"
#include "engine/OptCommon.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <string>

namespace {

// The handlers take different arguments, so each call is wrapped in a lambda and all of them fit
// one table. The library name is the bare one that ends up in the exception text, as in "Library
// avutil not loaded."
struct TUnloadedCase {
    const char* name;
    const char* library; // the first library the handler needs
    std::function<void()> call;
};

TEST(OptUnloadedTest, HandlersRefuseWithLibraryNotLoaded) {
    // The assertion ends the test before a handler can really run, since the refusals expected
    // below come only while the library is absent.
    ASSERT_FALSE(FFLoader().Loaded(TLibrary::avUtil)) << "this test needs a process without FFmpeg";
    const TUnloadedCase cases[] = {
        {"-loglevel debug", "avutil", [] { opt_loglevel(nullptr, "loglevel", "debug"); }},
        {"-loglevel +level", "avutil", [] { opt_loglevel(nullptr, "loglevel", "+level"); }},
        {"-max_alloc", "avutil", [] { opt_max_alloc(nullptr, "max_alloc", "1000"); }},
        {"-cpuflags", "avutil", [] { opt_cpuflags(nullptr, "cpuflags", "sse"); }},
        {"-cpucount", "avutil", [] { opt_cpucount(nullptr, "cpucount", "2"); }},
        {"show_codecs", "avcodec",
         [] {
             plat::TStringList l;
             show_codecs(l);
         }},
        {"show_pix_fmts", "avutil",
         [] {
             plat::TStringList l;
             show_pix_fmts(l);
         }},
    };
    for (const TUnloadedCase& c : cases) {
        try {
            // A handler that returns normally reaches the ADD_FAILURE, which records the case by
            // name and lets the loop go on to the next one.
            c.call();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const plat::Exception& e) {
            EXPECT_EQ(e.what(), std::string("Library ") + c.library + " not loaded.") << c.name;
        }
    }
    // Texts that have a built-in fallback still work.
    EXPECT_EQ(ErrorCodeText(AVERROR_EOF), "End of file");
}

TEST(OptUnloadedTest, ErrorTextsComeFromTheWholeBuiltInTable) {
    ASSERT_FALSE(FFLoader().Loaded(TLibrary::avUtil)) << "this test needs a process without FFmpeg";
    // Every error number of Linux from 2 up has its row, after FFmpeg's
    // tagged codes; the first equal code wins.
    const std::span<const TErrorCodeRow> rows = ErrorCodeRows();
    // Holds the errno values as positive numbers, so the row for code -2 is stored as 2.
    std::set<int> errnos;
    bool taggedFirst = true, inErrnos = false;
    for (const TErrorCodeRow& r : rows) {
        // FFmpeg's tagged codes are negative too, but they pack four characters into the number
        // and lie far below -4096, so this range separates them from negated errno values.
        const bool isErrno = r.code < 0 && r.code > -4096;
        // inErrnos stays set from the first errno row on, so a single tagged row after it is
        // enough to clear taggedFirst.
        if (isErrno)
            inErrnos = true;
        else if (inErrnos)
            taggedFirst = false;
        if (isErrno) {
            // insert() reports false for a number already in the set. A second row for the same
            // code could never be reached, because the lookup stops at the first.
            EXPECT_TRUE(errnos.insert(-r.code).second) << "twice: " << r.code;
        }
    }
    EXPECT_TRUE(taggedFirst);
    for (int e = 2; e <= 133; e++)
        EXPECT_EQ(errnos.count(e), 1u) << "no row for errno " << e;
    // Errno 1 has no row, which is why code -1 gets the generic "Error number -1 occurred" in the
    // cases below.
    EXPECT_EQ(errnos.count(1), 0u);

    // The cases cover both sides of the table's edge: -41 is a gap in Linux's numbering but has a
    // row of its own, while -134 is one past the last row and gets the generic text with its
    // number.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {-1, "Error number -1 occurred"},
        {AVERROR(ENOENT), "No such file or directory"},
        {AVERROR(EINVAL), "Invalid argument"},
        {AVERROR(EAGAIN), "Resource temporarily unavailable"},
        {AVERROR(ECONNRESET), "Connection reset by peer"},
        {AVERROR(ETIMEDOUT), "Connection timed out"},
        {AVERROR(EHWPOISON), "Memory page has hardware error"},
        {-41, "Unknown error"},
        {AVERROR_EOF, "End of file"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
        {-134, "Error number -134 occurred"},
        {-123456, "Error number -123456 occurred"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorCodeText(c.code), c.text) << c.code;
    // The table's texts are the C library's descriptions.
    for (int e = 2; e <= 133; e++) {
        // The text is copied at once because strerror may reuse its buffer. Numbers that Linux
        // leaves unassigned, such as 41, give "Unknown error 41" and are skipped by the prefix
        // check, since the table's text for them carries no number.
        const std::string sys = std::strerror(e);
        if (sys.rfind("Unknown error", 0) != 0) {
            EXPECT_EQ(ErrorCodeText(-e), sys) << e;
        }
    }
}

} // namespace
