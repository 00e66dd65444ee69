#include "state/history/read_history.h"

#include <algorithm>

#include "core/errors/exception.h"

namespace {

// A count read from an archive must fit in what the archive still holds
// (each record takes at least minBytes); otherwise the load fails as a read
// past the buffer does, before anything is allocated.
void RequireRemaining(IArchive& archive, std::uint64_t count, std::uint64_t minBytes) {
    const std::int64_t capacity = archive.GetBuffer().GetCount();
    const std::uint64_t position = archive.GetPosition();
    const std::uint64_t remaining =
        capacity > 0 && position < static_cast<std::uint64_t>(capacity) ? capacity - position : 0;
    if (count > remaining / minBytes)
        throw smart_ptr_exception(2);
}

} // namespace

int CStringSet::Save(IArchive& archive) {
    std::uint32_t count = static_cast<std::uint32_t>(GetCount());
    archive.Serialize(count);
    for (std::u16string& s : sorted_)
        archive.Serialize(s);
    for (const std::u16string& s : recent_) {
        std::u16string copy = s;
        archive.Serialize(copy);
    }
    return 1;
}

int CStringSet::Load(IArchive& archive) {
    Clear();
    std::uint32_t count = 0;
    archive.Serialize(count);
    RequireRemaining(archive, count, 4); // each string has its 4-byte length
    sorted_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string s;
        archive.Serialize(s);
        sorted_.push_back(std::move(s));
    }
    std::sort(sorted_.begin(), sorted_.end());
    return 1;
}

bool CStringSet::Contains(const std::u16string& text) const {
    return recent_.count(text) != 0 || std::binary_search(sorted_.begin(), sorted_.end(), text);
}

void CStringSet::Add(const std::u16string& text) {
    if (!Contains(text))
        recent_.insert(text);
}

void CStringSet::Clear() {
    sorted_.clear();
    recent_.clear();
}

int CFileHistory::Save(IArchive& archive) {
    archive.Serialize(static_cast<ISerializable&>(files_));
    return 1;
}

int CFileHistory::Load(IArchive& archive) {
    if (!archive.IsStoring())
        archive.Serialize(static_cast<ISerializable&>(files_));
    return 1;
}

int CFileHistory::Contains(const std::u16string& name) {
    return files_.Contains(name) ? 1 : 0;
}

int CFileHistory::Add(const std::u16string& name) {
    files_.Add(name);
    return 1;
}

int CFileHistory::Clear() {
    files_.Clear();
    return 1;
}

void CRangeSet::AddRange(std::uint32_t begin, std::uint32_t end) {
    for (Range& r : ranges_) {
        if (r.first <= begin && begin <= r.second) {
            r.second = std::max(r.second, end);
            return;
        }
    }
    for (Range& r : ranges_) {
        if (r.first <= end && end <= r.second) {
            r.first = std::min(r.first, begin);
            return;
        }
    }
    ranges_.emplace_back(begin, end);
}

bool CRangeSet::Contains(std::uint32_t position) const {
    for (const Range& r : ranges_)
        if (r.first <= position && position < r.second)
            return true;
    return false;
}

void CRangeSet::Normalize() {
    if (ranges_.empty())
        return;
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<Range> merged;
    Range current = ranges_.front();
    for (std::size_t i = 1; i < ranges_.size(); ++i) {
        const Range& next = ranges_[i];
        if (current.first <= next.first && next.first <= current.second) {
            current.second = std::max(current.second, next.second);
        } else if (current.first <= next.second && next.second <= current.second) {
            current.first = std::min(current.first, next.first);
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    merged.push_back(current);
    ranges_.swap(merged);
}

int CRangeSet::Save(IArchive& archive) {
    Normalize();
    std::uint32_t count = static_cast<std::uint32_t>(ranges_.size() * 2);
    archive.Serialize(count);
    for (Range& r : ranges_) {
        archive.Serialize(r.first);
        archive.Serialize(r.second);
    }
    return 1;
}

int CRangeSet::Load(IArchive& archive) {
    ranges_.clear();
    std::uint32_t count = 0;
    archive.Serialize(count);
    if (count == 0)
        return 1;
    RequireRemaining(archive, count, 4);
    if (count % 2 != 0) {
        // An odd count cannot be pairs: its values are read past and dropped.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t ignored = 0;
            archive.Serialize(ignored);
        }
        return 1;
    }
    ranges_.reserve(count / 2);
    for (std::uint32_t i = 0; i < count; i += 2) {
        Range r{0, 0};
        archive.Serialize(r.first);
        archive.Serialize(r.second);
        ranges_.push_back(r);
    }
    return 1;
}

int CScriptHistory::Save(IArchive& archive) {
    std::uint32_t count = static_cast<std::uint32_t>(scripts_.size());
    archive.Serialize(count);
    for (auto& [name, ranges] : scripts_) {
        std::u16string copy = name;
        archive.Serialize(copy);
        archive.Serialize(static_cast<ISerializable&>(ranges));
    }
    labels_.Save(archive);
    return 1;
}

int CScriptHistory::Load(IArchive& archive) {
    Reset();
    std::uint32_t count = 0;
    archive.Serialize(count);
    RequireRemaining(archive, count, 8); // a name length and a range count each
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        archive.Serialize(name);
        CRangeSet ranges;
        ranges.Load(archive);
        scripts_.emplace(std::move(name), std::move(ranges)); // a repeated name keeps its first set
    }
    labels_.Load(archive);
    return 1;
}

int CScriptHistory::IsPassedLabel(const std::u16string& label) {
    return labels_.Contains(label) ? 1 : 0;
}

int CScriptHistory::IsPassed(const std::u16string& script, std::uint32_t position) {
    auto it = scripts_.find(script);
    return it != scripts_.end() && it->second.Contains(position) ? 1 : 0;
}

int CScriptHistory::AddLabel(const std::u16string& label) {
    labels_.Add(label);
    return 1;
}

int CScriptHistory::AddRange(const std::u16string& script, std::uint32_t begin, std::uint32_t end) {
    auto it = scripts_.find(script);
    if (it != scripts_.end()) {
        it->second.AddRange(begin, end);
    } else {
        CRangeSet ranges;
        ranges.AddRange(begin, end);
        scripts_.emplace(script, std::move(ranges));
    }
    return 1;
}

int CScriptHistory::RemoveScript(const std::u16string& script) {
    return scripts_.erase(script) != 0 ? 1 : 0;
}

int CScriptHistory::Reset() {
    scripts_.clear();
    labels_.Clear();
    return 1;
}
