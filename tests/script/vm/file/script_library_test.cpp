/*
 * Exercises the script library against files held in memory: loading scripts and label tables,
 * finding labels, keeping the current folder, and saving and restoring its state. Each test fills
 * a file map, calls the library and checks the returned code along with the state left behind.
 * Script loads answer 0 on success and label table loads answer 1, so the expected values differ
 * between the two paths. A load hook, when set, is asked before the file sources, and files read
 * once are then served from the loader's cache.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/archive/memory_archive.h"
#include "script/vm/file/script_library.h"
#include "tests/script/vm/file/memory_library.h"
#include "tests/script/vm/file/script_test_files.h"

namespace {

using Library = MemoryLibrary;

// Builds a label table file from label and file name pairs. Leaving encipher at 0 gives the plain
// default; a test passes another value when it also wants the load to decipher the table.
ScriptBytes LabelTable(std::vector<ScriptBuildTableEntry> entries, std::uint32_t encipher = 0) {
    ScriptBuildInput input;
    input.tableEntries = std::move(entries);
    ScriptBuildOptions options;
    options.labelTable = true;
    options.encipher = encipher;
    options.encoding = SCRIPT_TEXT_UTF8;
    return BuildScript(input, options);
}

// A load hook that serves one name itself.
struct Hook {
    std::u16string name;
    // Records every name passed in, including those turned down, so a test can check both the
    // order of calls and that the hook was consulted.
    std::vector<std::u16string> asked;
    smart_ptr<unsigned char> bytes;
    ScriptTextDecoder decoderSeen = &DecodeUtf8Text;
    static std::uint32_t Serve(void* self, std::u16string name, smart_ptr<unsigned char>* buffer,
                               ScriptTextDecoder* decoder) {
        auto* h = static_cast<Hook*>(self);
        h->asked.push_back(name);
        // Returning 0 declines the name and leaves the buffer alone; the library then goes on to
        // its file sources. Returning 1 means the buffer has been filled.
        if (name != h->name)
            return 0;
        *buffer = h->bytes;
        // The decoder pointer is optional, so it is tested before the write.
        if (decoder != nullptr)
            *decoder = h->decoderSeen;
        return 1;
    }
};

} // namespace

TEST(ScriptLibraryTest, ScriptsAndLabelTablesAreToldApart) {
    Library t;
    t.files.files[u"main.spt"] = SimpleScript();
    t.files.files[u"labels.slt"] = LabelTable({{u"intro", u"a.spt"}});
    smart_ptr<unsigned char> buffer;
    EXPECT_EQ(t.library.LoadScriptFile(u"labels.slt", buffer, nullptr), ScriptFileError::BadType);
    EXPECT_EQ(t.library.LoadLabelTable(u"main.spt"), ScriptFileError::BadType);
    EXPECT_EQ(t.library.LoadLabelTable(u"missing.slt"), ScriptFileError::LoadFailed);
    // Neither the wrong type nor the missing file may leave a name behind, since no table became
    // current.
    EXPECT_TRUE(t.library.GetLabelTableName().empty());

    // A file with both type bits serves both paths.
    ScriptBytes both = SimpleScript();
    // The flags word sits at header offset 28. OR-ing the bit in keeps the script bit, so the file
    // now carries both types.
    PutU32At(both, 28, HeaderOf(both).flags | kScriptFlagLabelTable);
    t.files.files[u"both.spt"] = both;
    EXPECT_EQ(t.library.LoadScriptFile(u"both.spt", buffer, nullptr), 0u);
    EXPECT_EQ(t.library.LoadLabelTable(u"both.spt"), 1u);
}

TEST(ScriptLibraryTest, CurrentLabelTable) {
    Library t;
    // This table is enciphered, so finding its labels below also shows that the load deciphered
    // the text.
    t.files.files[u"labels.slt"] = LabelTable({{u"intro", u"scene\\a.spt"}, {u"boss", u"b.spt"}}, 0x5);
    t.files.files[u"other.slt"] = LabelTable({{u"x", u"x.spt"}});
    ScriptBytes broken = LabelTable({{u"y", u"y.spt"}});
    // Flipping one bit in the last byte damages the body and leaves the header intact, so the load
    // gets as far as the digest comparison.
    broken.back() ^= 1;
    t.files.files[u"broken.slt"] = broken;

    ASSERT_EQ(t.library.LoadLabelTable(u"labels.slt"), 1u);
    EXPECT_EQ(t.library.GetLabelTableName(), u"labels.slt");
    std::u16string file;
    EXPECT_TRUE(t.library.FindLabel(u"intro", nullptr, file));
    EXPECT_EQ(file, u"scene\\a.spt");
    EXPECT_TRUE(t.library.FindLabel(u"boss", nullptr, file));
    EXPECT_EQ(file, u"b.spt");
    // A failed load keeps the current table.
    EXPECT_EQ(t.library.LoadLabelTable(u"broken.slt"), ScriptFileError::BadDigest);
    EXPECT_EQ(t.library.GetLabelTableName(), u"labels.slt");
    EXPECT_TRUE(t.library.FindLabel(u"intro", nullptr, file));
    ASSERT_EQ(t.library.LoadLabelTable(u"other.slt"), 1u);
    // A successful load replaces the table as a whole: labels of the previous one are not merged
    // in.
    EXPECT_FALSE(t.library.FindLabel(u"intro", nullptr, file));
    EXPECT_TRUE(t.library.FindLabel(u"x", nullptr, file));
    // An empty name drops it.
    EXPECT_EQ(t.library.LoadLabelTable(u""), 1u);
    EXPECT_TRUE(t.library.GetLabelTableName().empty());
    EXPECT_TRUE(t.library.GetLabelTable().IsEmpty());
    EXPECT_FALSE(t.library.FindLabel(u"x", nullptr, file));
}

TEST(ScriptLibraryTest, CachedFilesAreDecipheredOnEveryLoad) {
    Library t;
    ScriptBuildOptions options;
    options.encipher = 0x2;
    const std::vector<unsigned char> code(40, 0x5A);
    t.files.files[u"e.spt"] = SimpleScript(code, {{u"x", 0}}, options);
    // Deciphering must work on a copy. If it changed the cached bytes in place, the second round
    // would decipher bytes that are already plain and the 0x5A check would fail.
    for (int i = 0; i < 3; ++i) {
        smart_ptr<unsigned char> buffer;
        ASSERT_EQ(t.library.LoadScriptCode(u"e.spt", &buffer, nullptr), 0u);
        EXPECT_EQ(SectionOf(FromBuffer(buffer), 1).size(), code.size() + 4); // and "x" in UTF-16
        for (std::size_t j = 0; j < code.size(); ++j)
            ASSERT_EQ(buffer.At(static_cast<std::int64_t>(j)), 0x5A) << j;
    }
    EXPECT_EQ(t.files.opened.size(), 1u); // one read, then the cache
    smart_ptr<unsigned char> cached;
    // Asks the loader directly, below the library's deciphering step, to see what the cache really
    // holds.
    ASSERT_EQ(t.library.GetLoader().LoadFile(u"e.spt", cached), 0);
    EXPECT_EQ(FromBuffer(cached), t.files.files[u"e.spt"]); // still as stored
}

TEST(ScriptLibraryTest, LoadHookIsAskedFirst) {
    Library t;
    t.files.files[u"main.spt"] = SimpleScript();
    Hook hook;
    hook.name = u"*EventProc";
    hook.bytes.Allocate(3); // not a script file: the hook's buffer is not checked
    CCallback callback;
    // The callback keeps the address of the local hook, so the hook has to stay alive for as long
    // as the library may load through it.
    callback.Bind(static_cast<void*>(&hook), &Hook::Serve);
    t.library.SetLoadHook(callback);

    smart_ptr<unsigned char> buffer;
    CCallback fetch;
    // Bound on purpose before the call, so that finding it unbound afterwards proves the library
    // cleared it.
    fetch.Bind(static_cast<void*>(&hook), &Hook::Serve);
    ASSERT_EQ(t.library.LoadScriptFile(u"*EventProc", buffer, &fetch), 0u);
    // Equal pointers show that the hook's buffer is shared with the caller and not copied.
    EXPECT_EQ(buffer.GetPointer(), hook.bytes.GetPointer());
    EXPECT_FALSE(fetch.IsBound()); // no decoder for a hook's code
    EXPECT_TRUE(t.files.opened.empty());
    ASSERT_EQ(t.library.LoadScriptFile(u"main.spt", buffer, &fetch), 0u);
    // The hook declined main.spt, so this one came from the files.
    EXPECT_EQ(t.files.opened.size(), 1u);
    EXPECT_EQ(hook.asked, (std::vector<std::u16string>{u"*EventProc", u"main.spt"}));
    // Label tables go through the same hook, and its three bytes are accepted although they are
    // far shorter than a script header.
    EXPECT_EQ(t.library.LoadLabelTable(u"*EventProc"), 1u);
    EXPECT_EQ(t.library.GetLabelTable().GetPointer(), hook.bytes.GetPointer());
}

TEST(ScriptLibraryTest, ThreadContextsReloadTheirCode) {
    Library t;
    t.files.files[u"main.spt"] = SimpleScript({0x42, 0x43});
    CCallback loader;
    // Binds the member function to this library, so the code can be fetched through a plain
    // callback without naming the library class.
    loader.Bind(&t.library, &CScriptLibrary::LoadScriptCode);
    smart_ptr<unsigned char> code;
    CCallback hook;
    EXPECT_EQ(loader(std::u16string(u"main.spt"), &code, &hook), 0u);
    EXPECT_EQ(code.At(0), 0x42);
    EXPECT_EQ(code.At(1), 0x43);
    // Errors come back through the callback as the same codes a direct call gives.
    EXPECT_EQ(loader(std::u16string(u"gone.spt"), &code, &hook), ScriptFileError::LoadFailed);
}

TEST(ScriptLibraryTest, CurrentFolder) {
    CScriptLibrary library;
    const struct {
        const char16_t* name;
        const char16_t* folder;
    } cases[] = {
        {u"main.spt", u".\\"},    {u"scene\\a.spt", u"scene\\"}, {u"scene/sub\\b.spt", u"scene/sub\\"},
        {u"a/b/c.spt", u"a/b\\"}, {u"\\root.spt", u"\\"},
    };
    for (const auto& c : cases) {
        library.SetCurrentFolder(c.name);
        EXPECT_EQ(library.GetCurrentFolder(), c.folder);
    }
}

TEST(ScriptLibraryTest, SaveAndLoadReloadTheLabelTable) {
    Library t;
    t.files.files[u"labels.slt"] = LabelTable({{u"intro", u"a.spt"}});
    t.library.SetCurrentFolder(u"scene\\x.spt");
    ASSERT_EQ(t.library.LoadLabelTable(u"labels.slt"), 1u);
    CMemoryArchive archive;
    archive.SetMode(1);
    EXPECT_EQ(t.library.Serialize(archive), 1);

    const FileIoCallbacks callbacks = MemoryFiles::Callbacks();
    CScriptLibrary restored;
    // Set before the archive is read, because restoring the label table opens labels.slt again and
    // needs these functions to find it in memory.
    restored.GetFolderSource().SetFileCallbacks(&callbacks);
    // Mode 1 above wrote the state; mode 0 reads it back from the same archive.
    archive.SetMode(0);
    EXPECT_EQ(restored.Serialize(archive), 1);
    EXPECT_EQ(restored.GetCurrentFolder(), u"scene\\");
    EXPECT_EQ(restored.GetLabelTableName(), u"labels.slt");
    std::u16string file;
    EXPECT_TRUE(restored.FindLabel(u"intro", nullptr, file));
    EXPECT_EQ(file, u"a.spt");
}
