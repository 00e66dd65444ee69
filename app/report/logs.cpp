/*
 * Sets up the start-up logs: each log gets a sink built from the configured names and flags, or a
 * null output when it is turned off, so a successful run leaves both logs writable. The
 * initialisation log comes first because the run log may share its stream and the machine report
 * is written into it. Streams go into holders that close them, and everything built is put in the
 * caller's setup. A failing step returns its own code at once and skips the steps after it.
 */
#include "app/report/logs.h"

#include "app/display/setting_read.h"
#include "app/errors/system_error.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "core/text/wide_string.h"
#include "files/file/path_helpers.h"
#include "platform/os/file.h"

namespace ss = system_setting;
namespace is = init_setting;

namespace {

void CloseStream(std::FILE* stream) {
    std::fclose(stream);
}

// Truncating text stream, as the logs have always been opened.
std::FILE* OpenLogStream(const std::u16string& path) {
    const std::string system = platform::os::ToSystemPath(path.c_str());
    // A path that cannot be converted counts as a failed open, so callers test for a null stream
    // and nothing else.
    if (system.empty())
        return nullptr;
    return std::fopen(system.c_str(), "w");
}

// A missing setting set reads as off, so debug mode below needs both sets to be present.
bool SetFlag(const smart_ptr<CSettingSet>& set, std::uint32_t item) {
    return !set.IsEmpty() && setting_read::Bool(*set, item);
}

std::u16string SetText(const smart_ptr<CSettingSet>& set, std::uint32_t item) {
    return set.IsEmpty() ? std::u16string() : setting_read::Text(*set, item);
}

} // namespace

// Folder "C:/game" with name "logs/run.txt" gives "C:/game/run.txt"; a folder already ending in
// either slash gets no second one. An empty folder gets no slash, so the result is the bare file
// name and not a path at the root.
std::u16string LogFilePath(const std::u16string& userFolder, const std::u16string& name) {
    std::u16string path = userFolder;
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/')
        path.push_back(u'/');
    path += GetFileNamePart(name.c_str());
    return path;
}

std::int32_t InitializeLogs(const LogInputs& inputs, LogSetup& setup) {
    const std::u16string initName = SetText(inputs.system, ss::InitializeDebugFile);
    if (!initName.empty()) {
        // Without a file-name part the path would be the folder itself, so such a name counts as a
        // failed open.
        const std::u16string fileName = GetFileNamePart(initName.c_str());
        std::FILE* stream = fileName.empty() ? nullptr : OpenLogStream(LogFilePath(inputs.userFolder, initName));
        if (stream == nullptr)
            return SYSERR_INIT_LOG_NOT_CREATED;
        setup.m_initLogFile.Reset(stream, &CloseStream);
        setup.m_initLog.Reset(new CDebugStreamOutput(stream));
    } else {
        setup.m_initLog.Reset(new CDebugNullOutput());
    }

    if (SetFlag(inputs.system, ss::PermitDebugMode) && SetFlag(inputs.init, is::EnableDebugMode)) {
        const bool permitWindow = SetFlag(inputs.system, ss::PermitDebugWindow);
        const std::u16string runName = SetText(inputs.system, ss::DebugInfoFile);
        const bool useWindow = SetFlag(inputs.init, is::UseDebugWindow);
        // A window that is asked for but not permitted still takes the other branch; without a
        // file name the list then simply has no sinks.
        if (runName.empty() && !useWindow) {
            setup.m_runLog.Reset(new CDebugNullOutput());
        } else {
            auto* list = new CDebugOutputList();
            // Owns the list from here on, so the early return below releases it; the bare pointer
            // is kept for the Add calls.
            smart_ptr<IDebugOutput> listHolder(list);
            if (!runName.empty()) {
                smart_ptr<IDebugOutput> sink;
                // Compared as the files they open, so two names of one file
                // never give two truncating streams.
                if (CompareNoCaseAscii(GetFileNamePart(runName.c_str()), GetFileNamePart(initName.c_str())) != 0) {
                    const std::u16string fileName = GetFileNamePart(runName.c_str());
                    std::FILE* stream =
                        fileName.empty() ? nullptr : OpenLogStream(LogFilePath(inputs.userFolder, runName));
                    if (stream == nullptr)
                        return SYSERR_RUN_LOG_NOT_CREATED;
                    setup.m_runLogFile.Reset(stream, &CloseStream);
                    sink.Reset(new CDebugStreamOutput(stream));
                } else {
                    // One file for both logs: the run log shares the stream's
                    // holder, so the stream stays open after start-up lets
                    // go of the initialisation log.
                    sink = setup.m_initLog;
                    setup.m_runLogFile = setup.m_initLogFile;
                }
                list->Add(sink.GetPointer());
                // The list was given a bare pointer, so the setup keeps a holder that makes the
                // sink outlive this function.
                setup.m_keepAlive.push_back(sink);
            }
            if (useWindow && permitWindow) {
                smart_ptr<IDebugOutput> window(new CDebugListBoxOutput(inputs.instance));
                list->Add(window.GetPointer());
                setup.m_keepAlive.push_back(window);
            }
            setup.m_runLog = listHolder;
        }
    } else {
        setup.m_runLog.Reset(new CDebugNullOutput());
    }

    // The report needs a real file: with a null initialisation log the Direct3D object is not even
    // made.
    if (!setup.m_initLogFile.IsEmpty() && SetFlag(inputs.system, ss::GetSystemLog)) {
        setup.m_initLog->Printf(u"Begining to get system information...\n");
        // An absent maker and an exception of any type both end as the same code, so nothing the
        // maker throws leaves this function.
        try {
            if (!inputs.makeDirect3DInfo)
                return SYSERR_D3D_INFO_FAILED;
            setup.m_direct3DInfo = inputs.makeDirect3DInfo();
        } catch (...) {
            return SYSERR_D3D_INFO_FAILED;
        }
        if (!WriteSystemReport(setup.m_initLog, setup.m_direct3DInfo, inputs.system, inputs.reportPorts))
            return SYSERR_SYSTEM_REPORT_FAILED;
    }
    setup.m_initLog->Flush();
    return 0;
}
