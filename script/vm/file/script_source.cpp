/*
 * Checks signed script files against a key, and reads script files from a folder. On the signed
 * side, LoadKeyText parses a key block and SetKey installs it, which must happen before
 * VerifySignature; StripSignature then cuts the signature off. On the folder side, a name is
 * checked for staying inside the folder, joined to it and opened through a replaceable set of file
 * callbacks. Both sides hand over a buffer only after its header has passed CheckScriptFileHeader.
 */
#include "script/vm/file/script_source.h"

#include <cstring>
#include <limits>
#include <vector>

#include "crypto/hash/create_hash.h"
#include "crypto/msgcrypt/message.h"
#include "files/file/file_callbacks.h"
#include "files/mount/archive_mount_table.h"
#include "script/vm/file/script_file.h"

namespace {

// Access, share mode and disposition for the Open callback, with the values Win32 CreateFile uses.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kShareRead = 1;
constexpr std::uint32_t kOpenExisting = 3;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

} // namespace

CSignedScriptSource::CSignedScriptSource() = default;
CSignedScriptSource::~CSignedScriptSource() = default;

// Parses a key block from memory and installs it. The block is a bare pointer until SetKey takes
// it, so each earlier way out, the exception included, has to delete it.
std::int32_t CSignedScriptSource::LoadKeyText(const unsigned char* text, std::uint64_t length) {
    if (text == nullptr)
        return static_cast<std::int32_t>(ScriptFileError::BadKeyData);
    auto* block = new CMsgCryptMessage();
    MemoryStream stream;
    FileIoCallbacks callbacks;
    GetMemoryReadCallbacks(&callbacks);
    MsgCryptBlockFlags flags = kMsgCryptBlockDetect;
    MsgCryptResult read = MSGCRYPT_BAD_ARGUMENT;
    try {
        read = block->Read(&flags, InitMemoryStream(&stream, text, length), &callbacks);
    } catch (...) {
        delete block;
        throw;
    }
    if (read != MSGCRYPT_OK) {
        delete block;
        return static_cast<std::int32_t>(ScriptFileError::BadKeyData);
    }
    const std::int32_t r = SetKey(block);
    // SetKey answers 1 only for a null block, which cannot occur here; the mapping keeps that
    // value from reaching callers as a result of this function.
    return r == 1 ? static_cast<std::int32_t>(ScriptFileError::BadKeyData) : r;
}

// Takes ownership of the block on every path: the holder frees a rejected one. The members are
// assigned only after all checks, so a rejected block leaves the previous key in place. Null
// removes the key and answers 1.
std::int32_t CSignedScriptSource::SetKey(CMsgCryptMessage* block) {
    if (block == nullptr) {
        m_keyBlock.Release();
        return 1;
    }
    smart_ptr<CMsgCryptMessage> holder(block);
    if (holder->GetKey().IsEmpty())
        return static_cast<std::int32_t>(ScriptFileError::BadKeyData);
    smart_ptr<IHash> hash;
    // A hash object is made only for a block that carries a signature, and a hash id that
    // CreateHash does not know rejects the whole block.
    if (!holder->GetSignature().IsEmpty()) {
        hash.Reset(CreateHash(static_cast<std::int32_t>(holder->GetHashId())));
        if (hash.IsEmpty())
            return static_cast<std::int32_t>(ScriptFileError::BadKeyData);
    }
    m_keyBlock = holder;
    // The hash object belongs to the block it was made for: a block without
    // a signature brings none, and files naming its hash get one made.
    m_hash = hash;
    return 0;
}

// The header pointer must lead to the whole file of fileSize bytes, because the body and the
// signature are read through it. A key must have been set, since the key block is used without a
// test.
std::int32_t CSignedScriptSource::VerifySignature(const unsigned char* header, std::uint64_t fileSize) {
    if (const std::uint32_t r = CheckScriptFileHeader(header, fileSize); r != 0)
        return static_cast<std::int32_t>(r);
    const ScriptFileHeader h = ScriptFileHeader::Read(header);
    if (h.signatureLength == 0)
        return static_cast<std::int32_t>(ScriptFileError::NoSignature);
    CMsgCryptPublicKey& key = *m_keyBlock->GetKey();
    if (key.GetAlgorithm() != h.keyAlgorithm)
        return static_cast<std::int32_t>(ScriptFileError::BadSignatureInfo);

    // The key's own hash object serves files that name the key's hash; any
    // other hash the file names is made for it.
    smart_ptr<IHash> made;
    IHash* hash = nullptr;
    if (h.hashAlgorithm == m_keyBlock->GetHashId() && !m_hash.IsEmpty()) {
        hash = m_hash.GetPointer();
    } else {
        made.Reset(CreateHash(h.hashAlgorithm));
        if (made.IsEmpty())
            return static_cast<std::int32_t>(ScriptFileError::BadSignatureInfo);
        hash = made.GetPointer();
    }
    // The key's hash object is reused from file to file, so it has to be started afresh each time.
    hash->Init();
    // The hash covers the signed part of the header and then the body up to the signature; the
    // rest of the header is left out. The signature offset counts from the end of the header, so
    // with an offset of 500 the 500 bytes after the header are hashed and the signature begins
    // right behind them.
    hash->Update(header, kScriptSignedHeaderBytes);
    hash->Update(header + kScriptFileHeaderSize, h.signatureOffset);
    hash->Final();
    const std::uint64_t digestSize = hash->GetDigestSize();
    smart_ptr<unsigned char> digest;
    digest.Allocate(static_cast<std::int64_t>(digestSize));
    hash->GetDigest(digest.GetPointer());

    smart_ptr<unsigned char> signature;
    signature.Allocate(h.signatureLength);
    std::memcpy(signature.GetPointer(), header + kScriptFileHeaderSize + h.signatureOffset, h.signatureLength);
    const MsgCryptResult verified =
        key.Verify(signature, digest.GetPointer(), static_cast<std::int64_t>(digestSize), h.hashAlgorithm);
    return verified == MSGCRYPT_OK ? 0 : static_cast<std::int32_t>(ScriptFileError::BadSignature);
}

std::int32_t CSignedScriptSource::StripSignature(smart_ptr<unsigned char>& buffer) {
    const std::uint64_t size = buffer.IsEmpty() ? 0 : static_cast<std::uint64_t>(buffer.GetCount());
    if (const std::uint32_t r = CheckScriptFileHeader(buffer.GetPointer(), size); r != 0)
        return static_cast<std::int32_t>(r);
    const ScriptFileHeader h = ScriptFileHeader::Read(buffer.GetPointer());
    // A signed file is cut where its signature starts, which also drops whatever follows the
    // signature. An unsigned file keeps its full size.
    const std::uint64_t keep = h.signatureLength != 0 ? kScriptFileHeaderSize + h.signatureOffset : size;
    // A new buffer even for an unsigned file: whoever shares the old one keeps
    // its bytes.
    smart_ptr<unsigned char> stripped;
    stripped.Allocate(static_cast<std::int64_t>(keep));
    std::memcpy(stripped.GetPointer(), buffer.GetPointer(), keep);
    // Clears the header bytes that the signature does not cover. Verification has to come before
    // this call, because the signature is gone afterwards.
    std::memset(stripped.GetPointer() + kScriptSignedHeaderBytes, 0, kScriptFileHeaderSize - kScriptSignedHeaderBytes);
    buffer = stripped;
    return 0;
}

CDirectoryScriptSource::CDirectoryScriptSource() {
    GetFileObjectReadCallbacks(&m_callbacks);
}

// The callback set is copied, so the caller's structure need not outlive the call. Null brings
// back the default file callbacks.
void CDirectoryScriptSource::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    if (callbacks == nullptr)
        GetFileObjectReadCallbacks(&m_callbacks);
    else
        m_callbacks = *callbacks;
}

// Ends the folder with a separator so that names can simply be appended: "scripts" becomes
// "scripts\". An empty path stays empty, since adding a separator would turn it into the root.
void CDirectoryScriptSource::SetDirectory(const std::u16string& path) {
    m_folder = path;
    if (!m_folder.empty() && !IsSeparator(m_folder.back()))
        m_folder += u'\\';
}

// Decides from the text alone whether a name stays below the folder, without touching the file
// system. Either slash separates parts.
bool IsContainedScriptName(const std::u16string& name) {
    if (name.empty() || IsSeparator(name.front()))
        return false;
    // A colon could name a drive or a stream. An embedded null would end the path early when it is
    // passed to Open as a C string, so the file opened would differ from the name checked.
    if (name.find(u'\0') != std::u16string::npos || name.find(u':') != std::u16string::npos)
        return false;
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::u16string_view part(name.data() + start, end - start);
        if (part == u"..") {
            // The depth may return to 0 but not fall below it: "a\..\b" runs 1, 0, 1 and passes,
            // while "a\..\..\b" runs 1, 0, -1 and is refused. Empty parts and "." do not count, so
            // a doubled separator gains no depth.
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != u".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

// Builds the message for a script that could not be found. It really tries to open the file, and
// an empty string means that the open succeeded.
std::u16string CDirectoryScriptSource::DescribeSearch(const std::u16string& name) const {
    if (!IsContainedScriptName(name))
        return u"script [" + name + u"] is refused: its name leaves the script folder";
    const std::u16string path = m_folder + name;
    if (void* handle = m_callbacks.Open(path.c_str(), kGenericRead, kShareRead, kOpenExisting)) {
        m_callbacks.Close(handle);
        return std::u16string();
    }
    std::u16string text = u"script [" + name + u"] not found: looked for [" + path + u"]";
    const CArchiveMountTable* table = CArchiveMountTable::GetInstance();
    // The packs are listed only when files are opened through the mount table; with other
    // callbacks it has no part in the search.
    if (m_callbacks.Open == &MountedOpenFile && table != nullptr) {
        const std::vector<MountRecord> mounts = table->GetMounts();
        if (mounts.empty()) {
            text += u" with no pack mounted";
        } else {
            text += u" in the packs";
            for (std::size_t i = 0; i < mounts.size(); ++i) {
                text += i == 0 ? u" " : u", ";
                text += mounts[i].archivePath + u" (at [" + mounts[i].mountDirectory + u"])";
            }
        }
        text += u" and in the game folder";
    }
    return text;
}

std::int32_t CDirectoryScriptSource::LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) {
    bool absent = false;
    return LoadFileNotingAbsence(name, buffer, absent);
}

// Sets absent only when Open gives no handle. A refused name, a failed read or a bad header leaves
// it false, so CScriptLoader can tell a file that is not here from one that is here but unusable.
std::int32_t CDirectoryScriptSource::LoadFileNotingAbsence(const std::u16string& name, smart_ptr<unsigned char>& buffer,
                                                           bool& absent) {
    absent = false;
    // Names come from scripts: they may not leave the script folder.
    if (!IsContainedScriptName(name))
        return static_cast<std::int32_t>(ScriptFileError::LoadFailed);
    const std::u16string path = m_folder + name;
    void* handle = m_callbacks.Open(path.c_str(), kGenericRead, kShareRead, kOpenExisting);
    if (handle == nullptr) {
        absent = true;
        return static_cast<std::int32_t>(ScriptFileError::LoadFailed);
    }
    // Closes the handle on every way out below, including an exception from the allocation.
    struct Closer {
        const FileIoCallbacks& callbacks;
        void* handle;
        ~Closer() { callbacks.Close(handle); }
    } closer{m_callbacks, handle};

    std::uint64_t size = 0;
    // The Transfer callback takes a 32-bit byte count, so a larger file is refused instead of
    // having its size cut down.
    if (!m_callbacks.SizeOrFlush(handle, &size) || size > std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::int32_t>(ScriptFileError::LoadFailed);
    smart_ptr<unsigned char> bytes;
    std::uint32_t done = 0;
    // An empty file is neither allocated nor read; the header check below then gets size 0.
    if (size != 0) {
        bytes.Allocate(static_cast<std::int64_t>(size));
        // A short read counts as a failure even when the callback reports success.
        if (!m_callbacks.Transfer(handle, bytes.GetPointer(), static_cast<std::uint32_t>(size), &done, nullptr) ||
            done != size)
            return static_cast<std::int32_t>(ScriptFileError::LoadFailed);
    }
    if (const std::uint32_t r = CheckScriptFileHeader(bytes.GetPointer(), size); r != 0)
        return static_cast<std::int32_t>(r);
    // The caller's buffer is replaced only here, so it keeps its old content on every error.
    buffer = bytes;
    return 0;
}
