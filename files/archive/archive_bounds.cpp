// RequireArchiveRemaining: the count check shared by the list loaders.
#include "files/archive/archive_bounds.h"

#include "core/errors/exception.h"
#include "files/archive/archive.h"

void RequireArchiveRemaining(IArchive& archive, std::uint64_t count, std::uint64_t minBytes) {
    const smart_ptr<unsigned char>& buffer = archive.GetBuffer();
    const std::int64_t capacity = buffer.IsEmpty() ? 0 : buffer.GetCount();
    const std::uint64_t position = archive.GetPosition();
    const std::uint64_t remaining =
        capacity > 0 && position < static_cast<std::uint64_t>(capacity) ? capacity - position : 0;
    // Dividing the remaining bytes, instead of multiplying the count, keeps a huge count from
    // overflowing. At position 4088 of 4096, 8 bytes remain, so with minBytes 4 a count of 2
    // passes and 3 throws.
    if (count > remaining / (minBytes == 0 ? 1 : minBytes))
        throw smart_ptr_exception(2);
}
