#pragma once
// Windows Sockets over POSIX sockets. The functions keep the Windows calling
// shapes and values: SOCKET handles with INVALID_SOCKET, SOCKET_ERROR results,
// WSA error numbers through WSAGetLastError, Windows option levels and names,
// the SD_ values of shutdown, and Windows address-family numbers. They are
// handed out under their Windows names by the built-in "ws2_32.dll" record of
// platform/module.

#include <cstddef>
#include <cstdint>

#include "platform/module/module.h"

namespace platform::net {

using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

// Windows values under names of their own: the POSIX headers define the
// Windows names as macros with Linux's values.
inline constexpr int kAfUnspec = 0;
inline constexpr int kAfInet = 2;
inline constexpr int kAfInet6 = 23;
inline constexpr int kSockStream = 1;
inline constexpr int kSockDgram = 2;
inline constexpr int kIpProtoTcp = 6;
inline constexpr int kIpProtoUdp = 17;

inline constexpr int kAiPassive = 0x01;
inline constexpr int kAiCanonName = 0x02;
inline constexpr int kAiNumericHost = 0x04;
inline constexpr int kAiNumericServ = 0x08;
inline constexpr int kAiAddrConfig = 0x400;

inline constexpr int kSolSocket = 0xFFFF;
inline constexpr int kSoKeepAlive = 0x0008;
inline constexpr int kSoSndBuf = 0x1001;
inline constexpr int kSoRcvBuf = 0x1002;
inline constexpr int kSoSndTimeo = 0x1005; // 32-bit milliseconds
inline constexpr int kSoRcvTimeo = 0x1006; // 32-bit milliseconds
inline constexpr int kTcpNoDelay = 0x0001;

inline constexpr int kMsgOob = 0x1;
inline constexpr int kMsgPeek = 0x2;
inline constexpr int kMsgDontRoute = 0x4;
inline constexpr int kMsgWaitAll = 0x8;

inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

inline constexpr std::uint32_t kInAddrAny = 0;
inline constexpr std::uint32_t kInAddrLoopback = 0x7F000001;

// WSA error numbers.
inline constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSATYPE_NOT_FOUND = 10109;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

struct IN_ADDR {
    std::uint32_t s_addr; // network byte order
};

struct SOCKADDR {
    std::uint16_t sa_family;
    char sa_data[14];
};

struct SOCKADDR_IN {
    std::int16_t sin_family;
    std::uint16_t sin_port; // network byte order
    IN_ADDR sin_addr;
    char sin_zero[8];
};

struct SOCKADDR_IN6 {
    std::int16_t sin6_family;
    std::uint16_t sin6_port;
    std::uint32_t sin6_flowinfo;
    std::uint8_t sin6_addr[16];
    std::uint32_t sin6_scope_id;
};

struct ADDRINFOA {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    std::size_t ai_addrlen;
    char* ai_canonname;
    SOCKADDR* ai_addr;
    ADDRINFOA* ai_next;
};

struct WSADATA {
    std::uint16_t wVersion;
    std::uint16_t wHighVersion;
    std::uint16_t iMaxSockets;
    std::uint16_t iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};

// The highest version offered; a request above it is answered with it.
inline constexpr std::uint16_t kHighestVersion = 0x0202;

int WSAStartup(std::uint16_t versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET Socket(int af, int type, int protocol);
int Shutdown(SOCKET s, int how);
// Also wakes calls of other threads that are blocked on the socket.
int CloseSocket(SOCKET s);
int Connect(SOCKET s, const SOCKADDR* name, int nameLength);
int Bind(SOCKET s, const SOCKADDR* name, int nameLength);
int Listen(SOCKET s, int backlog);
SOCKET Accept(SOCKET s, SOCKADDR* address, int* addressLength);
int GetHostName(char* name, int nameLength);
// Not in the engine's table; tests use it to learn an ephemeral port.
int GetSockName(SOCKET s, SOCKADDR* name, int* nameLength);
// Returns 0 or a WSA error number (also set as the last error).
int GetAddrInfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result);
void FreeAddrInfo(ADDRINFOA* info);
int SetSockOpt(SOCKET s, int level, int name, const char* value, int length);
int GetSockOpt(SOCKET s, int level, int name, char* value, int* length);
int Send(SOCKET s, const char* buffer, int length, int flags);
int SendTo(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
int Recv(SOCKET s, char* buffer, int length, int flags);
int RecvFrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
std::uint32_t Htonl(std::uint32_t v);
std::uint32_t Ntohl(std::uint32_t v);
std::uint16_t Htons(std::uint16_t v);
std::uint16_t Ntohs(std::uint16_t v);

// The WSA error number for an errno value, and for a getaddrinfo answer.
int WsaErrorFromErrno(int error);
int WsaErrorFromAddrInfo(int answer, int savedErrno);

// The table of the built-in "ws2_32.dll" record.
const platform::module::ExportEntry* Ws2Exports(std::size_t* count);

} // namespace platform::net
