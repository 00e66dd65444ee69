#pragma once
// CScriptLibrary: the script process's store of compiled scripts. It owns the
// loader with its folder source, the load hook for names the process resolves
// itself, the text conversion buffer and the current label table, and turns
// the bytes a source delivers into a checked, deciphered file.

#include <cstdint>
#include <string>

#include "core/memory/callback.h"
#include "core/memory/smart_ptr.h"
#include "files/archive/archive.h"
#include "script/vm/file/script_file.h"
#include "script/vm/file/script_loader.h"
#include "script/vm/file/script_source.h"

class register_script;

class CScriptLibrary : public ISerializable {
public:
    CScriptLibrary();
    CScriptLibrary(const CScriptLibrary&) = delete;
    CScriptLibrary& operator=(const CScriptLibrary&) = delete;
    ~CScriptLibrary() override;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    // hook(std::u16string name, smart_ptr<unsigned char>* buffer, ScriptTextDecoder* decoder):
    // non-zero when the hook filled the buffer itself.
    void SetLoadHook(const CCallback& hook) { m_loadHook = hook; }

    std::uint32_t LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer, ScriptTextDecoder* decoder,
                           std::uint32_t requiredType);
    std::uint32_t LoadScriptFile(const std::u16string& name, smart_ptr<unsigned char>& buffer, CCallback* hook);
    // The code loader of restored thread contexts: the buffer positioned at
    // its code section. Virtual so that tests can stand in for the files.
    virtual std::uint32_t LoadScriptCode(std::u16string name, smart_ptr<unsigned char>* code, CCallback* hook);
    static void SeekCodeSection(smart_ptr<unsigned char>& buffer);
    void SetCurrentFolder(const std::u16string& scriptName);
    // 1 on success, else the error code; a failed load keeps the current table.
    std::uint32_t LoadLabelTable(const std::u16string& name);

    // The lookups read the file from the buffer's first element, wherever its
    // position stands; a malformed table answers not found.
    bool FindLabelAddress(const std::u16string& name, const smart_ptr<unsigned char>& file, std::uint32_t* address);
    // Null table: the current label table.
    bool FindLabel(const std::u16string& name, const smart_ptr<unsigned char>* table, std::u16string& fileName);

    static bool CheckSectionDigest(const smart_ptr<unsigned char>& buffer);
    static void DecipherSections(smart_ptr<unsigned char>& buffer);
    // The name in the file's form, terminated: in the conversion buffer for
    // the converted encodings, else in storage; null when it has no form.
    const unsigned char* EncodeName(const std::u16string& name, const unsigned char* header);

    CDirectoryScriptSource& GetFolderSource() { return *m_folderSource; }
    CScriptLoader& GetLoader() { return *m_loader; }
    const std::u16string& GetCurrentFolder() const { return m_currentFolder; }
    const std::u16string& GetLabelTableName() const { return m_labelTableName; }
    const smart_ptr<unsigned char>& GetLabelTable() const { return m_labelTable; }
    char16_t* GetConversionBuffer() const { return m_conversion.GetPointer(); }

private:
    struct FetchTarget {
        char16_t* buffer;
        std::uint32_t encoding;
    };
    static std::uint32_t FetchText(void* target, unsigned char* byte, register_script* context, unsigned char** use);
    bool Search(const std::u16string& name, const smart_ptr<unsigned char>& file, bool labelTable, std::uint32_t* first,
                std::uint32_t* second);

    CCallback m_loadHook;
    std::u16string m_currentFolder;
    std::u16string m_labelTableName;
    smart_ptr<unsigned char> m_labelTable;
    smart_ptr<char16_t> m_conversion;
    smart_ptr<CDirectoryScriptSource> m_folderSource;
    smart_ptr<CScriptLoader> m_loader;
    FetchTarget m_fetchTargets[3];
};
