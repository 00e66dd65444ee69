#pragma once
// Settings read from INI documents: one row at a time, and the three sets the
// application reads from its settings files.

#include "app/settings/setting_set.h"
#include "core/memory/smart_ptr.h"

class CIniDocument;
class CPackArchive;

// The row's key in section (and, for bool-64 and path rows, the key with
// "64bit" appended), parsed into value; false when the row yields no value,
// which leaves value alone.
bool ReadSettingFromIni(SettingValue& value, CIniDocument& ini, const char16_t* section, const SettingDef& row,
                        SettingType type);

// Empty when any row of the system information file fails, such as one of the
// five keys without a default (GameKey, Title, Version, GroupName, Copyright).
smart_ptr<CSettingSet> CreateSystemSettings(CIniDocument& ini);

// The file named by InitializeConfigFile, tried in the user folder (its file
// name only), then as written, then inside pack when one is given.
smart_ptr<CSettingSet> CreateInitSettings(const CSettingSet& system, const char16_t* userFolder, CPackArchive* pack);

// The file named by NetScriptConfigFile, as written.
smart_ptr<CSettingSet> CreateNetScriptSettings(const CSettingSet& system);
