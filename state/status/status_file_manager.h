#pragma once
// CStatusFileManager: the save folder's files. Status files (save slots and
// the user settings file) carry a header with digests, an enciphered
// information block and the compressed, enciphered status data; the manager
// writes, checks and reads them and moves, copies, exchanges and deletes
// them and the other files kept in the folder.
//
// Names from callers are relative to the folder; a name that could leave it
// (a root, a drive, "..", a NUL) is refused as if the file were missing.
// Every write builds the whole new file beside its target and replaces the
// target in one step, so a failure keeps the old file as it was. With
// background replaces on, the write's call ends once the new file is made
// and closed; its sync and the step into the target's place follow on the
// replacer's thread, and any later call that names the target first waits
// for them, so callers see the files in the order they wrote them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/memory/smart_ptr.h"
#include "state/status/status_info.h"

class CBackgroundReplacer;
class CDiskFile;

class CStatusFileManager {
public:
    static constexpr std::uint32_t kHeaderSize = 128;
    static constexpr std::uint32_t kInfoSize = 1040;
    static constexpr std::uint32_t kDataOffset = kHeaderSize + kInfoSize;
    // The largest status data a load accepts.
    static constexpr std::uint32_t kMaxDataSize = 256u << 20;

    CStatusFileManager();
    // Finishes the replaces still under way.
    ~CStatusFileManager();
    // A manager moved over finishes its own replaces first.
    CStatusFileManager(CStatusFileManager&&) noexcept;
    CStatusFileManager& operator=(CStatusFileManager&&) noexcept;

    int SetFolder(const std::u16string& folder);
    const std::u16string& GetFolder() const { return m_folder; }
    void SetGameIdentity(const std::u16string& identity) { m_gameIdentity = identity; }
    const std::u16string& GetGameIdentity() const { return m_gameIdentity; }

    // Format operations.
    std::int32_t CheckHeader(const unsigned char* header) const;
    std::int32_t ReadHeader(const std::u16string& name, CDiskFile& file, unsigned char* header,
                            std::uint32_t access) const;
    std::int32_t ReadHeaderAndInfo(const std::u16string& name, CDiskFile& file, unsigned char* header,
                                   unsigned char* info, std::uint32_t access) const;
    std::int32_t IsExistsFile(const std::u16string& name) const;
    std::int32_t IsValidFile(const std::u16string& name) const;
    int WriteStatusFile(const std::u16string& name, const CStatusInfo* info, const smart_ptr<unsigned char>& data);
    int LoadStatus(const std::u16string& name, smart_ptr<unsigned char>& out) const;
    int ReadStatusInfo(const std::u16string& name, CStatusInfo& out) const;
    int WriteStatusInfo(const std::u16string& name, const CStatusInfo& info);

    // File operations.
    std::int32_t CanOpenFile(const std::u16string& name) const;
    int MoveStatusFile(const std::u16string& destination, const std::u16string& source);
    int CopyStatusFile(const std::u16string& destination, const std::u16string& source);
    int ExchangeStatusFiles(const std::u16string& a, const std::u16string& b);
    int DeleteStatusFile(const std::u16string& name);
    int MoveUserFile(const std::u16string& destination, const std::u16string& source);
    int CopyUserFile(const std::u16string& destination, const std::u16string& source);
    int DeleteUserFile(const std::u16string& name);
    // 0 with an empty out for a refused name.
    int MakeUserFileName(std::u16string& out, const std::u16string& name) const;
    // Has write make the file at a new temporary path beside the user file
    // and puts it in the file's place; 0 (the old file kept) for a refused
    // name or when write or the replacement fails.
    int WriteUserFile(const std::u16string& name, const std::function<bool(const char16_t* path)>& write);

    // Off by default: every write has put its file in place when it returns.
    // Turning it off first finishes the replaces under way.
    void SetBackgroundReplace(bool on);
    // Until every write handed to the replacer has put its file in place
    // (or failed, which is reported): for the exit.
    void WaitForWrites();
    // Null while background replaces are off; for tests that hold them.
    CBackgroundReplacer* GetBackgroundReplacer() const { return m_replacer.get(); }

    // The file error (platform::os last error) that made the last
    // WriteStatusFile fail, or 0 after one that succeeded. A replace that
    // fails on the replacer's thread is reported, not kept here.
    std::uint32_t GetLastWriteError() const { return m_lastWriteError; }

    // Moves a file that could not be read out of the way under name +
    // ".damaged" (".damaged.2", ... when that is taken), so nothing writes
    // over it; keptName receives the new name. 0, with the file where it
    // was, when it cannot be moved.
    static constexpr int kMaxKeptCopies = 100;
    int KeepAside(const std::u16string& name, std::u16string& keptName);

    // Removes what writes cut short (a killed process) left in the folder:
    // the files named as the writes name their temporaries, nothing else.
    // For the start, while no write is under way. Answers how many went.
    int RemoveStaleTemporaries();

    // True for a name that stays inside the folder: relative, without a
    // drive, a ".." part or a NUL. Sub-folders are allowed.
    static bool IsSafeName(const std::u16string& name);

private:
    // folder + name, or empty for a refused name; returns once no background
    // replace is due for that path.
    std::u16string PathOf(const std::u16string& name) const;
    // The attribute of a file whose header and information block pass the
    // checks; false for any other file.
    bool ReadValidAttribute(const std::u16string& name, std::uint32_t& attribute) const;
    // Writes source's bytes to a new temporary beside the destination and
    // puts it in the destination's place.
    bool CopyFileSafely(const std::u16string& destinationPath, const std::u16string& sourcePath) const;

    std::u16string m_folder;
    std::u16string m_gameIdentity;
    std::uint32_t m_lastWriteError = 0;
    std::unique_ptr<CBackgroundReplacer> m_replacer;
};

// What a status-file check code says about the file, as a phrase that
// follows the file's name ("is shorter than a save file's header").
std::u16string DescribeStatusFileProblem(std::int32_t code);
// What a file error of a failed write means ("the disk is full").
std::u16string DescribeWriteError(std::uint32_t error);
