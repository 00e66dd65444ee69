// Fuzz entry points of the save-file readers, of the user settings record
// of the message backlog and of the character table.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "core/errors/exception.h"
#include "crypto/cipher/rc4.h"
#include "crypto/hash/sha2.h"
#include "files/archive/memory_archive.h"
#include "platform/os/file.h"
#include "script/vm/process/script_process.h"
#include "state/backlog/log_manager.h"
#include "state/character/character_table.h"
#include "state/serializer/serializer.h"
#include "state/status/status_file_manager.h"

namespace fuzz {
namespace {

// One save folder for the whole run, removed at exit.
class Folder {
public:
    Folder() {
        std::random_device rd;
        for (;;) {
            m_path = std::filesystem::temp_directory_path() / ("status_fuzz_" + std::to_string(rd()));
            if (std::filesystem::create_directory(m_path))
                break;
        }
        manager_.SetGameIdentity(u"FuzzGame");
        manager_.SetFolder(platform::os::FromSystemPath(m_path.string()) + u"\\");
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    void Write(const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(m_path / "slot.dat", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    CStatusFileManager& Manager() { return manager_; }

private:
    std::filesystem::path m_path;
    CStatusFileManager manager_;
};

void Fold16(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    CSHA256 sha;
    sha.Init();
    sha.Update(data, n);
    sha.Final();
    sha.FoldDigest(out, 16);
}

// Input: a 16-byte key, the 1040 bytes of a deciphered information block
// (missing bytes are zero) and the stored data; the header and its digests
// are made to match, so the input reaches the size checks and the decoder.
std::vector<std::uint8_t> Sealed(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(1168, 0);
    const std::size_t head = std::min<std::size_t>(size, 16 + 1040);
    std::vector<std::uint8_t> plain(16 + 1040, 0);
    std::memcpy(plain.data(), data, head);
    if (size > head)
        file.insert(file.end(), data + head, data + size);
    std::memcpy(file.data(), "OdalinSaveData  ", 16);
    std::memcpy(file.data() + 16, plain.data(), 16);
    std::uint8_t game[16] = {'F', 0, 'u', 0, 'z', 0, 'z', 0};
    Fold16(game, 8, file.data() + 32);
    std::memcpy(plain.data() + 16, "OdalinSaveInfo  ", 16);
    CRC4 rc4;
    rc4.SetKey(plain.data(), 16);
    rc4.EncryptBlocks(file.data() + 128, plain.data() + 16, 1040);
    Fold16(file.data() + 128, 1040, file.data() + 64);
    Fold16(file.data() + 1168, file.size() - 1168, file.data() + 80);
    Fold16(file.data() + 16, 16, file.data() + 112);
    return file;
}

} // namespace

int StatusFileTarget(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    if (size == 0)
        return 0;
    // The first byte chooses between the bytes as they are and a sealed file.
    folder.Write(data[0] & 1 ? Sealed(data + 1, size - 1) : std::vector<std::uint8_t>(data + 1, data + size));
    CStatusFileManager& m = folder.Manager();
    const std::int32_t exists = m.IsExistsFile(u"slot.dat");
    const std::int32_t valid = m.IsValidFile(u"slot.dat");
    CStatusInfo info;
    const int read = m.ReadStatusInfo(u"slot.dat", info);
    smart_ptr<unsigned char> out;
    const int loaded = m.LoadStatus(u"slot.dat", out);
    // A file that loads has passed every check the others make.
    if (loaded && (exists != 0 || !read))
        std::abort();
    if (valid == 0 && (exists != 0 || !read))
        std::abort();
    if (!out.IsEmpty() && out.GetCount() > CStatusFileManager::kMaxDataSize)
        std::abort();
    return 0;
}

int UserSettingsLoadTarget(const std::uint8_t* data, std::size_t size) {
    CMemoryArchive archive;
    archive.SetMode(0);
    smart_ptr<unsigned char> bytes;
    bytes.Allocate(static_cast<std::int64_t>(size));
    if (size != 0)
        std::memcpy(bytes.GetPointer(), data, size);
    archive.GetBuffer() = bytes;
    CUserSettings settings;
    try {
        settings.Load(archive);
    } catch (const IException&) {
    }
    // Whatever was read, every item has a value of its row's shape, and the
    // record written from it reads back the same.
    CMemoryArchive again;
    settings.Save(again);
    const std::uint32_t n = again.GetPosition();
    smart_ptr<unsigned char> exact;
    exact.Allocate(n);
    std::memcpy(exact.GetPointer(), again.GetBuffer().GetPointer(), n);
    again.SetMode(0);
    again.GetBuffer() = exact;
    CUserSettings back;
    back.Load(again);
    for (std::uint32_t item = 1; item < kUserSettingEnd; ++item) {
        const SettingValue a = settings.GetValue(item);
        const SettingValue b = back.GetValue(item);
        if (FindUserSettingDef(item) != nullptr && a.IsEmpty())
            std::abort();
        if (a.GetCount() != b.GetCount() ||
            (!a.IsEmpty() && std::memcmp(a.GetPointer(), b.GetPointer(), static_cast<std::size_t>(a.GetCount()))))
            std::abort();
        std::u16string text;
        settings.GetText(item, text);
    }
    if (settings.GetExtended().size() != back.GetExtended().size())
        std::abort();
    return 0;
}

int LogManagerLoadTarget(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    CMemoryArchive archive;
    archive.GetBuffer().Allocate(static_cast<std::int64_t>(size));
    std::memcpy(archive.GetBuffer().GetPointer(), data, size);
    archive.SetMode(0);
    CLogManager log(4);
    log.Add(CLogItem(u"kept", u"kept", u""));
    try {
        log.Load(archive);
    } catch (const IException&) {
        // A damaged backlog is refused and the old one stays.
        if (log.GetCount() != 1)
            std::abort();
        return 0;
    }
    // What loaded saves again and is trimmed by the next entry.
    CMemoryArchive again;
    again.Reset();
    log.Save(again);
    log.Add(CLogItem());
    if (log.GetCount() > 4)
        std::abort();
    return 0;
}

int CharacterTableLoadTarget(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    CMemoryArchive archive;
    archive.GetBuffer().Allocate(static_cast<std::int64_t>(size));
    std::memcpy(archive.GetBuffer().GetPointer(), data, size);
    archive.SetMode(0);
    CCharacterTable table(CCharacterTable::kSceneFlags);
    table.Add(1, u"kept", u"Kept");
    try {
        table.Load(archive);
    } catch (const IException&) {
        // A damaged table is refused and the old one stays.
        if (table.GetFlags() != CCharacterTable::kSceneFlags || table.GetCharacters().size() != 1)
            std::abort();
        return 0;
    }
    // What loaded saves, loads back and saves again to the same bytes.
    CMemoryArchive again;
    again.Reset();
    table.Save(again);
    const std::uint32_t n = again.GetPosition();
    again.SetMode(0);
    CCharacterTable back;
    back.Load(again);
    CMemoryArchive third;
    third.Reset();
    back.Save(third);
    if (third.GetPosition() != n || std::memcmp(third.GetBuffer().GetPointer(), again.GetBuffer().GetPointer(), n) != 0)
        std::abort();
    for (const CCharacterItem& item : table.GetCharacters()) {
        std::int32_t number = 0;
        table.FindById(number, item.GetId());
        table.FindByName(number, item.GetName());
    }
    return 0;
}

int SaveFileTarget(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    if (size == 0)
        return 0;
    // The first byte picks the bytes as they are, a sealed file (as in
    // StatusFileTarget) or a file the engine writes around the stored bytes, so
    // that mutations also get past the digests and the packing to the process.
    switch (data[0] % 3) {
    case 0:
        folder.Write(std::vector<std::uint8_t>(data + 1, data + size));
        break;
    case 1:
        folder.Write(Sealed(data + 1, size - 1));
        break;
    default: {
        smart_ptr<unsigned char> stored;
        if (size > 1) {
            stored.Allocate(static_cast<std::int64_t>(size - 1));
            std::memcpy(stored.GetPointer(), data + 1, size - 1);
        }
        if (!folder.Manager().WriteStatusFile(u"slot.dat", nullptr, stored))
            return 0;
        break;
    }
    }
    smart_ptr<unsigned char> loaded;
    if (!folder.Manager().LoadStatus(u"slot.dat", loaded))
        return 0;
    // What loading a save does: the stored bytes become the local snapshot and
    // the restore hands them to the script process.
    smart_ptr<CScriptProcess> process(new CScriptProcess);
    process->SetFileCallbacks(MainScriptFiles());
    CSerializer serializer;
    CStatusStore& local = serializer.GetLocalStore();
    local.Register(smart_ptr<ISerializable>(process));
    local.GetSnapshot() = loaded;
    try {
        if (local.Restore() != 1 && !loaded.IsEmpty())
            std::abort();
    } catch (const IException&) {
        // A damaged process is refused.
        return 0;
    }
    // A restored process stores again.
    if (local.Store() != 1)
        std::abort();
    return 0;
}

} // namespace fuzz
