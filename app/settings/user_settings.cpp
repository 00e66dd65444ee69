/*
 * A user's settings are kept as one byte buffer per table row, indexed by item number, plus a map
 * of free named texts. CreateUserSettings fills them from a status file through Load, or from an
 * INI document through LoadDefaults and LoadExtended. Loading has to come first, because the typed
 * getters and setters index m_values with at(), which throws while it is still empty. They decode
 * or encode by the row's type, refusing types they do not handle, and the shared state is guarded
 * by one recursive mutex.
 */
#include "app/settings/user_settings.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "app/settings/setting_ini.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "core/debug/problem_report.h"
#include "core/errors/exception.h"
#include "core/text/format.h"
#include "core/text/wide_string.h"
#include "files/archive/memory_archive.h"
#include "files/ini/ini_document.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_result.h"

namespace {

constexpr std::size_t kNumberTextSize = 33; // 32 characters and the terminator
// The count includes the terminator, so an extended text keeps at most 255 characters.
constexpr std::uint32_t kExtendedTextCapacity = 256;

// The buffer must hold at least the given number of bytes; its length is not tested here. FitsRow
// makes sure of that for values that come from an archive.
std::uint64_t LoadLe(const SettingValue& v, int bytes) {
    std::uint64_t out = 0;
    for (int i = 0; i < bytes; ++i)
        out |= static_cast<std::uint64_t>(v.At(i)) << (8 * i);
    return out;
}

// No zero fill is needed, as the loop assigns all the bytes: 300 with four bytes becomes 2C 01 00
// 00.
SettingValue MakeLe(std::uint64_t value, int bytes) {
    SettingValue v;
    v.Allocate(bytes);
    for (int i = 0; i < bytes; ++i)
        v.At(i) = static_cast<unsigned char>(value >> (8 * i));
    return v;
}

// Storing the bit pattern matches what ParseSettingValue writes for a real row, so both kinds of
// buffer can be read by LoadReal.
SettingValue MakeReal(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return MakeLe(bits, 8);
}

double LoadReal(const SettingValue& v) {
    const std::uint64_t bits = LoadLe(v, 8);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The length is in characters, not bytes, and two bytes are added for the terminator. A zero
// inside the text is stored too, but LoadText stops at it.
SettingValue MakeText(const char16_t* text, std::size_t length) {
    SettingValue v;
    v.Allocate(static_cast<std::int64_t>(2 * length + 2));
    for (std::size_t i = 0; i < length; ++i) {
        v.At(static_cast<std::int64_t>(2 * i)) = static_cast<unsigned char>(text[i] & 0xFF);
        v.At(static_cast<std::int64_t>(2 * i + 1)) = static_cast<unsigned char>(text[i] >> 8);
    }
    v.At(static_cast<std::int64_t>(2 * length)) = 0;
    v.At(static_cast<std::int64_t>(2 * length + 1)) = 0;
    return v;
}

SettingValue MakeText(const std::u16string& text) {
    return MakeText(text.c_str(), text.size());
}

// The text up to its terminator, never past the buffer.
std::u16string LoadText(const SettingValue& v) {
    std::u16string out;
    const std::int64_t n = v.GetCount();
    for (std::int64_t i = 0; i + 1 < n; i += 2) {
        const auto c = static_cast<char16_t>(v.At(i) | v.At(i + 1) << 8);
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

bool IsTerminatedText(const SettingValue& v) {
    const std::int64_t n = v.GetCount();
    // The test for two bytes comes first so that n - 2 cannot go below zero. An odd count fails
    // even if its last bytes are zero.
    return n >= 2 && n % 2 == 0 && v.At(n - 2) == 0 && v.At(n - 1) == 0;
}

// Whether a stored buffer has the shape the row's type gives its values.
bool FitsRow(const SettingDef& row, const SettingValue& v) {
    // The sizes below are compared with the full count, so a buffer whose index has been moved is
    // turned away.
    if (v.IsEmpty() || v.GetIndex() != 0)
        return false;
    const std::int64_t n = v.GetCount();
    switch (row.type) {
    case SettingType::Section:
    case SettingType::Empty:
    case SettingType::String:
    case SettingType::Path:
        // An empty row may hold nothing but its terminator, hence exactly two bytes.
        return IsTerminatedText(v) && (row.type != SettingType::Empty || n == 2);
    case SettingType::Guid:
    // Four 32-bit words take the same 16 bytes as a GUID. These sizes mirror the buffers
    // ParseSettingValue builds; a type whose encoding changes must be changed here too, or its
    // stored values would be dropped on load.
    case SettingType::Rect:
        return n == 16;
    case SettingType::Bool:
    case SettingType::Bool64:
    case SettingType::Color:
        return n == 4;
    case SettingType::Integer:
    case SettingType::Real:
    case SettingType::Point:
    case SettingType::Resolution:
        return n == 8;
    }
    return false;
}

SettingValue DefaultValue(const SettingDef& row) {
    SettingValue v;
    // A row without a usable default, such as a rectangle, gets a lone terminator instead, so its
    // slot is not left empty.
    if (!ParseSettingValue(v, row, row.type, nullptr, nullptr))
        v = MakeText(u"", 0);
    return v;
}

bool OutsideRange(const SettingDef& row, std::int64_t v) {
    // A range counts only when the minimum is below the maximum. Bounds of 0 and 0 therefore mean
    // no limit, while 0 to 100 is enforced.
    return row.minimum < row.maximum && (v < row.minimum || v > row.maximum);
}

// Truncation toward zero for values an i64 can hold; false for the others.
bool TruncateToInt64(double d, std::int64_t& out) {
    // The limits are 2^63 and -2^63. The upper one is excluded because the largest i64 is one
    // less, the lower one is a valid value. Casting a double outside them, or a NaN, would be
    // undefined.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

SettingValue Int64Text(std::int64_t value) {
    // The longest i64, -9223372036854775808, has 20 characters, so it fits with its terminator.
    char16_t text[kNumberTextSize] = {};
    Int64ToText(value, text, kNumberTextSize);
    return MakeText(std::u16string(text));
}

} // namespace

// The object starts without values; one of the load methods, or TakeValues, has to supply them.
// The first item lies one past NullSettings and so is at least 1, which leaves 0 free as the "not
// found" answer of FindItem.
CUserSettings::CUserSettings()
    : m_rows(UserSettingDefs), m_firstItem(user_setting::NullSettings + 1), m_endItem(kUserSettingEnd) {}

CUserSettings::~CUserSettings() = default;

const SettingDef* CUserSettings::RowOf(std::uint32_t item) const {
    return FindUserSettingDef(item);
}

std::uint32_t CUserSettings::FindItem(const std::u16string& name) const {
    if (name.empty())
        return 0;
    // The names are compared exactly, case included, and the first matching row wins. Item numbers
    // without a row are skipped.
    for (std::uint32_t item = m_firstItem; item < m_endItem; ++item) {
        const SettingDef* row = RowOf(item);
        if (row != nullptr && name == row->name)
            return item;
    }
    return 0;
}

void CUserSettings::FillDefaultsLocked() {
    // The caller holds m_lock. The vector is sized to the end item, counting from 0 and not from
    // m_firstItem, so an item number can be used as its index directly.
    m_values.assign(m_endItem, SettingValue());
    for (std::uint32_t item = 0; item < m_endItem; ++item)
        m_values[item] = DefaultValue(m_rows[item]);
}

SettingValue CUserSettings::GetValue(std::uint32_t item) const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The size test gives an empty value for a known item before loading, where the typed getters
    // would throw.
    return RowOf(item) != nullptr && item < m_values.size() ? m_values[item] : SettingValue();
}

std::map<std::u16string, SettingValue> CUserSettings::GetExtended() const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The map is copied while the lock is held, so the caller can walk the result without it.
    return m_extended;
}

void CUserSettings::TakeValues(CUserSettings& other) {
    // Without this test, taking from itself would end with the clears below wiping the object's
    // own values.
    if (&other == this)
        return;
    // Both locks are taken together, so two threads moving values in opposite directions cannot
    // block each other. Afterwards other has no values left and must be loaded again before its
    // typed getters are used.
    std::scoped_lock hold(m_lock, other.m_lock);
    m_values = std::move(other.m_values);
    m_extended = std::move(other.m_extended);
    other.m_values.clear();
    other.m_extended.clear();
}

int CUserSettings::Save(IArchive& archive) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The record is this array, then a count, then name and text pairs. Load reads them in the
    // same order. The array has its full length even if no values were loaded, with empty buffers
    // that FitsRow rejects later.
    std::vector<SettingValue> values(m_endItem - m_firstItem);
    for (std::uint32_t item = m_firstItem; item < m_endItem && item < m_values.size(); ++item)
        values[item - m_firstItem] = m_values[item];
    archive.Serialize(values);
    std::uint32_t count = static_cast<std::uint32_t>(m_extended.size());
    archive.Serialize(count);
    for (const auto& [key, value] : m_extended) {
        // The map's key is const and this method only reads the map, while Serialize works in both
        // directions and needs objects it may write to, hence the copies.
        std::u16string name = key;
        SettingValue text = value;
        archive.Serialize(name);
        archive.Serialize(text);
    }
    return 1;
}

int CUserSettings::Load(IArchive& archive) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_extended.clear();
    // Every item has a value even when the record below is cut short.
    FillDefaultsLocked();
    // A storing archive has nothing to read, so the object ends up with defaults alone.
    if (archive.IsStoring())
        return 1;
    m_loadProblems.clear();
    std::vector<SettingValue> values;
    archive.Serialize(values);
    // Position i belongs to item m_firstItem + i, as Save wrote it. A shorter array leaves the
    // remaining rows at their defaults, and extra entries of a longer one are ignored.
    for (std::size_t i = 0; i < values.size() && m_firstItem + i < m_endItem; ++i) {
        const std::uint32_t item = m_firstItem + static_cast<std::uint32_t>(i);
        const SettingDef& row = m_rows[item];
        // A buffer of the wrong shape keeps the default without a message. This test must come
        // before the range test, which reads eight bytes.
        if (!FitsRow(row, values[i]))
            continue;
        // What the setter would refuse is refused here too: a stored value
        // out of range would reach every user of the setting at every start.
        if (row.type == SettingType::Integer && OutsideRange(row, static_cast<std::int64_t>(LoadLe(values[i], 8)))) {
            m_loadProblems.push_back(Format(u"the setting %s holds %lld, outside %lld to %lld; its default is used",
                                            row.name, static_cast<long long>(LoadLe(values[i], 8)),
                                            static_cast<long long>(row.minimum), static_cast<long long>(row.maximum)));
            continue;
        }
        m_values[item] = values[i];
    }
    std::uint32_t count = 0;
    archive.Serialize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        SettingValue text;
        // Both parts are read before they are judged, since skipping one would put the next pair
        // out of step. If a name occurs twice, the later text replaces the earlier one.
        archive.Serialize(name);
        archive.Serialize(text);
        if (!name.empty() && !text.IsEmpty() && text.GetIndex() == 0 && IsTerminatedText(text))
            m_extended[name] = text;
    }
    return 1;
}

std::vector<std::u16string> CUserSettings::TakeLoadProblems() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Moving the list out leaves the member empty, so the same problems are not handed over twice.
    return std::move(m_loadProblems);
}

bool CUserSettings::GetInteger(std::uint32_t item, std::int64_t& out) const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const SettingDef* row = RowOf(item);
    if (row == nullptr)
        return false;
    const SettingValue& v = m_values.at(item);
    switch (row->type) {
    case SettingType::Bool:
        // The bits are taken as signed 32-bit first, so four FF bytes give -1. A color is widened
        // without a sign below and gives 4294967295 for the same bytes.
        out = static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadLe(v, 4)));
        return true;
    case SettingType::Integer:
        out = static_cast<std::int64_t>(LoadLe(v, 8));
        return true;
    case SettingType::Real:
        // 2.9 gives 2 and -2.9 gives -2. A NaN, an infinity or a number too large for an i64
        // returns false and leaves out unchanged.
        return TruncateToInt64(LoadReal(v), out);
    case SettingType::Color:
        out = static_cast<std::int64_t>(LoadLe(v, 4));
        return true;
    case SettingType::String:
        out = ParseInt64Decimal(LoadText(v).c_str());
        return true;
    default:
        return false;
    }
}

bool CUserSettings::GetFloat(std::uint32_t item, double& out) const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const SettingDef* row = RowOf(item);
    if (row == nullptr)
        return false;
    const SettingValue& v = m_values.at(item);
    switch (row->type) {
    case SettingType::Integer:
        // Going through the signed type keeps negative numbers negative. Integers beyond 2^53 may
        // be rounded, as a double cannot hold them all.
        out = static_cast<double>(static_cast<std::int64_t>(LoadLe(v, 8)));
        return true;
    case SettingType::Real:
        out = LoadReal(v);
        return true;
    case SettingType::String:
        out = ParseDouble(LoadText(v).c_str());
        return true;
    default:
        return false;
    }
}

bool CUserSettings::GetText(std::uint32_t item, std::u16string& out) const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const SettingDef* row = RowOf(item);
    if (row == nullptr)
        return false;
    // False does not always mean an unknown item: a false bool whose default is false has no text
    // either. In that case out is cleared, while for an unknown item it is not touched.
    return FormatSettingValue(out, *row, m_values.at(item));
}

bool CUserSettings::SetInteger(std::uint32_t item, std::int64_t value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return SetIntegerLocked(item, value);
}

bool CUserSettings::SetIntegerLocked(std::uint32_t item, std::int64_t value) {
    const SettingDef* row = RowOf(item);
    if (row == nullptr)
        return false;
    switch (row->type) {
    case SettingType::Bool:
        // The range is tested on the number as given, before it is reduced to 0 or 1. With bounds
        // of 0 and 1 a 2 is refused; without bounds it is stored as 1.
        if (OutsideRange(*row, value))
            return false;
        m_values.at(item) = MakeLe(value != 0 ? 1 : 0, 4);
        return true;
    case SettingType::Integer:
        if (OutsideRange(*row, value))
            return false;
        m_values.at(item) = MakeLe(static_cast<std::uint64_t>(value), 8);
        return true;
    case SettingType::Real:
        m_values.at(item) = MakeReal(static_cast<double>(value));
        return true;
    case SettingType::Color:
        if (OutsideRange(*row, value))
            return false;
        // The low 32 bits are kept, so -1 is stored as FF FF FF FF.
        m_values.at(item) = MakeLe(static_cast<std::uint32_t>(value), 4);
        return true;
    case SettingType::String:
        m_values.at(item) = Int64Text(value);
        return true;
    default:
        return false;
    }
}

bool CUserSettings::SetFloat(std::uint32_t item, double value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const SettingDef* row = RowOf(item);
    if (row == nullptr)
        return false;
    switch (row->type) {
    case SettingType::Integer: {
        std::int64_t whole = 0;
        // The range applies to the truncated number: with a maximum of 100, 100.9 is accepted and
        // stored as 100, while 101.0 is refused.
        if (!TruncateToInt64(value, whole) || OutsideRange(*row, whole))
            return false;
        m_values.at(item) = MakeLe(static_cast<std::uint64_t>(whole), 8);
        return true;
    }
    case SettingType::Real:
        m_values.at(item) = MakeReal(value);
        return true;
    case SettingType::String: {
        char16_t text[kNumberTextSize] = {};
        DoubleToText(value, text, kNumberTextSize);
        m_values.at(item) = MakeText(std::u16string(text));
        return true;
    }
    default:
        return false;
    }
}

bool CUserSettings::SetText(std::uint32_t item, const std::u16string& text) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return SetTextLocked(item, text);
}

bool CUserSettings::SetTextLocked(std::uint32_t item, const std::u16string& text) {
    const SettingDef* row = RowOf(item);
    if (row == nullptr)
        return false;
    switch (row->type) {
    case SettingType::Bool: {
        std::uint32_t flag = 0;
        // An unknown word is refused here and the old value stays. Reading from a settings text
        // differs: there, unknown words are passed over and the default stands.
        if (CompareNoCaseAscii(text.c_str(), u"true") == 0 || text == u"1")
            flag = 1;
        else if (CompareNoCaseAscii(text.c_str(), u"false") == 0 || text == u"0")
            flag = 0;
        else
            return false;
        m_values.at(item) = MakeLe(flag, 4);
        return true;
    }
    case SettingType::Integer: {
        const std::int64_t value = ParseInt32Decimal(text.c_str());
        if (OutsideRange(*row, value))
            return false;
        m_values.at(item) = MakeLe(static_cast<std::uint64_t>(value), 8);
        return true;
    }
    case SettingType::Real:
        m_values.at(item) = MakeReal(ParseDouble(text.c_str()));
        return true;
    case SettingType::String:
        m_values.at(item) = MakeText(text);
        return true;
    default:
        return false;
    }
}

bool CUserSettings::GetGlobalText(const std::u16string& name, std::u16string& out) const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The extended texts are searched first, so an entry there hides a table row of the same name.
    if (auto it = m_extended.find(name); it != m_extended.end()) {
        out = LoadText(it->second);
        return true;
    }
    const std::uint32_t item = FindItem(name);
    // The test for 0 must come first, as RowOf's result is dereferenced without a null check.
    return item != 0 && FormatSettingValue(out, *RowOf(item), m_values.at(item));
}

bool CUserSettings::SetGlobalText(const std::u16string& name, const std::u16string& text) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (name.empty())
        return false;
    // A name that belongs to a row goes to that row, with its type and range checks, and the
    // result may be false. Other names are added to the extended texts or replace an entry there.
    if (const std::uint32_t item = FindItem(name); item != 0)
        return SetTextLocked(item, text);
    m_extended[name] = MakeText(text);
    return true;
}

bool CUserSettings::HasSetting(const std::u16string& name) const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_extended.count(name) != 0 || FindItem(name) != 0;
}

bool CUserSettings::DeleteGlobalText(const std::u16string& name) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Only extended texts can be deleted. For a table row's name this returns false and the row
    // keeps its value, even though HasSetting answers true for it.
    return m_extended.erase(name) != 0;
}

bool CUserSettings::LoadDefaults(CIniDocument& ini, const char16_t* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The defaults go in first so that rows the document does not supply still have a value.
    // Extended texts are not touched here.
    FillDefaultsLocked();
    for (std::uint32_t item = m_firstItem; item < m_endItem; ++item) {
        const SettingDef& row = m_rows[item];
        SettingValue value;
        // A key that cannot be read (a colour of fewer than four numbers)
        // leaves the row's default in place.
        if (ReadSettingFromIni(value, ini, section, row, row.type))
            m_values[item] = value;
    }
    return true;
}

bool CUserSettings::LoadExtended(CIniDocument& ini, const char16_t* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_extended.clear();
    std::vector<std::u16string> names;
    ini.GetKeyNames(section, names);
    for (const std::u16string& name : names) {
        char16_t text[kExtendedTextCapacity] = {};
        ini.GetString(section, name.c_str(), text, kExtendedTextCapacity);
        // The last element is set to zero so that building the string below cannot run past the
        // array, however much GetString has written.
        text[kExtendedTextCapacity - 1] = 0;
        m_extended[name] = MakeText(std::u16string(text));
    }
    return true;
}

smart_ptr<CUserSettings> CreateUserSettings(const CSettingSet& system, CIniDocument& ini,
                                            const CStatusFileManager* manager, std::uint32_t& code) {
    // The caller tells the outcomes apart by code: 0 comes with settings, another value with an
    // empty pointer.
    code = 0;
    const unsigned char* bytes = nullptr;
    std::u16string name;
    if (system.GetValuePointer(system_setting::UserSettingFile, &bytes) && bytes != nullptr) {
        // The name is stored as pairs of bytes, low byte first, and the loop relies on a zero pair
        // to end it. Without a stored value the name stays empty.
        for (const unsigned char* p = bytes; p[0] != 0 || p[1] != 0; p += 2)
            name.push_back(static_cast<char16_t>(p[0] | p[1] << 8));
    }
    // The status file is used when CanOpenFile answers 0 for the name. Another answer, or no
    // manager, leads to the INI document at the end.
    if (manager != nullptr && manager->CanOpenFile(name) == 0) {
        const std::int32_t check = manager->IsExistsFile(name);
        if (check != 0) {
            code = static_cast<std::uint32_t>(check);
            return smart_ptr<CUserSettings>();
        }
        smart_ptr<CUserSettings> settings(new CUserSettings);
        CMemoryArchive archive;
        archive.SetMode(0);
        // A file without data leaves this empty array, which reads as nothing.
        archive.GetBuffer().Allocate(0);
        // LoadStatus fills the archive's own buffer, so it has to run before Load reads from the
        // archive.
        bool ok = manager->LoadStatus(name, archive.GetBuffer()) != 0;
        if (ok) {
            try {
                settings->Load(archive);
            } catch (const IException&) {
                ok = false;
            }
        }
        if (!ok) {
            code = static_cast<std::uint32_t>(status_result::kBadSection1);
            return smart_ptr<CUserSettings>();
        }
        // Refused values do not fail the load. They are reported here because Load does not know
        // the file's path.
        for (const std::u16string& problem : settings->TakeLoadProblems())
            ReportProblem(ProblemPath(manager->GetFolder() + name) + u": " + problem);
        return settings;
    }
    smart_ptr<CUserSettings> settings(new CUserSettings);
    settings->LoadDefaults(ini, UserSettingSectionDefs[kUserSettingDefaultSection].name);
    settings->LoadExtended(ini, UserSettingSectionDefs[kUserSettingExtendSection].name);
    return settings;
}

bool CUserSettingsNamedReader::GetSettingText(const char16_t* name, std::u16string& text) {
    if (name == nullptr)
        return false;
    // Table rows alone are searched, with exact case; extended texts are not seen by this reader.
    // The first row with the name settles the result, so a value that has no text gives false
    // without looking further.
    const std::u16string_view wanted(name);
    for (std::uint32_t item = m_settings->GetFirstItem(); item < m_settings->GetEndItem(); ++item) {
        const SettingDef* row = FindUserSettingDef(item);
        if (row != nullptr && wanted == row->name)
            return m_settings->GetText(item, text);
    }
    return false;
}
