// The bounded region reader and its file callbacks.
#include "movie/mbc/mbc_sub_stream.h"

namespace {

// Serves one byte range of a shared file as if it were a file of its own. Reads clip to the range,
// lock the shared file and seek it only when the owner word names another sub-stream or none.
// Seeks just move the stored position and clear that word, so the real seek waits for the next
// read. The callbacks at the end of the chain pass a reader's file calls on to these methods, with
// the sub-stream itself as the handle.
constexpr std::uint32_t kMbcGenericRead = 0x80000000u;
constexpr std::uint32_t kMbcOpenExisting = 3;

// position + offset clamped to 0..size without overflow.
std::uint64_t MbcClampedAdd(std::uint64_t position, std::int64_t offset, std::uint64_t size) {
    if (offset < 0) {
        // Negating as unsigned also works for the lowest int64, whose positive value has no signed
        // form. Position 10 with offset -20 gives back = 20 and so 0.
        const std::uint64_t back = std::uint64_t{0} - static_cast<std::uint64_t>(offset);
        return back >= position ? 0 : position - back;
    }
    const auto forward = static_cast<std::uint64_t>(offset);
    // Comparing with size - forward avoids a sum that could wrap. With size 100, position 90 and
    // offset 20, 90 >= 80 gives 100.
    return forward >= size || position >= size - forward ? size : position + forward;
}

void* MbcSubStreamOpen(const char16_t* name, std::uint32_t access, std::uint32_t, std::uint32_t disposition) {
    // Anything but a read of an existing file is refused, since the region cannot be written or
    // created.
    if (access != kMbcGenericRead || disposition != kMbcOpenExisting)
        return nullptr;
    return const_cast<char16_t*>(name);
}

bool MbcSubStreamRead(void* handle, void* buffer, std::uint32_t n, std::uint32_t* done, void*) {
    std::uint32_t read = 0;
    const bool result = static_cast<CMbcSubStream*>(handle)->Read(buffer, n, &read);
    if (done != nullptr)
        *done = read;
    return result;
}

bool MbcSubStreamSeek(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    return static_cast<CMbcSubStream*>(handle)->Seek(offset, newPosition, origin);
}

bool MbcSubStreamGetSize(void* handle, std::uint64_t* size) {
    if (size != nullptr)
        *size = static_cast<CMbcSubStream*>(handle)->GetSize();
    return true;
}

// The handle is borrowed, so closing frees nothing and the sub-stream stays usable.
bool MbcSubStreamClose(void*) {
    return true;
}

} // namespace

CMbcSubStream::CMbcSubStream(const FileIoCallbacks& callbacks, void* file, ILockable* lock, MbcOwnerWord* owner,
                             std::uint64_t base, std::uint64_t size)
    : m_callbacks(callbacks), m_file(file), m_lock(lock), m_owner(owner), m_base(base), m_size(size) {}

bool CMbcSubStream::Read(void* buffer, std::uint32_t n, std::uint32_t* done) {
    *done = 0;
    // The subtraction cannot wrap because the position never passes the size. The cast is exact,
    // as the remainder is below the 32-bit n here.
    if (n > m_size - m_position)
        n = static_cast<std::uint32_t>(m_size - m_position);
    if (n == 0)
        return true;
    CScopedLock guard(*m_lock);
    // While the owner word names this stream, the file already stands at m_base + m_position,
    // because each read moves both alike.
    if (*m_owner != this) {
        // A file that cannot be positioned reads nothing, so the next read
        // tries the seek again instead of reading from the wrong place.
        if (!m_callbacks.Seek(m_file, static_cast<std::int64_t>(m_base + m_position), nullptr, 0))
            return true;
        *m_owner = this;
    }
    std::uint32_t read = 0;
    // A count above n is treated as a failure too, or it would push the position past the region's
    // end.
    if (!m_callbacks.Transfer(m_file, buffer, n, &read, nullptr) || read > n) {
        // The file's own position is unknown after a failed read.
        *m_owner = nullptr;
        read = 0;
    }
    m_position += read;
    *done = read;
    return true;
}

bool CMbcSubStream::Seek(std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    std::uint64_t from = 0;
    switch (origin) {
    case 0:
        break;
    case 1:
        from = m_position;
        break;
    case 2:
        from = m_size;
        break;
    default:
        return false;
    }
    SetPosition(MbcClampedAdd(from, offset, m_size));
    if (newPosition != nullptr)
        *newPosition = static_cast<std::int64_t>(m_position);
    return true;
}

void CMbcSubStream::SetPosition(std::uint64_t position) {
    if (position > m_size)
        position = m_size;
    // Keeping the owner word when nothing moves saves sequential reads a needless seek.
    if (position == m_position)
        return;
    // The word is cleared even if the other stream held it; that stream then just seeks again to
    // its own position.
    CScopedLock guard(*m_lock);
    m_position = position;
    *m_owner = nullptr;
}

void MakeSubStreamCallbacks(FileIoCallbacks* callbacks) {
    callbacks->Open = &MbcSubStreamOpen;
    callbacks->Transfer = &MbcSubStreamRead;
    callbacks->Seek = &MbcSubStreamSeek;
    callbacks->SizeOrFlush = &MbcSubStreamGetSize;
    callbacks->Close = &MbcSubStreamClose;
}
