// CCharacterItem and CCharacterTable.
#include "state/character/character_table.h"

#include <utility>

#include "core/errors/exception.h"
#include "core/text/char_class.h"
#include "files/archive/archive_bounds.h"

namespace {

// A stored character takes at least its number, three string lengths and
// the eight 4-byte words after them.
constexpr std::uint64_t kMinStoredCharacterBytes = 4 + 3 * 4 + 8 * 4;

// Lets the pointer overloads accept null, which std::u16string itself must not be given.
std::u16string FromPointer(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// The part after the last '\' or '/'.
std::u16string NamePart(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    // A path without a separator is returned whole. "voice/ann_012.ogg" gives "ann_012.ogg", and a
    // path ending in a separator gives an empty string, which matches no id.
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

} // namespace

CCharacterItem::CCharacterItem(std::int32_t number, std::u16string id, std::u16string name)
    : m_number(number), m_id(std::move(id)), m_name(std::move(name)) {}

// One field order serves saving and loading, so it is the stored format. The eight words after the
// strings are two colours, status, pan, voice and three coordinates; a change here must be carried
// into kMinStoredCharacterBytes.
int CCharacterItem::Exchange(IArchive& archive) {
    archive.Serialize(m_number);
    archive.Serialize(m_id);
    archive.Serialize(m_name);
    archive.Serialize(m_plate);
    archive.Serialize(m_colorBegin);
    archive.Serialize(m_colorEnd);
    archive.Serialize(m_status);
    archive.Serialize(m_pan);
    archive.Serialize(m_voice);
    archive.Serialize(m_position.x);
    archive.Serialize(m_position.y);
    archive.Serialize(m_position.z);
    return 1;
}

int CCharacterItem::Save(IArchive& archive) {
    return Exchange(archive);
}

int CCharacterItem::Load(IArchive& archive) {
    return Exchange(archive);
}

CCharacterTable::CCharacterTable(std::uint32_t flags, const smart_ptr<ICharacterCallback>& callback)
    : m_callback(callback), m_flags(flags) {}

// Stores the flags and the characters in table order. The callback and the current voice character
// are not part of the saved form.
int CCharacterTable::Save(IArchive& archive) {
    std::uint32_t flags = m_flags;
    std::uint32_t count = static_cast<std::uint32_t>(m_characters.size());
    archive.Serialize(flags);
    archive.Serialize(count);
    for (CCharacterItem& item : m_characters)
        archive.Serialize(item);
    return 1;
}

int CCharacterTable::Load(IArchive& archive) {
    std::uint32_t flags = 0;
    std::uint32_t count = 0;
    archive.Serialize(flags);
    archive.Serialize(count);
    // Must precede reserve, so that the count is held against the remaining bytes, at 48 for the
    // smallest character, before memory is set aside for it.
    RequireArchiveRemaining(archive, count, kMinStoredCharacterBytes);
    std::vector<CCharacterItem> loaded;
    loaded.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        CCharacterItem item;
        archive.Serialize(item);
        loaded.push_back(std::move(item));
    }
    // Members change only from here on, so an exception while reading leaves the table as it was.
    // The stored flags replace the current ones, and the voice character is dropped because its
    // index belonged to the old list.
    m_flags = flags;
    m_characters.swap(loaded);
    m_voiceCharacter.reset();
    return 1;
}

// Deleting first keeps each number unique among added characters. A replaced character moves to
// the end of the table, which matters to MatchId and FindByName, where the first match wins.
int CCharacterTable::Add(std::int32_t number, const std::u16string& id, const std::u16string& name) {
    Delete(number);
    m_characters.emplace_back(number, id, name);
    return 1;
}

int CCharacterTable::Add(std::int32_t number, const char16_t* id, const char16_t* name) {
    return Add(number, FromPointer(id), FromPointer(name));
}

int CCharacterTable::Delete(std::int32_t number) {
    for (auto it = m_characters.begin(); it != m_characters.end(); ++it) {
        if (it->m_number == number) {
            m_characters.erase(it);
            // m_voiceCharacter is an index into m_characters, and erasing shifts the later ones,
            // so it is dropped whichever character goes. The return must follow, since erase
            // invalidates the loop's iterator.
            m_voiceCharacter.reset();
            return 1;
        }
    }
    return 0;
}

int CCharacterTable::Clear() {
    m_characters.clear();
    m_voiceCharacter.reset();
    return 1;
}

// The pointer goes straight into the vector and is good only until characters are added, deleted,
// cleared or loaded.
CCharacterItem* CCharacterTable::FindByNumber(std::int32_t number) {
    for (CCharacterItem& item : m_characters) {
        if (item.m_number == number)
            return &item;
    }
    return nullptr;
}

// Finds the first character whose id begins the text and ends there at a word boundary. The result
// is an index, not a pointer, so it can be kept in m_voiceCharacter while the vector grows.
std::optional<std::size_t> CCharacterTable::MatchId(const std::u16string& text) const {
    for (std::size_t i = 0; i < m_characters.size(); ++i) {
        const std::u16string& id = m_characters[i].m_id;
        // An empty id would be a prefix of every text, so it is skipped. A text shorter than the
        // id compares unequal and is passed over too.
        if (id.empty() || text.compare(0, id.size(), id) != 0)
            continue;
        // The character after the id must not be a letter by IsScriptAlpha, or a short id would
        // capture a longer one. With ids "an" and "anna", the text "anna" passes over "an" because
        // an 'n' follows, and then matches "anna" by equal length.
        if (text.size() == id.size() || !IsScriptAlpha(text[id.size()]))
            return i;
    }
    return std::nullopt;
}

int CCharacterTable::GetId(std::u16string& id, std::int32_t number) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    id = item->m_id;
    return 1;
}

// The text may run on past the id, under the rules of MatchId. The number is set to -1 before the
// search, so a failed lookup does not leave the caller's old value.
int CCharacterTable::FindById(std::int32_t& number, const std::u16string& text) {
    number = -1;
    const std::optional<std::size_t> found = MatchId(text);
    if (!found)
        return 0;
    number = m_characters[*found].m_number;
    return 1;
}

// Unlike the id lookup this wants the whole name to be equal; of several characters with the same
// name the first in the table is reported.
int CCharacterTable::FindByName(std::int32_t& number, const std::u16string& name) {
    number = -1;
    for (const CCharacterItem& item : m_characters) {
        if (item.m_name == name) {
            number = item.m_number;
            return 1;
        }
    }
    return 0;
}

// An empty pointer is refused and the callback already held stays in place.
int CCharacterTable::SetSceneCallback(const smart_ptr<ICharacterCallback>& callback) {
    if (callback.IsEmpty())
        return 0;
    m_callback = callback;
    return 1;
}

ICharacterCallback& CCharacterTable::GetSceneCallback() {
    return m_callback.Get();
}

int CCharacterTable::Select(CCharacterItem& item) {
    // The status bit is set even when the window is not to be updated; kApplyToWindow governs only
    // the callback calls below.
    item.m_status |= CCharacterItem::kStatusSelected;
    if ((m_flags & kApplyToWindow) == 0)
        return 1;
    // Copies: the callback may reach back into the table.
    const CCharacterItem chosen = item;
    ICharacterCallback& callback = GetSceneCallback();
    if ((m_flags & kApplyColors) != 0)
        callback.SetTextColors(chosen.m_colorBegin, chosen.m_colorEnd);
    callback.SetLogIndex(chosen.m_number);
    callback.SetName(chosen.m_name);
    callback.SetNamePlate(chosen.m_plate);
    return 1;
}

// Takes any text that starts with an id, as MatchId defines it, not just the bare id.
int CCharacterTable::SelectById(const std::u16string& text) {
    const std::optional<std::size_t> found = MatchId(text);
    if (!found)
        return 0;
    return Select(m_characters[*found]);
}

int CCharacterTable::SelectByNumber(std::int32_t number) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    return Select(*item);
}

void CCharacterTable::SetFlag(std::uint32_t bit, bool on) {
    m_flags = on ? (m_flags | bit) : (m_flags & ~bit);
}

int CCharacterTable::SetApplyToWindow(bool on) {
    SetFlag(kApplyToWindow, on);
    return 1;
}

int CCharacterTable::SetApplyColors(bool on) {
    SetFlag(kApplyColors, on);
    return 1;
}

int CCharacterTable::SetUseSubVoice(bool on) {
    SetFlag(kUseSubVoice, on);
    return 1;
}

int CCharacterTable::SetVoiceFlags(bool position, bool pan) {
    SetFlag(kVoicePosition, position);
    SetFlag(kVoicePan, pan);
    return 1;
}

int CCharacterTable::ResetVoiceCharacter() {
    m_voiceCharacter.reset();
    return 1;
}

std::optional<std::int32_t> CCharacterTable::GetVoiceCharacterNumber() const {
    if (!m_voiceCharacter)
        return std::nullopt;
    return m_characters[*m_voiceCharacter].m_number;
}

int CCharacterTable::SetVoice(const char16_t* file) {
    // No file means no voice character, and the callback is not told. Testing for null first keeps
    // the dereference valid.
    if (file == nullptr || *file == u'\0') {
        m_voiceCharacter.reset();
        return 0;
    }
    const std::u16string path(file);
    ICharacterCallback& callback = GetSceneCallback();
    // The log and the voice player get the full path whatever the flags say; only the character
    // lookup below depends on kApplyToWindow.
    callback.SetLogVoice(path);
    callback.SetVoiceFile(path);
    if ((m_flags & kApplyToWindow) == 0)
        return 0;
    // The character is derived from the file name: "voice/ann_012.ogg" is cut to "ann_012.ogg",
    // which selects the id "ann" if '_' is no letter to IsScriptAlpha.
    const std::optional<std::size_t> found = MatchId(NamePart(path));
    if (found)
        Select(m_characters[*found]);
    // Assigned also when nothing matched, which clears the previous speaker, so that PlayVoice
    // does not apply that character's volume, pan or mute to this file.
    m_voiceCharacter = found;
    return 1;
}

int CCharacterTable::SetVoices(const char16_t* mainFile, const char16_t* subFile) {
    // Only a null sub file falls back to the main one. An empty but non-null string is still
    // passed on, and SetVoice treats it as no voice.
    if ((m_flags & kUseSubVoice) != 0 && subFile != nullptr)
        return SetVoice(subFile);
    return SetVoice(mainFile);
}

// Plays the file last given to the callback with the settings of the character SetVoice found.
// Without such a character it asks for -1, the voice manager's own volume.
int CCharacterTable::PlayVoice() {
    ICharacterCallback& callback = GetSceneCallback();
    if (!m_voiceCharacter)
        return callback.PlayVoice(-1);
    // A copy, so the settings stay valid if a callback changes the table between the calls.
    const CCharacterItem item = m_characters[*m_voiceCharacter];
    if ((item.m_voice & CCharacterItem::kVoiceMuted) != 0)
        return 0;
    // Pan needs two consents, the table's flag and the character's own bit; position below works
    // the same way. Both are sent before PlayVoice so they are in place when the voice starts.
    if ((m_flags & kVoicePan) != 0 && (item.m_voice & CCharacterItem::kVoicePan) != 0)
        callback.SetVoicePan(item.m_pan);
    if ((m_flags & kVoicePosition) != 0 && (item.m_voice & CCharacterItem::kVoicePosition) != 0)
        callback.SetVoicePosition(item.m_position);
    // The cast to int16_t restores the sign of the masked field: 0xFFFF becomes -1, while 0x0064
    // stays 100.
    return callback.PlayVoice(static_cast<std::int16_t>(item.m_voice & CCharacterItem::kVoiceVolumeMask));
}

// Mute is read at the time of the replay, so a character muted since the voice was played is not
// heard. Skipping the replay answers 1, whereas PlayVoice answers 0 for a muted character.
int CCharacterTable::ReplayVoice() {
    if (!m_voiceCharacter || (m_characters[*m_voiceCharacter].m_voice & CCharacterItem::kVoiceMuted) != 0)
        return 1;
    return GetSceneCallback().ReplayVoice();
}

int CCharacterTable::StopVoice() {
    // After a stop ReplayVoice does nothing, and PlayVoice uses the default volume until SetVoice
    // finds a character again.
    m_voiceCharacter.reset();
    return GetSceneCallback().StopVoice();
}

// Changes the table only. The window gets the new name when the character is next selected; the
// same holds for the plate and the colours.
int CCharacterTable::SetName(std::int32_t number, const std::u16string& name) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    item->m_name = name;
    return 1;
}

int CCharacterTable::SetNamePlate(std::int32_t number, const std::u16string& plate) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    item->m_plate = plate;
    return 1;
}

int CCharacterTable::SetStatus(std::int32_t number, std::uint32_t status) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    // Overwrites the whole word, including the selected bit that Select sets.
    item->m_status = status;
    return 1;
}

// A single colour is stored as a gradient whose begin and end are equal.
int CCharacterTable::SetTextColor(std::int32_t number, std::uint32_t color) {
    return SetTextColors(number, color, color);
}

int CCharacterTable::SetTextColors(std::int32_t number, std::uint32_t begin, std::uint32_t end) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    item->m_colorBegin = begin;
    item->m_colorEnd = end;
    return 1;
}

int CCharacterTable::SetVoicePosition(std::int32_t number, const CharacterVoicePosition& position) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    item->m_position = position;
    return 1;
}

int CCharacterTable::SetVoicePan(std::int32_t number, std::int32_t pan) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    item->m_pan = pan;
    return 1;
}

int CCharacterTable::SetVoiceVolume(std::int32_t number, std::int32_t volume) {
    // Values outside -1 to 1000 are refused, not clamped, and the stored volume stays. -1 stands
    // for the voice manager's own volume when it reaches PlayVoice.
    if (volume < -1 || volume > 1000)
        return 0;
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    // The volume shares m_voice with the mute and enable bits. Masking the new value matters for
    // -1, whose 32 set bits would otherwise switch on every one of them.
    item->m_voice = (item->m_voice & ~CCharacterItem::kVoiceVolumeMask) |
                    (static_cast<std::uint32_t>(volume) & CCharacterItem::kVoiceVolumeMask);
    return 1;
}

int CCharacterTable::SetVoiceMute(std::int32_t number, bool mute) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    item->m_voice =
        mute ? (item->m_voice | CCharacterItem::kVoiceMuted) : (item->m_voice & ~CCharacterItem::kVoiceMuted);
    return 1;
}

int CCharacterTable::SetVoiceEnables(std::int32_t number, bool position, bool pan) {
    CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    // Both bits are cleared first, so a false argument switches its setting off; mute and volume
    // pass through unchanged.
    std::uint32_t voice = item->m_voice & ~(CCharacterItem::kVoicePosition | CCharacterItem::kVoicePan);
    if (position)
        voice |= CCharacterItem::kVoicePosition;
    if (pan)
        voice |= CCharacterItem::kVoicePan;
    item->m_voice = voice;
    return 1;
}

// For an unknown number the output is left as it was, unlike FindById and FindByName, which set
// theirs to -1. The getters below follow the same rule.
int CCharacterTable::GetName(std::int32_t number, std::u16string& name) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    name = item->m_name;
    return 1;
}

int CCharacterTable::GetNamePlate(std::int32_t number, std::u16string& plate) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    plate = item->m_plate;
    return 1;
}

int CCharacterTable::GetStatus(std::int32_t number, std::uint32_t& status) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    status = item->m_status;
    return 1;
}

int CCharacterTable::GetTextColors(std::int32_t number, std::uint32_t& begin, std::uint32_t& end) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    begin = item->m_colorBegin;
    end = item->m_colorEnd;
    return 1;
}

int CCharacterTable::GetVoicePosition(std::int32_t number, CharacterVoicePosition& position) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    position = item->m_position;
    return 1;
}

int CCharacterTable::GetVoicePan(std::int32_t number, std::int32_t& pan) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    pan = item->m_pan;
    return 1;
}

int CCharacterTable::GetVoiceVolume(std::int32_t number, std::int32_t& volume) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    // Sign-extends as PlayVoice does, so a volume set to -1 reads back as -1 and not as 65535.
    volume = static_cast<std::int16_t>(item->m_voice & CCharacterItem::kVoiceVolumeMask);
    return 1;
}

int CCharacterTable::GetVoiceMute(std::int32_t number, std::int32_t& mute) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    mute = (item->m_voice & CCharacterItem::kVoiceMuted) != 0 ? 1 : 0;
    return 1;
}

// Either pointer may be null when the caller wants only one of the settings. These are the
// character's own bits; the table's flags from SetVoiceFlags are not taken into account.
int CCharacterTable::GetVoiceEnables(std::int32_t number, std::int32_t* position, std::int32_t* pan) {
    const CCharacterItem* item = FindByNumber(number);
    if (item == nullptr)
        return 0;
    if (position != nullptr)
        *position = (item->m_voice & CCharacterItem::kVoicePosition) != 0 ? 1 : 0;
    if (pan != nullptr)
        *pan = (item->m_voice & CCharacterItem::kVoicePan) != 0 ? 1 : 0;
    return 1;
}
