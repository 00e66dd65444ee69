/*
 * Tests the places scripts are loaded from and the loader that puts them in a chain. Signed
 * sources are checked for verifying, stripping and key loading, with files signed by one shared
 * key pair. The directory source is checked for how it builds paths, which names it refuses and
 * which errors it returns, first on memory files and then on disk. The loader tests use fake
 * sources with settable answers to pin down the order of asking, when the walk stops, and what the
 * cache keeps or evicts. Throughout, a load result of 0 is success, a positive one lets the loader
 * try the next source and a negative one generally ends the walk.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/hash/create_hash.h"
#include "crypto/msgcrypt/message.h"
#include "crypto/pubkey/ecdsa_key.h"
#include "script/vm/file/script_loader.h"
#include "script/vm/file/script_source.h"
#include "tests/crypto/pubkey/test_random.h"
#include "tests/script/vm/file/memory_files.h"
#include "tests/script/vm/file/script_test_files.h"
#include "tools/msgcrypt/msgcrypt_writer.h"

namespace {

// Fills in the source interface with fixed answers so that the base class's key and signature
// methods can be called by themselves. Its LoadFile leaves the buffer untouched and answers 1.
class TestSignedSource : public CSignedScriptSource {
public:
    std::uint32_t Accepts(const std::u16string&) override { return 1; }
    std::int32_t GetResult() override { return 0; }
    std::int32_t GetLoadState(const std::u16string&) override { return 1; }
    std::int32_t GetStatus() override { return 1; }
    std::int32_t RequestFile(const std::u16string&) override { return 1; }
    std::int32_t LoadFile(const std::u16string&, smart_ptr<unsigned char>&) override { return 1; }
    std::uint32_t Release(const std::u16string&) override { return 1; }
};

// One generated key written out twice, as a public block for verifying and a private block for
// signing. The random generator is declared before the key because the key is given its address,
// and members are destroyed in reverse order.
struct SigningKeys {
    TestRandom random{1515};
    CMsgCryptEcdsaKey key;
    std::string publicBlock;
    std::string privateBlock;
    SigningKeys() {
        key.SetRandom(&random);
        // EXPECT is used because the ASSERT macros return from the function and cannot be used in
        // a constructor. A failure here is reported in whichever test calls Keys() first.
        EXPECT_EQ(key.Generate(4), MSGCRYPT_OK);
        EXPECT_EQ(WriteMsgCryptKeyBlock(publicBlock, key, false, 1000), MSGCRYPT_OK);
        EXPECT_EQ(WriteMsgCryptKeyBlock(privateBlock, key, true, 1000), MSGCRYPT_OK);
    }
};

SigningKeys& Keys() {
    // Built on first use and shared by all later callers, so the tests must not alter the key. The
    // generator inside is shared as well, so no test should rely on exact signature bytes.
    static SigningKeys keys;
    return keys;
}

// Builds a small enciphered script signed with the shared private key. The hash number is written
// into the file, which lets a test ask for one that differs from the default 8.
ScriptBytes SignedScript(std::uint8_t hash = 8) {
    ScriptBuildOptions options;
    options.privateKeyBlock = Keys().privateBlock;
    options.random = &Keys().random;
    options.hashAlgorithm = hash;
    options.encipher = 0x2;
    return SimpleScript({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {{u"go", 1}}, options);
}

std::int32_t LoadKey(CSignedScriptSource& source, const std::string& text) {
    // Passes the length explicitly, so the text does not have to end in a zero.
    return source.LoadKeyText(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::int32_t Verify(CSignedScriptSource& source, const ScriptBytes& file) {
    // Hands over the file as stored, still enciphered: the signature is checked without
    // deciphering anything first.
    return source.VerifySignature(file.data(), file.size());
}

} // namespace

TEST(SignedScriptSourceTest, SignedFilesVerifyAndTamperedOnesAreRefused) {
    TestSignedSource source;
    ASSERT_EQ(LoadKey(source, Keys().publicBlock), 0);
    const ScriptBytes file = SignedScript();
    const ScriptFileHeader h = HeaderOf(file);
    ASSERT_NE(h.signatureLength, 0);
    EXPECT_EQ(h.keyAlgorithm, Keys().key.GetAlgorithm());
    // The signature offset counts from the end of the 128-byte header, and the signature closes
    // the file. A 300-byte file with a 64-byte signature would have the offset 300 - 128 - 64 =
    // 108.
    EXPECT_EQ(h.signatureOffset, file.size() - 128 - h.signatureLength);
    EXPECT_EQ(Verify(source, file), 0);

    // Any byte of header bytes 0-119 or of the body is signed.
    for (const std::size_t at : {std::size_t{17}, std::size_t{40}, std::size_t{64}, std::size_t{119}, std::size_t{128},
                                 std::size_t{128 + h.signatureOffset - 1}}) {
        // Each round changes one bit in a fresh copy, so changes do not add up. Offsets 119 and
        // 128 lie on either side of the unsigned bytes 120-127, and the last offset is the final
        // body byte before the signature.
        ScriptBytes changed = file;
        changed[at] ^= 0x01;
        EXPECT_EQ(Verify(source, changed), static_cast<std::int32_t>(ScriptFileError::BadSignature)) << at;
    }
    ScriptBytes badMagic = file;
    // Byte 0 is signed too, but the header check comes first and decides the code.
    badMagic[0] ^= 0x01;
    EXPECT_EQ(Verify(source, badMagic), static_cast<std::int32_t>(ScriptFileError::BadHeader));
    ScriptBytes badSignature = file;
    // The signature ends the file, so this damages the signature itself and leaves the signed data
    // whole.
    badSignature.back() ^= 0x01;
    EXPECT_EQ(Verify(source, badSignature), static_cast<std::int32_t>(ScriptFileError::BadSignature));
    // Bytes 120-127 are not signed, but they name the key and hash.
    ScriptBytes otherKey = file;
    // Byte 120 holds the key algorithm. A value that does not match the loaded key is reported
    // before any signature arithmetic.
    otherKey[120] = 1;
    EXPECT_EQ(Verify(source, otherKey), static_cast<std::int32_t>(ScriptFileError::BadSignatureInfo));
    ScriptBytes unknownHash = file;
    unknownHash[121] = 99;
    EXPECT_EQ(Verify(source, unknownHash), static_cast<std::int32_t>(ScriptFileError::BadSignatureInfo));
    ScriptBytes otherHash = file;
    // Hash 2 is a known one, so the file passes the information check that stops 99. The signature
    // was made over hash 8, though, and the comparison then fails.
    otherHash[121] = 2;
    EXPECT_EQ(Verify(source, otherHash), static_cast<std::int32_t>(ScriptFileError::BadSignature));
    // With one byte missing, header, body and signature lengths no longer add up to the file size.
    ScriptBytes cut(file.begin(), file.end() - 1);
    EXPECT_EQ(Verify(source, cut), static_cast<std::int32_t>(ScriptFileError::BadSize));
}

TEST(SignedScriptSourceTest, AFileMayNameAnotherHash) {
    TestSignedSource source;
    ASSERT_EQ(LoadKey(source, Keys().publicBlock), 0);
    // None of these is the default 8, so verification has to follow the number in the file and not
    // one fixed hash.
    for (const std::uint8_t hash : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{11}}) {
        const ScriptBytes file = SignedScript(hash);
        EXPECT_EQ(HeaderOf(file).hashAlgorithm, hash);
        // The cast makes a failure print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(Verify(source, file), 0) << int(hash);
    }
}

TEST(SignedScriptSourceTest, UnsignedFilesAndStripping) {
    TestSignedSource source;
    ASSERT_EQ(LoadKey(source, Keys().publicBlock), 0);
    ScriptBytes unsignedFile = SimpleScript();
    unsignedFile[120] = 7; // stray bytes 120-121 are zeroed by stripping
    unsignedFile[121] = 9;
    // What marks a file as signed is its signature length, not bytes 120-121: both are filled in
    // here and the answer is still NoSignature.
    EXPECT_EQ(Verify(source, unsignedFile), static_cast<std::int32_t>(ScriptFileError::NoSignature));
    smart_ptr<unsigned char> buffer = ToBuffer(unsignedFile);
    // A second holder of the same bytes. Stripping must give the caller a new buffer and leave
    // this one as it was, since loaded files may be shared with the cache.
    const smart_ptr<unsigned char> shared = buffer;
    EXPECT_EQ(source.StripSignature(buffer), 0);
    ScriptBytes expected = unsignedFile;
    expected[120] = expected[121] = 0;
    EXPECT_EQ(FromBuffer(buffer), expected);
    EXPECT_EQ(FromBuffer(shared), unsignedFile);

    const ScriptBytes file = SignedScript();
    smart_ptr<unsigned char> signedBuffer = ToBuffer(file);
    ASSERT_EQ(source.StripSignature(signedBuffer), 0);
    const ScriptBytes stripped = FromBuffer(signedBuffer);
    // What remains is the header and the body. The signature is cut off at its offset, which is
    // counted from byte 128.
    ASSERT_EQ(stripped.size(), 128 + HeaderOf(file).signatureOffset);
    EXPECT_EQ(ScriptBytes(stripped.begin(), stripped.begin() + 120), ScriptBytes(file.begin(), file.begin() + 120));
    // All eight signature bytes of the header are cleared, so the result reads as an ordinary
    // unsigned file and still passes the header check.
    EXPECT_EQ(ScriptBytes(stripped.begin() + 120, stripped.begin() + 128), ScriptBytes(8, 0));
    EXPECT_EQ(CheckScriptFileHeader(stripped.data(), stripped.size()), 0u);
    EXPECT_EQ(Verify(source, stripped), static_cast<std::int32_t>(ScriptFileError::NoSignature));

    ScriptBytes badMagic = file;
    badMagic[3] = 0;
    smart_ptr<unsigned char> bad = ToBuffer(badMagic);
    EXPECT_EQ(source.StripSignature(bad), static_cast<std::int32_t>(ScriptFileError::BadHeader));
    // A refused strip leaves the buffer unchanged.
    EXPECT_EQ(FromBuffer(bad), badMagic);
}

TEST(SignedScriptSourceTest, KeyBlocks) {
    TestSignedSource source;
    // Without a key block the check cannot run.
    EXPECT_THROW(Verify(source, SignedScript()), smart_ptr_exception);
    const std::string garbage = "not a key block";
    EXPECT_EQ(LoadKey(source, garbage), static_cast<std::int32_t>(ScriptFileError::BadKeyData));
    // A null pointer with length 0 is reported as bad key data, like text that cannot be parsed.
    EXPECT_EQ(source.LoadKeyText(nullptr, 0), static_cast<std::int32_t>(ScriptFileError::BadKeyData));
    ASSERT_EQ(LoadKey(source, Keys().publicBlock), 0);
    // A refused block keeps the previous key.
    EXPECT_EQ(LoadKey(source, garbage), static_cast<std::int32_t>(ScriptFileError::BadKeyData));
    // An empty message contains no key. SetKey refuses it and, as the next check shows, keeps the
    // key already loaded.
    EXPECT_EQ(source.SetKey(new CMsgCryptMessage()), static_cast<std::int32_t>(ScriptFileError::BadKeyData));
    EXPECT_EQ(Verify(source, SignedScript()), 0);
    // A key from another pair does not verify.
    TestRandom random(77);
    CMsgCryptEcdsaKey other;
    other.SetRandom(&random);
    // Generated with the same argument as the shared key, so the algorithm in the file matches and
    // the failure is BadSignature, not BadSignatureInfo.
    ASSERT_EQ(other.Generate(4), MSGCRYPT_OK);
    std::string otherBlock;
    ASSERT_EQ(WriteMsgCryptKeyBlock(otherBlock, other, false, 5), MSGCRYPT_OK);
    ASSERT_EQ(LoadKey(source, otherBlock), 0);
    EXPECT_EQ(Verify(source, SignedScript()), static_cast<std::int32_t>(ScriptFileError::BadSignature));
    // Null is accepted and clears the key, answering 1. Verify then throws again, just as it did
    // before the first key was loaded.
    EXPECT_EQ(source.SetKey(nullptr), 1);
    EXPECT_THROW(Verify(source, SignedScript()), smart_ptr_exception);
}

TEST(DirectoryScriptSourceTest, PathsFromFolderAndName) {
    MemoryFiles files;
    const FileIoCallbacks callbacks = MemoryFiles::Callbacks();
    files.files[u"scripts\\main.spt"] = SimpleScript();
    // Same file name but different code, so comparing the bytes tells which of the two paths was
    // read.
    files.files[u"main.spt"] = SimpleScript({9});
    CDirectoryScriptSource source;
    source.SetFileCallbacks(&callbacks);
    smart_ptr<unsigned char> buffer;
    // A backslash is added when the folder has no trailing separator and not doubled when it has
    // one. Both spellings must open the same path.
    for (const char16_t* folder : {u"scripts", u"scripts\\"}) {
        source.SetDirectory(folder);
        EXPECT_EQ(source.GetDirectory(), u"scripts\\");
        EXPECT_EQ(source.LoadFile(u"main.spt", buffer), 0);
        EXPECT_EQ(FromBuffer(buffer), files.files[u"scripts\\main.spt"]);
    }
    source.SetDirectory(u"scripts/");
    // A trailing slash already counts as a separator, so nothing is added or converted.
    EXPECT_EQ(source.GetDirectory(), u"scripts/");
    source.SetDirectory(u"");
    EXPECT_EQ(source.LoadFile(u"main.spt", buffer), 0);
    EXPECT_EQ(FromBuffer(buffer), files.files[u"main.spt"]);
    // An empty folder puts nothing in front of the name; with a separator added, the last entry
    // would be \main.spt.
    EXPECT_EQ(files.opened, (std::vector<std::u16string>{u"scripts\\main.spt", u"scripts\\main.spt", u"main.spt"}));

    EXPECT_EQ(source.LoadFile(u"absent.spt", buffer), static_cast<std::int32_t>(ScriptFileError::LoadFailed));
    // 200 bytes is longer than the 128-byte header, so the file is refused for its content and not
    // for its length.
    files.files[u"bad.spt"] = ScriptBytes(200, 'x');
    EXPECT_EQ(source.LoadFile(u"bad.spt", buffer), static_cast<std::int32_t>(ScriptFileError::BadHeader));
    files.readLimit = 50; // a short read
    EXPECT_EQ(source.LoadFile(u"main.spt", buffer), static_cast<std::int32_t>(ScriptFileError::LoadFailed));
    // Three loads have failed since the buffer was filled. The caller's buffer is replaced on
    // success only.
    EXPECT_EQ(FromBuffer(buffer), files.files[u"main.spt"]); // the last good load stays
    EXPECT_EQ(source.IsEnabled(), 1u);
    EXPECT_EQ(source.Accepts(u"x"), 1u);
    EXPECT_EQ(source.GetLoadState(u"x"), 1);
}

TEST(DirectoryScriptSourceTest, NamesMayNotLeaveTheFolder) {
    MemoryFiles files;
    const FileIoCallbacks callbacks = MemoryFiles::Callbacks();
    CDirectoryScriptSource source;
    source.SetFileCallbacks(&callbacks);
    source.SetDirectory(u"game\\scripts");
    const ScriptBytes script = SimpleScript();
    // The memory files do not resolve "..": each allowed path is listed as built.
    for (const char16_t* path : {u"game\\scripts\\sub\\a.spt", u"game\\scripts\\sub\\..\\b.spt",
                                 u"game\\scripts\\sub/../sub/a.spt", u"game\\scripts\\./c.spt"})
        files.files[path] = script;
    // A name is refused once it climbs above the folder at any point: sub\..\b.spt goes down one
    // and back to level 0, while sub\..\..\x.spt reaches -1. The name ../scripts/b.spt is refused
    // too, although it would end up inside the folder again. Rooted, share and drive forms are
    // refused outright. The explicit length 14 keeps the characters after the embedded zero, where
    // the plain constructor would stop at b.spt.
    const struct {
        std::u16string name;
        bool allowed;
    } cases[] = {
        {u"sub\\a.spt", true},
        {u"sub\\..\\b.spt", true},
        {u"sub/../sub/a.spt", true},
        {u"./c.spt", true},
        {u"..\\x.spt", false},
        {u"../scripts/b.spt", false},
        {u"sub\\..\\..\\x.spt", false},
        {u"\\etc\\passwd", false},
        {u"/etc/passwd", false},
        {u"\\\\server\\share\\x.spt", false},
        {u"C:\\x.spt", false},
        {u"C:x.spt", false},
        {std::u16string(u"b.spt\0/../../x", 14), false},
        {u"", false},
    };
    for (const auto& c : cases) {
        // Cleared for every case, so the check below sees opens made by this name alone.
        files.opened.clear();
        smart_ptr<unsigned char> buffer;
        const std::int32_t r = source.LoadFile(c.name, buffer);
        // Narrowing character by character is enough for the message because the names are ASCII.
        EXPECT_EQ(r == 0, c.allowed) << std::string(c.name.begin(), c.name.end());
        if (!c.allowed) {
            EXPECT_EQ(r, static_cast<std::int32_t>(ScriptFileError::LoadFailed));
            EXPECT_TRUE(files.opened.empty()); // refused before any file is opened
        }
    }
    // With the default empty folder the name must stay inside the game's folder.
    source.SetDirectory(u"");
    smart_ptr<unsigned char> buffer;
    files.opened.clear();
    // An empty folder does not switch the check off.
    EXPECT_NE(source.LoadFile(u"..\\outside.spt", buffer), 0);
    EXPECT_TRUE(files.opened.empty());
}

namespace {

// A source with canned answers that records what it was asked.
class FakeSource : public IScriptSource {
public:
    // The first argument is what every load returns. The prefix limits which names are accepted,
    // and the empty default accepts them all.
    explicit FakeSource(std::int32_t load, std::u16string prefix = u"") : m_load(load), m_prefix(std::move(prefix)) {}
    std::uint32_t IsEnabled() override { return enabled; }
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test.
    std::uint32_t Accepts(const std::u16string& name) override { return name.rfind(m_prefix, 0) == 0 ? 1 : 0; }
    std::int32_t GetResult() override { return result; }
    std::int32_t GetLoadState(const std::u16string&) override { return loadState; }
    std::int32_t GetStatus() override { return status; }
    std::int32_t RequestFile(const std::u16string&) override { return request; }
    std::int32_t LoadFile(const std::u16string& name, smart_ptr<unsigned char>& buffer) override {
        ++loads;
        if (m_load == 0) {
            // Only a successful load touches the buffer, and only its first byte is set, so size
            // has to be at least 1.
            buffer.Allocate(static_cast<std::int64_t>(size));
            buffer.GetPointer()[0] = static_cast<unsigned char>(name.size());
        }
        return m_load;
    }
    std::uint32_t Release(const std::u16string&) override {
        ++releases;
        return releaseAnswer;
    }
    // Public so that a test can change an answer between two calls. The defaults describe an
    // enabled source whose state queries all give 1.
    std::uint32_t enabled = 1;
    std::int32_t result = 1, loadState = 1, status = 1, request = 1;
    std::uint32_t releaseAnswer = 1;
    std::size_t size = 100;
    int loads = 0;
    int releases = 0;

private:
    std::int32_t m_load;
    std::u16string m_prefix;
};

template <class T> smart_ptr<IScriptSource> Hold(T* source) {
    // The smart pointer takes ownership. Tests keep the raw pointer beside it to read counters,
    // which is valid while the loader or another holder still has the source.
    return smart_ptr<IScriptSource>(source);
}

} // namespace

TEST(ScriptLoaderTest, SourcesAreAskedInOrder) {
    CScriptLoader loader;
    smart_ptr<unsigned char> buffer;
    // With no sources there is nothing to ask, so each call gives its own fixed answer.
    EXPECT_EQ(loader.LoadFile(u"x", buffer), static_cast<std::int32_t>(ScriptFileError::LoadFailed));
    EXPECT_EQ(loader.GetLoadState(u"x"), static_cast<std::int32_t>(ScriptFileError::NotReady));
    EXPECT_EQ(loader.RequestFile(u"x"), static_cast<std::int32_t>(ScriptFileError::NotSupported));
    EXPECT_EQ(loader.Accepts(u"x"), 0u);
    EXPECT_EQ(loader.GetResult(), 1);

    auto* missing = new FakeSource(5);
    auto* network = new FakeSource(0, u"net/");
    auto* folder = new FakeSource(0);
    // This extra holder lets the same source be added a second time below.
    const smart_ptr<IScriptSource> missingHolder = Hold(missing);
    loader.AddSource(missingHolder);
    loader.AddSource(Hold(network));
    loader.AddSource(Hold(folder));
    // A positive answer passes to the next source that accepts the name.
    EXPECT_EQ(loader.LoadFile(u"a.spt", buffer), 0);
    // The walk for a.spt: missing answers 5, network is skipped because the name does not start
    // with net/, and folder answers 0.
    EXPECT_EQ(missing->loads, 1);
    EXPECT_EQ(network->loads, 0);
    EXPECT_EQ(folder->loads, 1);
    // Re-adding moves a source to the end; removing drops it.
    loader.AddSource(missingHolder);
    // The order is now network, folder, missing. The folder serves the file first, so the count
    // for missing stays at 1.
    EXPECT_EQ(loader.LoadFile(u"b.spt", buffer), 0);
    EXPECT_EQ(missing->loads, 1);
    EXPECT_TRUE(loader.RemoveSource(folder));
    // Sources are matched by address, and a second removal finds nothing.
    EXPECT_FALSE(loader.RemoveSource(folder));
    EXPECT_EQ(loader.LoadFile(u"c.spt", buffer), 5); // the last positive answer
    // Network again comes before missing, and this time it accepts the name.
    EXPECT_EQ(loader.LoadFile(u"net/d.nspt", buffer), 0);
    EXPECT_EQ(network->loads, 1);

    auto* failing = new FakeSource(-7);
    CScriptLoader second;
    second.AddSource(Hold(failing));
    // This source would succeed, so getting -7 shows that it was not reached.
    second.AddSource(Hold(new FakeSource(0)));
    EXPECT_EQ(second.LoadFile(u"e", buffer), -7); // a negative answer stops the walk
}

TEST(ScriptLoaderTest, AFileMissingFromTheFolderIsAskedOfTheNextSource) {
    MemoryFiles files;
    const FileIoCallbacks callbacks = MemoryFiles::Callbacks();
    // No folder is set, so names are looked up in the memory files exactly as given.
    auto* folder = new CDirectoryScriptSource();
    folder->SetFileCallbacks(&callbacks);
    auto* network = new FakeSource(0, u"net");
    CScriptLoader loader;
    loader.AddSource(Hold(folder));
    loader.AddSource(Hold(network));
    smart_ptr<unsigned char> buffer;
    EXPECT_EQ(loader.LoadFile(u"net.nspt", buffer), 0);
    // The folder did not have the file, and the network source was asked once.
    EXPECT_EQ(network->loads, 1);
    EXPECT_FALSE(buffer.IsEmpty());
    // Nobody has it: still the folder's code.
    EXPECT_EQ(loader.LoadFile(u"other.spt", buffer), static_cast<std::int32_t>(ScriptFileError::LoadFailed));
    // A file in the folder comes first; a broken one ends the walk with its code.
    files.files[u"net2.nspt"] = SimpleScript({9});
    EXPECT_EQ(loader.LoadFile(u"net2.nspt", buffer), 0);
    EXPECT_EQ(FromBuffer(buffer), files.files[u"net2.nspt"]);
    files.files[u"net3.nspt"] = ScriptBytes(200, 'x');
    EXPECT_EQ(loader.LoadFile(u"net3.nspt", buffer), static_cast<std::int32_t>(ScriptFileError::BadHeader));
    // Still 1 from the first load: neither the good file nor the broken one in the folder led to a
    // further network request.
    EXPECT_EQ(network->loads, 1);
}

TEST(ScriptLoaderTest, OnlyAFileMissingFromTheFolderIsAskedOfTheNextSource) {
    MemoryFiles files;
    const FileIoCallbacks callbacks = MemoryFiles::Callbacks();
    auto* folder = new CDirectoryScriptSource();
    folder->SetFileCallbacks(&callbacks);
    auto* network = new FakeSource(0, u"net");
    CScriptLoader loader;
    loader.AddSource(Hold(folder));
    loader.AddSource(Hold(network));
    smart_ptr<unsigned char> buffer;
    // A name that leaves the folder is refused, not passed on.
    EXPECT_EQ(loader.LoadFile(u"net/../../x.nspt", buffer), static_cast<std::int32_t>(ScriptFileError::LoadFailed));
    // The folder answers LoadFailed for a refused name, a short read and a missing file alike, yet
    // only the missing file may go on to the next source. The network counter tells these cases
    // apart where the code cannot.
    EXPECT_EQ(network->loads, 0);
    // So is a file that is there but reads short.
    files.files[u"net4.nspt"] = SimpleScript({4});
    // The limit applies to the memory files only. It stays set for the last load, which the fake
    // network source serves without them.
    files.readLimit = 50;
    EXPECT_EQ(loader.LoadFile(u"net4.nspt", buffer), static_cast<std::int32_t>(ScriptFileError::LoadFailed));
    EXPECT_EQ(network->loads, 0);
    // One that cannot be opened is.
    EXPECT_EQ(loader.LoadFile(u"net5.nspt", buffer), 0);
    EXPECT_EQ(network->loads, 1);
}

TEST(ScriptLoaderTest, StateQueries) {
    CScriptLoader loader;
    auto* a = new FakeSource(0, u"a");
    auto* b = new FakeSource(0);
    loader.AddSource(Hold(a));
    loader.AddSource(Hold(b));
    EXPECT_EQ(loader.GetResult(), 1);
    b->result = 0;
    // One source at 0 is enough to turn the combined result from 1 to 0.
    EXPECT_EQ(loader.GetResult(), 0);
    a->result = -3;
    // A negative result wins over the other source's 0.
    EXPECT_EQ(loader.GetResult(), -3);
    // A disabled source drops out of the combined result: a's -3 no longer counts and b's 0
    // remains. It stays disabled for the rest of the test, yet the queries by name below still ask
    // it.
    a->enabled = 0;
    EXPECT_EQ(loader.GetResult(), 0);
    b->status = -4;
    EXPECT_EQ(loader.GetStatus(), -4);

    a->loadState = 3;
    b->loadState = 2;
    // Both sources accept a1, and the 2 comes from b. The name z does not start with a, so only b
    // is asked for it.
    EXPECT_EQ(loader.GetLoadState(u"a1"), 2);
    EXPECT_EQ(loader.GetLoadState(u"z"), 2);
    a->loadState = 0;
    // An answer of 0 from a settles the query, and b's 2 is not used.
    EXPECT_EQ(loader.GetLoadState(u"a1"), 0);

    a->request = 4;
    b->request = 6;
    // With two positive answers, 4 and then 6, the later one is returned.
    EXPECT_EQ(loader.RequestFile(u"a1"), 6);
    a->request = 0;
    EXPECT_EQ(loader.RequestFile(u"a1"), 0);
    b->request = 2;
    smart_ptr<unsigned char> buffer;
    ASSERT_EQ(loader.LoadFile(u"z", buffer), 0);
    // If the source were asked now, the request would give -1. The answer 0 therefore comes from
    // the cache.
    b->request = -1;
    EXPECT_EQ(loader.RequestFile(u"z"), 0); // cached: answered at once

    EXPECT_EQ(loader.Release(u"z"), 1u);
    EXPECT_EQ(b->releases, 1);
    // Release passes over sources that do not accept the name.
    EXPECT_EQ(a->releases, 0);
    a->releaseAnswer = 0;
    EXPECT_EQ(loader.Release(u"a1"), 0u);
    EXPECT_EQ(b->releases, 1); // stopped at the first failure
}

TEST(ScriptLoaderTest, CacheKeepsRecentFiles) {
    CScriptLoader loader;
    auto* source = new FakeSource(0);
    loader.AddSource(Hold(source));
    smart_ptr<unsigned char> first;
    ASSERT_EQ(loader.LoadFile(u"first", first), 0);
    smart_ptr<unsigned char> again;
    ASSERT_EQ(loader.LoadFile(u"first", again), 0);
    EXPECT_EQ(source->loads, 1);
    EXPECT_EQ(again.GetPointer(), first.GetPointer()); // the same bytes
    smart_ptr<unsigned char> other;
    ASSERT_EQ(loader.LoadFile(u"First", other), 0); // names are exact
    EXPECT_EQ(source->loads, 2);

    // 64 entries: "first" was used before "First", so 63 more loads evict it.
    for (int i = 0; i < 63; ++i) {
        smart_ptr<unsigned char> b;
        // The names run from nA upwards in steps of one character code, so all 63 differ and each
        // adds an entry. With the two already there that makes 65, one over the limit.
        ASSERT_EQ(loader.LoadFile(u"n" + std::u16string(1, static_cast<char16_t>(u'A' + i)), b), 0);
    }
    EXPECT_EQ(loader.GetCache().GetCount(), 64u);
    EXPECT_FALSE(loader.GetCache().Contains(u"first"));
    EXPECT_TRUE(loader.GetCache().Contains(u"First"));
    // Counted from here so that the checks below do not depend on how many loads the loop made.
    const int loads = source->loads;
    ASSERT_EQ(loader.LoadFile(u"first", again), 0);
    EXPECT_EQ(source->loads, loads + 1);

    // Release forgets the file: the next load reads it again.
    EXPECT_EQ(loader.Release(u"first"), 1u);
    EXPECT_FALSE(loader.GetCache().Contains(u"first"));
    ASSERT_EQ(loader.LoadFile(u"first", again), 0);
    // One load after the eviction and one after the release.
    EXPECT_EQ(source->loads, loads + 2);
}

TEST(ScriptLoaderTest, CacheKeepsAtMostOneMebibyte) {
    CScriptLoader loader;
    auto* source = new FakeSource(0);
    loader.AddSource(Hold(source));
    source->size = 400 * 1024;
    smart_ptr<unsigned char> b;
    ASSERT_EQ(loader.LoadFile(u"a", b), 0);
    // Reusing the variable does not free the first file, since the cache holds its own reference.
    ASSERT_EQ(loader.LoadFile(u"b", b), 0);
    EXPECT_EQ(loader.GetCache().GetTotalSize(), 800u * 1024);
    ASSERT_EQ(loader.LoadFile(u"a", b), 0); // a becomes the most recent
    // Three files of 400 KiB would be 1200 KiB, over the 1024 KiB limit. Dropping one brings the
    // total back to 800 KiB.
    ASSERT_EQ(loader.LoadFile(u"c", b), 0); // b, the least recent, goes
    EXPECT_TRUE(loader.GetCache().Contains(u"a"));
    EXPECT_FALSE(loader.GetCache().Contains(u"b"));
    EXPECT_TRUE(loader.GetCache().Contains(u"c"));
    EXPECT_LE(loader.GetCache().GetTotalSize(), CScriptCache::kByteLimit);

    // A file larger than the limit loads but is not kept, and empties the cache.
    source->size = CScriptCache::kByteLimit + 1;
    smart_ptr<unsigned char> big;
    ASSERT_EQ(loader.LoadFile(u"big", big), 0);
    // The cache limit does not restrict what can be loaded: the caller still gets the whole file.
    EXPECT_EQ(big.GetCount(), static_cast<std::int64_t>(CScriptCache::kByteLimit + 1));
    EXPECT_EQ(loader.GetCache().GetCount(), 0u);
    EXPECT_EQ(loader.GetCache().GetTotalSize(), 0u);
}

TEST(DirectoryScriptSourceTest, DiskFilesThroughTheEnginePathForm) {
    // The default functions open files as the engine does: either separator.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("script_source_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The clock value in the folder name keeps separate runs from using the same files.
    std::filesystem::create_directories(folder / "sub");
    const ScriptBytes script = SimpleScript();
    // The stream is a temporary, so it is closed at the end of this statement and the bytes are on
    // disk before the first load. Binary mode prevents newline translation.
    std::ofstream(folder / "sub" / "a.spt", std::ios::binary)
        .write(reinterpret_cast<const char*>(script.data()), static_cast<std::streamsize>(script.size()));
    const std::string narrow = folder.string();
    CDirectoryScriptSource source;
    // Widening byte by byte requires the temporary path to be plain ASCII. No file callbacks are
    // set, so the default functions are used.
    source.SetDirectory(std::u16string(narrow.begin(), narrow.end()));
    for (const char16_t* name : {u"sub\\a.spt", u"sub/a.spt", u"sub\\..\\sub\\a.spt"}) {
        smart_ptr<unsigned char> buffer;
        EXPECT_EQ(source.LoadFile(name, buffer), 0);
        EXPECT_EQ(FromBuffer(buffer), script);
    }
    smart_ptr<unsigned char> buffer;
    // This path leads back to a file that exists, so the refusal comes from the name check and not
    // from a failed open.
    EXPECT_EQ(source.LoadFile(u"..\\" + folder.filename().u16string() + u"\\sub\\a.spt", buffer),
              static_cast<std::int32_t>(ScriptFileError::LoadFailed));
    // With an error code passed in, a failed cleanup does not throw and cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(SignedScriptSourceTest, AKeyBlockWithoutSignatureDropsTheOldKeysHash) {
    // A block of the key alone (no signature packet) names hash 2 and brings
    // no hash object: the previous block's SHA-256 must not stand in for it.
    CByteBuffer keyData;
    ASSERT_EQ(WriteKeyPacketData(keyData, Keys().key, false, 1000), MSGCRYPT_OK);
    CByteBuffer body;
    AppendMsgCryptPacket(body, 6, keyData.GetData(), keyData.GetSize());
    MsgCryptHeaders headers;
    headers.version = "1";
    const std::string bare = ArmourMsgCryptBlock("PUBLIC KEY BLOCK", body.GetData(), body.GetSize(),
                                                 static_cast<std::int32_t>(kMsgCryptDefaultHash), headers);
    TestSignedSource source;
    // The order matters: the full block is loaded first so that it leaves a hash object behind for
    // the bare block to drop.
    ASSERT_EQ(LoadKey(source, Keys().publicBlock), 0);
    ASSERT_EQ(LoadKey(source, bare), 0);
    // A leftover object for hash 8 would be applied to a file signed with hash 2, and this check
    // would fail.
    EXPECT_EQ(Verify(source, SignedScript(2)), 0);
    // A file that names hash 8 must still verify, because the number in the file chooses the hash
    // even when the key block brought no object for it.
    EXPECT_EQ(Verify(source, SignedScript(8)), 0);
}
