#pragma once
// The process-wide registry of modules held in memory, the dispatcher that
// receives thread notices from the plug-in library, and replacement
// module-lookup functions that search the registry after the system.

#include <cstdint>

#include "core/system/library.h"

// Flags of a module record.
inline constexpr std::uint32_t kModuleSystemLoaded = 1u << 28; // freed with FreeLibrary
// Any of these bits: no entry-point calls for the module.
inline constexpr std::uint32_t kModuleNoEntryCalls = 0x1u | 0x2u | kModuleSystemLoaded;

inline constexpr std::uint32_t kModuleFullPathLength = 1024;
inline constexpr std::uint32_t kModuleFileNameLength = 260;

struct ModuleCleanup {
    void* argument;
    void (*routine)(void* argument);
    ModuleCleanup* next;
};

struct ModuleRecord {
    char16_t fullPath[kModuleFullPathLength];
    char16_t fileName[kModuleFileNameLength];
    void* imageBase;
    std::uint32_t flags;
    ModuleCleanup* cleanups;
    ModuleRecord* next;
};

// What the plug-in's "SetDLLMainDispatcher" receives and calls.
using DllMainDispatcher = int (*)(void* module, std::uint32_t reason);
using SetDllMainDispatcherRoutine = int (*)(DllMainDispatcher dispatcher);

int InitializeModuleRegistry();
int ShutdownModuleRegistry();

// The plug-in is loaded only by an absolute path (see
// platform::module::ResolvePluginPath); a bare name, which the system would
// search for, is refused.
int LoadPluginDll(const char16_t* path);
int RegisterPlugin(HMODULE module);
int DispatchDllMain(void* module, std::uint32_t reason);
void NotifyModules(std::uint32_t reason);

HMODULE FindModule(const char16_t* name, std::uint32_t* error);
HMODULE MemGetModuleHandleA(const char* name);
HMODULE MemGetModuleHandleW(const char16_t* name);
std::uint32_t MemGetModuleFileNameW(HMODULE module, char16_t* buffer, std::uint32_t size);
std::uint32_t MemGetModuleFileNameA(HMODULE module, char* buffer, std::uint32_t size);
FARPROC MemGetProcAddress(HMODULE module, const char* name);

void LockModuleRegistry();
void UnlockModuleRegistry();

// The image test of the entry-point calls: a 64-bit DLL whose entry point
// lies inside it; the entry point's address or null.
platform::module::EntryPoint FindDllEntryPoint(const void* imageBase);

// Appends a record, which the registry owns from then on. The engine adds
// none; in-memory loaders and tests do.
void AddModuleRecord(ModuleRecord* record);
std::int32_t GetAttachedThreadCount();
HMODULE GetRegisteredPlugin();
// The wait at shut-down, replaceable so that tests need not sleep.
void SetModuleRegistrySleep(void (*sleep)(std::uint32_t milliseconds));
