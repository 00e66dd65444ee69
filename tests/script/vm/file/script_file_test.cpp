/*
 * Tests script files from raw bytes to decoded text: header and digest checks, deciphering, label
 * lookups and string decoding. A file is a 128-byte header and four sections; their offset and
 * size pairs start at byte 80, eight bytes each, and the offsets count from the end of the header.
 * Many tests build a good file, patch single fields with PutU32At and expect one definite answer.
 * Some go through the in-memory library and so run the whole load, while others call the steps
 * directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/text/encoding.h"
#include "script/vm/file/script_library.h"
#include "script/vm/register_script.h"
#include "tests/script/vm/file/memory_library.h"
#include "tests/script/vm/file/script_test_files.h"

namespace {

using Library = MemoryLibrary;

// Written from the format table, not by the builder: a UTF-8 script with the
// labels "end" (address 3) and "start" (address 0). The digest was computed
// with Python's hashlib: SHA-256 of sections 0 and 1, folded to 16 bytes.
ScriptBytes HandMadeScript() {
    // These 128 bytes are the header alone; the sections are appended at the end.
    ScriptBytes f(128, 0);
    std::memcpy(f.data(), "SideroScriptFile", 16);
    f[16] = 2;
    PutU32At(f, 24, 2);          // labelCount
    PutU32At(f, 28, 0x80000020); // script, UTF-8
    const unsigned char digest[16] = {0xB5, 0x54, 0xA8, 0x8D, 0xED, 0x77, 0x59, 0xCC,
                                      0xB2, 0x0A, 0x87, 0xDC, 0xD0, 0xBC, 0xFC, 0x2E};
    std::memcpy(f.data() + 32, digest, 16);
    // Offset and size of each section. Section 1 starts at 16, after the two label entries, and
    // its 14 bytes are 4 of code, 4 for "end" and 6 for "start", each name with its terminator.
    // Sections 2 and 3 are empty at 16 + 14 = 30.
    const std::uint32_t sections[8] = {0, 16, 16, 14, 30, 0, 30, 0};
    for (int i = 0; i < 8; ++i)
        PutU32At(f, 80 + 4 * i, sections[i]);
    // A label entry is the name's offset in section 1, then the address: 4 and 3 for "end", which
    // follows the four code bytes, and 8 and 0 for "start". The entries stand in name order.
    const unsigned char body[] = {4, 0, 0, 0, 3,   0,   0,   0, 8,   0,   0,   0,   0,   0, 0, 0, // labels
                                  1, 2, 3, 4, 'e', 'n', 'd', 0, 's', 't', 'a', 'r', 't', 0};      // code, names
    f.insert(f.end(), body, body + sizeof body);
    return f;
}

} // namespace

TEST(ScriptFileTest, HandMadeFileLoadsAndFindsItsLabels) {
    Library t;
    t.files.files[u"hand.spt"] = HandMadeScript();
    smart_ptr<unsigned char> buffer;
    CCallback hook;
    ASSERT_EQ(t.library.LoadScriptFile(u"hand.spt", buffer, &hook), 0u);
    EXPECT_TRUE(hook.IsBound()); // UTF-8 strings are decoded on fetch
    std::uint32_t address = 99;
    EXPECT_TRUE(t.library.FindLabelAddress(u"end", buffer, &address));
    EXPECT_EQ(address, 3u);
    EXPECT_TRUE(t.library.FindLabelAddress(u"start", buffer, &address));
    EXPECT_EQ(address, 0u);
    // A match needs the whole name in the same case: neither a prefix nor another capital will do.
    EXPECT_FALSE(t.library.FindLabelAddress(u"star", buffer, &address));
    EXPECT_FALSE(t.library.FindLabelAddress(u"Start", buffer, &address));

    // The builder writes the same bytes but for the key it derives.
    ScriptBuildOptions options;
    options.encoding = SCRIPT_TEXT_UTF8;
    // The builder then stores the key from the options instead of deriving one, so the two files
    // can be compared whole.
    options.hasKey = true;
    ScriptBytes built = SimpleScript({1, 2, 3, 4}, {{u"end", 3}, {u"start", 0}}, options);
    EXPECT_EQ(built, HandMadeScript());
}

TEST(ScriptFileTest, HeaderCheckCodes) {
    const ScriptBytes good = SimpleScript();
    const std::uint64_t size = good.size();
    EXPECT_EQ(CheckScriptFileHeader(good.data(), size), 0u);

    ScriptBytes badMagic = good;
    badMagic[15] = 'x';
    ScriptBytes badVersion = good;
    badVersion[16] = 3;
    // Section 3 starts inside the file but ends past it.
    ScriptBytes pastEnd = good;
    // Section 3's pair is at 80 + 3 * 8 = 104. Its offset becomes the end of the file, so a size
    // of 1 reaches one byte too far.
    PutU32At(pastEnd, 80 + 24, static_cast<std::uint32_t>(size - 128));
    PutU32At(pastEnd, 80 + 28, 1);
    // Section 1 gives up the byte that section 3 gains, so a check of the summed sizes alone would
    // not notice.
    PutU32At(pastEnd, 80 + 12, HeaderOf(good).sections[1].size - 1);
    ScriptBytes wrapped = good;
    // In 32 bits, an offset plus 0xFFFFFFFF comes out one below the offset and would seem to fit,
    // so the sum must not be allowed to wrap.
    PutU32At(wrapped, 80 + 28, 0xFFFFFFFFu);
    ScriptBytes signedShort = good; // the signature fields measure a signed file
    signedShort[122] = 1;
    PutU32At(signedShort, 124, static_cast<std::uint32_t>(size - 128));
    ScriptBytes signedFits = signedShort;
    // The limit is exact: size - 128 in this field is refused, one less is accepted.
    PutU32At(signedFits, 124, static_cast<std::uint32_t>(size - 128 - 1));

    // The size is given apart from the bytes, so one good file serves for every truncated case.
    // The bytes past the given size count as absent.
    const struct {
        const char* what;
        const ScriptBytes* file;
        std::uint64_t size;
        std::uint32_t code;
    } cases[] = {
        {"magic", &badMagic, size, ScriptFileError::BadHeader},
        {"version", &badVersion, size, ScriptFileError::BadVersion},
        {"one byte short", &good, size - 1, ScriptFileError::BadSize},
        {"header only", &good, 128, ScriptFileError::BadSize},
        {"shorter than the header", &good, 100, ScriptFileError::BadSize},
        {"only the magic", &good, 16, ScriptFileError::BadSize},
        {"empty", &good, 0, ScriptFileError::BadSize},
        {"section past the end", &pastEnd, size, ScriptFileError::BadSize},
        {"section sizes wrap", &wrapped, size, ScriptFileError::BadSize},
        {"signature past the end", &signedShort, size, ScriptFileError::BadSize},
        {"signature fits", &signedFits, size, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckScriptFileHeader(c.file->data(), c.size), c.code) << c.what;
    // The size has to be looked at before the bytes: a null pointer with size 0 is answered like
    // any short file.
    EXPECT_EQ(CheckScriptFileHeader(nullptr, 0), ScriptFileError::BadSize);
}

TEST(ScriptFileTest, LoadCodesReachedThroughTheLibrary) {
    Library t;
    const ScriptBytes good = SimpleScript();
    // The next two spoil the same comparison from either side: this one changes a byte after the
    // header, the other a byte of the stored digest, which fills bytes 32 to 47.
    ScriptBytes badDigest = good;
    badDigest[128 + 20] ^= 1;
    ScriptBytes badDigestField = good;
    badDigestField[40] ^= 1;
    ScriptBytes noType = good;
    // Clears the flag word, so the file is neither a script nor a label table. The digest covers
    // section bytes and not the header, which is why the answer is BadType and not BadDigest.
    PutU32At(noType, 28, 0);
    ScriptBytes badMagic = good;
    badMagic[0] = 's';
    ScriptBytes badVersion = good;
    badVersion[16] = 1;
    ScriptBytes cut(good.begin(), good.end() - 1);
    const struct {
        const char16_t* name;
        ScriptBytes file;
        std::uint32_t code;
    } cases[] = {
        {u"good", good, 0},
        {u"digest", badDigest, ScriptFileError::BadDigest},
        {u"digest field", badDigestField, ScriptFileError::BadDigest},
        {u"type", noType, ScriptFileError::BadType},
        {u"magic", badMagic, ScriptFileError::BadHeader},
        {u"version", badVersion, ScriptFileError::BadVersion},
        {u"cut", cut, ScriptFileError::BadSize},
    };
    for (const auto& c : cases)
        t.files.files[c.name] = c.file;
    for (const auto& c : cases) {
        smart_ptr<unsigned char> buffer;
        CCallback hook;
        // The names are plain ASCII, so narrowing them unit by unit for the message loses nothing.
        EXPECT_EQ(t.library.LoadScriptFile(c.name, buffer, &hook), c.code)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        // A failed load leaves the buffer empty; the caller never gets a file that did not pass.
        EXPECT_EQ(buffer.IsEmpty(), c.code != 0);
    }
    smart_ptr<unsigned char> buffer;
    EXPECT_EQ(t.library.LoadScriptFile(u"missing", buffer, nullptr), ScriptFileError::LoadFailed);
}

TEST(ScriptFileTest, EncipheredSectionsRoundTrip) {
    // Sizes around the 16-byte block: the partial tail stays in clear.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{33}}) {
        // Bit s enciphers section s. Each section is tried alone, then all four together.
        for (std::uint32_t bits : {0x1u, 0x2u, 0x4u, 0x8u, 0xFu}) {
            ScriptBuildInput input;
            for (std::size_t i = 0; i < size; ++i) {
                input.code.push_back(static_cast<unsigned char>(i * 7 + 1));
                input.section2.push_back(static_cast<unsigned char>(i * 3 + 2));
                input.section3.push_back(static_cast<unsigned char>(i + 5));
            }
            input.labels = {{u"alpha", 1}, {u"beta", 2}, {u"gamma", 3}};
            ScriptBuildOptions clearOptions;
            // The same input without enciphering is the reference that the stored and the
            // deciphered sections are compared with.
            const ScriptBytes clear = BuildScript(input, clearOptions);
            ScriptBuildOptions options;
            options.encipher = bits;
            options.hasKey = true;
            for (int i = 0; i < 16; ++i)
                options.sectionKey[i] = static_cast<unsigned char>(0xA0 + i);
            const ScriptBytes stored = BuildScript(input, options);
            // Enciphering adds no padding, so offsets and sizes are the same in both files.
            ASSERT_EQ(stored.size(), clear.size());

            for (std::uint32_t s = 0; s < 4; ++s) {
                const ScriptBytes a = SectionOf(clear, s);
                const ScriptBytes b = SectionOf(stored, s);
                // Integer division drops the tail: 33 / 16 * 16 = 32, so the last byte is compared
                // as clear text.
                const std::size_t whole = a.size() / 16 * 16;
                // The shift binds tighter than the &, so this is (bits >> s) & 1; bits 0x4 is true
                // for section 2 alone.
                const bool enciphered = (bits >> s & 1) != 0;
                EXPECT_EQ(ScriptBytes(a.begin(), a.begin() + whole) != ScriptBytes(b.begin(), b.begin() + whole),
                          enciphered && whole != 0)
                    << "section " << s << " size " << a.size();
                EXPECT_EQ(ScriptBytes(a.begin() + whole, a.end()), ScriptBytes(b.begin() + whole, b.end()));
            }

            smart_ptr<unsigned char> buffer = ToBuffer(stored);
            // A second holder of the bytes, so that DecipherSections has to work on a copy instead
            // of writing in place.
            const smart_ptr<unsigned char> shared = buffer;
            ASSERT_TRUE(CScriptLibrary::CheckSectionDigest(buffer));
            CScriptLibrary::DecipherSections(buffer);
            // The shared bytes stay as stored; the copy reads as the clear file.
            EXPECT_EQ(FromBuffer(shared), stored);
            ScriptBytes deciphered = FromBuffer(buffer);
            // Deciphering also clears the four flag bits. They are the only record that a section
            // is enciphered, and without this a second call would garble the text.
            EXPECT_EQ(HeaderOf(deciphered).flags & 0xF, 0u);
            for (std::uint32_t s = 0; s < 4; ++s)
                EXPECT_EQ(SectionOf(deciphered, s), SectionOf(clear, s)) << "section " << s << " bits " << bits;
            // Deciphering again changes nothing; the digest was over the stored bytes.
            const unsigned char* before = buffer.GetPointer();
            CScriptLibrary::DecipherSections(buffer);
            // With no flag left there is nothing to do, so not even a new copy is made although
            // the call is repeated.
            EXPECT_EQ(buffer.GetPointer(), before);
            // All sections are enciphered here and each has at least one full block, so the
            // deciphered bytes differ from the ones the digest was made over.
            if (bits == 0xF && size >= 16) {
                EXPECT_FALSE(CScriptLibrary::CheckSectionDigest(buffer));
            }
        }
    }
}

TEST(ScriptFileTest, OnlyFlaggedSectionsAreDeciphered) {
    ScriptBuildInput input;
    // 32 bytes are two full blocks, so no clear tail blurs the comparisons below.
    input.code.assign(32, 0x11);
    input.section2.assign(32, 0x22);
    input.section3.assign(32, 0x33);
    ScriptBuildOptions options;
    // Bit 2 alone: section 2 is stored enciphered, the others in clear.
    options.encipher = 0x4;
    ScriptBytes stored = BuildScript(input, options);
    // Flag section 3 too after building: it is deciphered though it was clear.
    PutU32At(stored, 28, HeaderOf(stored).flags | 0x8);
    smart_ptr<unsigned char> buffer = ToBuffer(stored);
    CScriptLibrary::DecipherSections(buffer);
    const ScriptBytes out = FromBuffer(buffer);
    EXPECT_EQ(SectionOf(out, 1), ScriptBytes(32, 0x11));
    EXPECT_EQ(SectionOf(out, 2), ScriptBytes(32, 0x22));
    // The flag alone decides. Running the cipher over clear bytes changes them, so the section no
    // longer reads as 0x33.
    EXPECT_NE(SectionOf(out, 3), ScriptBytes(32, 0x33));
}

TEST(ScriptFileTest, DigestOfASectionOutsideTheBufferRaises) {
    ScriptBytes file = SimpleScript();
    // The offset of section 1 is at 80 + 1 * 8. The size stays as it was, so the section as a
    // whole lies outside.
    PutU32At(file, 80 + 8, 0x1000); // section 1 starts past the end
    smart_ptr<unsigned char> buffer = ToBuffer(file);
    // Caught by hand rather than with EXPECT_THROW, because the code inside the exception is
    // checked too.
    try {
        CScriptLibrary::CheckSectionDigest(buffer);
        FAIL() << "no exception";
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 2u);
    }
}

namespace {

struct EncodingCase {
    std::uint32_t encoding;
    const char* what;
};

// The values are those of the flag word, as in HandMadeScript, where 0x80000020 holds 0x20. 0x30
// and 0x70 are here because writer and reader must also agree on values without a name of their
// own.
const EncodingCase kEncodings[] = {
    {0x00, "UTF-16LE"},        {0x10, "locale"},   {0x20, "UTF-8"},
    {0x30, "UTF-16LE (0x30)"}, {0x40, "UTF-16BE"}, {0x70, "unnamed value"},
};

// Names that sort differently by byte and by unit, prefixes, case and
// Japanese text.
const std::vector<ScriptBuildLabel> kLabels = {
    {u"a", 10},    {u"ab", 11},      {u"B", 12},       {u"b", 13},    {u"z", 14},
    {u"開始", 15}, {u"\u0100x", 16}, {u"\u00FFx", 17}, {u"main", 18}, {u"mai", 19},
};

} // namespace

TEST(ScriptFileTest, LabelLookupsInEveryEncoding) {
    SetJapaneseLocale(); // as the engine runs
    CScriptLibrary library;
    for (const EncodingCase& e : kEncodings) {
        ScriptBuildOptions options;
        options.encoding = e.encoding;
        std::vector<ScriptBuildLabel> labels;
        for (const ScriptBuildLabel& label : kLabels) {
            // Latin letters beyond ASCII have no form in code page 932.
            if (e.encoding != SCRIPT_TEXT_LOCALE || label.name[0] < 0x80 || label.name[0] > 0x3000)
                labels.push_back(label);
        }
        // The addresses 10 to 19 lie beyond the three code bytes; a lookup returns the number
        // stored in the entry.
        const ScriptBytes file = SimpleScript({0x10, 0x20, 0x30}, labels, options);
        const smart_ptr<unsigned char> buffer = ToBuffer(file);
        for (const ScriptBuildLabel& label : labels) {
            std::uint32_t address = 0;
            EXPECT_TRUE(library.FindLabelAddress(label.name, buffer, &address)) << e.what;
            EXPECT_EQ(address, label.address) << e.what;
        }
        // Names that sort before the first entry, between two or after the last, together with cut
        // and lengthened forms of stored ones: "ma" and "mainx" beside "main", "開" beside "開始".
        // The search must end for each of them without a match.
        for (const char16_t* missing : {u"", u"A", u"0", u"zz", u"\uFFFF", u"開", u"mainx", u"ma"}) {
            std::uint32_t address = 0;
            EXPECT_FALSE(library.FindLabelAddress(missing, buffer, &address)) << e.what;
        }
    }
}

TEST(ScriptFileTest, LabelTableLookupsInEveryEncoding) {
    SetJapaneseLocale();
    CScriptLibrary library;
    for (const EncodingCase& e : kEncodings) {
        ScriptBuildInput input;
        // The entries are given out of name order, and each must still be found in every encoding.
        input.tableEntries = {{u"intro", u"scene\\intro.spt"}, {u"エンド", u"終わり.spt"}, {u"boss", u"b.spt"}};
        ScriptBuildOptions options;
        options.labelTable = true;
        options.encoding = e.encoding;
        const smart_ptr<unsigned char> table = ToBuffer(BuildScript(input, options));
        for (const ScriptBuildTableEntry& entry : input.tableEntries) {
            std::u16string file;
            EXPECT_TRUE(library.FindLabel(entry.label, &table, file)) << e.what;
            EXPECT_EQ(file, entry.file) << e.what;
        }
        std::u16string file = u"unchanged";
        EXPECT_FALSE(library.FindLabel(u"Intro", &table, file)) << e.what;
        EXPECT_FALSE(library.FindLabel(u"zzz", &table, file)) << e.what;
        // A failed lookup leaves the caller's string as it was.
        EXPECT_EQ(file, u"unchanged");
    }
    // Without a table and without a current one nothing is found.
    std::u16string file;
    EXPECT_FALSE(library.FindLabel(u"intro", nullptr, file));
}

TEST(ScriptFileTest, OneLabelFindsThatLabelOnly) {
    CScriptLibrary library;
    const smart_ptr<unsigned char> buffer = ToBuffer(SimpleScript({1}, {{u"only", 0}}));
    // Starts at 5 because the right answer is 0, so a lookup that writes nothing would show.
    std::uint32_t address = 5;
    EXPECT_TRUE(library.FindLabelAddress(u"only", buffer, &address));
    EXPECT_EQ(address, 0u);
    EXPECT_FALSE(library.FindLabelAddress(u"Only", buffer, &address));
    // "a" sorts before the single entry and "z" after it, so the search runs off either end of a
    // table of one.
    EXPECT_FALSE(library.FindLabelAddress(u"a", buffer, &address));
    EXPECT_FALSE(library.FindLabelAddress(u"z", buffer, &address));
}

TEST(ScriptFileTest, MalformedLabelTablesAnswerNotFound) {
    CScriptLibrary library;
    ScriptBuildOptions options;
    options.encoding = SCRIPT_TEXT_UTF8;
    const ScriptBytes good = SimpleScript({1, 2, 3}, {{u"abc", 0}, {u"def", 1}, {u"ghi", 2}}, options);
    const ScriptFileHeader h = HeaderOf(good);
    // File position of the label table. Entry i starts at table + 8 * i with the name offset, and
    // the address follows four bytes later.
    const std::size_t table = 128 + h.sections[0].offset;
    // One past the last byte of section 1, where the names follow the code. The byte before it is
    // the terminator of the last name, "ghi".
    const std::size_t codeEnd = 128 + h.sections[1].offset + h.sections[1].size;

    ScriptBytes countTooLarge = good;
    // Four entries need 32 bytes, but the table has 3 * 8 = 24.
    PutU32At(countTooLarge, 24, 4);
    ScriptBytes negativeCount = good;
    // Negative when read as signed. Multiplied by the entry size in 32 bits it wraps to 8, which
    // would seem to fit into the 24 bytes.
    PutU32At(negativeCount, 24, 0x80000001u);
    ScriptBytes zeroCount = good;
    PutU32At(zeroCount, 24, 0);
    ScriptBytes offsetOutside = good;
    PutU32At(offsetOutside, table + 8, 0x7FFFFFFF); // entry 1, probed first
    ScriptBytes offsetAtEnd = good;
    // An offset equal to the section's size is the first one outside, so the limit itself must be
    // refused.
    PutU32At(offsetAtEnd, table + 8, h.sections[1].size);
    ScriptBytes noTerminator = good;
    noTerminator[codeEnd - 1] = 'x'; // "ghi" loses its terminator
    ScriptBytes tableOutside = good;
    // Byte 80 holds the offset of section 0, the label table itself.
    PutU32At(tableOutside, 80, 0x10000);
    ScriptBytes shortFile(good.begin(), good.begin() + 100);

    const struct {
        const char* what;
        const ScriptBytes* file;
        const char16_t* name;
    } cases[] = {
        {"count larger than the table", &countTooLarge, u"abc"},
        {"negative count", &negativeCount, u"abc"},
        {"zero count", &zeroCount, u"abc"},
        {"name offset outside the code", &offsetOutside, u"def"},
        {"name offset at the end", &offsetAtEnd, u"def"},
        {"name without terminator", &noTerminator, u"ghi"},
        {"table outside the file", &tableOutside, u"abc"},
        {"shorter than a header", &shortFile, u"abc"},
    };
    for (const auto& c : cases) {
        std::uint32_t address = 0;
        EXPECT_FALSE(library.FindLabelAddress(c.name, ToBuffer(*c.file), &address)) << c.what;
    }
    std::uint32_t address = 0;
    EXPECT_FALSE(library.FindLabelAddress(u"abc", smart_ptr<unsigned char>(), &address));
    // The undamaged file does give "ghi", so the refusals above come from the damage and not from
    // the names.
    EXPECT_TRUE(library.FindLabelAddress(u"ghi", ToBuffer(good), &address));
}

TEST(ScriptFileTest, MalformedLabelTableFilesAnswerNotFound) {
    CScriptLibrary library;
    ScriptBuildInput input;
    input.tableEntries = {{u"one", u"1.spt"}, {u"two", u"2.spt"}};
    ScriptBuildOptions options;
    options.labelTable = true;
    const ScriptBytes good = BuildScript(input, options);
    const ScriptFileHeader h = HeaderOf(good);
    const std::size_t table = 128 + h.sections[0].offset;
    ScriptBytes badFile = good;
    // The file names are in section 2, so an offset equal to its size is the first one outside.
    PutU32At(badFile, table + 8, h.sections[2].size); // file offset of "two"
    ScriptBytes badLabel = good;
    // Close to the top of 32 bits: added to 128 it would wrap to 0x70, a position inside the file.
    PutU32At(badLabel, table + 4, 0xFFFFFFF0u); // label offset of "one"
    const smart_ptr<unsigned char> badFileBuffer = ToBuffer(badFile);
    const smart_ptr<unsigned char> badLabelBuffer = ToBuffer(badLabel);
    std::u16string file;
    EXPECT_FALSE(library.FindLabel(u"two", &badFileBuffer, file));
    EXPECT_FALSE(library.FindLabel(u"one", &badLabelBuffer, file));
    // Only the entry of "two" is damaged in this file, and it does not spoil the lookup of its
    // neighbour.
    EXPECT_TRUE(library.FindLabel(u"one", &badFileBuffer, file));
    EXPECT_EQ(file, u"1.spt");
}

TEST(ScriptFileTest, StringsDecodeThroughTheCodeFetchHook) {
    // ASCII, katakana and a kanji, stored in each encoding after one code byte.
    SetJapaneseLocale();
    const std::u16string text = u"Aア漢";
    for (const EncodingCase& e : kEncodings) {
        std::vector<unsigned char> stored;
        ASSERT_TRUE(EncodeScriptText(e.encoding, text, stored)) << e.what;
        // One code byte in front puts the text at offset 1, so 16-bit text starts at an odd offset
        // in the code.
        std::vector<unsigned char> code = {0xEE};
        code.insert(code.end(), stored.begin(), stored.end());
        ScriptBuildOptions options;
        options.encoding = e.encoding;
        // Bit 1 enciphers the code section, so the text must come through deciphering as well as
        // decoding.
        options.encipher = 0x2;
        Library t;
        t.files.files[u"s.spt"] = SimpleScript(code, {}, options);
        register_script context;
        smart_ptr<unsigned char> buffer;
        CCallback hook;
        ASSERT_EQ(t.library.LoadScriptCode(u"s.spt", &buffer, &hook), 0u) << e.what;
        // A hook is bound exactly when the encoding has a decoder; without one the stored bytes
        // are already wide text.
        EXPECT_EQ(hook.IsBound(), GetScriptTextDecoder(e.encoding) != nullptr) << e.what;
        // LoadScriptCode leaves the buffer's index at the start of section 1, so At(0) below is
        // the first code byte and not the first byte of the header.
        EXPECT_EQ(buffer.GetIndex(), 128 + HeaderOf(FromBuffer(buffer)).sections[1].offset);
        EXPECT_EQ(buffer.At(0), 0xEE);
        context.SetCode(u"s.spt", buffer);
        context.SetCodeFetchHook(hook);
        // With a hook bound this points to the converted, terminated wide text; without one it
        // points to the stored bytes.
        const unsigned char* at = context.GetCode(1);
        std::u16string read;
        if (hook.IsBound()) {
            read = reinterpret_cast<const char16_t*>(at);
        } else {
            // The stored text starts at an odd offset, so it is read through the helper and not
            // through a cast pointer.
            ASSERT_TRUE(ReadScriptWideText(e.encoding, at, stored.size(), read));
        }
        EXPECT_EQ(read, text) << e.what;
    }
}

TEST(ScriptFileTest, DecodersStopAtTheEndOfTheData) {
    char16_t buffer[kScriptConversionUnits];
    const unsigned char utf8[] = {'a', 'b', 'c'};
    // There is no terminator in the data; the count of 2 alone ends the text before 'c'.
    EXPECT_EQ(std::u16string(DecodeScriptText(SCRIPT_TEXT_UTF8, buffer, utf8, 2)), u"ab");
    EXPECT_EQ(std::u16string(DecodeScriptText(SCRIPT_TEXT_LOCALE, buffer, utf8, 3)), u"abc");
    const unsigned char be[] = {0, 'x', 0, 'y', 0};
    // Five bytes make two units and a half; the odd byte at the end is dropped.
    EXPECT_EQ(std::u16string(DecodeScriptText(SCRIPT_TEXT_UTF16BE, buffer, be, 5)), u"xy");
    // UTF-16LE has no decoder, so the answer is null and not a copy of the text.
    EXPECT_EQ(DecodeScriptText(SCRIPT_TEXT_UTF16LE, buffer, be, 5), nullptr);
    const unsigned char terminated[] = {0xE6, 0xBC, 0xA2, 'x', 0};
    // This call takes no length, so its input must end with a zero byte. The first three bytes are
    // one character, 漢.
    EXPECT_EQ(std::u16string(DecodeUtf8Text(buffer, terminated)), u"漢x");
    // A text longer than the buffer is cut to fit.
    std::vector<unsigned char> longText(10000, 'q');
    longText.push_back(0);
    // One unit of the buffer is kept for the terminator, hence the - 1.
    EXPECT_EQ(std::u16string(DecodeUtf8Text(buffer, longText.data())).size(), kScriptConversionUnits - 1);
    // A name longer than the buffer has no encoded form.
    std::vector<unsigned char> out;
    EXPECT_FALSE(EncodeScriptText(SCRIPT_TEXT_UTF8, std::u16string(9000, u'x'), out));
    // The limit is on encoded bytes, not characters: 5000 letters take 5000 bytes in UTF-8 and
    // fit, but 10000 bytes in UTF-16LE, which the next line finds refused.
    EXPECT_TRUE(EncodeScriptText(SCRIPT_TEXT_UTF8, std::u16string(5000, u'x'), out));
    EXPECT_FALSE(EncodeScriptText(SCRIPT_TEXT_UTF16LE, std::u16string(5000, u'x'), out));
    EXPECT_FALSE(EncodeScriptText(SCRIPT_TEXT_LOCALE, u"\u0100", out));
}

TEST(ScriptFileTest, SectionCipherMatchesAnIndependentRc6Cbc) {
    // From tests/crypto/cipher/rc6_oracle.py: RC6-CBC, key and initial value
    // 00..0F, over the bytes i * 7 + 1; the 33rd byte stays in clear.
    const unsigned char expected[33] = {0x2D, 0xE1, 0xA8, 0x74, 0xF5, 0xD7, 0x4B, 0x3D, 0x72, 0x3A, 0x2B,
                                        0xEA, 0x26, 0x8A, 0x7F, 0x7C, 0xA1, 0x71, 0xCA, 0xEC, 0xEB, 0xD5,
                                        0x0F, 0x9A, 0xF0, 0x9D, 0xE2, 0x1A, 0xCC, 0xA4, 0x50, 0x1A, 0xE1};
    // No labels are given, so section 1 holds the 33 code bytes alone and can be compared with the
    // expected bytes directly. The last is 32 * 7 + 1 = 225, or 0xE1, the same in clear and stored
    // form.
    ScriptBuildInput input;
    for (int i = 0; i < 33; ++i)
        input.code.push_back(static_cast<unsigned char>(i * 7 + 1));
    ScriptBuildOptions options;
    options.encipher = 0x2;
    options.hasKey = true;
    for (int i = 0; i < 16; ++i)
        options.sectionKey[i] = static_cast<unsigned char>(i);
    const ScriptBytes file = BuildScript(input, options);
    EXPECT_EQ(SectionOf(file, 1), ScriptBytes(expected, expected + 33));
    ScriptBytes section(expected, expected + 33);
    // Works in place on the expected bytes rather than on the built file, so deciphering is
    // checked on its own against the same outside values.
    DecipherScriptSection(options.sectionKey.data(), section.data(), section.size());
    EXPECT_EQ(section, input.code);
}

TEST(ScriptFileTest, AnEmptyFlaggedSectionAnywhereIsNoHindrance) {
    Library t;
    ScriptBuildInput input;
    input.code.assign(32, 0x11);
    ScriptBuildOptions options;
    options.encipher = 0x2;
    ScriptBytes file = BuildScript(input, options);
    // Section 3 is empty: its offset says nothing, whatever its flag bit.
    PutU32At(file, 28, HeaderOf(file).flags | 0x8);
    // Offset and size of section 3. Changing them does not upset the digest, which covers section
    // bytes and not the header.
    PutU32At(file, 80 + 24, 0xFFFFFF00u);
    PutU32At(file, 80 + 28, 0);
    t.files.files[u"empty3"] = file;
    smart_ptr<unsigned char> buffer;
    EXPECT_EQ(t.library.LoadScriptFile(u"empty3", buffer, nullptr), 0u);
    // The empty section is passed over and the flagged code section is still deciphered.
    EXPECT_EQ(SectionOf(FromBuffer(buffer), 1), ScriptBytes(32, 0x11));
}
