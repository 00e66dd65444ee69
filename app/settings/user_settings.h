#pragma once
// CUserSettings: the player's preferences and the game's persistent counters,
// one value buffer per user setting item plus free-form named settings. It is
// saved as the first part of the global status, and built at start-up from
// the user settings file or from the defaults of the system information file.
// The game thread and the window thread both use it, so it locks its own data.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/settings/setting_def.h"
#include "app/settings/setting_value.h"
#include "core/memory/smart_ptr.h"
#include "core/settings/named_setting_reader.h"
#include "files/archive/archive.h"

class CIniDocument;
class CSettingSet;
class CStatusFileManager;

class CUserSettings : public ISerializable {
public:
    CUserSettings();
    ~CUserSettings() override;

    int Save(IArchive& archive) override;
    // Reads the stored record; a missing or malformed value, or one that is
    // outside its row's range, gives its item the row's default, and an
    // unterminated named text is dropped.
    int Load(IArchive& archive) override;
    // What the last Load refused, one phrase per setting.
    std::vector<std::u16string> TakeLoadProblems();

    bool GetInteger(std::uint32_t item, std::int64_t& out) const;
    bool GetFloat(std::uint32_t item, double& out) const;
    bool GetText(std::uint32_t item, std::u16string& out) const;
    bool SetInteger(std::uint32_t item, std::int64_t value);
    bool SetFloat(std::uint32_t item, double value);
    bool SetText(std::uint32_t item, const std::u16string& text);
    bool GetGlobalText(const std::u16string& name, std::u16string& out) const;
    bool SetGlobalText(const std::u16string& name, const std::u16string& text);
    bool HasSetting(const std::u16string& name) const;
    // Removes a stored named text (never an item); false when there is none.
    bool DeleteGlobalText(const std::u16string& name);

    // Takes the values and named texts of other (which is left empty), so
    // every holder of this object sees settings built anew.
    void TakeValues(CUserSettings& other);

    bool LoadDefaults(CIniDocument& ini, const char16_t* section);
    bool LoadExtended(CIniDocument& ini, const char16_t* section);

    std::uint32_t GetFirstItem() const { return m_firstItem; }
    std::uint32_t GetEndItem() const { return m_endItem; }
    // A copy of the item's value buffer (empty for a number that names no item).
    SettingValue GetValue(std::uint32_t item) const;
    std::map<std::u16string, SettingValue> GetExtended() const;

private:
    // The row of a user setting item, or null.
    const SettingDef* RowOf(std::uint32_t item) const;
    std::uint32_t FindItem(const std::u16string& name) const;
    bool SetTextLocked(std::uint32_t item, const std::u16string& text);
    bool SetIntegerLocked(std::uint32_t item, std::int64_t value);
    void FillDefaultsLocked();

    mutable std::recursive_mutex m_lock;
    std::vector<SettingValue> m_values;
    std::map<std::u16string, SettingValue> m_extended;
    std::vector<std::u16string> m_loadProblems;
    const SettingDef* m_rows;
    std::uint32_t m_firstItem;
    std::uint32_t m_endItem;
};

// Reads user setting items by key name; borrows the settings, which lock
// themselves, so any thread may read through this.
class CUserSettingsNamedReader : public INamedSettingReader {
public:
    explicit CUserSettingsNamedReader(const CUserSettings& settings) : m_settings(&settings) {}
    bool GetSettingText(const char16_t* name, std::u16string& text) override;

private:
    const CUserSettings* m_settings;
};

// The user settings from the file named by the system setting UserSettingFile
// through manager, or from the defaults of ini when there is no manager or
// the file cannot be opened. A file that fails its checks or whose data
// cannot be read gives no settings and a non-zero code.
smart_ptr<CUserSettings> CreateUserSettings(const CSettingSet& system, CIniDocument& ini,
                                            const CStatusFileManager* manager, std::uint32_t& code);
