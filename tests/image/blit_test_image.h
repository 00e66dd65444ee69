#pragma once
// An image kind for the blit tests: pixels in a block of exactly the size
// the rectangle needs (so the sanitizer sees reads past it), any pitch, a
// log of its locks and unlocks, and a switch that refuses the lock.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/surface/image.h"

class CTestImage : public CImage {
public:
    CTestImage(std::uint32_t format, std::int32_t width, std::int32_t height, std::int64_t pitch = 0,
               std::vector<std::string>* log = nullptr, std::string name = {})
        : m_log(log), m_name(std::move(name)) {
        m_bytes = PixelFormatBytesPerPixel(format);
        m_pitch = pitch != 0 ? pitch : static_cast<std::int64_t>(width) * m_bytes;
        m_size = height > 0 && width > 0 ? static_cast<std::size_t>((height - 1) * m_pitch + width * m_bytes) : 0;
        m_block = std::make_unique<std::uint8_t[]>(m_size == 0 ? 1 : m_size);
        m_desc.m_format = format;
        m_desc.SetSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        ResetColorKey();
    }
    ~CTestImage() override = default;

    bool Lock() override {
        ++m_lockCalls;
        if (m_log)
            m_log->push_back("lock " + m_name);
        if (m_refuse)
            return false;
        ++m_held;
        // The pixels are handed out only under the lock, so a blit that
        // skips the refresh after locking reads nothing.
        m_desc.SetBits(m_block.get(), m_pitch);
        return true;
    }
    std::int32_t Unlock() override {
        if (m_log)
            m_log->push_back("unlock " + m_name);
        --m_held;
        m_desc.SetBits(nullptr, 0);
        return 1;
    }

    std::uint8_t* At(std::int32_t x, std::int32_t y) { return m_block.get() + y * m_pitch + x * m_bytes; }
    std::uint32_t Get(std::int32_t x, std::int32_t y) {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < m_bytes; ++i)
            v |= static_cast<std::uint32_t>(At(x, y)[i]) << (8 * i);
        return v;
    }
    void Set(std::int32_t x, std::int32_t y, std::uint32_t v) {
        for (std::uint32_t i = 0; i < m_bytes; ++i)
            At(x, y)[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void FillBytes(std::uint8_t value) { std::memset(m_block.get(), value, m_size); }
    std::vector<std::uint8_t> Bytes() const { return {m_block.get(), m_block.get() + m_size}; }

    std::int32_t m_lockCalls = 0;
    std::int32_t m_held = 0;
    bool m_refuse = false;

private:
    std::vector<std::string>* m_log;
    std::string m_name;
    std::uint32_t m_bytes = 0;
    std::int64_t m_pitch = 0;
    std::size_t m_size = 0;
    std::unique_ptr<std::uint8_t[]> m_block;
};
