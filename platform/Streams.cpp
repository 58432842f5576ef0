/*
 * Derives a stream's size from its seeks and moves bytes between callers and a growable buffer.
 * Read, Write and Seek share one position, which Seek may place past the end of the data. There
 * Read returns 0, while Write enlarges the buffer first.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace plat {

int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    if (pos < 0) return pos;
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    // Puts the position back even when the seek to the end failed; the caller still gets that
    // negative result.
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    if (Count < 0 || (Count > 0 && !Buffer)) return -1;
    int64_t size = static_cast<int64_t>(FData.size());
    if (FPosition >= size || Count == 0) return 0;
    int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, size - FPosition));
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count < 0 || (Count > 0 && !Buffer)) return -1;
    if (Count == 0) return 0;
    size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(Count);
    // With 3 bytes held and the position at 5, writing 2 bytes resizes to 7 and leaves bytes 3 and
    // 4 zero.
    if (end > FData.size()) FData.resize(end);
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition += Count;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        base = 0;
        break;
    case TSeekOrigin::soCurrent:
        base = FPosition;
        break;
    case TSeekOrigin::soEnd:
        base = static_cast<int64_t>(FData.size());
        break;
    default:
        return -1;
    }
    // Subtracting from the limit keeps a huge Offset from overflowing the sum. A refused seek
    // leaves the position unchanged.
    if ((Offset > 0 && base > std::numeric_limits<int32_t>::max() - Offset) || base + Offset < 0) return -1;
    FPosition = base + Offset;
    return FPosition;
}

} // namespace plat
