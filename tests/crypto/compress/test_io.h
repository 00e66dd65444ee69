/*
 * Supplies in-memory read and write callbacks and repeatable sample data for codec tests. A test
 * fills MemoryIo's input, passes the object as the callback context, runs a codec and then
 * inspects output and the recorded calls. Limits set beforehand force short reads, failed reads or
 * refused writes. The generators depend only on their arguments, so expected results stay stable
 * between runs.
 */
#pragma once
// Memory-backed callbacks and sample data for the codec tests.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/compress/byte_stream.h"

namespace compress_test {

using Bytes = std::vector<std::uint8_t>;

// Read and write sides in one context, as the codecs take one context for both.
struct MemoryIo {
    Bytes input;
    std::size_t position = 0;
    std::size_t maxChunk = ~std::size_t{0}; // cap on bytes delivered per read
    int readCalls = 0;
    std::vector<std::uint32_t> requests;
    std::size_t failReadAfter = ~std::size_t{0}; // reads fail once this many bytes were delivered

    Bytes output;
    int writeCalls = 0;
    int endMarks = 0;
    bool dataAfterEnd = false;
    std::size_t failWriteAfter = ~std::size_t{0}; // total bytes accepted before writes fail
    bool failEndMark = false;
    // Size of each accepted data write, in order; refused writes and end marks are left out.
    std::vector<std::size_t> pieces;

    static std::uint32_t Read(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred, void*) {
        auto& io = *static_cast<MemoryIo*>(context);
        ++io.readCalls;
        io.requests.push_back(size);
        // Checked before copying, so one large read may pass the limit and only the next one
        // fails. A limit of 0 fails the first read.
        if (io.position >= io.failReadAfter) {
            *transferred = 0;
            return 0;
        }
        // At the end of input n is 0 and the call still returns 1, so end of data and failure stay
        // distinct for the codec.
        const std::size_t n = std::min({static_cast<std::size_t>(size), io.input.size() - io.position, io.maxChunk});
        if (n > 0)
            std::memcpy(buffer, io.input.data() + io.position, n);
        io.position += n;
        *transferred = static_cast<std::uint32_t>(n);
        return 1;
    }

    static std::uint32_t Write(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred, void*) {
        auto& io = *static_cast<MemoryIo*>(context);
        ++io.writeCalls;
        // A null buffer with size 0 is the end mark. It counts in writeCalls but leaves
        // transferred untouched.
        if (buffer == nullptr && size == 0) {
            ++io.endMarks;
            return io.failEndMark ? 0 : 1;
        }
        if (io.endMarks > 0)
            io.dataAfterEnd = true;
        // A write is taken whole or not at all. With a limit of 1000, 600 and then 400 bytes pass,
        // and one more byte is refused.
        if (io.output.size() + size > io.failWriteAfter)
            return 0;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        io.output.insert(io.output.end(), bytes, bytes + size);
        io.pieces.push_back(size);
        *transferred = size;
        return 1;
    }
};

inline std::uint32_t FailingRead(void*, void*, std::uint32_t, std::uint32_t* transferred, void*) {
    *transferred = 0;
    return 0;
}

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed, int alphabet = 256) {
    // The standard fixes the output of mt19937, and a plain modulo avoids library-specific
    // distributions, so a seed gives the same bytes everywhere. alphabet must not be 0; 3 yields
    // the values 0 to 2.
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng() % static_cast<std::uint32_t>(alphabet));
    return out;
}

// Script-like text: ASCII commands mixed with UTF-8 Japanese lines.
inline Bytes ScriptText(std::size_t n, std::uint32_t seed) {
    static const char* const kLines[] = {
        "@bg storage=\"bg01\" time=500\n",
        "「おはよう。」\n",
        "@se file=\"door_open\" loop=false\n",
        "彼女は窓の外を見た。\n",
        "*label_",
        "@jump target=*scene\n",
        "雨が降っている。\n",
        "[name=\"田中\"]\n",
    };
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < n) {
        text += kLines[rng() % 8];
        if (rng() % 4 == 0)
            text += std::to_string(rng() % 1000);
    }
    // Cuts to the exact length, possibly inside a multi-byte character, so the result need not be
    // valid UTF-8.
    text.resize(n);
    return Bytes(text.begin(), text.end());
}

// Smooth gradients with noise, like decoded picture rows.
inline Bytes ImageLike(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Four bytes per pixel and 640 pixels per row. Offset 2601 is x 10, y 1, channel 1, with a
        // base value of 10 * 2 + 1 * 2 = 22.
        const std::size_t x = (i / 4) % 640;
        const std::size_t y = i / (4 * 640);
        const int channel = static_cast<int>(i % 4);
        int v = channel == 3 ? 255 : static_cast<int>((x * (channel + 1) + y * 2) % 256);
        // Channel 3 stays a constant 255. Elsewhere about one value in eight moves by -2 to 2, and
        // the cast below wraps results outside a byte, so -2 becomes 254.
        if (channel != 3 && rng() % 8 == 0)
            v += static_cast<int>(rng() % 5) - 2;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return out;
}

} // namespace compress_test
