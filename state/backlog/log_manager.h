#pragma once
// The message backlog: the pages the player has read, newest first, kept in
// a bounded queue (ILogManager, CLogManager), the entry of one page
// (CLogItem), and CNullLogManager, which keeps nothing.
//
// Saved form: u32 count and u32 limit (low 32 bits), then the entries from
// the newest: i32 index, then name, text, voice and note as wide strings.

#include <cstdint>
#include <deque>
#include <string>

#include "files/archive/archive.h"

class CLogItem : public ISerializable {
public:
    CLogItem() = default;
    CLogItem(std::u16string name, std::u16string text, std::u16string voice);
    CLogItem(const CLogItem&) = default;
    CLogItem& operator=(const CLogItem&) = default;
    ~CLogItem() override = default;

    // Save and Load are the same exchange of the five fields.
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    std::int32_t GetIndex() const { return m_index; }
    const std::u16string& GetName() const { return m_name; }
    const std::u16string& GetText() const { return m_text; }
    const std::u16string& GetVoice() const { return m_voice; }
    const std::u16string& GetNote() const { return m_note; }
    void SetIndex(std::int32_t index) { m_index = index; }
    void SetName(const std::u16string& name) { m_name = name; }
    void SetText(const std::u16string& text) { m_text = text; }
    void AppendText(const std::u16string& text) { m_text += text; }
    void SetVoice(const std::u16string& voice) { m_voice = voice; }
    void SetNote(const std::u16string& note) { m_note = note; }

private:
    int Exchange(IArchive& archive);

    std::int32_t m_index = -1; // the speaker's character number; -1 when not set
    std::u16string m_name;
    std::u16string m_text;
    std::u16string m_voice;
    std::u16string m_note;
};

// Index 0 is the newest entry. Entries go in and come out as copies.
// Operations answer 1 on success; those on the newest entry answer 0 for an
// empty backlog, index lookups 0 for an index not below the count.
class ILogManager : public ISerializable {
public:
    ~ILogManager() override = default;

    // Puts the entry in front, then drops the oldest beyond the limit.
    virtual int Add(const CLogItem& item) = 0;
    virtual int Delete(std::uint64_t index) = 0;
    virtual int Clear() = 0;
    // Drops the oldest entries beyond the new limit.
    virtual int SetLimit(std::uint64_t limit) = 0;
    virtual int SetNewestText(const std::u16string& text) = 0;
    // A null text appends nothing.
    virtual int AppendNewestText(const char16_t* text) = 0;
    virtual int SetNewestNote(const std::u16string& note) = 0;
    // A null note empties the note.
    virtual int SetNewestNote(const char16_t* note) = 0;
    virtual int GetItem(std::uint64_t index, CLogItem& out) = 0;
    // Copies the newest entry out and removes it.
    virtual int TakeNewest(CLogItem& out) = 0;
    virtual std::uint64_t GetCount() = 0;
};

class CLogManager : public ILogManager {
public:
    static constexpr std::uint64_t kDefaultLimit = 256;

    CLogManager() = default;
    explicit CLogManager(std::uint64_t limit) : m_limit(limit) {}

    int Save(IArchive& archive) override;
    // Reads a whole backlog and only then replaces the entries, so a damaged
    // one (which throws) leaves the backlog as it was. The stored limit is
    // read past: the backlog keeps its own, and trims at the next Add or
    // SetLimit.
    int Load(IArchive& archive) override;

    int Add(const CLogItem& item) override;
    int Delete(std::uint64_t index) override;
    // Also gives the queue's storage back.
    int Clear() override;
    int SetLimit(std::uint64_t limit) override;
    int SetNewestText(const std::u16string& text) override;
    int AppendNewestText(const char16_t* text) override;
    int SetNewestNote(const std::u16string& note) override;
    int SetNewestNote(const char16_t* note) override;
    int GetItem(std::uint64_t index, CLogItem& out) override;
    int TakeNewest(CLogItem& out) override;
    std::uint64_t GetCount() override { return m_entries.size(); }

    std::uint64_t GetLimit() const { return m_limit; }

private:
    void Trim();

    std::deque<CLogItem> m_entries;
    std::uint64_t m_limit = kDefaultLimit;
};

// Cuts a text window off from the backlog: every operation does nothing and
// answers 0, saving and loading included.
class CNullLogManager : public ILogManager {
public:
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;
    int Add(const CLogItem& item) override;
    int Delete(std::uint64_t index) override;
    int Clear() override { return 0; }
    int SetLimit(std::uint64_t limit) override;
    int SetNewestText(const std::u16string& text) override;
    int AppendNewestText(const char16_t* text) override;
    int SetNewestNote(const std::u16string& note) override;
    int SetNewestNote(const char16_t* note) override;
    int GetItem(std::uint64_t index, CLogItem& out) override;
    int TakeNewest(CLogItem& out) override;
    std::uint64_t GetCount() override { return 0; }
};
