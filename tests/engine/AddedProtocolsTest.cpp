/*
 * Runs a tiny in-memory protocol through the calls that add protocols, open URLs and close them.
 * TextOpen copies the text behind the scheme into a heap record, TextRead hands it out piece by
 * piece from a stored position, and TextClose deletes it. A name of another scheme gives 0 with a
 * null context, which tells it apart from a failed open. The open and close counters are atomic,
 * as several threads change them, and they show whether contexts were released.
 */
#include "engine/AddedProtocols.h"

#include "engine/FFEntryPoints.h"
#include "tests/support/FFTestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A test protocol "tproto:<text>" that reads back <text> and counts closes;
// "tproto:fail" refuses to open.
std::atomic<int> gOpens{0}, gCloses{0};

struct TTextRecord {
    std::string Text;
    size_t Pos = 0;
};

// "fail" returns before the allocation and the count, so a refused open leaves nothing to close.
int TextOpen(TAddedURLContext* h, const char* url, int) {
    const char* text = url + std::strlen("tproto:");
    if (std::strcmp(text, "fail") == 0) return AVERROR(EACCES);
    h->PrivData = new TTextRecord{text};
    ++gOpens;
    return 0;
}

int TextRead(TAddedURLContext* h, unsigned char* buf, int size) {
    auto* r = static_cast<TTextRecord*>(h->PrivData);
    // Pos stays within Text.size(), so the difference cannot wrap; at the end n is 0, which
    // ReadAll sees as AVERROR_EOF.
    int n = static_cast<int>(std::min<size_t>(size_t(size), r->Text.size() - r->Pos));
    std::memcpy(buf, r->Text.data() + r->Pos, size_t(n));
    r->Pos += size_t(n);
    return n;
}

int TextClose(TAddedURLContext* h) {
    delete static_cast<TTextRecord*>(h->PrivData);
    ++gCloses;
    return 0;
}

const TAddedProtocol gTextProtocol = {"tproto", TextOpen, TextRead, nullptr, nullptr, TextClose};

class AddedProtocolsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::LoadFFmpeg());
        AddURLProtocol(&gTextProtocol);
    }
};

std::string ReadAll(AVIOContext* pb) {
    std::string out;
    // Smaller than "hello:world": its 11 characters need two reads, 7 and then 4.
    unsigned char buf[7];
    int n;
    while ((n = ff::avio_read(pb, buf, sizeof buf)) > 0)
        out.append(reinterpret_cast<char*>(buf), size_t(n));
    // An error would end the loop too, so the last result is checked.
    EXPECT_EQ(n, AVERROR_EOF);
    return out;
}

TEST_F(AddedProtocolsTest, OpensItsUrlsAndLeavesOthersAlone) {
    EXPECT_EQ(AddURLProtocol(&gTextProtocol), AddURLProtocol(&gTextProtocol));
    // The counter runs on across tests, hence a baseline.
    int closes = gCloses;
    AVIOContext* pb = nullptr;
    ASSERT_EQ(OpenAddedURL("tproto:hello:world", AVIO_FLAG_READ, &pb), 0);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->seekable, 0); // no seek callback
    EXPECT_EQ(ReadAll(pb), "hello:world");
    EXPECT_EQ(CloseAddedURL(&pb), 0);
    EXPECT_EQ(pb, nullptr);
    EXPECT_EQ(gCloses, closes + 1);

    // Not ours: nothing opened, FFmpeg gets the name as before.
    for (const char* url : {"file:tproto:x", "tprotox:1", "TPROTO:1", "tproto", "/a/b"}) {
        ASSERT_EQ(OpenAddedURL(url, AVIO_FLAG_READ, &pb), 0) << url;
        EXPECT_EQ(pb, nullptr) << url;
    }
}

TEST_F(AddedProtocolsTest, FailuresAreReportedAndNothingLeaks) {
    AVIOContext* pb = nullptr;
    EXPECT_EQ(OpenAddedURL("tproto:fail", AVIO_FLAG_READ, &pb), AVERROR(EACCES));
    EXPECT_EQ(pb, nullptr);
    // A read-only protocol cannot be opened for writing.
    EXPECT_EQ(OpenAddedURL("tproto:x", AVIO_FLAG_WRITE, &pb), AVERROR(ENOSYS));
    EXPECT_EQ(pb, nullptr);

    // A context that was not opened here is left alone.
    unsigned char* buf = static_cast<unsigned char*>(ff::av_malloc(64));
    AVIOContext* foreign = ff::avio_alloc_context(buf, 64, 0, nullptr, nullptr, nullptr, nullptr);
    AVIOContext* p = foreign;
    EXPECT_EQ(CloseAddedURL(&p), AVERROR(EINVAL));
    // p is a copy, so this shows that the refused close did not reset the caller's pointer.
    EXPECT_EQ(p, foreign);
    // avio_context_free leaves the buffer alone, so it is freed first.
    ff::av_freep(&foreign->buffer);
    ff::avio_context_free(&foreign);
    EXPECT_EQ(CloseAddedURL(nullptr), 0);
}

// Opens and closes from several threads at once (ThreadSanitizer watches).
TEST_F(AddedProtocolsTest, ThreadsOpenAndCloseAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                std::string text = std::to_string(t) + "-" + std::to_string(i);
                AVIOContext* pb = nullptr;
                ASSERT_EQ(OpenAddedURL(("tproto:" + text).c_str(), AVIO_FLAG_READ, &pb), 0);
                // Closes at the end of the pass, so the counts match after the joins.
                TAddedURLPtr io(pb);
                EXPECT_EQ(ReadAll(pb), text);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(gOpens.load(), gCloses.load());
}

} // namespace
