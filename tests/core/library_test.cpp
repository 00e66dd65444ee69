/*
 * Checks the lookup of exported functions, the loading of system libraries and the socket
 * functions that the Winsock wrapper fetches. The lookup tests build a small PE image in memory,
 * damage one field at a time and expect null where the lookup can no longer be made. The wrapper
 * tests check that loads and unloads balance. The socket tests share a fixture that connects a
 * client to a server in the same process, and compare results and error codes with the values
 * Windows programs expect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/system/library.h"
#include "platform/os/last_error.h"
#include "tests/core/pe_image.h"

namespace {

namespace pn = platform::net;
using test_pe::Export;

const std::string kPluginPath = TEST_PLUGIN_PATH;

// Widens each char by itself, which is right for ASCII paths.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Turns a function pointer into a byte pointer, so that it can be compared with image base plus
// offset.
const std::uint8_t* Address(FARPROC f) {
    return reinterpret_cast<const std::uint8_t*>(f);
}

// Holds an image laid out as if loaded: an address in it is simply an offset from the start of the
// buffer. A test that changes the export list has to call Rebuild before the image shows it.
class ExportImage : public ::testing::Test {
protected:
    static constexpr std::uint32_t kSize = 0x2000;

    void SetUp() override { Rebuild({}); }

    // Writes into the same buffer again, so the image's base address stays the same.
    void Rebuild(const test_pe::Options& options) { test_pe::Build(image.data(), kSize, exports, options); }

    std::uint8_t* Optional() { return image.data() + test_pe::kOptional; }
    std::uint8_t* Directory() { return image.data() + test_pe::kExportDir; }

    // Each entry has a name, an address and a forwarder text. An empty name leaves an export that
    // is reached by ordinal alone, and address 0 with a text makes a forwarder. The position in
    // the list decides the ordinal.
    std::vector<Export> exports = {
        {"Alpha", 0x1000, ""},
        {"Beta", 0x1010, ""},
        {"", 0x1020, ""},
        {"Forward", 0, "KERNEL32.GetProcAddress"},
        {"ToUnloaded", 0, "NOTLOADED.Something"},
        {"NoDot", 0, "KERNEL32"},
        {"Empty", 0, ""},
    };
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kSize);
};

TEST_F(ExportImage, NamesCompareExactly) {
    EXPECT_EQ(Address(GetExportAddress(image.data(), "Alpha")), image.data() + 0x1000);
    EXPECT_EQ(Address(GetExportAddress(image.data(), "Beta")), image.data() + 0x1010);
    // These differ from a real name in case, by one character less or by one more, so a prefix
    // match or a comparison without case would show.
    for (const char* missing : {"alpha", "ALPHA", "Alph", "AlphaX", "Gamma", ""})
        EXPECT_EQ(GetExportAddress(image.data(), missing), nullptr) << missing;
    EXPECT_EQ(GetExportAddress(nullptr, "Alpha"), nullptr);
    EXPECT_EQ(GetExportAddress(image.data(), nullptr), nullptr);
    // A slot without an address is no export.
    EXPECT_EQ(GetExportAddress(image.data(), "Empty"), nullptr);
}

TEST_F(ExportImage, OrdinalsCountFromTheBase) {
    test_pe::Options options;
    options.ordinalBase = 5;
    Rebuild(options);
    // With base 5, ordinal 5 is slot 0 and ordinal 7 is slot 2, the export without a name.
    EXPECT_EQ(Address(GetExportAddress(image.data(), ExportOrdinal(5))), image.data() + 0x1000);
    EXPECT_EQ(Address(GetExportAddress(image.data(), ExportOrdinal(7))), image.data() + 0x1020);
    // Ordinal 4 lies below the base, and 5 + 7 = 12 is the first one past the seven slots.
    EXPECT_EQ(GetExportAddress(image.data(), ExportOrdinal(4)), nullptr);
    EXPECT_EQ(GetExportAddress(image.data(), ExportOrdinal(5 + 7)), nullptr);
    EXPECT_EQ(GetExportAddress(image.data(), ExportOrdinal(0xFFFF)), nullptr);
}

TEST_F(ExportImage, ForwardersFollowLoadedModulesOnly) {
    HMODULE k32 = GetKernel32Module();
    ASSERT_NE(k32, nullptr);
    const FARPROC target = GetExportAddress(k32, "GetProcAddress");
    ASSERT_NE(target, nullptr);
    // The forwarder must end at the same address as a direct lookup in the target module.
    EXPECT_EQ(GetExportAddress(image.data(), "Forward"), target);
    EXPECT_EQ(GetExportAddress(image.data(), "ToUnloaded"), nullptr);
    // Without a dot the text cannot be split into a module and a function.
    EXPECT_EQ(GetExportAddress(image.data(), "NoDot"), nullptr);
}

TEST_F(ExportImage, ForwarderToASharedObjectByItsDllName) {
    exports.push_back({"Plugin", 0, "test_plugin.DllMain"});
    Rebuild({});
    EXPECT_EQ(GetExportAddress(image.data(), "Plugin"), nullptr); // not loaded yet
    // Loaded by its full path, yet the forwarder finds it by the bare name "test_plugin".
    HMODULE plugin = platform::module::LoadLibraryW(Wide(kPluginPath).c_str());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(GetExportAddress(image.data(), "Plugin"), platform::module::GetProcAddress(plugin, "DllMain"));
    // The check before loading expects the plugin to be absent, so the reference is given back for
    // a repeated run.
    platform::module::FreeLibrary(plugin);
}

TEST_F(ExportImage, HeaderMismatchesGiveNull) {
    test_pe::Options bare;
    bare.dosHeader = false; // the base itself is the PE header
    Rebuild(bare);
    EXPECT_EQ(Address(GetExportAddress(image.data(), "Alpha")), image.data() + 0x1000);

    // One field to overwrite: its offset in the image, the new value and its width in bytes. The
    // values sit close to the limits: 0x4551 is one off the signature 0x4550, 0x1FFC leaves room
    // for one of seven function entries, and 0x2000 is the first offset outside. 0x014C and 0x010B
    // mark 32-bit images. The name ordinals start at 40 + 4 * 7 + 4 * 6 = 92 in the directory,
    // behind seven functions and six names.
    struct Damage {
        const char* what;
        std::uint32_t offset;
        std::uint32_t value;
        int width;
    } damages[] = {
        {"PE signature", test_pe::kPeOffset, 0x4551, 4},
        // The header's offset is checked before anything is read there.
        {"PE header far past the image", 0x3C, 0x7FFFFFF0u, 4},
        {"PE header running past the image's end", 0x3C, kSize - 8, 4},
        {"machine", test_pe::kPeOffset + 4, 0x014C, 2},
        {"magic", test_pe::kOptional, 0x010B, 2},
        {"no data directories", test_pe::kOptional + 108, 0, 4},
        {"export size 0", test_pe::kOptional + 116, 0, 4},
        {"export directory outside the image", test_pe::kOptional + 112, 0x1FF0, 4},
        {"function table outside the image", test_pe::kExportDir + 28, 0x1FFC, 4},
        {"name table outside the image", test_pe::kExportDir + 32, 0xFFFFFFF0u, 4},
        {"function count 0", test_pe::kExportDir + 20, 0, 4},
        {"name ordinal past the function table", test_pe::kExportDir + 40 + 4 * 7 + 4 * 6, 9, 2},
        {"function outside the image", test_pe::kExportDir + 40, 0x2000, 4},
    };
    for (const Damage& d : damages) {
        // Undoes the last damage, so each round tests one fault alone.
        Rebuild({});
        if (d.width == 2)
            test_pe::Put16(image.data() + d.offset, d.value);
        else
            test_pe::Put32(image.data() + d.offset, d.value);
        EXPECT_EQ(GetExportAddress(image.data(), "Alpha"), nullptr) << d.what;
    }
}

TEST_F(ExportImage, ForwarderMustEndInsideTheDirectory) {
    exports = {{"Alpha", 0x1000, ""}, {"Cut", 0, "KERNEL32.GetProcAddress"}};
    // The result is the offset just past the last string, so end - 1 is that string's terminator.
    const std::uint32_t end = test_pe::Build(image.data(), kSize, exports);
    // The forwarder text is the last string; cut the directory before its terminator.
    test_pe::Put32(Optional() + 116, end - 1 - test_pe::kExportDir);
    // Overwrites the terminator too, so the text now runs on past the directory's end.
    std::memset(image.data() + end - 1, 'x', 16);
    EXPECT_EQ(GetExportAddress(image.data(), "Cut"), nullptr);
    // The cut affects the forwarder alone; ordinary exports still resolve.
    EXPECT_NE(GetExportAddress(image.data(), "Alpha"), nullptr);
}

TEST(Library, Kernel32LookupsGoThroughTheModuleLayer) {
    HMODULE k32 = GetKernel32Module();
    ASSERT_NE(k32, nullptr);
    // For this module the lookup must give the same address as the module layer does.
    EXPECT_EQ(GetExportAddress(k32, "GetModuleHandleW"), platform::module::GetProcAddress(k32, "GetModuleHandleW"));
    EXPECT_NE(GetExportAddress(k32, "GetModuleHandleW"), nullptr);
    EXPECT_EQ(GetExportAddress(k32, "getmodulehandlew"), nullptr);
    EXPECT_EQ(GetExportAddress(k32, ExportOrdinal(1)), nullptr);
}

TEST(Library, LoaderTableAndShell32) {
    EXPECT_EQ(GetDllApiTable(nullptr), 0);
    DllApiTable table{};
    ASSERT_EQ(GetDllApiTable(&table), 1);
    EXPECT_EQ(table.LoadLibraryW, &platform::module::LoadLibraryW);
    EXPECT_EQ(table.GetProcAddress, &platform::module::GetProcAddress);
    EXPECT_EQ(table.FreeLibrary, &platform::module::FreeLibrary);

    HMODULE shell32 = LoadShell32();
    ASSERT_NE(shell32, nullptr);
    // The library is now found by name under the same handle; the release below gives back the
    // reference taken by the load.
    EXPECT_EQ(platform::module::GetModuleHandleW(u"shell32.dll"), shell32);
    EXPECT_EQ(table.FreeLibrary(shell32), 1);
}

TEST(WinsockLibrary, Version20ResolvesAllFunctions) {
    // The version's low byte is the major number, so 0x0002 asks for 2.0.
    CWinsockLibrary sockets(0x0002);
    ASSERT_TRUE(sockets.IsUsable());
    // Loading again first undoes the earlier load: nothing is left over.
    EXPECT_EQ(sockets.Load(0x0002), 1);
    sockets.Unload();
    // A clean-up without a start-up fails. Had the second load left the first one standing, one
    // start-up would remain here and this call would succeed.
    EXPECT_EQ(pn::WSACleanup(), pn::SOCKET_ERROR);
    EXPECT_EQ(platform::module::GetModuleHandleW(u"ws2_32.dll"), nullptr);
    EXPECT_EQ(sockets.Load(0x0002), 1);
    EXPECT_EQ(sockets.startupData.wVersion, 0x0002);
    EXPECT_EQ(sockets.functions.Socket, &pn::Socket);
    EXPECT_EQ(sockets.functions.WSASetLastError, &pn::WSASetLastError);
    // Taken before Unload, which sets the member to null.
    HMODULE ws = sockets.moduleHandle;
    for (const char* name : CWinsockLibrary::kFunctionNames)
        EXPECT_NE(platform::module::GetProcAddress(ws, name), nullptr) << name;
    // Functions, not macros: the byte order is that of the network.
    const std::uint32_t n = sockets.functions.Htonl(0x01020304u);
    // Comparing the bytes in memory checks network order whatever the byte order of the machine.
    EXPECT_EQ(std::memcmp(&n, "\x01\x02\x03\x04", 4), 0);
    const std::uint16_t s = sockets.functions.Htons(0x0102);
    EXPECT_EQ(std::memcmp(&s, "\x01\x02", 2), 0);
    EXPECT_EQ(sockets.functions.Ntohl(n), 0x01020304u);
    EXPECT_EQ(sockets.functions.Ntohs(s), 0x0102);
    sockets.functions.WSASetLastError(10061);
    EXPECT_EQ(sockets.functions.WSAGetLastError(), 10061);

    sockets.Unload();
    // Unload clears the handle and the function pointers, so no pointer into the released library
    // stays behind.
    EXPECT_EQ(sockets.moduleHandle, nullptr);
    EXPECT_EQ(sockets.functions.Recv, nullptr);
    EXPECT_EQ(sockets.WSACleanup, nullptr);
    EXPECT_EQ(platform::module::GetModuleHandleW(u"ws2_32.dll"), nullptr);
    // Every start-up was matched by a clean-up.
    EXPECT_EQ(pn::WSACleanup(), pn::SOCKET_ERROR);
}

TEST(WinsockLibrary, UnsupportedVersionRetriesWith11) {
    CWinsockLibrary sockets(0x0000);
    EXPECT_TRUE(sockets.IsUsable());
    // 0x0101 is version 1.1, the one that the second attempt asked for.
    EXPECT_EQ(sockets.startupData.wVersion, 0x0101);
}

// A connected pair over 127.0.0.1 on an ephemeral port.
class Loopback : public ::testing::Test {
protected:
    // Listens first, then connects and accepts, all on one thread. A failed assertion here skips
    // the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(sockets.IsUsable());
        const auto& f = sockets.functions;
        listener = f.Socket(pn::kAfInet, pn::kSockStream, pn::kIpProtoTcp);
        ASSERT_NE(listener, pn::INVALID_SOCKET);
        pn::SOCKADDR_IN address{};
        address.sin_family = pn::kAfInet;
        address.sin_addr.s_addr = f.Htonl(pn::kInAddrLoopback);
        // The port was left 0, so the system picks a free one; GetSockName below reads which.
        ASSERT_EQ(f.Bind(listener, reinterpret_cast<const pn::SOCKADDR*>(&address), sizeof address), 0);
        ASSERT_EQ(f.Listen(listener, 4), 0);
        int length = sizeof address;
        ASSERT_EQ(pn::GetSockName(listener, reinterpret_cast<pn::SOCKADDR*>(&address), &length), 0);
        bound = address;

        client = f.Socket(pn::kAfInet, pn::kSockStream, 0);
        ASSERT_NE(client, pn::INVALID_SOCKET);
        // Bounds every blocking call of the test.
        const std::uint32_t timeout = 10000;
        // Set before connecting, so the accept is bounded as well. The server socket gets its own
        // time-out once it exists.
        for (pn::SOCKET s : {client, listener})
            ASSERT_EQ(f.SetSockOpt(s, pn::kSolSocket, pn::kSoRcvTimeo, reinterpret_cast<const char*>(&timeout), 4), 0);
        // This returns before Accept is called, because the system completes the connection in the
        // listener's queue.
        ASSERT_EQ(f.Connect(client, reinterpret_cast<const pn::SOCKADDR*>(&bound), sizeof bound), 0);
        pn::SOCKADDR_IN peer{};
        int peerLength = sizeof peer;
        server = f.Accept(listener, reinterpret_cast<pn::SOCKADDR*>(&peer), &peerLength);
        ASSERT_NE(server, pn::INVALID_SOCKET);
        // The size of an IPv4 socket address.
        EXPECT_EQ(peerLength, 16);
        EXPECT_EQ(peer.sin_family, pn::kAfInet);
        EXPECT_EQ(f.Ntohl(peer.sin_addr.s_addr), pn::kInAddrLoopback);
        ASSERT_EQ(f.SetSockOpt(server, pn::kSolSocket, pn::kSoRcvTimeo, reinterpret_cast<const char*>(&timeout), 4), 0);
    }

    // Closes just what was opened: SetUp may have stopped half-way, and a test may have closed a
    // socket and reset its member.
    void TearDown() override {
        for (pn::SOCKET s : {client, server, listener})
            if (s != pn::INVALID_SOCKET)
                sockets.functions.CloseSocket(s);
    }

    // Reads until length bytes have come, since a stream may deliver them in pieces. If the peer
    // closes or an error occurs first, it returns that 0 or negative result and drops the count so
    // far, so callers compare with the full length.
    int ReceiveAll(pn::SOCKET s, char* buffer, int length) {
        int got = 0;
        while (got < length) {
            const int n = sockets.functions.Recv(s, buffer + got, length - got, 0);
            if (n <= 0)
                return n;
            got += n;
        }
        return got;
    }

    CWinsockLibrary sockets{0x0002};
    // The invalid value marks a socket not opened yet and tells TearDown to skip it.
    pn::SOCKET listener = pn::INVALID_SOCKET;
    pn::SOCKET client = pn::INVALID_SOCKET;
    pn::SOCKET server = pn::INVALID_SOCKET;
    pn::SOCKADDR_IN bound{};
};

TEST_F(Loopback, RoundTripAndOrderlyClose) {
    const auto& f = sockets.functions;
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    // sizeof counts the terminator too, so 18 characters travel as 19 bytes.
    ASSERT_EQ(f.Send(client, request, sizeof request, 0), static_cast<int>(sizeof request));
    char received[sizeof request] = {};
    ASSERT_EQ(ReceiveAll(server, received, sizeof received), static_cast<int>(sizeof received));
    EXPECT_EQ(std::memcmp(received, request, sizeof request), 0);

    // This much may not fit the socket buffers. Sending it on the reading thread could block for
    // good, hence the writer thread.
    std::vector<char> reply(200000);
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<char>(i * 7);
    std::thread writer([&] {
        int sent = 0;
        while (sent < static_cast<int>(reply.size())) {
            // Send may take part of the data, so the loop goes on from what was accepted.
            const int n = f.Send(server, reply.data() + sent, static_cast<int>(reply.size()) - sent, 0);
            if (n <= 0)
                break;
            sent += n;
        }
        // Ends the sending side after the last byte; the client reads all data first and then gets
        // 0.
        f.Shutdown(server, pn::SD_SEND);
    });
    std::vector<char> got(reply.size());
    const int n = ReceiveAll(client, got.data(), static_cast<int>(got.size()));
    // Joined before the assertion, because leaving the test with a joinable thread would end the
    // process.
    writer.join();
    ASSERT_EQ(n, static_cast<int>(reply.size()));
    EXPECT_EQ(got, reply);
    char more;
    EXPECT_EQ(f.Recv(client, &more, 1, 0), 0); // the peer's orderly shutdown
}

TEST_F(Loopback, ShutdownFromAnotherThreadWakesABlockedRecv) {
    const auto& f = sockets.functions;
    // -2 is neither a receive count nor the error value, so a result that was not stored would
    // show.
    std::atomic<int> result{-2};
    std::thread reader([&] {
        char c;
        result = f.Recv(client, &c, 1, 0);
    });
    // The reader may not have reached Recv yet. The outcome is the same: Recv after the shutdown
    // also returns 0.
    ASSERT_EQ(f.Shutdown(client, pn::SD_BOTH), 0);
    reader.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(Loopback, SendAfterShutdownFailsWithoutSignal) {
    const auto& f = sockets.functions;
    ASSERT_EQ(f.Shutdown(client, pn::SD_SEND), 0);
    // On POSIX systems such a send can raise SIGPIPE, which by default ends the process; here it
    // must come back as an error.
    EXPECT_EQ(f.Send(client, "x", 1, 0), pn::SOCKET_ERROR);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAESHUTDOWN);
    // 7 is none of the shutdown directions.
    EXPECT_EQ(f.Shutdown(client, 7), pn::SOCKET_ERROR);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAEINVAL);
}

TEST_F(Loopback, RecvTimesOutWithWsaTimedOut) {
    const auto& f = sockets.functions;
    // Replaces the 10 seconds from SetUp. Nothing is sent, so the receive has to run out after 20
    // milliseconds.
    const std::uint32_t timeout = 20;
    ASSERT_EQ(f.SetSockOpt(client, pn::kSolSocket, pn::kSoRcvTimeo, reinterpret_cast<const char*>(&timeout), 4), 0);
    char c;
    EXPECT_EQ(f.Recv(client, &c, 1, 0), pn::SOCKET_ERROR);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAETIMEDOUT);
}

TEST_F(Loopback, OptionsSpeakWindowsValues) {
    const auto& f = sockets.functions;
    auto set = [&](int level, int name, std::int32_t v) {
        return f.SetSockOpt(client, level, name, reinterpret_cast<const char*>(&v), 4);
    };
    // Starts from -1, so a value that was not written back shows. It uses EXPECT because a fatal
    // assertion cannot be used in a function that returns a value.
    auto get = [&](int level, int name) {
        std::int32_t v = -1;
        int length = 4;
        EXPECT_EQ(f.GetSockOpt(client, level, name, reinterpret_cast<char*>(&v), &length), 0);
        EXPECT_EQ(length, 4);
        return v;
    };
    ASSERT_EQ(set(pn::kSolSocket, pn::kSoRcvTimeo, 3000), 0);
    EXPECT_EQ(get(pn::kSolSocket, pn::kSoRcvTimeo), 3000);
    // Whole seconds: Linux keeps time-outs in scheduler ticks.
    ASSERT_EQ(set(pn::kSolSocket, pn::kSoSndTimeo, 2000), 0);
    EXPECT_EQ(get(pn::kSolSocket, pn::kSoSndTimeo), 2000);
    ASSERT_EQ(set(pn::kSolSocket, pn::kSoKeepAlive, 1), 0);
    // Any value but 0 means that the option is on.
    EXPECT_NE(get(pn::kSolSocket, pn::kSoKeepAlive), 0);
    ASSERT_EQ(set(pn::kSolSocket, pn::kSoRcvBuf, 65536), 0);
    // Linux doubles the buffer size it is given and reports the doubled value; callers must still
    // get back what they set.
    EXPECT_EQ(get(pn::kSolSocket, pn::kSoRcvBuf), 65536);
    ASSERT_EQ(set(pn::kSolSocket, pn::kSoSndBuf, 65536), 0);
    EXPECT_EQ(get(pn::kSolSocket, pn::kSoSndBuf), 65536);

    // Each row is wrong in one way: an unknown name, an unknown level, or a length too short for
    // the 4-byte value. Setting and getting must fail with the same code.
    struct Bad {
        int level, name, length, wsa;
    } bad[] = {
        {pn::kSolSocket, 0x7777, 4, pn::WSAENOPROTOOPT},
        {0x1234, pn::kSoRcvBuf, 4, pn::WSAEINVAL},
        {pn::kSolSocket, pn::kSoRcvBuf, 2, pn::WSAEFAULT},
    };
    for (const Bad& b : bad) {
        std::int32_t v = 1;
        EXPECT_EQ(f.SetSockOpt(client, b.level, b.name, reinterpret_cast<const char*>(&v), b.length), pn::SOCKET_ERROR);
        EXPECT_EQ(f.WSAGetLastError(), b.wsa) << b.level << " " << b.name;
        // The length is both input and output, so the call gets a copy and the table stays
        // unchanged.
        int length = b.length;
        EXPECT_EQ(f.GetSockOpt(client, b.level, b.name, reinterpret_cast<char*>(&v), &length), pn::SOCKET_ERROR);
        EXPECT_EQ(f.WSAGetLastError(), b.wsa);
    }
}

TEST_F(Loopback, ConnectErrors) {
    const auto& f = sockets.functions;
    // Nothing listens on a port once its listener is closed.
    f.CloseSocket(listener);
    // Keeps TearDown from closing the same socket again.
    listener = pn::INVALID_SOCKET;
    // A fresh socket, because the fixture's client is already connected.
    pn::SOCKET s = f.Socket(pn::kAfInet, pn::kSockStream, 0);
    ASSERT_NE(s, pn::INVALID_SOCKET);
    EXPECT_EQ(f.Connect(s, reinterpret_cast<const pn::SOCKADDR*>(&bound), sizeof bound), pn::SOCKET_ERROR);
    // Each error code is read right after its call, before another socket call can replace it.
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAECONNREFUSED);
    // 8 bytes are less than the 16 of an IPv4 address, so the length is refused before any
    // connection attempt.
    EXPECT_EQ(f.Connect(s, reinterpret_cast<const pn::SOCKADDR*>(&bound), 8), pn::SOCKET_ERROR);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAEFAULT);
    pn::SOCKADDR_IN strange = bound;
    strange.sin_family = 99;
    EXPECT_EQ(f.Connect(s, reinterpret_cast<const pn::SOCKADDR*>(&strange), sizeof strange), pn::SOCKET_ERROR);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAEAFNOSUPPORT);
    EXPECT_EQ(f.CloseSocket(s), 0);
    // The handle is no longer a socket after the first close.
    EXPECT_EQ(f.CloseSocket(s), pn::SOCKET_ERROR);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAENOTSOCK);
    EXPECT_EQ(f.Socket(99, pn::kSockStream, 0), pn::INVALID_SOCKET);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAEAFNOSUPPORT);
    EXPECT_EQ(f.Send(pn::INVALID_SOCKET, "x", 1, 0), pn::SOCKET_ERROR);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAENOTSOCK);
}

TEST(WinsockLibrary, NamesAndAddresses) {
    CWinsockLibrary sockets(0x0002);
    ASSERT_TRUE(sockets.IsUsable());
    const auto& f = sockets.functions;
    char host[256];
    ASSERT_EQ(f.GetHostName(host, sizeof host), 0);
    EXPECT_GT(std::strlen(host), 0u);
    // One byte holds the terminator alone, so no name fits.
    EXPECT_EQ(f.GetHostName(host, 1), pn::SOCKET_ERROR);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAEFAULT);

    pn::ADDRINFOA hints{};
    hints.ai_family = pn::kAfInet;
    hints.ai_socktype = pn::kSockStream;
    // Numeric addresses need no name server, so the test does not depend on a network.
    hints.ai_flags = pn::kAiNumericHost;
    pn::ADDRINFOA* result = nullptr;
    ASSERT_EQ(f.GetAddrInfo("127.0.0.1", "8080", &hints, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, pn::kAfInet);
    EXPECT_EQ(result->ai_socktype, pn::kSockStream);
    // The length tells which address structure follows, so it is checked before the cast.
    ASSERT_EQ(result->ai_addrlen, 16u);
    const auto* in = reinterpret_cast<const pn::SOCKADDR_IN*>(result->ai_addr);
    EXPECT_EQ(in->sin_family, pn::kAfInet);
    EXPECT_EQ(f.Ntohs(in->sin_port), 8080);
    EXPECT_EQ(f.Ntohl(in->sin_addr.s_addr), pn::kInAddrLoopback);
    f.FreeAddrInfo(result);

    hints.ai_family = pn::kAfInet6;
    ASSERT_EQ(f.GetAddrInfo("::1", nullptr, &hints, &result), 0);
    EXPECT_EQ(result->ai_family, pn::kAfInet6);
    // 28 bytes is the size of an IPv6 socket address, against 16 for IPv4.
    EXPECT_EQ(result->ai_addrlen, 28u);
    EXPECT_EQ(result->ai_addr->sa_family, pn::kAfInet6);
    f.FreeAddrInfo(result);

    hints.ai_family = pn::kAfInet;
    // The error comes back both as the result and as the last error.
    EXPECT_EQ(f.GetAddrInfo("not an address", nullptr, &hints, &result), pn::WSAHOST_NOT_FOUND);
    EXPECT_EQ(f.WSAGetLastError(), pn::WSAHOST_NOT_FOUND);
    // The pointer still held the list freed above, so null here shows that a failed call resets
    // it.
    EXPECT_EQ(result, nullptr);
    hints.ai_family = 99;
    EXPECT_EQ(f.GetAddrInfo("127.0.0.1", nullptr, &hints, &result), pn::WSAEAFNOSUPPORT);
    // Freeing null must do nothing.
    f.FreeAddrInfo(nullptr);
}

} // namespace
