// Streams in the manner of the class library the components were designed
// for: a byte stream with Read, Write and a 64-bit Seek, and a stream over
// memory. Read and Write return the bytes moved (0 at the end), or a
// negative value on failure; Seek returns the new position, or a negative
// value on failure.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace plat {

enum class TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    // Through Seek; the position is kept. Negative when the stream cannot seek.
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    virtual int64_t Size();
};

// A stream over a growable byte buffer. Seeking past the end is allowed; a
// write there fills the gap with zeros.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }

    const std::vector<uint8_t>& Data() const { return FData; }
    void Clear() {
        FData.clear();
        FPosition = 0;
    }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

} // namespace plat
