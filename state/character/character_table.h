#pragma once
// The table of the game's speaking characters (CCharacterTable) and one entry
// of it (CCharacterItem). Selecting a character hands its name, plate and
// colours to the scene through ICharacterCallback; a voice file whose name
// starts with a character's id selects that character and plays with its
// voice settings.
//
// Saved form: u32 flags, u32 count, then per character: i32 number; id, name
// and plate as wide strings; u32 colorBegin, colorEnd, status; i32 pan;
// u32 voice; f32 x, y, z.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "files/archive/archive.h"
#include "state/character/character_callback.h"

class CCharacterItem : public ISerializable {
public:
    // The voice word: bits 0-15 the volume as a signed 16-bit value (-1: not
    // set), bit 28 pan applies, bit 29 position applies, bit 31 muted.
    static constexpr std::uint32_t kVoiceVolumeMask = 0x0000FFFF;
    static constexpr std::uint32_t kVoicePan = 0x10000000;
    static constexpr std::uint32_t kVoicePosition = 0x20000000;
    static constexpr std::uint32_t kVoiceMuted = 0x80000000;
    static constexpr std::uint32_t kNewVoice = 0x3000FFFF;
    static constexpr std::uint32_t kNewColor = 0xFFFFFFFF;
    // Or-ed into the status word by every selection.
    static constexpr std::uint32_t kStatusSelected = 0x00100000;

    CCharacterItem() = default;
    CCharacterItem(std::int32_t number, std::u16string id, std::u16string name);
    CCharacterItem(const CCharacterItem&) = default;
    CCharacterItem& operator=(const CCharacterItem&) = default;
    ~CCharacterItem() override = default;

    // Save and Load are the same exchange of every field.
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    std::int32_t GetNumber() const { return m_number; }
    const std::u16string& GetId() const { return m_id; }
    const std::u16string& GetName() const { return m_name; }
    const std::u16string& GetPlate() const { return m_plate; }
    std::uint32_t GetColorBegin() const { return m_colorBegin; }
    std::uint32_t GetColorEnd() const { return m_colorEnd; }
    std::uint32_t GetStatus() const { return m_status; }
    std::int32_t GetPan() const { return m_pan; }
    std::uint32_t GetVoice() const { return m_voice; }
    const CharacterVoicePosition& GetPosition() const { return m_position; }

private:
    friend class CCharacterTable;

    int Exchange(IArchive& archive);

    std::int32_t m_number = -1;
    std::u16string m_id;
    std::u16string m_name;
    std::u16string m_plate;
    std::uint32_t m_colorBegin = kNewColor;
    std::uint32_t m_colorEnd = kNewColor;
    std::uint32_t m_status = 0;
    std::int32_t m_pan = 0;
    std::uint32_t m_voice = kNewVoice;
    CharacterVoicePosition m_position;
};

// Number-addressed operations act on the first character with the number and
// answer 0, changing nothing, when there is none. Selection and voice
// operations go through the callback: without one they throw
// smart_ptr_exception (1).
class CCharacterTable : public ISerializable {
public:
    static constexpr std::uint32_t kApplyToWindow = 0x1;
    static constexpr std::uint32_t kApplyColors = 0x2;
    static constexpr std::uint32_t kUseSubVoice = 0x4;
    static constexpr std::uint32_t kVoicePan = 0x10000000;
    static constexpr std::uint32_t kVoicePosition = 0x20000000;
    // What the scene builds its table with.
    static constexpr std::uint32_t kSceneFlags = kApplyToWindow | kApplyColors;

    explicit CCharacterTable(std::uint32_t flags = 0) : m_flags(flags) {}
    CCharacterTable(std::uint32_t flags, const smart_ptr<ICharacterCallback>& callback);
    CCharacterTable(const CCharacterTable&) = delete;
    CCharacterTable& operator=(const CCharacterTable&) = delete;
    ~CCharacterTable() override = default;

    int Save(IArchive& archive) override;
    // Reads the whole table before it replaces the current one, so a damaged
    // table (which throws) leaves flags and characters as they were. The count
    // is checked against what the archive still holds before anything is
    // allocated.
    int Load(IArchive& archive) override;

    // Replaces any character with the number; the new one goes to the end.
    virtual int Add(std::int32_t number, const std::u16string& id, const std::u16string& name);
    // Null texts are empty.
    virtual int Add(std::int32_t number, const char16_t* id, const char16_t* name);
    virtual int Delete(std::int32_t number);
    virtual int Clear();
    virtual int GetId(std::u16string& id, std::int32_t number);
    // out is -1 when nothing matches.
    virtual int FindById(std::int32_t& number, const std::u16string& text);
    virtual int FindByName(std::int32_t& number, const std::u16string& name);
    // An empty holder is refused with 0.
    virtual int SetSceneCallback(const smart_ptr<ICharacterCallback>& callback);
    virtual ICharacterCallback& GetSceneCallback();
    virtual int SelectById(const std::u16string& text);
    virtual int SelectByNumber(std::int32_t number);
    virtual int SetApplyToWindow(bool on);
    virtual int SetApplyColors(bool on);
    virtual int SetUseSubVoice(bool on);
    virtual int SetVoiceFlags(bool position, bool pan);
    virtual int ResetVoiceCharacter();
    // A null or empty file forgets the voice character and answers 0.
    virtual int SetVoice(const char16_t* file);
    virtual int SetVoices(const char16_t* mainFile, const char16_t* subFile);
    virtual int PlayVoice();
    virtual int ReplayVoice();
    virtual int StopVoice();
    virtual int SetName(std::int32_t number, const std::u16string& name);
    virtual int SetNamePlate(std::int32_t number, const std::u16string& plate);
    virtual int SetStatus(std::int32_t number, std::uint32_t status);
    virtual int SetTextColor(std::int32_t number, std::uint32_t color);
    virtual int SetTextColors(std::int32_t number, std::uint32_t begin, std::uint32_t end);
    virtual int SetVoicePosition(std::int32_t number, const CharacterVoicePosition& position);
    virtual int SetVoicePan(std::int32_t number, std::int32_t pan);
    // -1 (not set) to 1000.
    virtual int SetVoiceVolume(std::int32_t number, std::int32_t volume);
    virtual int SetVoiceMute(std::int32_t number, bool mute);
    virtual int SetVoiceEnables(std::int32_t number, bool position, bool pan);
    virtual int GetName(std::int32_t number, std::u16string& name);
    virtual int GetNamePlate(std::int32_t number, std::u16string& plate);
    virtual int GetStatus(std::int32_t number, std::uint32_t& status);
    virtual int GetTextColors(std::int32_t number, std::uint32_t& begin, std::uint32_t& end);
    virtual int GetVoicePosition(std::int32_t number, CharacterVoicePosition& position);
    virtual int GetVoicePan(std::int32_t number, std::int32_t& pan);
    virtual int GetVoiceVolume(std::int32_t number, std::int32_t& volume);
    virtual int GetVoiceMute(std::int32_t number, std::int32_t& mute);
    // Either output may be null.
    virtual int GetVoiceEnables(std::int32_t number, std::int32_t* position, std::int32_t* pan);

    std::uint32_t GetFlags() const { return m_flags; }
    const std::vector<CCharacterItem>& GetCharacters() const { return m_characters; }
    // The number of the current voice's character, or none.
    std::optional<std::int32_t> GetVoiceCharacterNumber() const;

private:
    CCharacterItem* FindByNumber(std::int32_t number);
    // The first character whose id starts the text and is not followed there
    // by a letter.
    std::optional<std::size_t> MatchId(const std::u16string& text) const;
    int Select(CCharacterItem& item);
    void SetFlag(std::uint32_t bit, bool on);

    smart_ptr<ICharacterCallback> m_callback;
    std::vector<CCharacterItem> m_characters;
    std::optional<std::size_t> m_voiceCharacter;
    std::uint32_t m_flags = 0;
};
