#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using plat::TSeekOrigin;

TEST(MemoryStream, ReadsWritesAndSeeks) {
    plat::TMemoryStream s({1, 2, 3, 4, 5});
    uint8_t buf[8] = {};
    EXPECT_EQ(s.Read(buf, 2), 2);
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Read(buf, 8), 3);
    EXPECT_EQ(s.Read(buf, 8), 0); // at the end
    EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 3);
    EXPECT_EQ(s.Seek(1, TSeekOrigin::soCurrent), 4);
    EXPECT_EQ(s.Seek(-1, TSeekOrigin::soBeginning), -1); // before the start
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(s.Read(nullptr, 1), -1);
    EXPECT_EQ(s.Read(buf, -1), -1);

    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(s.Seek(7, TSeekOrigin::soBeginning), 7);
    const uint8_t more[2] = {9, 9};
    EXPECT_EQ(s.Write(more, 2), 2);
    const std::vector<uint8_t> want = {1, 2, 3, 4, 5, 0, 0, 9, 9};
    EXPECT_EQ(s.Data(), want);
    EXPECT_EQ(s.Size(), 9);
}

// The generic Size goes through Seek and keeps the position.
TEST(MemoryStream, GenericSizeKeepsThePosition) {
    struct TOnlySeek : plat::TMemoryStream {
        using TMemoryStream::TMemoryStream;
        int64_t Size() override { return TStream::Size(); }
    } s(std::vector<uint8_t>(10, 1));
    s.Seek(3, TSeekOrigin::soBeginning);
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Position(), 3);
}

} // namespace
