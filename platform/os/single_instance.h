#pragma once
// The single-instance lock: a lock file in a per-user folder, named by a hash
// of the instance name. The holder listens on a unix socket beside it; a later
// instance that finds the lock taken sends its executable's file name there,
// and the holder hands names from peers of the same user to its callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::os {

class SingleInstanceLock {
public:
    enum class Result { Acquired, Taken, Failed };
    using Callback = std::function<void(const std::u16string& executableName)>;

    // Acquired: the returned lock is held until it is destroyed. Taken:
    // another holder exists and was sent executableName; null is returned.
    // Failed: no lock could be made (folder refused, file not creatable).
    static std::unique_ptr<SingleInstanceLock> Acquire(std::u16string_view name, std::u16string_view executableName,
                                                       Callback onOtherInstance, Result* result);

    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    // The per-user folder: $XDG_RUNTIME_DIR, else "engine-<uid>" under the
    // temporary folder (made with mode 0700; refused when another user owns
    // it or it is not a plain folder). Empty when refused.
    static std::string UserFolder();

    struct State;

private:
    explicit SingleInstanceLock(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace platform::os
