/*
 * Offers a Winsock-shaped socket interface on top of POSIX sockets. A typical call translates its
 * handle, address family, flags or option names to the Linux values, makes the system call, and
 * translates addresses and errors back. Errors are WSA codes kept in the per-thread last error of
 * platform/os, so WSAGetLastError must be asked before another failing platform call on the same
 * thread replaces them. The one piece of changing shared state is the start-up count, which the
 * socket calls do not consult. The functions also go into a constant export table, so they can be
 * looked up by their Winsock names.
 */
#include "platform/net/winsock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/os/last_error.h"

namespace platform::net {

namespace {

// Successful WSAStartup calls not yet matched by WSACleanup; never drops below zero.
std::atomic<int> startups{0};

// Stores the code and returns SOCKET_ERROR, so int functions can return the result directly.
// Functions that return a SOCKET call it for its effect and return INVALID_SOCKET themselves.
int Fail(int wsaError) {
    platform::os::SetLastError(static_cast<std::uint32_t>(wsaError));
    return SOCKET_ERROR;
}

// Must follow the failed system call directly, because another library call in between may
// overwrite errno.
int FailErrno() {
    return Fail(WsaErrorFromErrno(errno));
}

// A blocking call that runs into its time-out reports EAGAIN on Linux and
// WSAETIMEDOUT on Windows.
int FailTransfer() {
    // The time-outs that lead here are the ones SetSockOpt sets with kSoRcvTimeo and kSoSndTimeo.
    // Without the special case WsaErrorFromErrno would turn EAGAIN into WSAEWOULDBLOCK.
    const int e = errno;
    return Fail(e == EAGAIN || e == EWOULDBLOCK ? WSAETIMEDOUT : WsaErrorFromErrno(e));
}

// Handles that do not fit a descriptor, INVALID_SOCKET among them, become -1. The system call then
// fails with EBADF, which is reported as WSAENOTSOCK, so callers need no check of their own.
int Fd(SOCKET s) {
    return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s);
}

// Windows and Linux lay out their IPv4 and IPv6 addresses alike; only the
// family numbers differ.
constexpr socklen_t kIn4Size = 16;
// Family 2, port 2, flow information 4, address 16 and scope 4 bytes make 28; the IPv4 form is 2 +
// 2 + 4 and 8 bytes of padding, 16 in all.
constexpr socklen_t kIn6Size = 28;

// The family is the first two bytes of either address form. Copying them avoids any demand on the
// alignment or the real type of the caller's buffer.
std::uint16_t ReadFamily(const void* address) {
    std::uint16_t family;
    std::memcpy(&family, address, sizeof family);
    return family;
}

void WriteFamily(void* address, int family) {
    const auto value = static_cast<std::uint16_t>(family);
    std::memcpy(address, &value, sizeof value);
}

// Unknown families give -1, not 0, because AF_UNSPEC is itself 0 on Linux; callers therefore test
// for a negative result.
int ToNativeFamily(int family) {
    switch (family) {
    case kAfUnspec:
        return AF_UNSPEC;
    case kAfInet:
        return AF_INET;
    case kAfInet6:
        return AF_INET6;
    default:
        return -1;
    }
}

// Has no case for AF_UNSPEC: a native address without a concrete IPv4 or IPv6 family gives -1,
// which FromNative refuses and GetAddrInfo skips.
int FromNativeFamily(int family) {
    switch (family) {
    case AF_INET:
        return kAfInet;
    case AF_INET6:
        return kAfInet6;
    default:
        return -1;
    }
}

// 0 or a WSA error.
int ToNative(const SOCKADDR* address, int length, sockaddr_storage& out, socklen_t& outLength) {
    // Two bytes are the least that must be there before the family can be read.
    if (!address || length < 2)
        return WSAEFAULT;
    const int family = ReadFamily(address);
    socklen_t size = 0;
    if (family == kAfInet)
        size = kIn4Size;
    else if (family == kAfInet6)
        size = kIn6Size;
    else
        return WSAEAFNOSUPPORT;
    // A longer length is accepted, as callers often pass the size of a larger storage type: an
    // IPv4 address given with length 128 is copied as 16 bytes, and outLength is 16.
    if (length < static_cast<int>(size))
        return WSAEFAULT;
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, address, size);
    // Has to come after the copy, which brought the Windows family number into out.
    WriteFamily(&out, ToNativeFamily(family));
    outLength = size;
    return 0;
}

// 0 or a WSA error; a null address with a null length asks for nothing.
int FromNative(const sockaddr_storage& native, socklen_t nativeLength, SOCKADDR* address, int* length) {
    if (!address && !length)
        return 0;
    if (!address || !length)
        return WSAEFAULT;
    // An unknown family falls to the IPv4 size on the next line, but the test for a negative
    // family refuses it before that size is used for copying.
    const int family = FromNativeFamily(native.ss_family);
    const socklen_t size = family == kAfInet6 ? kIn6Size : kIn4Size;
    if (family < 0 || nativeLength < size)
        return WSAEAFNOSUPPORT;
    // On a short buffer nothing is written and the length stays as it was; an IPv6 address needs
    // 28 bytes, so a length of 16 fails here.
    if (*length < static_cast<int>(size))
        return WSAEFAULT;
    std::memcpy(address, &native, size);
    WriteFamily(address, family);
    *length = static_cast<int>(size);
    return 0;
}

// Refuses any bit outside the four known flags and leaves out untouched then, so an unsupported
// request fails visibly instead of being dropped. Flags that make sense in one direction only are
// refused by SendTo and RecvFrom.
bool ToNativeFlags(int flags, int& out) {
    if (flags & ~(kMsgOob | kMsgPeek | kMsgDontRoute | kMsgWaitAll))
        return false;
    out = 0;
    if (flags & kMsgOob)
        out |= MSG_OOB;
    if (flags & kMsgPeek)
        out |= MSG_PEEK;
    if (flags & kMsgDontRoute)
        out |= MSG_DONTROUTE;
    if (flags & kMsgWaitAll)
        out |= MSG_WAITALL;
    return true;
}

// Erases the signature so that functions of different types fit one table. A caller must cast the
// address back to the function's real type before calling it.
template <class F> platform::module::FARPROC Fn(F f) {
    return reinterpret_cast<platform::module::FARPROC>(f);
}

// Names are spelled as Winsock exports them, which differs in case from the functions here. There
// is no terminating entry; the length is given out by Ws2Exports.
const platform::module::ExportEntry kExports[] = {
    {"WSACleanup", Fn(&WSACleanup)},
    {"WSAGetLastError", Fn(&WSAGetLastError)},
    {"WSASetLastError", Fn(&WSASetLastError)},
    {"WSAStartup", Fn(&WSAStartup)},
    {"accept", Fn(&Accept)},
    {"bind", Fn(&Bind)},
    {"closesocket", Fn(&CloseSocket)},
    {"connect", Fn(&Connect)},
    {"freeaddrinfo", Fn(&FreeAddrInfo)},
    {"getaddrinfo", Fn(&GetAddrInfo)},
    {"gethostname", Fn(&GetHostName)},
    {"getsockname", Fn(&GetSockName)},
    {"getsockopt", Fn(&GetSockOpt)},
    {"htonl", Fn(&Htonl)},
    {"htons", Fn(&Htons)},
    {"listen", Fn(&Listen)},
    {"ntohl", Fn(&Ntohl)},
    {"ntohs", Fn(&Ntohs)},
    {"recv", Fn(&Recv)},
    {"recvfrom", Fn(&RecvFrom)},
    {"send", Fn(&Send)},
    {"sendto", Fn(&SendTo)},
    {"setsockopt", Fn(&SetSockOpt)},
    {"shutdown", Fn(&Shutdown)},
    {"socket", Fn(&Socket)},
};

// One node of an address list we hand out: the record, its address and its
// canonical name in one allocation, freed by FreeAddrInfo.
struct AddrInfoNode {
    // Must stay the first member: callers hold only a pointer to it, and FreeAddrInfo casts that
    // pointer back to the whole node.
    ADDRINFOA info;
    // Large enough for either family. info.ai_addr points into this array, so a node must not be
    // copied or moved once it is filled.
    unsigned char address[kIn6Size];
    // A separate new[] block owned by the node, or null when the resolver gave no name;
    // info.ai_canonname points to the same text.
    char* canonicalName;
};

} // namespace

// Errors without a case of their own become WSAEINVAL. EWOULDBLOCK has no label because it equals
// EAGAIN on Linux, and a second label with the same value would not compile.
int WsaErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    // Winsock has one answer for a handle that is closed or was never a socket, so both Linux
    // errors meet here; this is also where the -1 from Fd ends up.
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    // With MSG_NOSIGNAL, sending on a stream that can no longer be written gives EPIPE rather than
    // a signal, and it arrives here.
    case EPIPE:
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETOOMANYREFS:
        return WSAETOOMANYREFS;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

// savedErrno matters for EAI_SYSTEM alone, where getaddrinfo leaves the real cause in errno; with
// other answers it is ignored.
int WsaErrorFromAddrInfo(int answer, int savedErrno) {
    switch (answer) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_MEMORY:
        return WSA_NOT_ENOUGH_MEMORY;
    case EAI_BADFLAGS:
    case EAI_OVERFLOW:
        return WSAEINVAL;
    case EAI_SYSTEM:
        return WsaErrorFromErrno(savedErrno);
    default:
        return WSANO_RECOVERY;
    }
}

// Returns its error code directly and does not touch the last error. Only a successful call raises
// the count and so needs a matching WSACleanup.
int WSAStartup(std::uint16_t versionRequested, WSADATA* data) {
    // The major version is in the low byte and the minor in the high byte: 0x0201 asks for version
    // 1.2.
    const int major = versionRequested & 0xFF;
    const int minor = versionRequested >> 8;
    if (major == 0)
        return WSAVERNOTSUPPORTED;
    if (!data)
        return WSAEFAULT;
    // Major and minor are compared separately, since comparing the raw words would order them
    // wrongly: 0x0102 is version 2.1 yet is a smaller number than 0x0201, version 1.2.
    const bool aboveHighest =
        major > (kHighestVersion & 0xFF) || (major == (kHighestVersion & 0xFF) && minor > (kHighestVersion >> 8));
    std::memset(data, 0, sizeof *data);
    // A request above the highest version is not refused but answered with the highest one; the
    // caller decides whether that is enough.
    data->wVersion = aboveHighest ? kHighestVersion : versionRequested;
    data->wHighVersion = kHighestVersion;
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    ++startups;
    return 0;
}

int WSACleanup() {
    // A plain decrement could take the count below zero when calls are unbalanced or race. A
    // failed exchange reloads count and the loop tests it again. On success count keeps the value
    // from before the decrement: with one start-up left, 0 is stored, count is still 1 and the
    // answer is 0; with none left the loop never exchanges and the call fails.
    int count = startups.load();
    while (count > 0 && !startups.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? 0 : Fail(WSANOTINITIALISED);
}

// Reads the same per-thread slot as the platform's general last error, not one kept for sockets.
int WSAGetLastError() {
    return static_cast<int>(platform::os::GetLastError());
}

void WSASetLastError(int error) {
    platform::os::SetLastError(static_cast<std::uint32_t>(error));
}

SOCKET Socket(int af, int type, int protocol) {
    const int family = ToNativeFamily(af);
    // AF_UNSPEC translates successfully because GetAddrInfo needs it as a hint, but a socket must
    // have a concrete family.
    if (family < 0 || family == AF_UNSPEC) {
        Fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    int nativeType = 0;
    if (type == kSockStream)
        nativeType = SOCK_STREAM;
    else if (type == kSockDgram)
        nativeType = SOCK_DGRAM;
    else {
        Fail(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    // SOCK_CLOEXEC keeps the descriptor from passing into a program started with exec. The
    // protocol number goes through unchanged, since protocol numbers such as 6 for TCP are the
    // same on both systems.
    const int fd = ::socket(family, nativeType | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

int Shutdown(SOCKET s, int how) {
    int nativeHow = 0;
    switch (how) {
    case SD_RECEIVE:
        nativeHow = SHUT_RD;
        break;
    case SD_SEND:
        nativeHow = SHUT_WR;
        break;
    case SD_BOTH:
        nativeHow = SHUT_RDWR;
        break;
    // Refused before the socket is touched, so a bad value leaves the connection as it was.
    default:
        return Fail(WSAEINVAL);
    }
    return ::shutdown(Fd(s), nativeHow) == 0 ? 0 : FailErrno();
}

int CloseSocket(SOCKET s) {
    const int fd = Fd(s);
    // Linux's close leaves other threads blocked in recv or accept; Windows
    // wakes them, and callers rely on that to cancel a transfer.
    ::shutdown(fd, SHUT_RDWR);
    // Only close decides the result. The shutdown before it is expected to fail on sockets that
    // are not connected, and its error is ignored.
    return ::close(fd) == 0 ? 0 : FailErrno();
}

// An interrupted connect is not repeated, unlike the transfers below: POSIX lets the attempt go on
// in the background, so a second call would not simply start over. The caller sees WSAEINTR.
int Connect(SOCKET s, const SOCKADDR* name, int nameLength) {
    sockaddr_storage native;
    socklen_t nativeLength = 0;
    if (const int e = ToNative(name, nameLength, native, nativeLength))
        return Fail(e);
    return ::connect(Fd(s), reinterpret_cast<const sockaddr*>(&native), nativeLength) == 0 ? 0 : FailErrno();
}

int Bind(SOCKET s, const SOCKADDR* name, int nameLength) {
    sockaddr_storage native;
    socklen_t nativeLength = 0;
    if (const int e = ToNative(name, nameLength, native, nativeLength))
        return Fail(e);
    return ::bind(Fd(s), reinterpret_cast<const sockaddr*>(&native), nativeLength) == 0 ? 0 : FailErrno();
}

int Listen(SOCKET s, int backlog) {
    return ::listen(Fd(s), backlog) == 0 ? 0 : FailErrno();
}

SOCKET Accept(SOCKET s, SOCKADDR* address, int* addressLength) {
    // Either both pointers are null or both are usable. Checking before accept4 means a plainly
    // bad argument does not use up a waiting connection.
    if ((address || addressLength) && (!address || !addressLength || *addressLength < static_cast<int>(kIn4Size))) {
        Fail(WSAEFAULT);
        return INVALID_SOCKET;
    }
    sockaddr_storage native;
    socklen_t nativeLength = sizeof native;
    int fd;
    do {
        // accept4 overwrites the length, so each attempt needs the full size again.
        nativeLength = sizeof native;
        fd = ::accept4(Fd(s), reinterpret_cast<sockaddr*>(&native), &nativeLength, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A receive time-out set on the listening socket also limits accept, hence the transfer
        // form of the error mapping.
        FailTransfer();
        return INVALID_SOCKET;
    }
    // The sender's family is known only now: with a length of 16 an IPv4 peer fits but an IPv6
    // peer needs 28. The new descriptor is closed then, because the caller gets no handle with
    // which to close it.
    if (const int e = FromNative(native, nativeLength, address, addressLength)) {
        ::close(fd);
        Fail(e);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

int GetHostName(char* name, int nameLength) {
    if (!name || nameLength <= 0)
        return Fail(WSAEFAULT);
    // The zeroed buffer and the size one short of it guarantee a terminator, which POSIX does not
    // promise for a name that was cut.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return FailErrno();
    const std::size_t n = std::strlen(buffer);
    // The terminator counts too: a name of 4 characters needs nameLength 5. A name that does not
    // fit is refused whole, with nothing written.
    if (n + 1 > static_cast<std::size_t>(nameLength))
        return Fail(WSAEFAULT);
    std::memcpy(name, buffer, n + 1);
    return 0;
}

int GetSockName(SOCKET s, SOCKADDR* name, int* nameLength) {
    if (!name || !nameLength)
        return Fail(WSAEFAULT);
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof native;
    if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&native), &nativeLength) != 0)
        return FailErrno();
    // Only IPv4 and IPv6 addresses can be given back; the buffer size is checked here against the
    // family actually found.
    if (const int e = FromNative(native, nativeLength, name, nameLength))
        return Fail(e);
    return 0;
}

// Resolves through the system and rebuilds the answer as a list of AddrInfoNode records, which the
// caller releases with FreeAddrInfo. Unlike the socket calls it returns the WSA code itself,
// besides storing it as the last error. On failure *result is null, provided result itself is not.
int GetAddrInfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result) {
    auto fail = [](int e) {
        platform::os::SetLastError(static_cast<std::uint32_t>(e));
        return e;
    };
    if (!result)
        return fail(WSAEINVAL);
    *result = nullptr;
    // getaddrinfo requires the hint fields that are not used to be zero or null, which the empty
    // braces ensure.
    addrinfo nativeHints{};
    if (hints) {
        const int family = ToNativeFamily(hints->ai_family);
        if (family < 0)
            return fail(WSAEAFNOSUPPORT);
        constexpr int known = kAiPassive | kAiCanonName | kAiNumericHost | kAiNumericServ | kAiAddrConfig;
        // Flags without a translation are refused rather than silently lost, since they could
        // change the answer.
        if (hints->ai_flags & ~known)
            return fail(WSAEINVAL);
        nativeHints.ai_family = family;
        nativeHints.ai_flags = (hints->ai_flags & kAiPassive ? AI_PASSIVE : 0) |
                               (hints->ai_flags & kAiCanonName ? AI_CANONNAME : 0) |
                               (hints->ai_flags & kAiNumericHost ? AI_NUMERICHOST : 0) |
                               (hints->ai_flags & kAiNumericServ ? AI_NUMERICSERV : 0) |
                               (hints->ai_flags & kAiAddrConfig ? AI_ADDRCONFIG : 0);
        if (hints->ai_socktype == kSockStream)
            nativeHints.ai_socktype = SOCK_STREAM;
        else if (hints->ai_socktype == kSockDgram)
            nativeHints.ai_socktype = SOCK_DGRAM;
        else if (hints->ai_socktype != 0)
            return fail(WSAESOCKTNOSUPPORT);
        nativeHints.ai_protocol = hints->ai_protocol;
    }
    addrinfo* native = nullptr;
    const int answer = ::getaddrinfo(node, service, hints ? &nativeHints : nullptr, &native);
    if (answer != 0)
        return fail(WsaErrorFromAddrInfo(answer, errno));
    ADDRINFOA* head = nullptr;
    // tail points at the pointer the next node goes into: first head, then the ai_next of the last
    // node. This appends without a special case for the first node and keeps the resolver's order,
    // which callers use as order of preference.
    ADDRINFOA** tail = &head;
    for (const addrinfo* a = native; a; a = a->ai_next) {
        const int family = FromNativeFamily(a->ai_family);
        const socklen_t size = family == kAfInet6 ? kIn6Size : kIn4Size;
        // Entries of other families, or with too short an address, are left out of the list
        // instead of failing the whole call.
        if (family < 0 || !a->ai_addr || a->ai_addrlen < size)
            continue;
        auto* n = new AddrInfoNode{};
        n->info.ai_flags = hints ? hints->ai_flags : 0;
        n->info.ai_family = family;
        n->info.ai_socktype = a->ai_socktype == SOCK_DGRAM ? kSockDgram : kSockStream;
        n->info.ai_protocol = a->ai_protocol;
        n->info.ai_addrlen = size;
        std::memcpy(n->address, a->ai_addr, size);
        // The copied bytes still start with the Linux family number, so this must follow the copy.
        WriteFamily(n->address, family);
        n->info.ai_addr = reinterpret_cast<SOCKADDR*>(n->address);
        if (a->ai_canonname) {
            const std::size_t len = std::strlen(a->ai_canonname);
            n->canonicalName = new char[len + 1];
            std::memcpy(n->canonicalName, a->ai_canonname, len + 1);
            n->info.ai_canonname = n->canonicalName;
        }
        *tail = &n->info;
        tail = &n->info.ai_next;
    }
    ::freeaddrinfo(native);
    // Reached when every entry was skipped; the native list is already freed, so nothing is left
    // to release.
    if (!head)
        return fail(WSANO_DATA);
    *result = head;
    return 0;
}

// Accepts only lists made by GetAddrInfo, as it casts each record back to its node; a null list
// does nothing.
void FreeAddrInfo(ADDRINFOA* info) {
    while (info) {
        // Read before the node is deleted, because the link lives inside it.
        ADDRINFOA* next = info->ai_next;
        auto* n = reinterpret_cast<AddrInfoNode*>(info);
        delete[] n->canonicalName;
        delete n;
        info = next;
    }
}

int SetSockOpt(SOCKET s, int level, int name, const char* value, int length) {
    // Every supported option is passed as a 32-bit value, so four bytes are the minimum and any
    // further bytes are ignored.
    if (!value || length < 4)
        return Fail(WSAEFAULT);
    std::int32_t v;
    std::memcpy(&v, value, sizeof v);
    int nativeLevel = 0, nativeName = 0;
    if (level == kSolSocket) {
        nativeLevel = SOL_SOCKET;
        if (name == kSoRcvTimeo || name == kSoSndTimeo) {
            // Winsock gives time-outs as unsigned milliseconds, Linux wants a timeval: 1500
            // becomes 1 s and 500000 µs. Read as unsigned, -1 becomes 4294967 s and 295000 µs
            // instead of a negative time. Zero stays zero, which means no time-out on both
            // systems.
            const auto ms = static_cast<std::uint32_t>(v);
            timeval tv{};
            tv.tv_sec = static_cast<time_t>(ms / 1000);
            tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
            // Returns from here because the common call at the end passes an int, not a timeval.
            return ::setsockopt(Fd(s), SOL_SOCKET, name == kSoRcvTimeo ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv) == 0
                       ? 0
                       : FailErrno();
        }
        if (name == kSoKeepAlive)
            nativeName = SO_KEEPALIVE;
        else if (name == kSoRcvBuf)
            nativeName = SO_RCVBUF;
        else if (name == kSoSndBuf)
            nativeName = SO_SNDBUF;
        else
            return Fail(WSAENOPROTOOPT);
    } else if (level == kIpProtoTcp) {
        nativeLevel = IPPROTO_TCP;
        if (name != kTcpNoDelay)
            return Fail(WSAENOPROTOOPT);
        nativeName = TCP_NODELAY;
    } else {
        // An unknown level gives WSAEINVAL, while an unknown option of a known level gives
        // WSAENOPROTOOPT.
        return Fail(WSAEINVAL);
    }
    const int nativeValue = v;
    return ::setsockopt(Fd(s), nativeLevel, nativeName, &nativeValue, sizeof nativeValue) == 0 ? 0 : FailErrno();
}

int GetSockOpt(SOCKET s, int level, int name, char* value, int* length) {
    if (!value || !length || *length < 4)
        return Fail(WSAEFAULT);
    std::int32_t out = 0;
    if (level == kSolSocket && (name == kSoRcvTimeo || name == kSoSndTimeo)) {
        timeval tv{};
        socklen_t size = sizeof tv;
        if (::getsockopt(Fd(s), SOL_SOCKET, name == kSoRcvTimeo ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, &size) != 0)
            return FailErrno();
        // The reverse of the conversion in SetSockOpt: 1 s and 500000 µs give 1500; a remainder
        // below one millisecond is dropped.
        out = static_cast<std::int32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    } else {
        int nativeLevel = 0, nativeName = 0;
        if (level == kSolSocket) {
            nativeLevel = SOL_SOCKET;
            if (name == kSoKeepAlive)
                nativeName = SO_KEEPALIVE;
            else if (name == kSoRcvBuf)
                nativeName = SO_RCVBUF;
            else if (name == kSoSndBuf)
                nativeName = SO_SNDBUF;
            else
                return Fail(WSAENOPROTOOPT);
        } else if (level == kIpProtoTcp) {
            nativeLevel = IPPROTO_TCP;
            if (name != kTcpNoDelay)
                return Fail(WSAENOPROTOOPT);
            nativeName = TCP_NODELAY;
        } else {
            return Fail(WSAEINVAL);
        }
        // For buffer sizes this holds the kernel's doubled figure at first: a size set to 65536,
        // if within the system's limit, is read as 131072 and halved to 65536 again.
        int v = 0;
        socklen_t size = sizeof v;
        if (::getsockopt(Fd(s), nativeLevel, nativeName, &v, &size) != 0)
            return FailErrno();
        // Linux reports twice the buffer size that was asked for.
        if (nativeName == SO_RCVBUF || nativeName == SO_SNDBUF)
            v /= 2;
        out = v;
    }
    // Exactly four bytes are written, even into a larger buffer, and the length then reports 4.
    std::memcpy(value, &out, sizeof out);
    *length = sizeof out;
    return 0;
}

int Send(SOCKET s, const char* buffer, int length, int flags) {
    // Without an address sendto behaves as send, so both share the checks, the retry and the error
    // mapping.
    return SendTo(s, buffer, length, flags, nullptr, 0);
}

int SendTo(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    int nativeFlags = 0;
    // Peeking and waiting for all data translate well but have meaning only for receiving.
    if (!ToNativeFlags(flags, nativeFlags) || (flags & (kMsgPeek | kMsgWaitAll)))
        return Fail(WSAEOPNOTSUPP);
    if (length < 0)
        return Fail(WSAEINVAL);
    // A null buffer is allowed with length 0, which on a datagram socket sends an empty datagram.
    if (!buffer && length > 0)
        return Fail(WSAEFAULT);
    // Left unset unless to is given; without it a null address and length 0 are passed on.
    sockaddr_storage native;
    socklen_t nativeLength = 0;
    if (to)
        if (const int e = ToNative(to, toLength, native, nativeLength))
            return Fail(e);
    ssize_t n;
    // MSG_NOSIGNAL: a closed peer is an error result here, not SIGPIPE.
    do {
        // Repeating after EINTR cannot send data twice, because a call that had already moved
        // bytes returns their count instead of an error.
        n = ::sendto(Fd(s), buffer, static_cast<std::size_t>(length), nativeFlags | MSG_NOSIGNAL,
                     to ? reinterpret_cast<const sockaddr*>(&native) : nullptr, nativeLength);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? FailTransfer() : static_cast<int>(n);
}

int Recv(SOCKET s, char* buffer, int length, int flags) {
    return RecvFrom(s, buffer, length, flags, nullptr, nullptr);
}

int RecvFrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    int nativeFlags = 0;
    // Bypassing the routing table applies to sending only, so the flag is refused here.
    if (!ToNativeFlags(flags, nativeFlags) || (flags & kMsgDontRoute))
        return Fail(WSAEOPNOTSUPP);
    if (length < 0)
        return Fail(WSAEINVAL);
    if (!buffer && length > 0)
        return Fail(WSAEFAULT);
    // Checked before the call, since a datagram once received is gone from the queue.
    if (from && (!fromLength || *fromLength < static_cast<int>(kIn4Size)))
        return Fail(WSAEFAULT);
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof native;
    ssize_t n;
    do {
        nativeLength = sizeof native;
        n = ::recvfrom(Fd(s), buffer, static_cast<std::size_t>(length), nativeFlags,
                       from ? reinterpret_cast<sockaddr*>(&native) : nullptr, from ? &nativeLength : nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return FailTransfer();
    // A connected stream socket reports no sender.
    if (from && nativeLength > 0)
        if (const int e = FromNative(native, nativeLength, from, fromLength))
            return Fail(e);
    // 0 means that the peer ended the stream, an empty datagram arrived or length was 0. The count
    // fits an int because length was one.
    return static_cast<int>(n);
}

// Lays the bytes out most significant first and reads them back as a host integer, so it is right
// on either byte order. 0x01020304 becomes bytes 01 02 03 04, which a little-endian machine reads
// as 0x04030201.
std::uint32_t Htonl(std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    std::uint32_t out;
    std::memcpy(&out, b, sizeof out);
    return out;
}

// Reversing the bytes, or leaving them alone on a big-endian machine, undoes itself, so one
// function serves both directions.
std::uint32_t Ntohl(std::uint32_t v) {
    return Htonl(v);
}

// Same method with two bytes: port 80 is 0x0050, laid out as 00 50, and read on a little-endian
// machine as 0x5000.
std::uint16_t Htons(std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    std::uint16_t out;
    std::memcpy(&out, b, sizeof out);
    return out;
}

std::uint16_t Ntohs(std::uint16_t v) {
    return Htons(v);
}

// The table is static and stays owned here; callers must not free it. count may be null, but it is
// the only way to learn where the table ends.
const platform::module::ExportEntry* Ws2Exports(std::size_t* count) {
    if (count)
        *count = std::size(kExports);
    return kExports;
}

} // namespace platform::net
