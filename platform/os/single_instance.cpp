/*
 * Lets one process per user and name hold a lock and hear from later ones that try to take it.
 * Acquire turns the name into a lock file and a socket path; flock on the file decides who holds
 * it. The holder starts a listener thread that accepts peers, reads one message from each and runs
 * the callback, while a loser connects, sends its name and leaves. The destructor wakes and joins
 * that thread before closing what it uses, and gives up the file lock last.
 */
#include "platform/os/single_instance.h"
#include "platform/text/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform::os {
namespace {

// Executable names are file names; anything longer is not one of ours.
constexpr std::size_t kMaxMessage = 1024;
constexpr int kPeerTimeoutMs = 1000;

// Gives 16 hex digits whatever the name's length or characters, so the result fits in a file name.
// It must stay the same between runs, or two instances would look at different lock files.
std::string HashName(std::u16string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
    for (unsigned char c : platform::text::Utf16ToUtf8(name)) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// lstat does not follow links, so a symlink to a folder is refused even when its target belongs to
// the user.
bool PlainOwnFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The terminating zero must fit too: with the 108-byte sun_path of Linux, 107 bytes pass and
    // 108 are refused.
    if (path.size() >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

void SendName(const std::string& socketPath, std::u16string_view executableName) {
    sockaddr_un address;
    if (!FillAddress(socketPath, &address))
        return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        std::string message = platform::text::Utf16ToUtf8(executableName);
        // ReadPeer drops a message over the limit, so a long name is cut rather than lost.
        if (message.size() > kMaxMessage)
            message.resize(kMaxMessage);
        std::size_t done = 0;
        while (done < message.size()) {
            // Without MSG_NOSIGNAL, a holder that closes early would raise SIGPIPE, which by
            // default ends this process.
            const ssize_t n = send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    // Closing marks the end of the message; ReadPeer reads until then.
    close(fd);
}

// Reads one bounded message from a peer; false for another user or a peer
// that sends too much or too slowly.
bool ReadPeer(int fd, std::string* message) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid())
        return false;
    // The spare byte tells a full message from an excess one: 1024 bytes and then end of stream
    // pass, a 1025th is refused.
    char buffer[kMaxMessage + 1];
    std::size_t used = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPeerTimeoutMs) <= 0)
            return false;
        const ssize_t n = recv(fd, buffer + used, sizeof(buffer) - used, 0);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
        if (used > kMaxMessage)
            return false;
    }
    message->assign(buffer, used);
    return true;
}

} // namespace

struct SingleInstanceLock::State {
    int lockFd = -1;
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    std::string socketPath;
    Callback callback;
    std::thread listener;

    void Listen() {
        for (;;) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents != 0)
                return;
            if ((p[0].revents & POLLIN) == 0)
                continue;
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string message;
            const bool ok = ReadPeer(fd, &message);
            close(fd);
            // Runs on the listener thread, which the destructor joins, so the callback must not
            // destroy the lock.
            if (ok && callback)
                callback(platform::text::Utf8ToUtf16(message));
        }
    }
};

std::string SingleInstanceLock::UserFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && PlainOwnFolder(runtime))
        return runtime;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp != nullptr && *tmp == '/') ? tmp : "/tmp";
    folder += "/engine-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!PlainOwnFolder(folder))
        return {};
    // A folder that already existed may have other permissions; mkdir sets them only on a new one.
    chmod(folder.c_str(), 0700);
    return folder;
}

SingleInstanceLock::SingleInstanceLock(std::unique_ptr<State> state) : m_state(std::move(state)) {}

SingleInstanceLock::~SingleInstanceLock() {
    if (m_state->wakePipe[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = write(m_state->wakePipe[1], &c, 1);
    }
    if (m_state->listener.joinable())
        m_state->listener.join();
    // Removed while the file lock is still held, so this cannot delete the socket of the next
    // holder.
    if (m_state->listenFd >= 0) {
        close(m_state->listenFd);
        unlink(m_state->socketPath.c_str());
    }
    for (int fd : m_state->wakePipe)
        if (fd >= 0)
            close(fd);
    // Closing the file lets the lock go; the file itself stays, so a waiting
    // instance never races with its removal.
    if (m_state->lockFd >= 0)
        close(m_state->lockFd);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(std::u16string_view name,
                                                                std::u16string_view executableName,
                                                                Callback onOtherInstance, Result* result) {
    Result dummy;
    Result& out = result ? *result : dummy;
    out = Result::Failed;
    const std::string folder = UserFolder();
    if (folder.empty())
        return nullptr;
    const std::string base = folder + "/engine-instance-" + HashName(name);
    auto state = std::make_unique<State>();
    // A child that inherited the descriptor would keep the flock held after this process closed
    // it, hence O_CLOEXEC.
    state->lockFd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (state->lockFd < 0)
        return nullptr;
    state->socketPath = base + ".sock";
    if (flock(state->lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Read errno before close, which may change it.
        const bool taken = errno == EWOULDBLOCK;
        close(state->lockFd);
        if (!taken)
            return nullptr;
        SendName(state->socketPath, executableName);
        out = Result::Taken;
        return nullptr;
    }
    // The lock is ours; the socket is only how later instances reach us, so a
    // failure there still leaves a held lock.
    sockaddr_un address;
    if (FillAddress(state->socketPath, &address) && pipe2(state->wakePipe, O_CLOEXEC) == 0) {
        // A holder that crashed leaves its socket file behind, and bind fails on an existing path.
        // Holding the lock means that no live holder is using it.
        unlink(state->socketPath.c_str());
        state->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (state->listenFd >= 0 &&
            (bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
             listen(state->listenFd, 4) != 0)) {
            close(state->listenFd);
            state->listenFd = -1;
        }
        if (state->listenFd >= 0) {
            state->callback = std::move(onOtherInstance);
            // Moving the unique_ptr below does not move the State itself, so this pointer stays
            // valid until the destructor has joined the thread.
            State* raw = state.get();
            state->listener = std::thread([raw] { raw->Listen(); });
        }
    }
    out = Result::Acquired;
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(std::move(state)));
}

} // namespace platform::os
