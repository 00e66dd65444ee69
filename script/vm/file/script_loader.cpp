/*
 * Presents a list of script sources as a single source, with a cache in front of them. Queries go
 * to the sources in the order they were added, and a per-name query skips those that do not accept
 * the name. A load looks in the cache first and stores what a source delivers, so the cache holds
 * the bytes as the source gave them. The cache keeps a running count and byte total beside its
 * list, and each insertion or removal must update all three.
 */
#include "script/vm/file/script_loader.h"

#include "script/vm/file/script_file.h"

// A hit hands out the cached buffer itself, so a caller that wants to change the bytes needs its
// own copy. The entry moves to the front, which makes it the last to be evicted.
bool CScriptCache::Find(const std::u16string& name, smart_ptr<unsigned char>& buffer) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->name == name) {
            buffer = it->buffer;
            m_entries.splice(m_entries.begin(), m_entries, it);
            return true;
        }
    }
    return false;
}

// Unlike Find, this leaves the order alone, so asking about a file does not protect it from
// eviction.
bool CScriptCache::Contains(const std::u16string& name) const {
    for (const ScriptCacheEntry& e : m_entries) {
        if (e.name == name)
            return true;
    }
    return false;
}

// Names already present are not looked for; CScriptLoader inserts only after Find has missed. The
// size is stored with the entry so that exactly the same amount is subtracted later.
void CScriptCache::Insert(const std::u16string& name, const smart_ptr<unsigned char>& buffer) {
    const std::uint64_t size = buffer.IsEmpty() ? 0 : static_cast<std::uint64_t>(buffer.GetCount());
    m_entries.push_front(ScriptCacheEntry{name, buffer, size});
    ++m_count;
    m_total += size;
    Trim();
}

// Evicts from the least recently used end until both limits hold. A single file above the byte
// limit pushes out everything, itself included, and the caller still has its buffer. An emptied
// list has count 0 and total 0, so the loop ends there.
void CScriptCache::Trim() {
    while (m_count > m_entryLimit || m_total > m_byteLimit) {
        m_total -= m_entries.back().size;
        --m_count;
        m_entries.pop_back();
    }
}

void CScriptCache::Remove(const std::u16string& name) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->name == name) {
            m_total -= it->size;
            --m_count;
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

CScriptLoader::CScriptLoader() : m_cache(new CScriptCache()) {}

std::uint32_t CScriptLoader::AddSource(const smart_ptr<IScriptSource>& source) {
    RemoveSource(source.GetPointer());
    m_sources.push_back(source);
    return 1;
}

bool CScriptLoader::RemoveSource(IScriptSource* source) {
    for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
        if (it->GetPointer() == source) {
            m_sources.erase(it);
            return true;
        }
    }
    return false;
}

std::uint32_t CScriptLoader::Accepts(const std::u16string& name) {
    for (const auto& s : m_sources) {
        if (s->Accepts(name) != 0)
            return 1;
    }
    return 0;
}

// An error from an enabled source is returned at once, otherwise a single 0 makes the answer 0: 1,
// 0, 1 gives 0, while 1, 0, -5 gives -5. With no enabled source the answer is 1.
std::int32_t CScriptLoader::GetResult() {
    std::int32_t answer = 1;
    for (const auto& s : m_sources) {
        if (s->IsEnabled() == 0)
            continue;
        const std::int32_t r = s->GetResult();
        if (r < 0)
            return r;
        if (r == 0)
            answer = 0;
    }
    return answer;
}

std::int32_t CScriptLoader::GetStatus() {
    std::int32_t answer = 1;
    for (const auto& s : m_sources) {
        if (s->IsEnabled() == 0)
            continue;
        const std::int32_t r = s->GetStatus();
        if (r < 0)
            return r;
        if (r == 0)
            answer = 0;
    }
    return answer;
}

// The first accepting source that answers below 1 decides; otherwise the last positive answer
// stands. NotReady is left when no source accepts the name.
std::int32_t CScriptLoader::GetLoadState(const std::u16string& name) {
    std::int32_t answer = static_cast<std::int32_t>(ScriptFileError::NotReady);
    for (const auto& s : m_sources) {
        if (s->Accepts(name) == 0)
            continue;
        const std::int32_t r = s->GetLoadState(name);
        if (r < 1)
            return r;
        answer = r;
    }
    return answer;
}

std::int32_t CScriptLoader::RequestFile(const std::u16string& name) {
    // A cached file needs no request, since LoadFile will find it without asking a source.
    if (m_cache->Contains(name))
        return 0;
    std::int32_t answer = static_cast<std::int32_t>(ScriptFileError::NotSupported);
    for (const auto& s : m_sources) {
        if (s->Accepts(name) == 0)
            continue;
        answer = s->RequestFile(name);
        if (answer < 1)
            return answer;
    }
    return answer;
}

std::int32_t CScriptLoader::LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) {
    if (m_cache->Find(name, buffer))
        return 0;
    std::int32_t answer = static_cast<std::int32_t>(ScriptFileError::LoadFailed);
    for (const auto& s : m_sources) {
        if (s->Accepts(name) == 0)
            continue;
        bool absent = false;
        const std::int32_t r = s->LoadFileNotingAbsence(name, buffer, absent);
        if (r == 0) {
            // Only successful loads are cached, so a failed name is asked of the sources again
            // next time.
            m_cache->Insert(name, buffer);
            return 0;
        }
        // The folder source takes every name: a file it does not have is
        // still asked of the sources after it (the network scripts), and
        // stays its error when none has it.
        if (absent)
            continue;
        if (r < 0)
            return r;
        // A positive answer does not end the search: it is remembered, and the next accepting
        // source is tried.
        answer = r;
    }
    return answer;
}

std::uint32_t CScriptLoader::Release(const std::u16string& name) {
    // The cache entry goes first, whatever the sources answer; otherwise LoadFile would keep
    // serving the old bytes.
    m_cache->Remove(name);
    std::uint32_t answer = 1;
    for (const auto& s : m_sources) {
        if (s->Accepts(name) == 0)
            continue;
        answer = s->Release(name);
        if (answer == 0)
            return 0;
    }
    return answer;
}
