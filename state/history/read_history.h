#pragma once
// Read histories kept across play-throughs: the files a game marked as seen,
// and the code ranges and labels of each script that were executed.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/chained_handler.h"
#include "files/archive/archive.h"

// Strings compare as sequences of UTF-16 units (ordinal, case-sensitive).
class CStringSet : public ISerializable {
public:
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    bool Contains(const std::u16string& text) const;
    void Add(const std::u16string& text);
    void Clear();
    std::size_t GetCount() const { return m_sorted.size() + m_recent.size(); }

private:
    std::vector<std::u16string> m_sorted; // filled only by Load
    std::set<std::u16string> m_recent;    // everything added since
};

// As the next handler of a resource loader it records every file name the
// loader passes on.
class CFileHistory : public ISerializable, public CFileNameHandler {
public:
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;
    virtual int Contains(const std::u16string& name);
    virtual int Add(const std::u16string& name);
    virtual int Clear();

protected:
    int HandleRequest(const std::u16string& name) override { return Add(name); }

private:
    CStringSet m_files;
};

// Half-open ranges [begin, end) of executed code positions; they may overlap
// until normalised.
class CRangeSet : public ISerializable {
public:
    using Range = std::pair<std::uint32_t, std::uint32_t>;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    void AddRange(std::uint32_t begin, std::uint32_t end);
    bool Contains(std::uint32_t position) const;
    void Normalize();
    const std::vector<Range>& GetRanges() const { return m_ranges; }

private:
    std::vector<Range> m_ranges;
};

class CScriptHistory : public ISerializable {
public:
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;
    virtual int IsPassedLabel(const std::u16string& label);
    virtual int IsPassed(const std::u16string& script, std::uint32_t position);
    virtual int AddLabel(const std::u16string& label);
    virtual int AddRange(const std::u16string& script, std::uint32_t begin, std::uint32_t end);
    virtual int RemoveScript(const std::u16string& script);
    virtual int Reset();

private:
    CStringSet m_labels;
    std::map<std::u16string, CRangeSet> m_scripts;
};
