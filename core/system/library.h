#pragma once
// Run-time loading of system libraries: the kernel32 handle, shell32, the
// table of loader functions handed to other subsystems, an export lookup
// that reads a 64-bit image's export table, and the socket library.

#include <cstdint>

#include "platform/module/module.h"
#include "platform/net/winsock.h"

using HMODULE = platform::module::HMODULE;
using FARPROC = platform::module::FARPROC;

struct DllApiTable {
    HMODULE (*LoadLibraryW)(const char16_t* name);
    FARPROC (*GetProcAddress)(HMODULE module, const char* name);
    int (*FreeLibrary)(HMODULE module);
};

HMODULE GetKernel32Module();
HMODULE LoadShell32();
int GetDllApiTable(DllApiTable* table);

// An ordinal passed in place of the name: the top bit set, the ordinal in the
// low 16 bits.
inline const char* ExportOrdinal(std::uint16_t ordinal) {
    return reinterpret_cast<const char*>((std::uint64_t{1} << 63) | ordinal);
}

// The address of an export of a loaded module, or null. Modules of the
// module layer are answered by its lookup; any other base is read as a 64-bit
// image in memory.
FARPROC GetExportAddress(const void* module, const char* name);

// The header test shared with the module registry: the PE header of a 64-bit
// image, or null.
const std::uint8_t* FindPeHeader(const void* base);

class CWinsockLibrary {
public:
    using SOCKET = platform::net::SOCKET;
    using SOCKADDR = platform::net::SOCKADDR;
    using ADDRINFOA = platform::net::ADDRINFOA;

    // The socket functions in the order they are looked up.
    struct FunctionTable {
        SOCKET (*Socket)(int af, int type, int protocol);
        int (*Shutdown)(SOCKET s, int how);
        int (*CloseSocket)(SOCKET s);
        int (*Connect)(SOCKET s, const SOCKADDR* name, int nameLength);
        int (*Bind)(SOCKET s, const SOCKADDR* name, int nameLength);
        int (*Listen)(SOCKET s, int backlog);
        SOCKET (*Accept)(SOCKET s, SOCKADDR* address, int* addressLength);
        int (*GetHostName)(char* name, int nameLength);
        int (*GetAddrInfo)(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result);
        void (*FreeAddrInfo)(ADDRINFOA* info);
        int (*SetSockOpt)(SOCKET s, int level, int name, const char* value, int length);
        int (*GetSockOpt)(SOCKET s, int level, int name, char* value, int* length);
        int (*Send)(SOCKET s, const char* buffer, int length, int flags);
        int (*SendTo)(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
        int (*Recv)(SOCKET s, char* buffer, int length, int flags);
        int (*RecvFrom)(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
        std::uint32_t (*Htonl)(std::uint32_t v);
        std::uint32_t (*Ntohl)(std::uint32_t v);
        std::uint16_t (*Htons)(std::uint16_t v);
        std::uint16_t (*Ntohs)(std::uint16_t v);
        int (*WSAGetLastError)();
        void (*WSASetLastError)(int error);
    };
    static constexpr int kFunctionCount = 22;
    static const char* const kFunctionNames[kFunctionCount];

    explicit CWinsockLibrary(std::uint16_t requestedVersion);
    CWinsockLibrary(const CWinsockLibrary&) = delete;
    CWinsockLibrary& operator=(const CWinsockLibrary&) = delete;
    // Unloads, so that a start-up is always matched by its clean-up.
    ~CWinsockLibrary();

    int Load(std::uint16_t version);
    void Unload();

    // The module is loaded and the table is filled.
    bool IsUsable() const;

    HMODULE moduleHandle = nullptr;
    platform::net::WSADATA startupData{};
    FunctionTable functions{};
    int (*WSAStartup)(std::uint16_t version, platform::net::WSADATA* data) = nullptr;
    int (*WSACleanup)() = nullptr;
};
