#pragma once
// Read histories kept across play-throughs: the files a game marked as seen,
// and the code ranges and labels of each script that were executed.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/archive/archive.h"

// Strings compare as sequences of UTF-16 units (ordinal, case-sensitive).
class CStringSet : public ISerializable {
public:
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    bool Contains(const std::u16string& text) const;
    void Add(const std::u16string& text);
    void Clear();
    std::size_t GetCount() const { return sorted_.size() + recent_.size(); }

private:
    std::vector<std::u16string> sorted_; // filled only by Load
    std::set<std::u16string> recent_;    // everything added since
};

class CFileHistory : public ISerializable {
public:
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;
    virtual int Contains(const std::u16string& name);
    virtual int Add(const std::u16string& name);
    virtual int Clear();

private:
    CStringSet files_;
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
    const std::vector<Range>& GetRanges() const { return ranges_; }

private:
    std::vector<Range> ranges_;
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
    CStringSet labels_;
    std::map<std::u16string, CRangeSet> scripts_;
};
