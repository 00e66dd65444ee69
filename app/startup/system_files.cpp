// Start-up step 2: the system information file, the single instance, the
// registry key, the user and save folders, the plug-in, the mount table, the
// status-file manager and the three setting objects.
#include <algorithm>
#include <iterator>
#include <string>

#include "app/display/setting_read.h"
#include "app/errors/system_error.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_ini.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/application.h"
#include "core/debug/problem_report.h"
#include "core/system/library.h"
#include "core/system/module_registry.h"
#include "core/system/registry_key.h"
#include "files/file/disk_file.h"
#include "files/file/path_helpers.h"
#include "files/ini/ini_document.h"
#include "files/mount/archive_mount_table.h"
#include "files/pack/pack_archive.h"
#include "platform/module/module.h"
#include "platform/os/file.h"
#include "platform/resource/resource.h"
#include "platform/shell/shell.h"
#include "resources/builtin_strings.h"
#include "state/status/status_file_manager.h"

namespace {

using system_setting::Item;

// Finds and reads the system information file, then uses its settings to claim the single
// instance, settle the user and save folders, load the plug-in, prepare the status files and
// mounts, and build the setting objects. InitializeSystemFiles runs these stages in a fixed order,
// because each takes names or folders from those before it. A failed stage ends the method with
// its own error code, in some cases with a text in m_startupDetail as well. The setting objects
// reach the system context only at the very end.
constexpr char16_t kDefaultUserDataDirectory[] = u"save";

// The text after the last '\' or '/'.
std::u16string FileNameOf(const std::u16string& path) {
    // "C:\game\play.exe" gives "play.exe"; a path without a separator comes back whole, and one
    // that ends in a separator gives an empty string.
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string ModulePath() {
    char16_t buffer[kModulePathSize] = {};
    const std::uint32_t length = platform::module::GetModuleFileNameW(nullptr, buffer, kModulePathSize);
    // GetModuleFileNameW returns 0 on failure and the buffer size when it has cut the path. Both
    // give an empty string, so callers never work with half a path.
    if (length == 0 || length >= kModulePathSize)
        return {};
    return std::u16string(buffer, length);
}

std::u16string Text(const CSettingSet& set, std::uint32_t item) {
    return setting_read::Text(set, item);
}

// False leaves out untouched. A value that is present but empty returns true, so callers still
// have to test the text.
bool QueryRegistryText(CRegistryKey& key, const std::u16string& name, std::u16string& out) {
    char16_t buffer[kRegistryValueSize] = {};
    std::uint32_t length = kRegistryValueSize;
    if (!key.QueryString(name.c_str(), buffer, &length))
        return false;
    out = buffer;
    return true;
}

} // namespace

// The key object is made in each case, even without a name to open. A result of 1 means that a
// name was set, not that the key opened, so the caller checks Key() as well.
std::int32_t CApplication::OpenGameRegistryKey(const CSettingSet& system, smart_ptr<CRegistryKey>& key) {
    key.Reset(new CRegistryKey());
    const std::u16string name = Text(system, system_setting::RegistryKey);
    if (name.empty())
        return 0;
    const std::u16string path = u"Software\\" + name;
    key->Open(platform::registry::HKEY_CURRENT_USER, path.c_str(), platform::registry::KEY_ALL_ACCESS);
    return 1;
}

// Tries three places for the file, each a source policy paired with a file name from the string
// resources, and then the pack appended to the executable. On success m_systemFilePath holds the
// name that was opened, for use in error texts.
bool CApplication::LocateSystemFile(CDiskFile& file, smart_ptr<CPackArchive>& pack) {
    struct Attempt {
        std::uint16_t policy;
        std::uint32_t resource;
    };
    // The order is the precedence: the first entry that opens wins and the later ones are not
    // tried.
    static constexpr Attempt kAttempts[] = {
        {3, resources::kPackSystemFileString},
        {2, resources::kSystemFolderFileString},
        {0, resources::kSystemFileString},
    };
    char16_t name[kSystemFileNameSize] = {};
    bool opened = false;
    for (const Attempt& attempt : kAttempts) {
        SetFileSourcePolicy(attempt.policy);
        std::fill(std::begin(name), std::end(name), u'\0');
        platform::resource::LoadStringW(nullptr, attempt.resource, name, kSystemFileNameSize);
        // A string resource that could not be loaded leaves the zeroed name empty, and that
        // attempt is skipped.
        if (name[0] != 0 &&
            file.Open(name, platform::os::kGenericRead, platform::os::kFileShareRead, platform::os::kOpenExisting)) {
            opened = true;
            m_systemFilePath = name;
            break;
        }
    }
    if (!opened) {
        // The pack appended to the executable, found by its file name in the
        // current directory.
        const std::u16string exeName = FileNameOf(ModulePath());
        // After three failed attempts name still holds the last entry's file name, which is the
        // one looked up inside the pack.
        std::uint64_t imageSize = 0;
        if (!exeName.empty() && GetExecutableImageSize(exeName.c_str(), &imageSize)) {
            pack.Reset(new CPackArchive());
            // The pack starts where the executable image ends, so that size becomes its base
            // offset: for an image of 500000 bytes the pack is read from byte 500000 of the file.
            pack->SetBaseOffset(imageSize);
            if (pack->Open(exeName.c_str(), true)) {
                std::u16string entry = exeName;
                const std::size_t dot = entry.find_last_of(u'.');
                // The entry lies in a folder called after the executable without its extension:
                // "play.exe" and "system.ini" give "play\system.ini". A name whose only dot comes
                // first is kept whole.
                if (dot != std::u16string::npos && dot != 0)
                    entry.erase(dot);
                entry += u"\\";
                entry += name;
                file.OpenInArchive(entry.c_str(), pack.GetPointer());
                m_systemFilePath = entry;
            }
        }
    }
    // Whichever attempt succeeded, the policy ends at the same value, so later file access does
    // not depend on where the system file was found.
    SetFileSourcePolicy(2);
    pack.Release();
    return file.IsOpen();
}

// Mode 0 puts the folder under the user's application data and creates it; other modes take the
// current directory and ignore subPath. On success m_userFolder ends in a backslash, which callers
// rely on when they append a name. On failure it is empty.
bool CApplication::ResolveUserFolder(std::int32_t mode, const char16_t* subPath) {
    m_userFolder.clear();
    const std::u16string sub = subPath != nullptr ? subPath : u"";
    HMODULE shell = nullptr;
    if (mode == 0) {
        // Checked before anything is loaded or created, so a rejected sub path has no effect on
        // the disk.
        if (!platform::os::IsContainedSubPath(sub))
            return false;
        shell = LoadShell32();
        if (shell == nullptr)
            return false;
        using FolderPath = std::int32_t (*)(void*, std::int32_t, void*, std::uint32_t, char16_t*);
        using SpecialFolderPath = std::int32_t (*)(void*, char16_t*, std::int32_t, std::int32_t);
        // Both functions are looked up at run time, and the second is used only when the first is
        // not exported. The pointers are valid only while the library stays loaded, so each exit
        // below frees it after its last use.
        auto folderPath = reinterpret_cast<FolderPath>(GetExportAddress(shell, "SHGetFolderPathW"));
        auto specialPath = reinterpret_cast<SpecialFolderPath>(GetExportAddress(shell, "SHGetSpecialFolderPathW"));
        char16_t folder[platform::shell::kMaxPath] = {};
        bool found = false;
        // The two report success in opposite ways: SHGetFolderPathW returns 0 for it,
        // SHGetSpecialFolderPathW a nonzero value.
        if (folderPath != nullptr)
            found = folderPath(nullptr, platform::shell::CSIDL_APPDATA, nullptr, 0, folder) == 0;
        else if (specialPath != nullptr)
            found = specialPath(nullptr, folder, platform::shell::CSIDL_APPDATA, 0) != 0;
        if (!found) {
            platform::module::FreeLibrary(shell);
            return false;
        }
        m_userFolder = folder;
        if (!sub.empty())
            m_userFolder += u"\\" + sub;
        if (!CreateDirectoryTree(m_userFolder.c_str())) {
            platform::module::FreeLibrary(shell);
            // The path is already filled in here, so it is cleared to keep the rule that a failure
            // leaves no folder.
            m_userFolder.clear();
            return false;
        }
    } else {
        char16_t folder[kModulePathSize] = {};
        const std::uint32_t length = platform::os::GetCurrentDirectoryW(kModulePathSize, folder);
        // For a buffer that is too small GetCurrentDirectoryW returns the size it needs, so a
        // length at or above the buffer size means that no path was written.
        if (length == 0 || length >= kModulePathSize)
            return false;
        m_userFolder = folder;
    }
    m_userFolder += u"\\";
    if (shell != nullptr)
        platform::module::FreeLibrary(shell);
    return true;
}

// Asks the status file manager to move the file aside under another name. When that works, the
// text is reported and also kept in m_globalDataNotice; when it fails, it is reported with the
// file error and the notice stays as it was.
void CApplication::KeepUnreadableGlobalFile(const std::u16string& name, std::int32_t code) {
    CStatusFileManager& files = *GetSystemContext().m_statusFileManager;
    const std::u16string path = ProblemPath(files.GetFolder() + name);
    const std::u16string problem = DescribeStatusFileProblem(code);
    std::u16string kept;
    if (files.KeepAside(name, kept) == 0) {
        ReportProblem(path + u": the global data file " + problem + u", and it cannot be moved aside (" +
                      DescribeWriteError(platform::os::GetLastFileError()) + u"); it is not written over");
        return;
    }
    m_globalDataNotice = path + u": the global data file " + problem + u"; it is kept as " +
                         ProblemPath(files.GetFolder() + kept) + u", and play goes on with default settings";
    ReportProblem(m_globalDataNotice);
}

namespace {

std::u16string CurrentFolderText() {
    char16_t folder[kModulePathSize] = {};
    const std::uint32_t length = platform::os::GetCurrentDirectoryW(kModulePathSize, folder);
    // Serves error texts, so a folder that cannot be read becomes "?" instead of a second failure.
    return length > 0 && length < kModulePathSize ? std::u16string(folder) : std::u16string(u"?");
}

// The keys without a default that the file does not have, "[Section] Key"
// each, for the message of a system information file that lacks them.
std::u16string MissingSystemKeys(CIniDocument& document) {
    // The table is flat: a Section row names the section of the rows after it. A String row whose
    // default text is null is a required key, and it is listed when the document yields no text
    // for it. Two such keys give "[A] X, [A] Y".
    std::u16string keys;
    const char16_t* section = nullptr;
    for (const SettingDef& row : SystemSettingDefs) {
        if (row.type == SettingType::Section) {
            section = row.name;
            continue;
        }
        if (section == nullptr || row.type != SettingType::String || row.defaultValue.text != nullptr)
            continue;
        char16_t value[8] = {};
        if (document.GetString(section, row.name, value, 8) == 0)
            keys += (keys.empty() ? u"" : u", ") + (u"[" + std::u16string(section) + u"] " + row.name);
    }
    // Creating the settings can fail although no required text is missing, so the message falls
    // back to general words.
    return keys.empty() ? std::u16string(u"a setting it needs") : keys;
}

} // namespace

// Returns 0 or the SYSERR code of the stage that failed. The mount table and the status file
// manager enter the context on the way, so they may already be there when a late stage fails.
std::int32_t CApplication::InitializeSystemFiles() {
    CDiskFile file;
    smart_ptr<CIniDocument> document(new CIniDocument());
    const std::u16string exeName = FileNameOf(ModulePath());

    smart_ptr<CPackArchive> pack;
    m_systemFilePath.clear();
    if (!LocateSystemFile(file, pack)) {
        m_startupDetail = u"no system information file: looked for pack/system.ini, system/system.ini and "
                          u"system.ini (loose or in a mounted pack) in the folder [" +
                          CurrentFolderText() + u"]";
        return SYSERR_SYSTEM_INFO_UNREADABLE;
    }
    if (document->LoadFromFile(&file) < 0) {
        m_startupDetail = u"[" + m_systemFilePath + u"] is not a readable INI file";
        return SYSERR_SYSTEM_INFO_UNREADABLE;
    }
    // Empty when the settings could not be built from the document, in which case the document is
    // searched again for the keys to name in the message.
    smart_ptr<CSettingSet> system = CreateSystemSettings(*document);
    if (system.IsEmpty()) {
        m_startupDetail = u"[" + m_systemFilePath + u"] lacks " + MissingSystemKeys(*document);
        return SYSERR_SYSTEM_INFO_UNREADABLE;
    }

    // The mutex name comes from the settings, so the file has to be read first. The claim precedes
    // the first write to the registry or the disk, so a second instance leaves without touching
    // what the running one uses.
    const std::u16string mutexName = Text(*system, system_setting::MutexHandleName);
    if (!AcquireSingleInstance(mutexName.empty() ? nullptr : mutexName.c_str()))
        return SYSERR_ALREADY_RUNNING;

    const std::u16string userDirKey = Text(*system, system_setting::RegUserDirKey);
    const std::u16string saveDirKey = Text(*system, system_setting::RegSaveDirKey);
    // All three are needed: the key's own name and the names of the two values that hold the
    // folders.
    if (Text(*system, system_setting::RegistryKey).empty() || userDirKey.empty() || saveDirKey.empty()) {
        const struct {
            const char16_t* key;
            bool empty;
        } rows[] = {{u"RegistryKey", Text(*system, system_setting::RegistryKey).empty()},
                    {u"RegUserDirKey", userDirKey.empty()},
                    {u"RegSaveDirKey", saveDirKey.empty()}};
        std::u16string keys;
        for (const auto& row : rows) {
            // The section is written once, before the first key: if both folder names are empty,
            // the text reads "[BaseSystem] RegUserDirKey, RegSaveDirKey".
            if (row.empty)
                keys += (keys.empty() ? u"[BaseSystem] " : u", ") + std::u16string(row.key);
        }
        m_startupDetail = u"[" + m_systemFilePath + u"] lacks " + keys;
        return SYSERR_REGISTRY_SETTINGS_MISSING;
    }

    m_userFolder.clear();
    smart_ptr<CRegistryKey> key;
    OpenGameRegistryKey(*system, key);
    // A key that does not open is no error. The folders are then worked out from the settings and
    // simply not stored.
    const bool keyOpen = key->Key() != nullptr;

    // A folder the registry names is the user's own choice: taken as it is.
    std::u16string registryFolder;
    if (keyOpen && QueryRegistryText(*key, userDirKey, registryFolder))
        m_userFolder = registryFolder;
    if (m_userFolder.empty()) {
        bool resolved = false;
        // With DataSubDirectory set and m_osCode below 0x20 the user folder is the current
        // directory; otherwise it goes under the application data.
        if (setting_read::Bool(*system, system_setting::DataSubDirectory) && m_osCode < 0x20) {
            resolved = ResolveUserFolder(1, nullptr);
        } else {
            std::u16string sub = Text(*system, system_setting::UserSystemDirectory);
            if (sub.empty()) {
                const std::u16string group = Text(*system, system_setting::GroupName);
                const std::u16string title = Text(*system, system_setting::Title);
                char16_t joined[kSubPathSize] = {};
                // Without a UserSystemDirectory the sub path is group and title, such as
                // "Group\Title". Each part is tested before the join and the joined path again in
                // ResolveUserFolder. A part that fails, or a null from JoinPath, leaves resolved
                // false.
                if (platform::os::IsContainedSubPath(group) && platform::os::IsContainedSubPath(title) &&
                    JoinPath(joined, group.c_str(), title.c_str(), kSubPathSize) != nullptr)
                    resolved = ResolveUserFolder(0, joined);
            } else {
                resolved = ResolveUserFolder(0, sub.c_str());
            }
        }
        if (!resolved)
            return SYSERR_USER_DIRECTORY_UNAVAILABLE;
        // Reached only for a newly resolved folder. The next run reads it back from the registry
        // and skips the search, so later changes to the folder settings do not move it.
        if (keyOpen)
            key->SetString(userDirKey.c_str(), m_userFolder.c_str(), -1);
    }

    // An empty setting means the game has no plug-in. One that is named but cannot be resolved or
    // loaded ends the start-up.
    const std::u16string plugin = Text(*system, system_setting::DLLMainDispatcher);
    if (!plugin.empty()) {
        // Only a library inside the game or executable folder is loaded.
        char16_t current[kModulePathSize] = {};
        const std::uint32_t length = platform::os::GetCurrentDirectoryW(kModulePathSize, current);
        // If the current directory cannot be read, the game folder is passed as an empty string.
        const std::u16string gameFolder = length > 0 && length < kModulePathSize ? current : u"";
        const std::u16string path = platform::module::ResolvePluginPath(plugin, gameFolder);
        if (path.empty() || !LoadPluginDll(path.c_str()))
            return SYSERR_PLUGIN_LIBRARY_UNLOADABLE;
    }

    std::u16string saveFolder;
    if (keyOpen)
        QueryRegistryText(*key, saveDirKey, saveFolder);
    if (saveFolder.empty()) {
        std::u16string data = Text(*system, system_setting::UserDataDirectory);
        // Unlike a bad user folder, a missing or rejected directory name does not stop the
        // start-up; the default name takes its place.
        if (data.empty() || !platform::os::IsContainedSubPath(data))
            data = kDefaultUserDataDirectory;
        // No separator is added, because m_userFolder is expected to end in one: "D:\data\" and
        // "save" give "D:\data\save".
        saveFolder = m_userFolder + data;
        if (keyOpen)
            key->SetString(saveDirKey.c_str(), saveFolder.c_str(), -1);
    }
    // Added after the registry write, so the stored save folder has no closing backslash while the
    // one in use has it. Names are appended to the folder directly later on.
    saveFolder += u"\\";

    // Needs the final user folder, so it comes after the registry and the folder search.
    smart_ptr<CSettingSet> init = CreateInitSettings(*system, m_userFolder.c_str(), nullptr);
    if (init.IsEmpty())
        return SYSERR_INIT_INFO_UNREADABLE;

    const std::u16string gameKey = Text(*system, system_setting::GameKey);
    CSystemContext& context = GetSystemContext();
    context.m_archiveMountTable.Reset(new CArchiveMountTable());
    context.m_statusFileManager.Reset(new CStatusFileManager());
    context.m_statusFileManager->SetGameIdentity(gameKey);
    // The folder must be set before the clean-up below, which works in it.
    context.m_statusFileManager->SetFolder(saveFolder);
    // Saves of an earlier run that was killed may have left temporaries;
    // this instance holds the single-instance lock, so none is being written.
    context.m_statusFileManager->RemoveStaleTemporaries();
    // A save's frame does not wait for the disk's sync.
    context.m_statusFileManager->SetBackgroundReplace(true);

    const std::u16string mountDirectory = Text(*system, system_setting::MountExecuteDirectory);
    if (setting_read::Bool(*system, system_setting::MountExecuteFile) && !mountDirectory.empty() && !exeName.empty())
        context.m_archiveMountTable->MountAppendedArchive(exeName.c_str(), mountDirectory.c_str());
    // A reset of the scene goes back to these and drops what scripts mounted.
    context.m_archiveMountTable->KeepStartupMounts();

    // A reset takes two settings: the system file must permit it and the init settings must ask
    // for it. The manager pointer is then null, so the stored user settings are not read.
    const bool reset = setting_read::Bool(*system, system_setting::PermitResetStatus) &&
                       setting_read::Bool(*init, init_setting::ResetUserSettings);
    const CStatusFileManager* manager = reset ? nullptr : context.m_statusFileManager.GetPointer();
    std::uint32_t code = 0;
    smart_ptr<CUserSettings> user = CreateUserSettings(*system, *document, manager, code);
    // A missing object and a nonzero code both count as failure. The second attempt passes no
    // manager and so does not depend on the stored file.
    if (user.IsEmpty() || code != 0) {
        // The file is there but cannot be read: it goes aside whole before
        // anything can store the defaults over it.
        if (manager != nullptr)
            KeepUnreadableGlobalFile(Text(*system, system_setting::UserSettingFile), static_cast<std::int32_t>(code));
        // Still holds the first attempt's failure; cleared so that the test below judges the
        // second attempt alone.
        code = 0;
        user = CreateUserSettings(*system, *document, nullptr, code);
        if (user.IsEmpty() || code != 0)
            return SYSERR_USER_SETTINGS_UNREADABLE;
    }
    // Applied after the user settings are made, so it overrides a stored full-screen choice.
    if (setting_read::Bool(*init, init_setting::ForceWindowMode))
        user->SetInteger(user_setting::IsFullScreen, 0);

    // Set together once nothing more can fail. The interface step dereferences all three without a
    // check, so it must not run unless this method returned 0.
    context.m_systemSettings = system;
    context.m_initSettings = init;
    context.m_userSettings = user;
    return 0;
}
