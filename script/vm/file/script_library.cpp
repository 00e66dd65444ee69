/*
 * Resolves script names to checked, deciphered files and looks labels up in them. A load asks the
 * bound hook first and then the loader, whose bytes pass the header, type and digest checks before
 * their sections are deciphered in a private copy. Lookups encode the wanted name in the file's
 * own encoding and run a binary search over the entries of section 0. EncodeName, FetchText and
 * FindLabel share one conversion buffer, so text placed there lasts only until the next
 * conversion.
 */
#include "script/vm/file/script_library.h"

#include <cstring>

#include "crypto/hash/bytes.h"
#include "script/vm/register_script.h"

namespace {

// An empty buffer counts as size 0, so the comparisons with the header size below reject it
// without touching its pointer.
std::uint64_t BufferSize(const smart_ptr<unsigned char>& buffer) {
    return buffer.IsEmpty() ? 0 : static_cast<std::uint64_t>(buffer.GetCount());
}

// A section's bytes inside the file, or false when it does not fit.
bool SectionRange(const ScriptFileHeader& h, std::uint32_t index, std::uint64_t fileSize, std::uint64_t* start) {
    *start = kScriptFileHeaderSize + static_cast<std::uint64_t>(h.sections[index].offset);
    // The start is compared first so that the unsigned subtraction cannot wrap. With a 200-byte
    // file, a start of 180 and a size of 30, the test is 30 <= 20 and the section is refused. The
    // sum above is 64-bit, so a large 32-bit offset does not wrap either.
    return *start <= fileSize && h.sections[index].size <= fileSize - *start;
}

} // namespace

CScriptLibrary::CScriptLibrary() {
    m_conversion.Allocate(static_cast<std::int64_t>(kScriptConversionUnits));
    m_conversion.GetPointer()[0] = 0;
    m_folderSource.Reset(new CDirectoryScriptSource());
    m_loader.Reset(new CScriptLoader());
    // The folder source is held twice: in the loader's list, where loads reach it, and in
    // m_folderSource, which GetFolderSource exposes for setup.
    m_loader->AddSource(smart_ptr<IScriptSource>(m_folderSource));
    // All three targets point at the one conversion buffer and differ only in encoding. The buffer
    // is allocated once, before this, so the stored pointers stay good until the destructor.
    m_fetchTargets[0] = {m_conversion.GetPointer(), SCRIPT_TEXT_LOCALE};
    m_fetchTargets[1] = {m_conversion.GetPointer(), SCRIPT_TEXT_UTF8};
    m_fetchTargets[2] = {m_conversion.GetPointer(), SCRIPT_TEXT_UTF16BE};
}

CScriptLibrary::~CScriptLibrary() {
    m_loader.Release();
    m_folderSource.Release();
    m_conversion.Release();
    m_labelTable.Release();
}

int CScriptLibrary::Save(IArchive& archive) {
    // Load must read these two strings in the same order. Only the table's name is saved; its
    // bytes are loaded again from that name.
    archive.Serialize(m_currentFolder).Serialize(m_labelTableName);
    return 1;
}

// Both strings are read into locals before a member changes, so an archive that throws midway
// leaves the library as it was. A storing archive changes nothing.
int CScriptLibrary::Load(IArchive& archive) {
    if (archive.IsStoring())
        return 1;
    std::u16string folder;
    std::u16string tableName;
    archive.Serialize(folder).Serialize(tableName);
    m_currentFolder = std::move(folder);
    m_labelTableName = std::move(tableName);
    // The old table goes before the new one is asked for. If that load fails, the name stays set,
    // the table stays empty and the answer is still 1.
    m_labelTable.Release();
    if (!m_labelTableName.empty())
        LoadLabelTable(m_labelTableName);
    return 1;
}

// A non-zero hook answer means its buffer is taken as it stands, with no header, type or digest
// check and no deciphering, and with a null decoder. On the loader's path the caller's buffer is
// assigned only after the last check has passed.
std::uint32_t CScriptLibrary::LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer,
                                       ScriptTextDecoder* decoder, std::uint32_t requiredType) {
    if (m_loadHook.IsBound()) {
        if (m_loadHook(std::u16string(name), &buffer, decoder) != 0) {
            if (decoder != nullptr)
                *decoder = nullptr;
            return 0;
        }
    }
    smart_ptr<unsigned char> loaded;
    if (const std::int32_t r = m_loader->LoadFile(name, loaded); r != 0)
        return static_cast<std::uint32_t>(r);
    // Sources check the header; a source that did not must not make us read past the bytes.
    if (const std::uint32_t r = CheckScriptFileHeader(loaded.GetPointer(), BufferSize(loaded)); r != 0)
        return r;
    const ScriptFileHeader h = ScriptFileHeader::Read(loaded.GetPointer());
    // One bit in common with requiredType is enough. A requiredType of 0 matches no file.
    if ((h.flags & requiredType) == 0)
        return ScriptFileError::BadType;
    // The decoder is set before the digest is checked, so it has a meaning for the caller only
    // when the answer is 0.
    if (decoder != nullptr)
        *decoder = GetScriptTextDecoder(h.Encoding());
    // The digest is computed over the bytes as stored, so it has to be checked before the sections
    // are deciphered.
    if (!CheckSectionDigest(loaded))
        return ScriptFileError::BadDigest;
    DecipherSections(loaded);
    buffer = loaded;
    return 0;
}

// The callback that LoadScriptFile binds: target is one of the library's fetch targets and byte
// points at text inside the running context's code buffer.
std::uint32_t CScriptLibrary::FetchText(void* target, unsigned char* byte, register_script* context,
                                        unsigned char** use) {
    const auto* t = static_cast<const FetchTarget*>(target);
    // Bytes from the text to the end of the whole buffer, which bounds the decoding: text at byte
    // 900 of 1000 leaves 100. It stays 0 without a context or when the pointer lies outside the
    // buffer.
    std::size_t available = 0;
    if (context != nullptr) {
        const smart_ptr<unsigned char>& code = context->GetCodeBuffer();
        const unsigned char* begin = code.GetPointer();
        const unsigned char* end = begin + BufferSize(code);
        if (begin != nullptr && byte >= begin && byte < end)
            available = static_cast<std::size_t>(end - byte);
    }
    const char16_t* text = DecodeScriptText(t->encoding, t->buffer, byte, available);
    *use = reinterpret_cast<unsigned char*>(const_cast<char16_t*>(text));
    return 0;
}

std::uint32_t CScriptLibrary::LoadScriptFile(const std::u16string& name, smart_ptr<unsigned char>& buffer,
                                             CCallback* hook) {
    ScriptTextDecoder decoder = nullptr;
    if (const std::uint32_t r = LoadFile(name, buffer, &decoder, kScriptFlagScript); r != 0)
        return r;
    if (hook != nullptr) {
        // Resetting first means that a file whose encoding matches no target, or that came from
        // the load hook without a decoder, leaves the callback unbound. After a failed load the
        // callback is not touched.
        hook->Reset();
        for (FetchTarget& t : m_fetchTargets) {
            // The bound object is an element of m_fetchTargets, so the library must outlive the
            // callback.
            if (decoder != nullptr && t.encoding == GetScriptDecoderEncoding(decoder))
                hook->Bind(static_cast<void*>(&t), &CScriptLibrary::FetchText);
        }
    }
    return 0;
}

std::uint32_t CScriptLibrary::LoadScriptCode(std::u16string name, smart_ptr<unsigned char>* code, CCallback* hook) {
    if (code == nullptr)
        return ScriptFileError::LoadFailed;
    const std::uint32_t r = LoadScriptFile(name, *code, hook);
    // A load hook can report success without filling the buffer; there is then no header to read a
    // position from.
    if (r == 0 && !code->IsEmpty())
        SeekCodeSection(*code);
    return r;
}

void CScriptLibrary::SeekCodeSection(smart_ptr<unsigned char>& buffer) {
    if (BufferSize(buffer) < kScriptFileHeaderSize)
        throw smart_ptr_exception(2);
    const ScriptFileHeader h = ScriptFileHeader::Read(buffer.GetPointer());
    // Section offsets count from the end of the header, and section 1 holds the code. Only the
    // buffer's position moves; the bytes before it stay reachable for the lookups.
    buffer.SetIndex(static_cast<std::int64_t>(kScriptFileHeaderSize) + h.sections[1].offset);
}

// Keeps the part before the last separator and ends it with a backslash: "data/intro.bin" gives
// "data\", and a bare "intro.bin" gives ".\".
void CScriptLibrary::SetCurrentFolder(const std::u16string& scriptName) {
    const std::size_t at = scriptName.find_last_of(u"\\/");
    m_currentFolder = at == std::u16string::npos ? std::u16string(u".") : scriptName.substr(0, at);
    m_currentFolder += u'\\';
}

// Success is 1 here, while the loader and the check functions it calls use 0. An empty name drops
// the current table and counts as success.
std::uint32_t CScriptLibrary::LoadLabelTable(const std::u16string& name) {
    if (name.empty()) {
        m_labelTable.Release();
        m_labelTableName.clear();
        return 1;
    }
    smart_ptr<unsigned char> buffer;
    bool fromHook = false;
    if (m_loadHook.IsBound()) {
        // A label table needs no text decoder, so the hook gets a null one; the variable gives
        // that null the pointer type the hook expects.
        ScriptTextDecoder* noDecoder = nullptr;
        fromHook = m_loadHook(std::u16string(name), &buffer, noDecoder) != 0;
    }
    if (!fromHook) {
        if (const std::int32_t r = m_loader->LoadFile(name, buffer); r != 0)
            return static_cast<std::uint32_t>(r);
        if (const std::uint32_t r = CheckScriptFileHeader(buffer.GetPointer(), BufferSize(buffer)); r != 0)
            return r;
        const ScriptFileHeader h = ScriptFileHeader::Read(buffer.GetPointer());
        if ((h.flags & kScriptFlagLabelTable) == 0)
            return ScriptFileError::BadType;
        if (!CheckSectionDigest(buffer))
            return ScriptFileError::BadDigest;
        DecipherSections(buffer);
    }
    // Table and name change together and only after every check, which is what keeps the current
    // table on a failed load.
    m_labelTable = buffer;
    m_labelTableName = name;
    return 1;
}

// Compares the 16 digest bytes in the header with a digest computed from the buffer. A buffer too
// short for a header throws instead of answering false.
bool CScriptLibrary::CheckSectionDigest(const smart_ptr<unsigned char>& buffer) {
    if (BufferSize(buffer) < kScriptFileHeaderSize)
        throw smart_ptr_exception(2);
    const ScriptFileHeader h = ScriptFileHeader::Read(buffer.GetPointer());
    unsigned char digest[16];
    ComputeScriptSectionDigest(buffer.GetPointer(), BufferSize(buffer), h, digest);
    return std::memcmp(digest, h.sectionDigest, 16) == 0;
}

// Replaces the buffer with a deciphered copy, or leaves it alone when no section is flagged. Every
// flagged section is range-checked before the copy is made, so a throw leaves the caller's buffer
// unchanged.
void CScriptLibrary::DecipherSections(smart_ptr<unsigned char>& buffer) {
    const std::uint64_t size = BufferSize(buffer);
    if (size < kScriptFileHeaderSize)
        throw smart_ptr_exception(2);
    ScriptFileHeader h = ScriptFileHeader::Read(buffer.GetPointer());
    if ((h.flags & kScriptFlagEncipheredMask) == 0)
        return;
    // An empty section has nothing to decipher, wherever its offset points.
    for (std::uint32_t i = 0; i < kScriptSectionCount; ++i) {
        std::uint64_t start = 0;
        // Flag bit i belongs to section i: with bits 0 and 2 set, sections 0 and 2 are deciphered
        // and section 1 is copied as it is.
        if ((h.flags & (1u << i)) != 0 && h.sections[i].size != 0 && !SectionRange(h, i, size, &start))
            throw smart_ptr_exception(2);
    }
    // A private copy: whoever shares the stored bytes (the cache) keeps them.
    smart_ptr<unsigned char> copy;
    copy.Allocate(static_cast<std::int64_t>(size));
    std::memcpy(copy.GetPointer(), buffer.GetPointer(), size);
    // The copy takes over the read position, so a buffer already moved to its code section stays
    // there.
    copy.SetIndex(buffer.GetIndex());
    for (std::uint32_t i = 0; i < kScriptSectionCount; ++i) {
        std::uint64_t start = 0;
        if ((h.flags & (1u << i)) != 0 && h.sections[i].size != 0 && SectionRange(h, i, size, &start))
            DecipherScriptSection(h.sectionKey, copy.GetPointer() + start, h.sections[i].size);
    }
    // Clearing the flags makes a second call return early instead of running the cipher over plain
    // bytes. The digest in the header is not recomputed and still describes the enciphered bytes.
    h.flags &= ~kScriptFlagEncipheredMask;
    h.Write(copy.GetPointer());
    buffer = copy;
}

const unsigned char* CScriptLibrary::EncodeName(const std::u16string& name, const unsigned char* header) {
    unsigned char* out = reinterpret_cast<unsigned char*>(m_conversion.GetPointer());
    if (header == nullptr) {
        // Two zero bytes form an empty string whether they are read as single bytes or as one
        // 16-bit unit.
        out[0] = out[1] = 0;
        return out;
    }
    std::vector<unsigned char> bytes;
    if (!EncodeScriptText(ScriptFileHeader::Read(header).Encoding(), name, bytes))
        return nullptr;
    std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

// Each entry is two little-endian 32-bit values. In a script file they are the name's offset and
// the label's address; in a label table, the file name's offset and the label name's offset.
// Entries must be sorted by name in the order CompareScriptText uses, or the search misses labels
// that are present.
bool CScriptLibrary::Search(const std::u16string& name, const smart_ptr<unsigned char>& file, bool labelTable,
                            std::uint32_t* first, std::uint32_t* second) {
    const std::uint64_t size = BufferSize(file);
    if (size < kScriptFileHeaderSize)
        return false;
    const unsigned char* bytes = file.GetPointer();
    const ScriptFileHeader h = ScriptFileHeader::Read(bytes);
    const std::int32_t count = static_cast<std::int32_t>(h.labelCount);
    // The count is read as signed, so a value with its top bit set is negative and answers not
    // found.
    if (count <= 0)
        return false;
    std::uint64_t table = 0;
    std::uint64_t strings = 0;
    const std::uint32_t stringSection = labelTable ? 2 : 1;
    if (!SectionRange(h, 0, size, &table) || !SectionRange(h, stringSection, size, &strings))
        return false;
    // The product is 64-bit, so it cannot wrap. Three entries need 24 bytes in section 0.
    if (static_cast<std::uint64_t>(count) * 8 > h.sections[0].size)
        return false;
    const std::uint32_t stringsSize = h.sections[stringSection].size;
    const unsigned char* key = EncodeName(name, bytes);
    if (key == nullptr)
        return false;
    const std::uint32_t encoding = h.Encoding();

    std::uint32_t low = 0;
    std::uint32_t high = static_cast<std::uint32_t>(count);
    // The name, if present, lies in [low, high). With 5 entries the first probe is 2; a smaller
    // key makes the range [0, 2) and the next probe 1.
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        const unsigned char* entry = bytes + table + 8 * static_cast<std::uint64_t>(mid);
        const std::uint32_t a = crypto_bytes::LoadLE32(entry);
        const std::uint32_t b = crypto_bytes::LoadLE32(entry + 4);
        const std::uint32_t nameOffset = labelTable ? b : a;
        // Keeps the subtraction in the comparison below from wrapping; its result is the number of
        // string bytes the comparison may read.
        if (nameOffset >= stringsSize)
            return false;
        bool valid = true;
        const int c = CompareScriptText(encoding, key, bytes + strings + nameOffset, stringsSize - nameOffset, &valid);
        if (!valid)
            return false;
        if (c == 0) {
            *first = a;
            *second = b;
            return true;
        }
        if (c < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return false;
}

// The name offset is needed only by the search itself. A null address turns the call into a plain
// test for the label.
bool CScriptLibrary::FindLabelAddress(const std::u16string& name, const smart_ptr<unsigned char>& file,
                                      std::uint32_t* address) {
    std::uint32_t nameOffset = 0;
    std::uint32_t found = 0;
    if (!Search(name, file, false, &nameOffset, &found))
        return false;
    if (address != nullptr)
        *address = found;
    return true;
}

bool CScriptLibrary::FindLabel(const std::u16string& name, const smart_ptr<unsigned char>* table,
                               std::u16string& fileName) {
    const smart_ptr<unsigned char>& file = table != nullptr ? *table : m_labelTable;
    if (file.IsEmpty())
        return false;
    std::uint32_t fileOffset = 0;
    std::uint32_t labelOffset = 0;
    if (!Search(name, file, true, &fileOffset, &labelOffset))
        return false;
    const unsigned char* bytes = file.GetPointer();
    const ScriptFileHeader h = ScriptFileHeader::Read(bytes);
    std::uint64_t strings = 0;
    // The result can be dropped: Search succeeded, so this section has already passed the same
    // check against the same size.
    SectionRange(h, 2, BufferSize(file), &strings);
    const std::uint32_t stringsSize = h.sections[2].size;
    // Search checks the offset of the label's name, not that of the file name, so this one is
    // checked here.
    if (fileOffset >= stringsSize)
        return false;
    const unsigned char* text = bytes + strings + fileOffset;
    const std::size_t available = stringsSize - fileOffset;
    if (GetScriptTextDecoder(h.Encoding()) != nullptr) {
        // The terminator must lie inside the section, as for the label.
        if (!HasScriptTextTerminator(h.Encoding(), text, available))
            return false;
        // This may overwrite the encoded key in the conversion buffer, which the search no longer
        // needs. The text is copied out into fileName at once.
        fileName = DecodeScriptText(h.Encoding(), m_conversion.GetPointer(), text, available);
        return true;
    }
    std::u16string wide;
    if (!ReadScriptWideText(h.Encoding(), text, available, wide))
        return false;
    fileName = std::move(wide);
    return true;
}
