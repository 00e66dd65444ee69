// CLogItem, CLogManager and CNullLogManager.
#include "state/backlog/log_manager.h"

#include <utility>

#include "files/archive/archive_bounds.h"

namespace {

// An entry takes at least its index and four string lengths.
constexpr std::uint64_t kMinStoredEntryBytes = 4 + 4 * 4;

} // namespace

// The index keeps its default of -1 and the note stays empty; callers add them through SetIndex
// and SetNote.
CLogItem::CLogItem(std::u16string name, std::u16string text, std::u16string voice)
    : m_name(std::move(name)), m_text(std::move(text)), m_voice(std::move(voice)) {}

// The order of these calls is the stored layout, for writing and reading alike. Moving or adding a
// field makes existing saves unreadable, and a new one also changes the minimum entry size that
// Load checks against.
int CLogItem::Exchange(IArchive& archive) {
    archive.Serialize(m_index);
    archive.Serialize(m_name);
    archive.Serialize(m_text);
    archive.Serialize(m_voice);
    archive.Serialize(m_note);
    return 1;
}

int CLogItem::Save(IArchive& archive) {
    return Exchange(archive);
}

int CLogItem::Load(IArchive& archive) {
    return Exchange(archive);
}

int CLogManager::Save(IArchive& archive) {
    // Both values are narrowed to 32 bits in locals, so the stored words keep their width while
    // the members are 64-bit.
    std::uint32_t count = static_cast<std::uint32_t>(m_entries.size());
    std::uint32_t limit = static_cast<std::uint32_t>(m_limit);
    archive.Serialize(count);
    archive.Serialize(limit);
    for (CLogItem& item : m_entries)
        archive.Serialize(item);
    return 1;
}

int CLogManager::Load(IArchive& archive) {
    std::uint32_t count = 0;
    std::uint32_t storedLimit = 0;
    archive.Serialize(count);
    archive.Serialize(storedLimit);
    // Checks the count before any entry is read. At 20 bytes for the smallest entry, a count of 3
    // needs at least 60 bytes left in the archive.
    RequireArchiveRemaining(archive, count, kMinStoredEntryBytes);
    std::deque<CLogItem> loaded;
    for (std::uint32_t i = 0; i < count; ++i) {
        CLogItem item;
        archive.Serialize(item);
        // Entries were written newest first, so appending at the back keeps index 0 the newest.
        loaded.push_back(std::move(item));
    }
    m_entries.swap(loaded);
    return 1;
}

void CLogManager::Trim() {
    // A loop rather than one pop, because a lowered limit or a loaded backlog can leave several
    // entries too many. With limit 3 and 5 entries the last two go; limit 0 empties the queue.
    while (m_entries.size() > m_limit)
        m_entries.pop_back();
}

int CLogManager::Add(const CLogItem& item) {
    m_entries.push_front(item);
    Trim();
    return 1;
}

int CLogManager::Delete(std::uint64_t index) {
    if (index >= m_entries.size())
        return 0;
    // Entries older than the erased one move down by one index, so indexes held by a caller must
    // be taken again.
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return 1;
}

int CLogManager::Clear() {
    // The temporary takes over the old storage and frees it at the end of the statement; clear()
    // alone need not release it.
    std::deque<CLogItem>().swap(m_entries);
    return 1;
}

int CLogManager::SetLimit(std::uint64_t limit) {
    m_limit = limit;
    Trim();
    return 1;
}

int CLogManager::SetNewestText(const std::u16string& text) {
    if (m_entries.empty())
        return 0;
    m_entries.front().SetText(text);
    return 1;
}

int CLogManager::AppendNewestText(const char16_t* text) {
    if (m_entries.empty())
        return 0;
    if (text != nullptr)
        m_entries.front().AppendText(text);
    return 1;
}

int CLogManager::SetNewestNote(const std::u16string& note) {
    if (m_entries.empty())
        return 0;
    m_entries.front().SetNote(note);
    return 1;
}

int CLogManager::SetNewestNote(const char16_t* note) {
    if (m_entries.empty())
        return 0;
    // Building a string from a null pointer is undefined, so null is turned into an empty string
    // first.
    m_entries.front().SetNote(note != nullptr ? std::u16string(note) : std::u16string());
    return 1;
}

int CLogManager::GetItem(std::uint64_t index, CLogItem& out) {
    if (index >= m_entries.size())
        return 0;
    out = m_entries[static_cast<std::size_t>(index)];
    return 1;
}

int CLogManager::TakeNewest(CLogItem& out) {
    if (m_entries.empty())
        return 0;
    // The copy has to come before pop_front, which destroys the entry that front() refers to.
    out = m_entries.front();
    m_entries.pop_front();
    return 1;
}

// Writes not even a count or limit, so CLogManager::Load cannot read what this leaves: it expects
// those two words first.
int CNullLogManager::Save(IArchive& archive) {
    static_cast<void>(archive);
    return 0;
}

int CNullLogManager::Load(IArchive& archive) {
    static_cast<void>(archive);
    return 0;
}

int CNullLogManager::Add(const CLogItem& item) {
    static_cast<void>(item);
    return 0;
}

int CNullLogManager::Delete(std::uint64_t index) {
    static_cast<void>(index);
    return 0;
}

int CNullLogManager::SetLimit(std::uint64_t limit) {
    static_cast<void>(limit);
    return 0;
}

int CNullLogManager::SetNewestText(const std::u16string& text) {
    static_cast<void>(text);
    return 0;
}

int CNullLogManager::AppendNewestText(const char16_t* text) {
    static_cast<void>(text);
    return 0;
}

int CNullLogManager::SetNewestNote(const std::u16string& note) {
    static_cast<void>(note);
    return 0;
}

int CNullLogManager::SetNewestNote(const char16_t* note) {
    static_cast<void>(note);
    return 0;
}

// Leaves out untouched, so callers must test the answer before using it.
int CNullLogManager::GetItem(std::uint64_t index, CLogItem& out) {
    static_cast<void>(index);
    static_cast<void>(out);
    return 0;
}

int CNullLogManager::TakeNewest(CLogItem& out) {
    static_cast<void>(out);
    return 0;
}
