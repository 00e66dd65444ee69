#pragma once
// The loader asks its sources in order and keeps recently loaded files in a
// small cache of most recently used entries.

#include <cstdint>
#include <list>
#include <string>

#include "core/memory/smart_ptr.h"
#include "script/vm/file/script_source.h"

struct ScriptCacheEntry {
    std::u16string name; // exactly as asked for
    smart_ptr<unsigned char> buffer;
    std::uint64_t size;
};

class CScriptCache {
public:
    static constexpr std::uint32_t kEntryLimit = 64;
    static constexpr std::uint64_t kByteLimit = 0x100000;

    bool Find(const std::u16string& name, smart_ptr<unsigned char>& buffer);
    void Insert(const std::u16string& name, const smart_ptr<unsigned char>& buffer);
    void Remove(const std::u16string& name);
    void Trim();

    std::uint32_t GetCount() const { return count_; }
    std::uint64_t GetTotalSize() const { return total_; }
    bool Contains(const std::u16string& name) const;

private:
    std::list<ScriptCacheEntry> entries_; // most recently used first
    std::uint32_t count_ = 0;
    std::uint64_t total_ = 0;
    std::uint32_t entryLimit_ = kEntryLimit;
    std::uint64_t byteLimit_ = kByteLimit;
};

class CScriptLoader : public IScriptSource {
public:
    CScriptLoader();

    // Moves an already listed source to the end.
    std::uint32_t AddSource(const smart_ptr<IScriptSource>& source);
    bool RemoveSource(IScriptSource* source);

    std::uint32_t Accepts(const std::u16string& name) override;
    std::int32_t GetResult() override;
    std::int32_t GetLoadState(const std::u16string& name) override;
    std::int32_t GetStatus() override;
    std::int32_t RequestFile(const std::u16string& name) override;
    std::int32_t LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) override;
    std::uint32_t Release(const std::u16string& name) override;

    CScriptCache& GetCache() { return *cache_; }

private:
    std::list<smart_ptr<IScriptSource>> sources_;
    smart_ptr<CScriptCache> cache_;
};
