#pragma once
// Providers of compiled script files by name: the base interface, the signed
// source that network sources derive from, and the script-folder source.

#include <cstdint>
#include <string>

#include "core/io/file_io_callbacks.h"
#include "core/memory/smart_ptr.h"

class CMsgCryptMessage;
class IHash;

class IScriptSource {
public:
    virtual ~IScriptSource() = default;
    // Non-zero: the source counts in GetResult and GetStatus.
    virtual std::uint32_t IsEnabled() { return 1; }
    virtual std::uint32_t Accepts(const std::u16string& name) = 0;
    virtual std::int32_t GetResult() = 0;
    virtual std::int32_t GetLoadState(const std::u16string& name) = 0;
    virtual std::int32_t GetStatus() = 0;
    virtual std::int32_t RequestFile(const std::u16string& name) = 0;
    // 0: the buffer holds the whole file; negative: an error code; positive:
    // the source does not have it.
    virtual std::int32_t LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) = 0;
    // LoadFile for a walk over several sources: absent is set when the answer
    // says only that the file is not there, so the next source may have it.
    virtual std::int32_t LoadFileNotingAbsence(const std::u16string& name, smart_ptr<unsigned char>& buffer,
                                               bool& absent) {
        absent = false;
        return LoadFile(name, buffer);
    }
    virtual std::uint32_t Release(const std::u16string& name) = 0;
};

class CSignedScriptSource : public IScriptSource {
public:
    CSignedScriptSource();
    ~CSignedScriptSource() override;

    // A key block in armoured or raw text; 0x8EFF0116 keeps the previous key.
    virtual std::int32_t LoadKeyText(const unsigned char* text, std::uint64_t length);
    // Ownership of block always passes: a refused block is freed and the
    // previous key stays. Null drops the key block and answers 1.
    virtual std::int32_t SetKey(CMsgCryptMessage* block);
    // header: the whole file, fileSize bytes.
    virtual std::int32_t VerifySignature(const unsigned char* header, std::uint64_t fileSize);
    // The file as an unsigned one: the signature cut off, bytes 120-127 zero.
    virtual std::int32_t StripSignature(smart_ptr<unsigned char>& buffer);

protected:
    smart_ptr<CMsgCryptMessage> m_keyBlock;
    smart_ptr<IHash> m_hash;
};

class CDirectoryScriptSource : public IScriptSource {
public:
    CDirectoryScriptSource();

    std::uint32_t Accepts(const std::u16string&) override { return 1; }
    std::int32_t GetResult() override { return 0; }
    std::int32_t GetLoadState(const std::u16string&) override { return 1; }
    std::int32_t GetStatus() override { return 1; }
    std::int32_t RequestFile(const std::u16string&) override { return 1; }
    // A file that cannot be opened answers 0x8EFF0103, noted as absent.
    std::int32_t LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) override;
    std::int32_t LoadFileNotingAbsence(const std::u16string& name, smart_ptr<unsigned char>& buffer,
                                       bool& absent) override;
    std::uint32_t Release(const std::u16string&) override { return 1; }

    // Null installs the functions over CDiskFile.
    void SetFileCallbacks(const FileIoCallbacks* callbacks);
    void SetDirectory(const std::u16string& path);
    const std::u16string& GetDirectory() const { return m_folder; }
    // For a file that cannot be opened, where it was looked for: the path,
    // the packs mounted over it and the folder on disk. Empty when the file
    // opens.
    std::u16string DescribeSearch(const std::u16string& name) const;

private:
    FileIoCallbacks m_callbacks;
    std::u16string m_folder;
};

// True when a script name stays inside its folder: not absolute, no drive,
// no ".." that climbs above the start, no NUL.
bool IsContainedScriptName(const std::u16string& name);
