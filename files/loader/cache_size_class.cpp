// CCacheSizeClass: the list of one size class and its eviction.

#include "files/loader/cache_size_class.h"

// RemoveEntry moves m_leastRecent on to the next older end each time, so the loop ends with an
// empty list.
CCacheSizeClass::~CCacheSizeClass() {
    while (m_leastRecent != nullptr)
        RemoveEntry(m_leastRecent);
}

// Both limits start at 0 and both are tested at each eviction, so set them before inserting.
void CCacheSizeClass::SetCountLimit(std::uint64_t limit) {
    m_countLimit = limit;
    Evict();
}

void CCacheSizeClass::SetPixelLimit(std::uint64_t limit) {
    m_pixelLimit = limit;
    Evict();
}

// Changes what Holds answers; entries already stored stay, even outside the new range.
void CCacheSizeClass::SetRange(std::uint64_t smallest, std::uint64_t largest) {
    m_smallestPixelCount = smallest;
    m_largestPixelCount = largest;
}

void CCacheSizeClass::Insert(const std::u16string& name, CImage* object, std::uint64_t pixelCount) {
    auto* entry = new CacheEntry;
    entry->name = name;
    // Supplies the reference that the entry gives back in RemoveEntry.
    object->AddRef();
    entry->object.Attach(object);
    entry->pixelCount = pixelCount;
    LinkFront(entry);
    ++m_count;
    m_pixelTotal += pixelCount;
    // With a pixel limit of 100, adding 50 to an entry of 60 makes 110 and drops the older one. An
    // image of 150 empties the list, itself included.
    Evict();
}

CacheEntry* CCacheSizeClass::Find(const std::u16string& name) const {
    for (CacheEntry* entry = m_mostRecent; entry != nullptr; entry = entry->next)
        if (entry->name == name)
            return entry;
    return nullptr;
}

void CCacheSizeClass::MoveToFront(CacheEntry* entry) {
    if (entry == m_mostRecent)
        return;
    Unlink(entry);
    LinkFront(entry);
}

// The entry must belong to this list, and the pointer is dead afterwards.
void CCacheSizeClass::RemoveEntry(CacheEntry* entry) {
    Unlink(entry);
    m_pixelTotal -= entry->pixelCount;
    --m_count;
    entry->object.Release();
    delete entry;
}

std::uint64_t CCacheSizeClass::RemoveName(const std::u16string& name) {
    std::uint64_t removed = 0;
    for (CacheEntry* entry = m_mostRecent; entry != nullptr;) {
        // Read before the removal, which deletes the entry.
        CacheEntry* next = entry->next;
        if (entry->name == name) {
            RemoveEntry(entry);
            ++removed;
        }
        entry = next;
    }
    return removed;
}

void CCacheSizeClass::Evict() {
    while (m_leastRecent != nullptr && (m_count > m_countLimit || m_pixelTotal > m_pixelLimit))
        RemoveEntry(m_leastRecent);
}

// A missing neighbour means the entry was at that end, so the head or tail moves instead. Count
// and pixel total are left to the caller.
void CCacheSizeClass::Unlink(CacheEntry* entry) {
    if (entry->previous != nullptr)
        entry->previous->next = entry->next;
    else
        m_mostRecent = entry->next;
    if (entry->next != nullptr)
        entry->next->previous = entry->previous;
    else
        m_leastRecent = entry->previous;
    entry->next = nullptr;
    entry->previous = nullptr;
}

// Expects an entry that is in no list. In an empty list it becomes both head and tail.
void CCacheSizeClass::LinkFront(CacheEntry* entry) {
    entry->previous = nullptr;
    entry->next = m_mostRecent;
    if (m_mostRecent != nullptr)
        m_mostRecent->previous = entry;
    m_mostRecent = entry;
    if (m_leastRecent == nullptr)
        m_leastRecent = entry;
}
