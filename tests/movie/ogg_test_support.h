#pragma once
// Helpers shared by the Ogg movie tests: an independent page walk over a
// fixture with libogg, the index it implies, and ways to cut pages out.

#include <cstdint>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>

#include "movie/splitters/ogg_movie.h"

namespace ogg_test {

struct WalkedPage {
    std::uint64_t offset;
    std::uint64_t size;
    std::int64_t granule;
    std::uint32_t serial;
    long sequence;
};

// Every page libogg finds, with its place in the file.
inline std::vector<WalkedPage> WalkPages(const std::vector<std::uint8_t>& bytes) {
    std::vector<WalkedPage> pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    std::uint64_t offset = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        const auto size = static_cast<std::uint64_t>(page.header_len + page.body_len);
        pages.push_back({offset, size, ogg_page_granulepos(&page), static_cast<std::uint32_t>(ogg_page_serialno(&page)),
                         ogg_page_pageno(&page)});
        offset += size;
    }
    ogg_sync_clear(&sync);
    return pages;
}

// The index of one stream: runs of pages ending at a page with a granule,
// header pages left out.
inline std::vector<OggPageIndexEntry> ExpectedIndex(const std::vector<WalkedPage>& pages, std::uint32_t serial) {
    std::vector<OggPageIndexEntry> index;
    std::int64_t runStart = -1;
    for (const WalkedPage& p : pages) {
        if (p.serial != serial)
            continue;
        if (runStart < 0)
            runStart = static_cast<std::int64_t>(p.offset);
        if (p.granule == -1)
            continue;
        const auto start = static_cast<std::uint64_t>(runStart);
        runStart = -1;
        if (p.sequence > 1)
            index.push_back({start, p.granule, p.offset + p.size - start});
    }
    return index;
}

// The file without the pages `drop` says no to.
template <typename Drop> std::vector<std::uint8_t> WithoutPages(const std::vector<std::uint8_t>& bytes, Drop drop) {
    std::vector<std::uint8_t> out;
    for (const WalkedPage& p : WalkPages(bytes)) {
        if (!drop(p))
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p.offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(p.offset + p.size));
    }
    return out;
}

inline bool SameEntries(const std::vector<OggPageIndexEntry>& a, const std::vector<OggPageIndexEntry>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].offset != b[i].offset || a[i].granule != b[i].granule || a[i].bytes != b[i].bytes)
            return false;
    }
    return true;
}

} // namespace ogg_test
