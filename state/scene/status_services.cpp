/*
 * Moves the state of play between the live objects, the in-memory snapshots of the serializer's
 * two stores, and the status files. A save takes two calls: StoreLocalStatus fills the local
 * snapshot and SaveStatusFile writes whatever that snapshot holds. A load mirrors this:
 * LoadStatusFile only replaces the snapshot, and the objects change later, when the reset booked
 * by ReserveResetStatus clears the scene and restores from it. The global store travels to and
 * from the user settings file in one call each way. The screen capture shares only the file
 * manager with the rest.
 */
#include "state/scene/status_services.h"

#include <algorithm>

#include "app/errors/system_error.h"
#include "core/debug/problem_report.h"
#include "core/errors/detailed_exception.h"
#include "core/errors/exception.h"
#include "core/memory/interface_ptr.h"
#include "core/text/format.h"
#include "core/text/wide_string.h"
#include "core/time/frame_rate.h"
#include "files/file/path_helpers.h"
#include "files/mount/archive_mount_table.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/textwindow/text_window.h"
#include "image/blit/blend.h"
#include "image/surface/file_image.h"
#include "image/surface/image.h"
#include "image/surface/memory_image.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/last_error.h"
#include "script/vm/process/script_process.h"
#include "script/vm/script_stack.h"
#include "state/backlog/log_manager.h"
#include "state/history/read_history.h"
#include "state/scene/deferred_call.h"
#include "state/scene/event_monitor_hooks.h"
#include "state/scene/scene_host.h"
#include "state/serializer/serializer.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_info.h"

// Works in memory only. The store puts its data into a fresh array, so whoever shares the previous
// snapshot keeps it unchanged.
int CSceneStatusServices::StoreLocalStatus() {
    m_host.GetSerializer().GetLocalStore().Store();
    return 1;
}

namespace {

std::u16string PathText(CStatusFileManager& files, const std::u16string& name) {
    return ProblemPath(files.GetFolder() + name);
}

// Why a write failed; a read-only folder is named, as the player has to
// change that folder.
std::u16string WriteErrorText(CStatusFileManager& files, std::uint32_t error) {
    if (error == platform::os::kErrorWriteProtect)
        return u"the folder " + ProblemPath(files.GetFolder()) + u" is read-only";
    return DescribeWriteError(error);
}

// A write that failed: the file keeps what it held, and the player learns why.
void ReportWriteFailure(CStatusFileManager& files, const std::u16string& name, const char16_t* what) {
    // The reason is the manager's last write error, so this has to be called straight after the
    // failed write, before another one can replace it.
    ReportProblem(PathText(files, name) + u": " + what + u" could not be written: " +
                  WriteErrorText(files, files.GetLastWriteError()) + u"; the file keeps what it held");
}

// Something that is not a folder: only files are moved aside.
bool IsFileThere(const std::u16string& path) {
    return platform::os::PathExists(path.c_str()) && !platform::os::DirectoryExists(path.c_str());
}

std::u16string ExceptionText(const IException& e) {
    const char16_t* message = e.GetMessage();
    // Exceptions thrown with an empty text, as several in this code are, get their wording from
    // their code. That lookup may give null too, which the formatting below turns into an empty
    // string.
    if (message == nullptr || message[0] == 0)
        message = GetSystemErrorMessage(static_cast<std::int32_t>(e.GetCode()));
    return Format(u"%s code[0x%08lx,0x%08lx]", message != nullptr ? message : u"", e.GetCode(), e.GetSubCode());
}

} // namespace

// The answer matters to a store, which must not write when the file could not be moved. The load
// paths ignore it: they either throw next or go on without writing the file.
bool CSceneStatusServices::KeepGlobalFileAside(const std::u16string& problem, const char16_t* next) {
    CStatusFileManager& files = m_host.GetStatusFileManager();
    const std::u16string name = m_host.GetUserSettingFile();
    const std::u16string path = PathText(files, name);
    std::u16string kept;
    if (files.KeepAside(name, kept) == 0) {
        ReportProblem(path + u": the global data file " + problem + u", and it cannot be moved aside (" +
                      WriteErrorText(files, platform::os::GetLastFileError()) + u"); it is not written over");
        return false;
    }
    ReportProblem(path + u": the global data file " + problem + u"; it is kept as " +
                  ProblemPath(files.GetFolder() + kept) + u", and " + next);
    return true;
}

bool CSceneStatusServices::KeepUnreadableGlobalFileAside(const char16_t* next) {
    CStatusFileManager& files = m_host.GetStatusFileManager();
    const std::u16string name = m_host.GetUserSettingFile();
    // With no file there is nothing to protect, so the check answers true without asking for a
    // validity code.
    if (!IsFileThere(files.GetFolder() + name))
        return true;
    const std::int32_t validity = files.IsValidFile(name);
    // Validity 0 means the file is good and stays in place; any other code moves it aside, and the
    // result of that move decides whether the caller may write.
    return validity == 0 || KeepGlobalFileAside(DescribeStatusFileProblem(validity), next);
}

int CSceneStatusServices::StoreGlobalStatus() {
    CStatusFileManager& files = m_host.GetStatusFileManager();
    const std::u16string name = m_host.GetUserSettingFile();
    // Never over a file that could not be read: it goes aside first, or
    // nothing is written.
    if (!KeepUnreadableGlobalFileAside(u"the global data is stored anew")) {
        ReportProblem(PathText(files, name) + u": the global data is not written");
        return 0;
    }
    CStatusStore& global = m_host.GetSerializer().GetGlobalStore();
    if (global.Store() == 0)
        return 0;
    CStatusInfo info;
    // The mask names the parts of the record that count. Attribute goes with m_attribute and is
    // particular to this file; SaveStatusFile asks for the title and the time alone.
    info.m_mask = StatusInfoMask::Attribute | StatusInfoMask::Title | StatusInfoMask::CurrentTime;
    info.m_attribute = kUserSettingsAttribute;
    info.m_title = m_host.GetTitle();
    if (files.WriteStatusFile(name, &info, global.GetSnapshot()) == 0) {
        ReportWriteFailure(files, name, u"the global data");
        return 0;
    }
    return 1;
}

// Also answers 1 after LoadStatusFile, since a loaded save fills the same snapshot that
// StoreLocalStatus does.
int CSceneStatusServices::IsLocalStatusStored() {
    return m_host.GetSerializer().GetLocalStore().GetSnapshot().IsEmpty() ? 0 : 1;
}

int CSceneStatusServices::ExpireLocalStatus() {
    // Has to be a reference: releasing a copy would leave the store's own snapshot in place. Once
    // it is released, SaveStatusFile answers 0 until the next store or load.
    smart_ptr<unsigned char>& snapshot = m_host.GetSerializer().GetLocalStore().GetSnapshot();
    if (snapshot.IsEmpty())
        return 0;
    // The event monitor's backup keeps its own share of the array.
    snapshot.Release();
    return 1;
}

int CSceneStatusServices::LoadStatusFile(const std::u16string& name) {
    // Loaded into a holder of its own, so a file that cannot be read throws before the current
    // snapshot or the remembered name is touched.
    smart_ptr<unsigned char> loaded;
    CStatusFileManager& files = m_host.GetStatusFileManager();
    if (!files.LoadStatus(name, loaded))
        throw CDetailedException(u"", static_cast<std::uint32_t>(SYSERR_SAVE_DATA_UNREADABLE),
                                 u"save file [" + files.GetFolder() + name + u"] is missing or damaged");
    // The store and m_loadedData now share one array, and RunReservedReset compares the two
    // pointers to tell whether the snapshot still comes from this file. A later StoreLocalStatus
    // puts in a new array, and since m_loadedData keeps the old one alive, its address cannot be
    // reused and match by accident.
    m_host.GetSerializer().GetLocalStore().GetSnapshot() = loaded;
    m_loadedName = name;
    m_loadedData = loaded;
    return 1;
}

// Writes the snapshot taken earlier, not the present state, so StoreLocalStatus or LoadStatusFile
// has to come first; with an empty snapshot no file is touched.
int CSceneStatusServices::SaveStatusFile(const std::u16string& name, const std::u16string& title) {
    smart_ptr<unsigned char>& snapshot = m_host.GetSerializer().GetLocalStore().GetSnapshot();
    if (snapshot.IsEmpty())
        return 0;
    CStatusInfo info;
    info.m_mask = StatusInfoMask::Title | StatusInfoMask::CurrentTime;
    info.m_title = title;
    if (!m_host.GetStatusFileManager().WriteStatusFile(name, &info, snapshot)) {
        ReportWriteFailure(m_host.GetStatusFileManager(), name, u"the save");
        return 0;
    }
    // With a monitor the answer is that of its global store, so 0 can come back although the save
    // itself was written. Without one the answer is 1 even if the global store fails, and that
    // failure shows only in the problem report.
    if (IEventMonitorHooks* hooks = m_host.GetEventMonitorHooks())
        return static_cast<int>(hooks->StoreGlobalStatus());
    // Without a monitor there is nobody to tell: the global status is still
    // stored with the save.
    StoreGlobalStatus();
    return 1;
}

// Nothing is reset yet: the call is left in the scene's single pending slot, so a second
// reservation made before it runs replaces the first. The call holds a plain pointer to this
// object, which must outlive it.
int CSceneStatusServices::ReserveResetStatus(std::uint32_t restore) {
    m_host.GetPendingCall() = smart_ptr<CDeferredCall>(
        new CDeferredCall2<CSceneStatusServices*, std::uint32_t>(&RunReservedReset, this, restore));
    return 1;
}

std::uint32_t CSceneStatusServices::RunReservedReset(CSceneStatusServices* services, std::uint32_t restore) {
    if (restore == 0) {
        services->ResetScene(0);
        return 1;
    }
    // The reset comes before the restore, since the other order would wipe the restored script
    // state, window and log. The argument 1 keeps ResetScene from starting the begin script.
    services->ResetScene(1);
    CStatusStore& local = services->m_host.GetSerializer().GetLocalStore();
    int restored = 0;
    try {
        restored = local.Restore();
    } catch (const IException& e) {
        // Data that passed the file's checks but is no play-through: the
        // error names the save and its file rather than the reader's fault.
        const smart_ptr<unsigned char>& snapshot = local.GetSnapshot();
        // Only data that came from a save file is blamed on that file; a snapshot stored during
        // play passes the reader's exception on unchanged. The emptiness test comes first so that
        // two null pointers cannot count as a match.
        if (services->m_loadedData.IsEmpty() || snapshot.GetPointer() != services->m_loadedData.GetPointer())
            throw;
        CStatusFileManager& files = services->m_host.GetStatusFileManager();
        ReportProblem(PathText(files, services->m_loadedName) + u": the save holds data that cannot be read (" +
                      ExceptionText(e) + u"); play cannot go on from it");
        const char16_t* message = GetSystemErrorMessage(SYSERR_SAVE_DATA_UNREADABLE);
        const std::u16string text =
            std::u16string(message != nullptr ? message : u"") + u" [" + services->m_loadedName + u"]";
        throw IException(text.c_str(), static_cast<std::uint32_t>(SYSERR_SAVE_DATA_UNREADABLE),
                         static_cast<std::uint32_t>(e.GetCode()));
    }
    // An empty snapshot ends here with 0. The scene has already been cleared by then, and the
    // monitor is not told of a restore.
    if (restored != 1)
        return 0;
    if (IEventMonitorHooks* hooks = services->m_host.GetEventMonitorHooks())
        hooks->RaiseStatusRestored();
    return 1;
}

// The store's result is taken before the wait and returned after it, so the wait does not alter
// the answer.
std::uint32_t CSceneStatusServices::RunStoreGlobalStatus(CSceneStatusServices* services) {
    const int stored = services->StoreGlobalStatus();
    // The process ends next: every save of the run is on the disk first.
    services->m_host.GetStatusFileManager().WaitForWrites();
    return static_cast<std::uint32_t>(stored);
}

smart_ptr<CDeferredCall> CSceneStatusServices::MakeTerminateCallback() {
    // Holds a plain pointer to this object, so the services must still exist when the callback
    // runs.
    return smart_ptr<CDeferredCall>(new CDeferredCall1<CSceneStatusServices*>(&RunStoreGlobalStatus, this));
}

// Ends in one of four ways: a file that fails its checks throws, one that does not unpack answers
// 0, one whose data the objects reject throws after they have been put back, and a good one
// answers 1.
int CSceneStatusServices::ReloadGlobalStatus() {
    CStatusFileManager& files = m_host.GetStatusFileManager();
    const std::u16string name = m_host.GetUserSettingFile();
    const std::int32_t validity = files.IsValidFile(name);
    if (validity != 0) {
        // The file goes aside before the game ends, so its exit cannot
        // store the global status over it.
        KeepGlobalFileAside(DescribeStatusFileProblem(validity), u"the game ends");
        throw IException(u"", static_cast<std::uint32_t>(SYSERR_GLOBAL_SAVE_UNREADABLE),
                         static_cast<std::uint32_t>(validity));
    }
    // A failed load leaves the holder empty, and the restore then answers 0.
    smart_ptr<unsigned char> loaded;
    if (files.LoadStatus(name, loaded) == 0)
        KeepGlobalFileAside(u"passes its checks, but its data does not unpack to what its header says",
                            u"play goes on without it");
    CStatusStore& global = m_host.GetSerializer().GetGlobalStore();
    // What the objects hold now, to put back when the file's data turns out
    // not to be theirs: a restore that stops halfway has changed some.
    const smart_ptr<unsigned char> previous = global.GetSnapshot();
    // Puts the objects' present state into a new array, which leaves the one held by previous
    // untouched. From here there are three snapshots: previous, running and loaded.
    global.Store();
    const smart_ptr<unsigned char> running = global.GetSnapshot();
    global.GetSnapshot() = loaded;
    try {
        return global.Restore();
    } catch (const IException& e) {
        // The order matters: running goes in first because Restore reads from the store's snapshot
        // and brings the objects back, and only then is previous returned, so that the store too
        // looks as it did before the call.
        global.GetSnapshot() = running;
        global.Restore();
        global.GetSnapshot() = previous;
        KeepGlobalFileAside(u"holds data that cannot be read (" + ExceptionText(e) + u")", u"the game ends");
        throw IException(u"", static_cast<std::uint32_t>(SYSERR_GLOBAL_SAVE_UNREADABLE),
                         static_cast<std::uint32_t>(e.GetCode()));
    }
}

int CSceneStatusServices::LoadGlobalStatus(std::uint32_t flags) {
    CStatusFileManager& files = m_host.GetStatusFileManager();
    // Despite the name, 0 means a usable file and any other value is a problem code. A missing
    // file gives a nonzero value as well, which is why the next test asks whether a file is really
    // there before moving one aside.
    const std::int32_t exists = files.IsExistsFile(m_host.GetUserSettingFile());
    // A file whose header fails counts as none; it goes aside, so that the
    // data it may still hold is never stored over.
    if (exists != 0 && IsFileThere(files.GetFolder() + m_host.GetUserSettingFile()))
        KeepGlobalFileAside(DescribeStatusFileProblem(exists), u"play goes on with default settings");
    // The resets below run only when there is a usable file. An answer of 0 from the reload does
    // not stop play, while its exceptions leave this function before the begin script starts.
    if (exists == 0) {
        if ((flags & GlobalStatusFlags::SkipUserSettingsFile) == 0)
            ReloadGlobalStatus();
        // After the reload, so they clear what the file held.
        if ((flags & GlobalStatusFlags::ResetFileHistory) != 0)
            if (CFileHistory* history = m_host.GetFileHistory())
                history->Clear();
        if ((flags & GlobalStatusFlags::ResetScriptHistory) != 0)
            if (CScriptHistory* history = m_host.GetScriptHistory())
                history->Reset();
        if ((flags & GlobalStatusFlags::ResetCharacter) != 0)
            m_host.ClearCharacterTable();
        if ((flags & GlobalStatusFlags::ResetGlobalVariable) != 0)
            m_host.GetGlobalVariables().Clear();
    }
    // Applied after the reload and before the script starts, so its first lines already run with
    // the loaded values. This happens without a settings file too, with whatever the settings hold
    // then.
    m_host.UpdateTextSettings();
    m_host.UpdateSoundSettings();
    m_host.UpdateInputSettings();
    if (!m_host.GetScriptProcess().StartThread(m_host.GetBeginScriptFile(), u""))
        throw CException(u"", static_cast<std::uint32_t>(SYSERR_SCRIPT_VM_FAILED));
    return 1;
}

// Timers and the script process are cleared before the drawing managers are replaced, and the
// rebuild then points the script process at the new ones. Moving the rebuild up would replace the
// managers while the old script state is still in place.
void CSceneStatusServices::ResetScene(std::uint32_t fromRestore) {
    const std::uint32_t frameRate = m_host.GetDrawFps();
    m_host.GetTimerScheduler().Clear();
    m_host.GetScriptProcess().Reset();
    if (IEventMonitorHooks* hooks = m_host.GetEventMonitorHooks())
        hooks->ResetInput();
    m_host.RebuildDrawingManagers(frameRate);
    m_host.GetCursor().ResetCursor();
    CTextWindow& window = m_host.GetTextWindow();
    window.ClearText(0);
    window.SetActive(1);
    window.SetVisible(1);
    if (ILogManager* log = m_host.GetLogManager())
        log->Clear();
    // A restore brings its own script state, so it must stop here; going on would start the begin
    // script under it.
    if (fromRestore != 0)
        return;
    // Comes before LoadGlobalStatus, so that the begin script is started with the startup mounts
    // in place.
    if (CArchiveMountTable* mounts = m_host.GetArchiveMountTable())
        mounts->RestoreStartupMounts();
    // This flag alone leaves the settings file unread and clears no history, character or
    // variable; the settings are still applied and the begin script starts.
    LoadGlobalStatus(GlobalStatusFlags::SkipUserSettingsFile);
}

namespace {

bool IsGbcfName(const std::u16string& name) {
    // The comparison ignores case and includes the dot, so "shot.GBC" matches. A name with any
    // other extension, or with none, is written as PNG.
    const char16_t* extension = GetExtension(name.c_str());
    return extension != nullptr && CompareNoCaseAscii(extension, u".gbc") == 0;
}

} // namespace

// Clips the rectangle to the image, settles the target size, and writes the image directly when it
// needs neither cutting nor scaling; otherwise a memory copy is made and written instead.
int CSceneStatusServices::WriteCaptureScreen(const std::u16string& name, CImage* image, const RECT* rect,
                                             std::int32_t width, std::int32_t height) {
    if (image == nullptr || !CStatusFileManager::IsSafeName(name))
        return 0;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    image->GetSize(&imageWidth, &imageHeight);
    if (imageWidth == 0 || imageHeight == 0)
        return 0;
    const RECT whole{0, 0, static_cast<std::int32_t>(imageWidth), static_cast<std::int32_t>(imageHeight)};
    RECT source = whole;
    // On an 800 by 600 image the rectangle (-10, 20, 900, 300) is clipped to (0, 20, 800, 300).
    // One that lies wholly to the right, with left at 900, ends with right 800 below left and is
    // refused.
    if (rect != nullptr) {
        source.left = std::max(rect->left, 0);
        source.top = std::max(rect->top, 0);
        source.right = std::min(rect->right, whole.right);
        source.bottom = std::min(rect->bottom, whole.bottom);
        if (source.right <= source.left || source.bottom <= source.top)
            return 0;
    }
    // Both sides must be given for scaling: a width of 320 with a height of 0 keeps the size of
    // the source rectangle.
    const bool sized = width >= 1 && height >= 1;
    const bool partial =
        source.left != 0 || source.top != 0 || source.right != whole.right || source.bottom != whole.bottom;
    SIZE target{source.right - source.left, source.bottom - source.top};
    if (sized) {
        target.cx = width;
        target.cy = height;
    }
    // Needed beside partial, as neither implies the other: a 400 by 300 part scaled up to 800 by
    // 600 matches the size of an 800 by 600 image, yet still has to be cut out.
    const bool resized = target.cx != whole.right || target.cy != whole.bottom;
    // Both sides are at least 1 here, so the casts lose nothing. The product is formed in 64 bits
    // because 65536 by 65536 by 4 would wrap to 0 in 32 and pass the limit.
    if (static_cast<std::uint32_t>(target.cx) > kMaxImageDimension ||
        static_cast<std::uint32_t>(target.cy) > kMaxImageDimension ||
        std::uint64_t{static_cast<std::uint32_t>(target.cx)} * static_cast<std::uint32_t>(target.cy) * 4u >
            kMaxImageBytes)
        return 0;

    CFileImage* writer = dynamic_cast<CFileImage*>(image);
    interface_ptr<CImage> copy;
    // A copy also serves an image that has no file writers of its own.
    if (partial || resized || writer == nullptr) {
        auto* made = new CMemoryImage();
        // The holder takes ownership at once, so the early returns below release the new image. It
        // also has to live to the end of the function, because writer only borrows the pointer.
        copy.Attach(made);
        if (made->CreateWithFormat(static_cast<std::uint32_t>(target.cx), static_cast<std::uint32_t>(target.cy),
                                   image->GetFormat()) == 0)
            return 0;
        if (BltCopy(made, image, 0, 0, &target, &source, 0) == 0)
            return 0;
        writer = made;
    }
    // Decided from the requested name and not inside the lambda, since the path handed to the
    // lambda is the file manager's choice. The lambda captures by reference and so must run before
    // this function returns.
    const bool gbcf = IsGbcfName(name);
    return m_host.GetStatusFileManager().WriteUserFile(name, [&](const char16_t* path) {
        return gbcf ? writer->SaveGbcf(path, nullptr, 0) : writer->SavePng(path, nullptr, 0);
    });
}
