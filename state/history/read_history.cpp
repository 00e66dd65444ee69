/*
 * Keeps the record of passed strings and code ranges, answers queries about it and carries it
 * through an archive. Two containers do the work: a string set and a set of half-open number
 * ranges. The file history wraps one string set, while the script history maps each script name to
 * its own range set and holds one string set of labels shared by all scripts. Adding a range may
 * leave overlaps, which lookups tolerate and saving merges. Loading replaces the present content
 * rather than adding to it, and must read values in the order the saving side wrote them.
 */
#include "state/history/read_history.h"

#include <algorithm>

#include "files/archive/archive_bounds.h"

int CStringSet::Save(IArchive& archive) {
    std::uint32_t count = static_cast<std::uint32_t>(GetCount());
    archive.Serialize(count);
    for (std::u16string& s : m_sorted)
        archive.Serialize(s);
    // Set elements are const while the archive takes a modifiable reference, so each string goes
    // through a copy.
    for (const std::u16string& s : m_recent) {
        std::u16string copy = s;
        archive.Serialize(copy);
    }
    return 1;
}

int CStringSet::Load(IArchive& archive) {
    Clear();
    std::uint32_t count = 0;
    archive.Serialize(count);
    // The check must come before the reserve, since the count is read from the archive and sizes
    // the allocation.
    RequireArchiveRemaining(archive, count, 4); // each string has its 4-byte length
    m_sorted.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string s;
        archive.Serialize(s);
        m_sorted.push_back(std::move(s));
    }
    // The saved order is the sorted part followed by the recent part, which is not sorted overall;
    // the binary search in Contains depends on this sort.
    std::sort(m_sorted.begin(), m_sorted.end());
    return 1;
}

bool CStringSet::Contains(const std::u16string& text) const {
    return m_recent.count(text) != 0 || std::binary_search(m_sorted.begin(), m_sorted.end(), text);
}

void CStringSet::Add(const std::u16string& text) {
    // Keeps the two containers disjoint, so GetCount can simply add their sizes and Save writes no
    // string from both.
    if (!Contains(text))
        m_recent.insert(text);
}

void CStringSet::Clear() {
    m_sorted.clear();
    m_recent.clear();
}

int CFileHistory::Save(IArchive& archive) {
    archive.Serialize(static_cast<ISerializable&>(m_files));
    return 1;
}

int CFileHistory::Load(IArchive& archive) {
    // With a storing archive this leaves the list untouched and still answers 1.
    if (!archive.IsStoring())
        archive.Serialize(static_cast<ISerializable&>(m_files));
    return 1;
}

int CFileHistory::Contains(const std::u16string& name) {
    return m_files.Contains(name) ? 1 : 0;
}

int CFileHistory::Add(const std::u16string& name) {
    m_files.Add(name);
    return 1;
}

int CFileHistory::Clear() {
    m_files.Clear();
    return 1;
}

// Grows the first range that holds or touches begin, otherwise the first that holds or touches
// end. With [10, 20) present, adding 20 to 30 gives [10, 30). Adding 5 to 30 instead matches
// neither test, because both ends lie outside, so it is appended as an overlapping range.
void CRangeSet::AddRange(std::uint32_t begin, std::uint32_t end) {
    for (Range& r : m_ranges) {
        if (r.first <= begin && begin <= r.second) {
            r.second = std::max(r.second, end);
            return;
        }
    }
    for (Range& r : m_ranges) {
        if (r.first <= end && end <= r.second) {
            r.first = std::min(r.first, begin);
            return;
        }
    }
    m_ranges.emplace_back(begin, end);
}

bool CRangeSet::Contains(std::uint32_t position) const {
    // Ranges may overlap and be in insertion order, so the scan is linear; the end itself is
    // outside, so 20 is not in [10, 20).
    for (const Range& r : m_ranges)
        if (r.first <= position && position < r.second)
            return true;
    return false;
}

void CRangeSet::Normalize() {
    if (m_ranges.empty())
        return;
    // Sorting by begin lets one pass merge each range into the current one: [10, 20) and [5, 30)
    // become [5, 30), and the touching [1, 3) and [3, 8) become [1, 8).
    std::sort(m_ranges.begin(), m_ranges.end());
    std::vector<Range> merged;
    Range current = m_ranges.front();
    for (std::size_t i = 1; i < m_ranges.size(); ++i) {
        const Range& next = m_ranges[i];
        if (current.first <= next.first && next.first <= current.second) {
            current.second = std::max(current.second, next.second);
        } else if (current.first <= next.second && next.second <= current.second) {
            current.first = std::min(current.first, next.first);
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    // The last run has no successor to push it out, so it is added here.
    merged.push_back(current);
    m_ranges.swap(merged);
}

int CRangeSet::Save(IArchive& archive) {
    Normalize();
    // Counts numbers, not ranges: three ranges are stored as 6. Normalizing first makes the count
    // match the merged list.
    std::uint32_t count = static_cast<std::uint32_t>(m_ranges.size() * 2);
    archive.Serialize(count);
    for (Range& r : m_ranges) {
        archive.Serialize(r.first);
        archive.Serialize(r.second);
    }
    return 1;
}

int CRangeSet::Load(IArchive& archive) {
    m_ranges.clear();
    std::uint32_t count = 0;
    archive.Serialize(count);
    if (count == 0)
        return 1;
    RequireArchiveRemaining(archive, count, 4);
    if (count % 2 != 0) {
        // An odd count cannot be pairs: its values are read past and dropped.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t ignored = 0;
            archive.Serialize(ignored);
        }
        // The set stays empty, and the archive now stands after the dropped values, where the next
        // item begins.
        return 1;
    }
    m_ranges.reserve(count / 2);
    for (std::uint32_t i = 0; i < count; i += 2) {
        Range r{0, 0};
        archive.Serialize(r.first);
        archive.Serialize(r.second);
        m_ranges.push_back(r);
    }
    return 1;
}

int CScriptHistory::Save(IArchive& archive) {
    std::uint32_t count = static_cast<std::uint32_t>(m_scripts.size());
    archive.Serialize(count);
    for (auto& [name, ranges] : m_scripts) {
        std::u16string copy = name;
        archive.Serialize(copy);
        archive.Serialize(static_cast<ISerializable&>(ranges));
    }
    // Labels follow the scripts without a marker between them, so Load has to consume every script
    // exactly before reaching them.
    m_labels.Save(archive);
    return 1;
}

int CScriptHistory::Load(IArchive& archive) {
    Reset();
    std::uint32_t count = 0;
    archive.Serialize(count);
    RequireArchiveRemaining(archive, count, 8); // a name length and a range count each
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        archive.Serialize(name);
        CRangeSet ranges;
        ranges.Load(archive);
        m_scripts.emplace(std::move(name), std::move(ranges)); // a repeated name keeps its first set
    }
    m_labels.Load(archive);
    return 1;
}

int CScriptHistory::IsPassedLabel(const std::u16string& label) {
    return m_labels.Contains(label) ? 1 : 0;
}

int CScriptHistory::IsPassed(const std::u16string& script, std::uint32_t position) {
    auto it = m_scripts.find(script);
    // A script with no recorded range answers 0, the same as a position outside its ranges.
    return it != m_scripts.end() && it->second.Contains(position) ? 1 : 0;
}

int CScriptHistory::AddLabel(const std::u16string& label) {
    m_labels.Add(label);
    return 1;
}

int CScriptHistory::AddRange(const std::u16string& script, std::uint32_t begin, std::uint32_t end) {
    auto it = m_scripts.find(script);
    if (it != m_scripts.end()) {
        it->second.AddRange(begin, end);
    } else {
        CRangeSet ranges;
        ranges.AddRange(begin, end);
        m_scripts.emplace(script, std::move(ranges));
    }
    return 1;
}

// Labels are not tied to a script and stay; the answer is 0 when the script had no entry.
int CScriptHistory::RemoveScript(const std::u16string& script) {
    return m_scripts.erase(script) != 0 ? 1 : 0;
}

int CScriptHistory::Reset() {
    m_scripts.clear();
    m_labels.Clear();
    return 1;
}
