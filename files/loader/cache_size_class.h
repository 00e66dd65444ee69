#pragma once
// CCacheSizeClass: one size class of the caching loader's image cache. It
// holds images whose pixel count lies in its inclusive range, most recently
// used first, and evicts the least recently used while it is above its count
// limit or its pixel limit. Each entry holds one reference to its object.

#include <cstdint>
#include <string>

#include "core/memory/interface_ptr.h"
#include "image/surface/image.h"

struct CacheEntry {
    std::u16string name; // exactly as the caller gave it
    interface_ptr<CImage> object;
    std::uint64_t pixelCount = 0;
    CacheEntry* next = nullptr;     // used less recently
    CacheEntry* previous = nullptr; // used more recently
};

class CCacheSizeClass {
public:
    CCacheSizeClass() = default;
    CCacheSizeClass(const CCacheSizeClass&) = delete;
    CCacheSizeClass& operator=(const CCacheSizeClass&) = delete;
    // Releases every entry's object.
    ~CCacheSizeClass();

    bool Holds(std::uint64_t pixelCount) const {
        return m_smallestPixelCount <= pixelCount && pixelCount <= m_largestPixelCount;
    }
    // Each limit evicts at once down to the new value.
    void SetCountLimit(std::uint64_t limit);
    void SetPixelLimit(std::uint64_t limit);
    void SetRange(std::uint64_t smallest, std::uint64_t largest);

    // A new most recently used entry holding its own reference to the object;
    // then evicts as needed (which may take the new entry itself).
    void Insert(const std::u16string& name, CImage* object, std::uint64_t pixelCount);
    // The most recently used entry of that name, or null.
    CacheEntry* Find(const std::u16string& name) const;
    void MoveToFront(CacheEntry* entry);
    // Unlinks, releases and frees the entry.
    void RemoveEntry(CacheEntry* entry);
    // Removes every entry of that name; the number removed.
    std::uint64_t RemoveName(const std::u16string& name);
    void Evict();

    CacheEntry* GetMostRecent() const { return m_mostRecent; }
    CacheEntry* GetLeastRecent() const { return m_leastRecent; }
    std::uint64_t GetCount() const { return m_count; }
    std::uint64_t GetPixelTotal() const { return m_pixelTotal; }
    std::uint64_t GetCountLimit() const { return m_countLimit; }
    std::uint64_t GetPixelLimit() const { return m_pixelLimit; }
    std::uint64_t GetSmallestPixelCount() const { return m_smallestPixelCount; }
    std::uint64_t GetLargestPixelCount() const { return m_largestPixelCount; }

private:
    void Unlink(CacheEntry* entry);
    void LinkFront(CacheEntry* entry);

    CacheEntry* m_mostRecent = nullptr;
    CacheEntry* m_leastRecent = nullptr;
    std::uint64_t m_count = 0;
    std::uint64_t m_pixelTotal = 0;
    std::uint64_t m_countLimit = 0;
    std::uint64_t m_pixelLimit = 0;
    std::uint64_t m_smallestPixelCount = 0;
    std::uint64_t m_largestPixelCount = 0;
};
