// System commands on files, INI and registry values, the clipboard, fonts,
// packs, the engine version and the game's identity texts.

#include <memory>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/registry/script_registry.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "commands/families/system_command_parts.h"
#include "core/system/registry_key.h"
#include "core/text/wide_string.h"
#include "files/file/disk_file.h"
#include "files/ini/ini_document.h"
#include "files/mount/archive_mount_table.h"
#include "gui/font_list.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/resource/resource.h"
#include "platform/window/window.h"
#include "resources/builtin_strings.h"
#include "script/vm/array_helpers/array_helpers.h"
#include "script/vm/variable.h"

namespace {

// Serves script commands that reach outside the scene: files, INI and registry values, the
// clipboard, fonts, archive mounts and the version and identity texts. Operands come from numbered
// slots and, for some commands, also from the argument stack, where the order of the pops decides
// which value is which. Failures don't stop the script: the handler usually traces a code and
// answers 0, -1 or an empty text in slot 1. Archives go through the mount table of the system
// context, which may be absent and then counts as a failure.
constexpr std::int32_t kCodeReadOpen = static_cast<std::int32_t>(0x8F000321u);
constexpr std::int32_t kCodeWriteOpen = static_cast<std::int32_t>(0x8F000322u);
constexpr std::int32_t kCodeIniKey = static_cast<std::int32_t>(0x8F000324u);
constexpr std::int32_t kCodeRegistryCreate = static_cast<std::int32_t>(0x8F000325u);
constexpr std::int32_t kCodeRegistryMissing = static_cast<std::int32_t>(0x8F000326u);
constexpr std::int32_t kCodeArraySet = static_cast<std::int32_t>(0x8F000302u);
// Used both to size the value buffer and as the capacity told to the INI reader, so the two can't
// drift apart. It counts char16_t units, not bytes.
constexpr std::uint32_t kIniValueSize = 512;
constexpr std::int32_t kVersionTextSize = 64;
constexpr std::uint8_t kShiftJisCharset = 128;
constexpr std::uint8_t kAnsiCharset = 0;
constexpr std::uint32_t kStringElement = 4;

// Each call takes one argument off the stack, so calls must stay in the order the script's
// operands are expected. A value without string data reads as an empty text.
std::u16string SystemPopString(CSceneScriptProcess& p) {
    smart_ptr<variable> value;
    p.PopArguments(1, &value);
    const char16_t* text = value.Deref()->GetStringData();
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// Pops a handle to a script variable, which lets a command return a second result by writing
// through it.
smart_ptr<variable> SystemPopReference(CSceneScriptProcess& p) {
    smart_ptr<variable> reference;
    p.PopArguments(1, &reference);
    return reference;
}

// A disk file, else a pack entry up the path.
std::unique_ptr<CDiskFile> OpenForReading(const std::u16string& path) {
    auto file = std::make_unique<CDiskFile>();
    // Opening with kOpenExisting means that asking about a path never creates the file. A failed
    // open answers null, which callers test instead of an error code.
    if (!file->Open(path.c_str(), platform::os::kGenericRead, platform::os::kFileShareRead,
                    platform::os::kOpenExisting))
        return nullptr;
    return file;
}

// The source is opened through the mount table, while the destination is always a plain disk file.
// The destination is in slot 8 and the source in slot 7, the reverse of the order in the trace
// text.
void CopyScriptFile(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    const std::u16string destination = CommandSr(p, 8);
    const std::u16string source = CommandSr(p, 7);
    // The answer starts as 0, so both failed opens leave it correct without setting it again.
    CommandIr(p, 1) = 0;
    CArchiveMountTable* mounts = Required(GetSystemContext()).GetArchiveMountTable();
    std::unique_ptr<IFile> in(mounts != nullptr
                                  ? mounts->OpenFile(source.c_str(), platform::os::kGenericRead,
                                                     platform::os::kFileShareRead, platform::os::kOpenExisting)
                                  : nullptr);
    if (in == nullptr) {
        p.TraceCommandCode(c.tag, static_cast<std::uint32_t>(kCodeReadOpen), source);
    } else {
        // The destination is opened only after the source. kCreateAlways empties an existing file,
        // so the other order would destroy it even when there is nothing to copy.
        CDiskFile out;
        if (!out.Open(destination.c_str(), platform::os::kGenericWrite, 0, platform::os::kCreateAlways)) {
            p.TraceCommandCode(c.tag, static_cast<std::uint32_t>(kCodeWriteOpen), destination);
        } else {
            std::uint64_t read = 0;
            std::uint64_t written = 0;
            // A short copy (a full disk, a read error) is no copy.
            const bool copied = in->CopyTo(&out, -1, &read, &written);
            // The close has its own variable so that it runs even after a failed copy; placed
            // inside the && below it would be skipped. A failed close also counts as a failed
            // copy, since written data may not have reached the disk.
            const bool closed = out.Close();
            CommandIr(p, 1) = copied && closed ? 1 : 0;
        }
        // The source is closed on both paths, after a copy and when the destination could not be
        // opened.
        in->Close();
    }
    p.TraceCommandNotice(c.tag, u"Copy file[%s] to file[%s].", source, destination);
}

// The file name is in slot 8, but the section and then the key are popped from the stack. An
// unreadable file and a missing key trace different codes, yet both give the script an empty text.
void GetIniSetting(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    const std::u16string file = CommandSr(p, 8);
    const std::u16string section = SystemPopString(p);
    const std::u16string key = SystemPopString(p);
    std::u16string value;
    // The document is local and loaded again for each command, so a change to the file between two
    // reads is seen.
    CIniDocument ini;
    if (ini.Load(file.c_str()) == 0) {
        p.TraceCommandCode(c.tag, static_cast<std::uint32_t>(kCodeReadOpen), file);
    } else {
        std::vector<char16_t> buffer(kIniValueSize, 0);
        // A return of 0 is treated as a missing key and leaves the value empty.
        if (ini.GetString(section.c_str(), key.c_str(), buffer.data(), kIniValueSize) == 0)
            p.TraceCommandCode(c.tag, static_cast<std::uint32_t>(kCodeIniKey), key, section);
        else
            value = buffer.data();
    }
    CommandSr(p, 1) = value;
    p.TraceCommandNotice(c.tag, u"Get ini file[%s] settings. section[%s] key[%s].", file, section, key);
}

// The key path and value name come from slots 8 and 7, and the text to store is the one popped
// argument.
void SetRegistry(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    const std::u16string subKey = CommandSr(p, 8);
    const std::u16string name = CommandSr(p, 7);
    const std::u16string text = SystemPopString(p);
    smart_ptr<CRegistryKey> key;
    if (!OpenScriptRegistryKey(key, subKey.c_str(), 0)) {
        p.TraceCommandCode(c.tag, static_cast<std::uint32_t>(kCodeRegistryCreate), subKey, name);
        CommandIr(p, 1) = 0;
    } else {
        // A failed write is told only by the 0 in slot 1; the traced code above is for a key that
        // could not be opened.
        CommandIr(p, 1) = key.Deref()->SetString(name.c_str(), text.c_str(), -1) ? 1 : 0;
    }
    p.TraceCommandNotice(c.tag, u"Set registory [%s][%s] to value [%s].", subKey, name, text);
}

// The value's length is asked first; one that grew before the read fails
// rather than being cut, and the buffer is always terminated.
bool ReadRegistryText(CRegistryKey& key, const std::u16string& name, std::u16string& out) {
    std::uint32_t length = 0;
    if (!key.QueryString(name.c_str(), nullptr, &length))
        return false;
    // One unit more than the reported length is reserved for the terminator. With a length of 5
    // the buffer holds 6 units, the second query is told 6, and the last unit is then forced to 0.
    std::vector<char16_t> buffer(static_cast<std::size_t>(length) + 1, 0);
    std::uint32_t capacity = length + 1;
    if (!key.QueryString(name.c_str(), buffer.data(), &capacity))
        return false;
    buffer.back() = 0;
    // Assigning from the pointer stops at the first zero, so a terminator counted in the length
    // does not end up in the text.
    out = buffer.data();
    return true;
}

void GetRegistry(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    const std::u16string subKey = CommandSr(p, 8);
    const std::u16string name = CommandSr(p, 7);
    std::u16string text;
    smart_ptr<CRegistryKey> key;
    // The key is dereferenced only after the open succeeded, which the || guarantees. Both
    // failures trace the same code, and the script gets an empty text, the same as for a value
    // that is stored empty.
    if (!OpenScriptRegistryKey(key, subKey.c_str(), 1) || !ReadRegistryText(*key.Deref(), name, text)) {
        p.TraceCommandCode(c.tag, static_cast<std::uint32_t>(kCodeRegistryMissing), subKey, name);
        text.clear();
    }
    CommandSr(p, 1) = text;
    p.TraceCommandNotice(c.tag, u"Get registory [%s][%s].", subKey, name);
}

void EnumerateFonts(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    // The array reference is popped before the flags.
    const smart_ptr<variable> array = SystemPopReference(p);
    std::int64_t flags = 0;
    p.PopInteger64(flags);
    // Bit 0 of the flags picks the Shift-JIS charset over the ANSI one, and bit 1 sets the last
    // argument. Flags 3 thus pass 128 and 1, and flags 2 pass 0 and 1.
    CFontList list(nullptr, (flags & 1) != 0 ? kShiftJisCharset : kAnsiCharset, (flags & 2) != 0 ? 1u : 0u);
    const bool enumerated = list.Enumerate();
    // This refers to the names held by the list, so the list must stay alive until the trace at
    // the end has used their count.
    const std::vector<std::u16string>& names = list.GetFaceNames();
    // When no names are found the script's array is left as it was, though slot 1 still answers 1
    // if the enumeration itself worked.
    if (enumerated && !names.empty()) {
        const std::int32_t slot = array.Deref()->GetReference();
        if (!SetArrayFromStrings(p.GetHeap(), static_cast<std::uint32_t>(slot), names, kStringElement))
            p.RaiseCommandError(c.tag, static_cast<std::uint32_t>(kCodeArraySet), slot);
    }
    CommandIr(p, 1) = enumerated ? 1 : 0;
    p.TraceCommandNotice(c.tag, u"Enumerate installed font name. size[%d]", static_cast<std::int32_t>(names.size()));
}

// Shared by both mount commands; a null key means the command has no key operand, which differs
// from passing an empty one.
void Mount(const SystemCommand& c, const std::u16string& file, const std::u16string& directory,
           const std::u16string* key) {
    CSceneScriptProcess& p = c.process;
    CArchiveMountTable* mounts = Required(GetSystemContext()).GetArchiveMountTable();
    const bool mounted =
        mounts != nullptr && mounts->Mount(file.c_str(), directory.c_str(), key != nullptr ? key->c_str() : nullptr);
    CommandIr(p, 1) = mounted ? 1 : 0;
    // The key never reaches the trace.
    p.TraceCommand(c.tag, u"Mount archive file. file[%s] dir[%s]", file, directory);
}

void GetGameInformation(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    // The script picks an entry by its position, counted from 1, so reordering this table would
    // change what existing scripts read.
    static const std::uint32_t kItems[] = {system_setting::Title,       system_setting::Version,
                                           system_setting::GroupName,   system_setting::Copyright,
                                           system_setting::HomepageURL, system_setting::ManualFile};
    const std::int64_t n = CommandIr(p, 8);
    std::u16string text;
    // The range check protects the index below: 3 reads kItems[2], the group name, while 0 and 7
    // skip the lookup and answer an empty text.
    if (n >= 1 && n <= 6) {
        CSettingSet* settings = Required(GetSystemContext()).GetSystemSettings();
        if (settings == nullptr || !settings->GetItemText(kItems[n - 1], text))
            text.clear();
    }
    CommandSr(p, 1) = text;
    p.TraceCommandNotice(c.tag, u"Get game config value. string[%s]", text);
}

} // namespace

EngineVersion ReadEngineVersion() {
    auto read = [](std::uint32_t id) {
        char16_t buffer[kVersionTextSize] = {};
        // A null module means the running program itself, and a return of 0 means there is no such
        // string.
        if (platform::resource::LoadStringW(nullptr, id, buffer, kVersionTextSize) == 0)
            return 0;
        return ParseInt32Decimal(buffer);
    };
    return EngineVersion{read(resources::kVersionMajorString), read(resources::kVersionMinorString),
                         read(resources::kVersionThirdString)};
}

bool RunFileCommand(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    switch (c.sub) {
    case OPSYSTEM_ISEXISTSFILE: {
        const std::u16string path = CommandSr(p, 8);
        const bool exists = platform::os::PathExists(path.c_str());
        CommandIr(p, 1) = exists ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Is exist file [%s] ? %s", path, TruthText(exists));
        return true;
    }
    case OPSYSTEM_ISEXISTSFILEARC: {
        const std::u16string path = CommandSr(p, 8);
        // This tries a real open, so a file that is present but can't be opened for reading
        // answers 0.
        const bool opened = OpenForReading(path) != nullptr;
        CommandIr(p, 1) = opened ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Is exist file [%s] ? %s", path, TruthText(opened));
        return true;
    }
    case OPSYSTEM_GETFILESIZE: {
        const std::u16string path = CommandSr(p, 8);
        std::uint64_t size = 0;
        std::unique_ptr<CDiskFile> file = OpenForReading(path);
        if (file != nullptr && !file->GetSize64(&size))
            size = 0;
        // -1 means the file could not be opened, while 0 stands for an empty file or one whose
        // size could not be read. The trace shows 0 in all of these cases.
        CommandIr(p, 1) = file != nullptr ? static_cast<std::int64_t>(size) : -1;
        p.TraceCommandNotice(c.tag, u"Get file[%s] size. size = %lld", path, static_cast<std::int64_t>(size));
        return true;
    }
    case OPSYSTEM_COPYFILE:
        CopyScriptFile(c);
        return true;
    case OPSYSTEM_GETINISETTING:
        GetIniSetting(c);
        return true;
    case OPSYSTEM_SETREGISTORY:
        SetRegistry(c);
        return true;
    case OPSYSTEM_GETREGISTORY:
        GetRegistry(c);
        return true;
    case OPSYSTEM_SETCLIPBOARD: {
        const std::u16string text = CommandSr(p, 8);
        CommandIr(p, 1) = platform::window::SetClipboardText(text) ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Set clipboard to string \"%s\".", text);
        return true;
    }
    case OPSYSTEM_GETCLIPBOARD:
        CommandSr(p, 1) = platform::window::GetClipboardText();
        p.TraceCommandNotice(c.tag, u"Get clipboard on string.");
        return true;
    case OPSYSTEM_ENUMFONTS:
        EnumerateFonts(c);
        return true;
    case OPSYSTEM_MOUNTARCHIVE:
        Mount(c, CommandSr(p, 8), CommandSr(p, 7), nullptr);
        return true;
    case OPSYSTEM_MOUNTARCHIVEEX: {
        // Three separate statements fix the order as file, directory, key. Written as call
        // arguments, the pops could run in another order, because C++ leaves that order open.
        const std::u16string file = SystemPopString(p);
        const std::u16string directory = SystemPopString(p);
        const std::u16string key = SystemPopString(p);
        Mount(c, file, directory, &key);
        return true;
    }
    case OPSYSTEM_UNMOUNTARCHIVE: {
        const std::u16string file = CommandSr(p, 8);
        CArchiveMountTable* mounts = Required(GetSystemContext()).GetArchiveMountTable();
        CommandIr(p, 1) = mounts != nullptr && mounts->Unmount(file.c_str()) ? 1 : 0;
        p.TraceCommand(c.tag, u"Unmount archive file. file[%s]", file);
        return true;
    }
    case OPSYSTEM_GETSYSTEMVERSION: {
        const smart_ptr<variable> reference = SystemPopReference(p);
        const EngineVersion version = ReadEngineVersion();
        // The version needs two results: major and minor go packed through the reference, and the
        // third number goes to slot 1. Version 2.5.13 gives the point (2, 5) and the answer 13.
        reference.Deref()->SetInteger(CScriptProcess::PackPoint(
            ScriptPoint{static_cast<std::int32_t>(version.major), static_cast<std::int32_t>(version.minor)}));
        CommandIr(p, 1) = version.third;
        p.TraceCommandNotice(c.tag, u"Get system version. version[%d.%d.%d]", version.major, version.minor,
                             version.third);
        return true;
    }
    case OPSYSTEM_GETGAMEINFORMATION:
        GetGameInformation(c);
        return true;
    default:
        return false;
    }
}
