/*
 * Builds the setting sets from INI files. The system settings come first, because their set holds
 * the file names from which CreateInitSettings and CreateNetScriptSettings load theirs. Each of
 * these functions ends in LoadSet, which pairs a row table with an open document;
 * CSettingSet::Load then has ReadSettingFromIni fetch the texts and ParseSettingValue turn them
 * into values. An empty holder tells the caller that no set could be made, while doubtful content
 * in a loose initialisation file is only reported.
 */
#include "app/settings/setting_ini.h"

#include <string>

#include "app/settings/setting_tables.h"
#include "app/settings/settings_text_check.h"
#include "core/debug/problem_report.h"
#include "core/errors/exception.h"
#include "files/file/disk_file.h"
#include "files/ini/ini_document.h"
#include "platform/os/file.h"

namespace {

// Matches what a settings file line can hold after reading; reals are short.
constexpr std::uint32_t kTextCapacity = 256;
constexpr std::uint32_t kRealCapacity = 64;

// The text of a string item; empty when the set lacks the item or its value.
std::u16string StringItem(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = nullptr;
    // A lookup that throws is treated like one that returns false, so callers need to test only
    // for an empty text.
    try {
        if (!set.GetValuePointer(item, &p))
            return {};
    } catch (const IException&) {
        return {};
    }
    std::u16string text;
    for (;; p += 2) {
        // Each unit is put together from two bytes, low byte first: 0x41 0x00 gives "A". The loop
        // relies on the value's zero terminator to stop.
        const auto c = static_cast<char16_t>(p[0] | p[1] << 8);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

smart_ptr<CSettingSet> LoadSet(const SettingDef* rows, std::uint32_t end, CIniDocument& ini) {
    smart_ptr<CSettingSet> set(new CSettingSet(rows, 0, end));
    if (!set->Load(ini))
        return smart_ptr<CSettingSet>();
    return set;
}

// A yes-or-no setting the file gives a value no reader takes: named, as it
// silently keeps its default.
void ReportBadSwitches(CIniDocument& ini, const SettingDef* rows, std::uint32_t end, const std::u16string& path) {
    // Rows belong to the last section row before them, so the order of the table matters; rows
    // ahead of the first section are skipped.
    const char16_t* section = nullptr;
    for (std::uint32_t item = 0; item < end; ++item) {
        const SettingDef& row = rows[item];
        if (row.type == SettingType::Section) {
            section = row.name;
            continue;
        }
        if (section == nullptr || (row.type != SettingType::Bool && row.type != SettingType::Bool64))
            continue;
        char16_t text[kTextCapacity];
        // An absent or empty value is no mistake and is not reported.
        if (ini.GetString(section, row.name, text, kTextCapacity) == 0)
            continue;
        const std::u16string value(text);
        std::u16string lower;
        // Only A to Z are folded, which is enough for the words compared: "TRUE" passes, "yes" is
        // reported.
        for (const char16_t c : value)
            lower.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
        if (lower == u"true" || lower == u"false" || lower == u"1" || lower == u"0")
            continue;
        ReportProblem(ProblemPath(path) + u": the setting " + row.name + u" in [" + section + u"] holds \"" + value +
                      u"\", which is not true, false, 1 or 0; its default is used");
    }
}

} // namespace

bool ReadSettingFromIni(SettingValue& value, CIniDocument& ini, const char16_t* section, const SettingDef& row,
                        SettingType type) {
    const std::uint32_t capacity = type == SettingType::Real ? kRealCapacity : kTextCapacity;
    char16_t text[kTextCapacity];
    char16_t overrideText[kTextCapacity];
    // The buffers start uninitialised, so the found flags decide whether they may be read at all.
    const bool found = ini.GetString(section, row.name, text, capacity) != 0;
    bool overrideFound = false;
    // Only these two types look up a second key; for the others the override stays absent.
    if (type == SettingType::Bool64 || type == SettingType::Path) {
        const std::u16string key = SettingOverrideKey(row.name);
        overrideFound = ini.GetString(section, key.c_str(), overrideText, kTextCapacity) != 0;
    }
    // A null text tells the parser that the key gave nothing, which keeps it apart from a text
    // that was read.
    return ParseSettingValue(value, row, type, found ? text : nullptr, overrideFound ? overrideText : nullptr);
}

bool CSettingSet::Load(CIniDocument& ini) {
    // The document is captured by reference, so this reader must not be kept beyond the call.
    return LoadWith([&ini](SettingValue& value, const char16_t* section, const SettingDef& row, SettingType type) {
        return ReadSettingFromIni(value, ini, section, row, type);
    });
}

smart_ptr<CSettingSet> CreateSystemSettings(CIniDocument& ini) {
    return LoadSet(SystemSettingDefs, kSystemSettingEnd, ini);
}

// Tries the user's folder first, then the configured name as it stands, then the pack, and stops
// at the first that loads. A null or empty folder and a null pack just drop their step.
smart_ptr<CSettingSet> CreateInitSettings(const CSettingSet& system, const char16_t* userFolder, CPackArchive* pack) {
    const std::u16string name = StringItem(system, system_setting::InitializeConfigFile);
    if (name.empty())
        return smart_ptr<CSettingSet>();
    CIniDocument ini;
    bool loaded = false;
    std::u16string loadedPath;
    if (userFolder != nullptr && *userFolder != 0) {
        std::u16string path = userFolder;
        // The folder may come with or without its closing separator.
        if (path.back() != u'\\' && path.back() != u'/')
            path.push_back(u'\\');
        const std::size_t slash = name.find_last_of(u"\\/");
        path += slash == std::u16string::npos ? name : name.substr(slash + 1);
        loaded = ini.Load(path.c_str()) != 0;
        if (loaded)
            loadedPath = path;
    }
    if (!loaded) {
        loaded = ini.Load(name.c_str()) != 0;
        if (loaded)
            loadedPath = name;
    }
    // loadedPath stays empty for a file from the pack, so the checks of loose files below are
    // passed over.
    if (!loaded && pack != nullptr)
        loaded = ini.LoadFromArchive(name.c_str(), pack) != 0;
    if (!loaded)
        return smart_ptr<CSettingSet>();
    // A file the reader passes over in silence (random bytes, zeros, one
    // endless line) still gives the defaults, but its name and why are told.
    if (!loadedPath.empty()) {
        CDiskFile file;
        // The file is opened a second time for the raw text check; if that fails, the check is
        // skipped and the settings still load.
        if (file.Open(loadedPath.c_str(), platform::os::kGenericRead, platform::os::kFileShareRead,
                      platform::os::kOpenExisting))
            CheckSettingsTextFile(file, loadedPath);
        ReportBadSwitches(ini, InitSettingDefs, kInitSettingEnd, loadedPath);
    }
    return LoadSet(InitSettingDefs, kInitSettingEnd, ini);
}

// Tries just the configured name, with no user folder or pack to fall back on.
smart_ptr<CSettingSet> CreateNetScriptSettings(const CSettingSet& system) {
    const std::u16string name = StringItem(system, system_setting::NetScriptConfigFile);
    if (name.empty())
        return smart_ptr<CSettingSet>();
    CIniDocument ini;
    if (ini.Load(name.c_str()) == 0)
        return smart_ptr<CSettingSet>();
    return LoadSet(NetSettingDefs, kNetSettingEnd, ini);
}
