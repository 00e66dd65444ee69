/*
 * Checks the translation of errno values and resolver answers to Winsock error numbers, then the
 * version negotiation and the counting of startups against cleanups.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

#include "platform/net/winsock.h"

namespace {

namespace pn = platform::net;

TEST(WinsockErrors, ErrnoAndResolverAnswersMapToWsaNumbers) {
    // Several errno values may share one number, as ESHUTDOWN and EPIPE both give 10058; zero
    // stays zero.
    struct Case {
        int error, wsa;
    } errnos[] = {
        {EFAULT, 10014},    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},    {ECONNRESET, 10054},
        {ESHUTDOWN, 10058}, {EPIPE, 10058},         {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
        {EHOSTDOWN, 10064}, {EHOSTUNREACH, 10065},  {ENETUNREACH, 10051}, {ECONNABORTED, 10053},
        {ENOTCONN, 10057},  {EADDRINUSE, 10048},    {EAGAIN, 10035},      {EINPROGRESS, 10036},
        {EBADF, 10038},     {ENOTSOCK, 10038},      {EINVAL, 10022},      {EAFNOSUPPORT, 10047},
        {EMSGSIZE, 10040},  {EINTR, 10004},         {EACCES, 10013},      {EMFILE, 10024},
        {ENOBUFS, 10055},   {EISCONN, 10056},       {ENOPROTOOPT, 10042}, {0, 0},
    };
    for (const Case& c : errnos)
        EXPECT_EQ(pn::WsaErrorFromErrno(c.error), c.wsa) << c.error;
    struct AddrCase {
        int answer, wsa;
    } answers[] = {
        {0, 0},
        {EAI_NONAME, 11001},
        {EAI_AGAIN, 11002},
        {EAI_FAIL, 11003},
        {EAI_NODATA, 11004},
        {EAI_FAMILY, 10047},
        {EAI_SERVICE, 10109},
        {EAI_MEMORY, 8},
    };
    for (const AddrCase& c : answers)
        EXPECT_EQ(pn::WsaErrorFromAddrInfo(c.answer, 0), c.wsa) << c.answer;
    // EAI_SYSTEM means the cause is in errno, so here the second argument decides: ECONNREFUSED
    // gives 10061.
    EXPECT_EQ(pn::WsaErrorFromAddrInfo(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(WinsockStartup, VersionsAndCleanup) {
    pn::WSADATA data{};
    EXPECT_EQ(pn::WSAStartup(0x0000, &data), pn::WSAVERNOTSUPPORTED);
    EXPECT_EQ(pn::WSAStartup(0x0002, nullptr), pn::WSAEFAULT);
    ASSERT_EQ(pn::WSAStartup(0x0002, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0002);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    // The low byte is the major version, so 0x0002 asks for 2.0 and is granted as asked, while 3.3
    // is lowered to 2.2.
    ASSERT_EQ(pn::WSAStartup(0x0303, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(pn::WSACleanup(), 0);
    EXPECT_EQ(pn::WSACleanup(), 0);
    // Two startups succeeded above, so two cleanups succeed and the third finds nothing to close;
    // the refused startups do not count.
    EXPECT_EQ(pn::WSACleanup(), pn::SOCKET_ERROR);
    EXPECT_EQ(pn::WSAGetLastError(), pn::WSANOTINITIALISED);
}

} // namespace
