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

    std::uint32_t GetCount() const { return m_count; }
    std::uint64_t GetTotalSize() const { return m_total; }
    bool Contains(const std::u16string& name) const;

private:
    std::list<ScriptCacheEntry> m_entries; // most recently used first
    std::uint32_t m_count = 0;
    std::uint64_t m_total = 0;
    std::uint32_t m_entryLimit = kEntryLimit;
    std::uint64_t m_byteLimit = kByteLimit;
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

    CScriptCache& GetCache() { return *m_cache; }

private:
    std::list<smart_ptr<IScriptSource>> m_sources;
    smart_ptr<CScriptCache> m_cache;
};
