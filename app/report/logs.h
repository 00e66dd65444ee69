#pragma once
// Start-up step 3: the initialisation log, the run log with the optional
// debug window, and the machine report in the initialisation log. The sinks
// and files are handed back for the application and the system context to
// keep.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/report/system_report.h"
#include "core/debug/debug_output.h"
#include "core/memory/handle_ptr.h"
#include "core/memory/smart_ptr.h"

class CSettingSet;

// Makes the Direct3D information object; it may throw.
using Direct3DInformationMaker = std::function<smart_ptr<IDirect3DInformation>()>;

struct LogInputs {
    smart_ptr<CSettingSet> system;  // the system information file
    smart_ptr<CSettingSet> init;    // "init.ini"
    std::u16string userFolder;      // the log files go here
    const void* instance = nullptr; // for the debug window
    Direct3DInformationMaker makeDirect3DInfo;
    SystemReportPorts reportPorts;
};

struct LogSetup {
    // The application's members.
    smart_ptr<IDebugOutput> m_initLog;
    handle_ptr<std::FILE*> m_initLogFile;
    // The system context's members.
    smart_ptr<IDebugOutput> m_runLog;
    handle_ptr<std::FILE*> m_runLogFile;
    std::vector<smart_ptr<IDebugOutput>> m_keepAlive;
    smart_ptr<IDirect3DInformation> m_direct3DInfo;
};

// 0, or 0x8F000132 (initialisation log), 0x8F000133 (run log), 0x8F000141
// (the Direct3D information object threw), 0x8F000134 (a report section
// failed). What was made before a failure stays in setup.
std::int32_t InitializeLogs(const LogInputs& inputs, LogSetup& setup);

// The user folder followed by the file-name part of name, so a configured
// name cannot leave the folder.
std::u16string LogFilePath(const std::u16string& userFolder, const std::u16string& name);
