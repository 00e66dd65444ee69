#include "script/vm/file/script_loader.h"

#include "script/vm/file/script_file.h"

bool CScriptCache::Find(const std::u16string& name, smart_ptr<unsigned char>& buffer) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == name) {
            buffer = it->buffer;
            entries_.splice(entries_.begin(), entries_, it);
            return true;
        }
    }
    return false;
}

bool CScriptCache::Contains(const std::u16string& name) const {
    for (const ScriptCacheEntry& e : entries_) {
        if (e.name == name)
            return true;
    }
    return false;
}

void CScriptCache::Insert(const std::u16string& name, const smart_ptr<unsigned char>& buffer) {
    const std::uint64_t size = buffer.IsEmpty() ? 0 : static_cast<std::uint64_t>(buffer.GetCount());
    entries_.push_front(ScriptCacheEntry{name, buffer, size});
    ++count_;
    total_ += size;
    Trim();
}

void CScriptCache::Trim() {
    while (count_ > entryLimit_ || total_ > byteLimit_) {
        total_ -= entries_.back().size;
        --count_;
        entries_.pop_back();
    }
}

void CScriptCache::Remove(const std::u16string& name) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->name == name) {
            total_ -= it->size;
            --count_;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

CScriptLoader::CScriptLoader() : cache_(new CScriptCache()) {}

std::uint32_t CScriptLoader::AddSource(const smart_ptr<IScriptSource>& source) {
    RemoveSource(source.GetPointer());
    sources_.push_back(source);
    return 1;
}

bool CScriptLoader::RemoveSource(IScriptSource* source) {
    for (auto it = sources_.begin(); it != sources_.end(); ++it) {
        if (it->GetPointer() == source) {
            sources_.erase(it);
            return true;
        }
    }
    return false;
}

std::uint32_t CScriptLoader::Accepts(const std::u16string& name) {
    for (const auto& s : sources_) {
        if (s->Accepts(name) != 0)
            return 1;
    }
    return 0;
}

std::int32_t CScriptLoader::GetResult() {
    std::int32_t answer = 1;
    for (const auto& s : sources_) {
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
    for (const auto& s : sources_) {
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

std::int32_t CScriptLoader::GetLoadState(const std::u16string& name) {
    std::int32_t answer = static_cast<std::int32_t>(ScriptFileError::NotReady);
    for (const auto& s : sources_) {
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
    if (cache_->Contains(name))
        return 0;
    std::int32_t answer = static_cast<std::int32_t>(ScriptFileError::NotSupported);
    for (const auto& s : sources_) {
        if (s->Accepts(name) == 0)
            continue;
        answer = s->RequestFile(name);
        if (answer < 1)
            return answer;
    }
    return answer;
}

std::int32_t CScriptLoader::LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) {
    if (cache_->Find(name, buffer))
        return 0;
    std::int32_t answer = static_cast<std::int32_t>(ScriptFileError::LoadFailed);
    for (const auto& s : sources_) {
        if (s->Accepts(name) == 0)
            continue;
        const std::int32_t r = s->LoadFile(name, buffer);
        if (r == 0) {
            cache_->Insert(name, buffer);
            return 0;
        }
        if (r < 0)
            return r;
        answer = r;
    }
    return answer;
}

std::uint32_t CScriptLoader::Release(const std::u16string& name) {
    cache_->Remove(name);
    std::uint32_t answer = 1;
    for (const auto& s : sources_) {
        if (s->Accepts(name) == 0)
            continue;
        answer = s->Release(name);
        if (answer == 0)
            return 0;
    }
    return answer;
}
