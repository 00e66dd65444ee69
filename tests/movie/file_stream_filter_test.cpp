// The engine file source: the extension and the subtype it picks, naming
// the file once, a missing file, the current file, reading end to end
// through the pin and the file adapter, read faults, and ending with reads
// pending before the file is closed.
#include "movie/filters/file_stream_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/file/file_callbacks.h"
#include "movie/filters/async_reader_file.h"
#include "movie/filters/graph_builders.h"
#include "movie/splitters/theora_splitter.h"
#include "platform/com/task_memory.h"
#include "source_filter_test_support.h"
#include "tests/common/temp_dir.h"

namespace {

using platform::media::CMediaType;
using source_filter_test::Held;
using source_filter_test::PatternBytes;
using source_filter_test::ReadGate;
using source_filter_test::SampleBytes;
using source_filter_test::TestSamples;
using source_filter_test::TestSinkFilter;

// Files by name for the test callbacks, with a log of what happened.
struct TestFiles {
    std::map<std::u16string, std::vector<std::uint8_t>> files;
    std::vector<std::string> log;
    // Guards the log, which reads on another thread add to while the test thread may be noting a
    // close.
    std::mutex logLock;
    bool failRead = false;
    // Lets a test hold reads back: while it is closed, a read stops before it does anything else.
    ReadGate gate;
    int opens = 0;
    int closes = 0;

    void Note(const char* what) {
        std::lock_guard<std::mutex> guard(logLock);
        log.emplace_back(what);
    }
};

// The callbacks are plain functions with no context argument for the file table, so the fixture
// leaves a pointer to it here.
TestFiles* g_testFiles = nullptr;

// Points into the table and does not copy, so an entry must stay unchanged while it is open.
// Adding other files is fine, as map nodes do not move.
struct TestFileHandle {
    const std::vector<std::uint8_t>* bytes;
    std::uint64_t position;
};

// Accepts exactly one set of open arguments, so a filter that opens its file in any other way
// fails like one whose file is missing.
void* TestFileOpen(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    if (access != 0x80000000u || share != 1 || disposition != 3)
        return nullptr;
    const auto found = g_testFiles->files.find(path);
    if (found == g_testFiles->files.end())
        return nullptr;
    ++g_testFiles->opens;
    return new TestFileHandle{&found->second, 0};
}

// Follows the file-read convention that reaching the end is a success with a count of 0; false is
// kept for a fault.
bool TestFileRead(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    // Passed before the note is made, so a held read does not show up in the log until it is let
    // through.
    g_testFiles->gate.Pass();
    g_testFiles->Note("read");
    auto* file = static_cast<TestFileHandle*>(handle);
    *done = 0;
    if (g_testFiles->failRead)
        return false;
    const std::uint64_t size = file->bytes->size();
    // The test for the end comes first because size - position would wrap around for a position
    // past it. With 5000 bytes, position 4096 and a count of 2048, n is 904.
    const std::uint64_t n = file->position >= size ? 0 : std::min<std::uint64_t>(count, size - file->position);
    std::copy_n(file->bytes->begin() + static_cast<std::ptrdiff_t>(file->position), n,
                static_cast<std::uint8_t*>(buffer));
    file->position += n;
    *done = static_cast<std::uint32_t>(n);
    return true;
}

// Only seeks from the start are served. A position past the end is accepted, and the next read
// there finds n = 0.
bool TestFileSeek(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    auto* file = static_cast<TestFileHandle*>(handle);
    if (origin != 0 || offset < 0)
        return false;
    file->position = static_cast<std::uint64_t>(offset);
    if (newPosition != nullptr)
        *newPosition = offset;
    return true;
}

bool TestFileSize(void* handle, std::uint64_t* size) {
    *size = static_cast<TestFileHandle*>(handle)->bytes->size();
    return true;
}

bool TestFileClose(void* handle) {
    // Noted in the same log as the reads, so the order of the two can be checked afterwards.
    g_testFiles->Note("close");
    ++g_testFiles->closes;
    delete static_cast<TestFileHandle*>(handle);
    return true;
}

constexpr FileIoCallbacks kTestFileCallbacks = {&TestFileOpen, &TestFileRead, &TestFileSeek, &TestFileSize,
                                                &TestFileClose};

class FileStreamFilterTest : public ::testing::Test {
protected:
    // Set for the length of one test. The filters are released inside the test body, before
    // TearDown clears the pointer, so their close still finds the table.
    void SetUp() override { g_testFiles = &m_files; }
    void TearDown() override { g_testFiles = nullptr; }

    void AddFile(const std::u16string& name, std::size_t size) { m_files.files[name] = PatternBytes(size); }

    // A new filter over the test files, for the caller to take the first
    // reference.
    CFileStreamFilter* MakeFilter() {
        // Preset to an error, so a constructor that never writes its result is noticed. The check
        // is not a fatal one because a function that returns a value cannot use ASSERT.
        HRESULT result = E_UNEXPECTED;
        auto* filter = new CFileStreamFilter(nullptr, &result, &kTestFileCallbacks);
        EXPECT_EQ(result, S_OK);
        return filter;
    }

    TestFiles m_files;
};

// The extension begins at the last dot of the whole path, slashes included, unless that dot is the
// very first character. It keeps its case, while the match with a subtype ignores case and needs
// the full extension: .mbcx is not .mbc.
TEST_F(FileStreamFilterTest, ExtensionPicksTheSubtype) {
    struct Case {
        std::u16string name;
        std::u16string extension;
        GUID subtype;
    };
    // Shows the length limit: the dot is at index 4, and of the 81 characters from there on only
    // 63 are kept, the dot and 62 letters.
    const std::u16string longName = u"clip." + std::u16string(80, u'x');
    const Case cases[] = {
        {u"movie/op.MBC", u".MBC", MEDIASUBTYPE_MbcStream},
        {u"movie.old/opening", u".old/opening", MEDIASUBTYPE_NULL},
        {u".ogv", u"", MEDIASUBTYPE_NULL},
        {u"movie/.ogv", u".ogv", MEDIASUBTYPE_TheoraStream},
        {u"ed.Ogv", u".Ogv", MEDIASUBTYPE_TheoraStream},
        {u"a.b.wmv", u".wmv", MEDIASUBTYPE_Asf},
        {u"plain", u"", MEDIASUBTYPE_NULL},
        {u"clip.mp4", u".mp4", MEDIASUBTYPE_Mp4Stream},
        {u"clip.mbcx", u".mbcx", MEDIASUBTYPE_NULL},
        {longName, longName.substr(4, 63), MEDIASUBTYPE_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        AddFile(c.name, 16);
        Held<CFileStreamFilter> filter(MakeFilter());
        ASSERT_EQ(filter->Load(c.name.c_str(), nullptr), S_OK);
        EXPECT_EQ(std::u16string(filter->ByteStream().Extension()), c.extension);
        const CMediaType* type = filter->LoadType();
        EXPECT_TRUE(*type->Type() == MEDIATYPE_Stream);
        EXPECT_TRUE(*type->Subtype() == c.subtype);
        EXPECT_TRUE(type->IsTemporalCompressed());
        EXPECT_EQ(type->GetSampleSize(), 1u);
    }
}

// A type handed in by the caller overrides the extension: the name ends in .mbc, but the AVI
// subtype stays.
TEST_F(FileStreamFilterTest, AGivenTypeIsTakenAsItIs) {
    AddFile(u"op.mbc", 16);
    Held<CFileStreamFilter> filter(MakeFilter());
    CMediaType given(MEDIATYPE_Stream);
    given.SetSubtype(MEDIASUBTYPE_Avi);
    ASSERT_EQ(filter->Load(u"op.mbc", &given), S_OK);
    EXPECT_TRUE(*filter->LoadType() == given);
}

// A null name is refused without using up the one load. After a success each further Load fails,
// even for the same name, and opens nothing.
TEST_F(FileStreamFilterTest, LoadsOneFileOnly) {
    AddFile(u"a.mpg", 16);
    AddFile(u"b.mpg", 16);
    {
        Held<CFileStreamFilter> filter(MakeFilter());
        EXPECT_EQ(filter->Load(nullptr, nullptr), E_POINTER);
        ASSERT_EQ(filter->Load(u"a.mpg", nullptr), S_OK);
        EXPECT_EQ(filter->Load(u"b.mpg", nullptr), E_FAIL);
        EXPECT_EQ(filter->Load(u"a.mpg", nullptr), E_FAIL);
        EXPECT_EQ(m_files.opens, 1);
    }
    // The file is closed when the filter goes away at the end of the block, not by a call of its
    // own.
    EXPECT_EQ(m_files.closes, 1);
}

// The first Load with a name settles the filter's fate: after it has failed, a file that does
// exist is refused too. The pin's Length and SyncRead then report E_FAIL, as there is no file
// behind them.
TEST_F(FileStreamFilterTest, AMissingFileFailsTheLoadForGood) {
    AddFile(u"b.mpg", 16);
    {
        Held<CFileStreamFilter> filter(MakeFilter());
        EXPECT_EQ(filter->Load(u"missing.mpg", nullptr), E_INVALIDARG);
        char16_t* name = nullptr;
        EXPECT_EQ(filter->GetCurFile(&name, nullptr), E_FAIL);
        EXPECT_EQ(filter->Load(u"b.mpg", nullptr), E_FAIL);
        std::int64_t total = 0;
        EXPECT_EQ(filter->OutputPin()->Length(&total, nullptr), E_FAIL);
        std::uint8_t byte = 0;
        EXPECT_EQ(filter->OutputPin()->SyncRead(0, 1, &byte), E_FAIL);
    }
    EXPECT_EQ(m_files.opens, 0);
    EXPECT_EQ(m_files.closes, 0);
}

TEST_F(FileStreamFilterTest, WithoutCallbacksNothingLoads) {
    HRESULT result = S_OK;
    // The constructor can only report its failure through `result`; the object exists all the same
    // and still has to be released.
    Held<CFileStreamFilter> filter(new CFileStreamFilter(nullptr, &result, nullptr));
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(filter->Load(u"a.mpg", nullptr), E_INVALIDARG);
}

TEST_F(FileStreamFilterTest, CurrentFileIsACopyOfTheNameAndType) {
    AddFile(u"movie/op.MBC", 16);
    Held<CFileStreamFilter> filter(MakeFilter());
    char16_t* name = nullptr;
    EXPECT_EQ(filter->GetCurFile(&name, nullptr), E_FAIL);
    ASSERT_EQ(filter->Load(u"movie/op.MBC", nullptr), S_OK);
    EXPECT_EQ(filter->GetCurFile(nullptr, nullptr), E_POINTER);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(filter->GetCurFile(&name, &type), S_OK);
    EXPECT_EQ(std::u16string(name), u"movie/op.MBC");
    EXPECT_TRUE(type.subtype == MEDIASUBTYPE_MbcStream);
    EXPECT_TRUE(type.majortype == MEDIATYPE_Stream);
    EXPECT_EQ(type.cbFormat, 0u);
    // Both the name and the type are the caller's own copies and have to be freed, the name with
    // the COM task allocator that made it.
    platform::com::CoTaskMemFree(name);
    platform::media::FreeMediaType(type);
}

TEST_F(FileStreamFilterTest, AnswersTheFileSourceAndFilterInterfaces) {
    Held<CFileStreamFilter> filter(MakeFilter());
    IFileSourceFilter* source = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source)), S_OK);
    // The cast matters: each interface is a different base part of the filter, and the returned
    // pointer has to be that part's address.
    EXPECT_EQ(source, static_cast<IFileSourceFilter*>(filter.get()));
    IBaseFilter* base = nullptr;
    ASSERT_EQ(source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
    EXPECT_EQ(base, static_cast<IBaseFilter*>(filter.get()));
    base->Release();
    source->Release();
    // Both queries added a reference and both were given back, which leaves the one held by the
    // test.
    EXPECT_EQ(filter->RefCount(), 1u);
    EXPECT_EQ(std::u16string(filter->FilterName()), u"FileStreamFilter");
}

TEST_F(FileStreamFilterTest, ReadsTheFileThroughThePinAndTheFileAdapter) {
    AddFile(u"movie/op.mbc", 5000);
    const auto all = PatternBytes(5000);
    Held<CFileStreamFilter> filter(MakeFilter());
    ASSERT_EQ(filter->Load(u"movie/op.mbc", nullptr), S_OK);
    Held<TestSinkFilter> sink(new TestSinkFilter());
    ASSERT_EQ(filter->OutputPin()->Connect(&sink->pin, nullptr), S_OK);
    IAsyncReader* reader = sink->pin.reader;
    ASSERT_NE(reader, nullptr);

    // Three requests of 2048 at 0, 2048 and 4096 cover 6144 bytes, but the file has 5000, so the
    // last sample comes back with 904 and the pieces join to the exact file.
    TestSamples samples(3, 2048);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(reader->Request(samples.Get(i * 2048, 2048), static_cast<DWORD_PTR>(i)), S_OK);
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 3; ++i) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 99;
        ASSERT_EQ(reader->WaitForNext(INFINITE, &done, &user), S_OK);
        // The user value set with each request returns with its sample; here the samples come back
        // in the order they were asked for.
        EXPECT_EQ(user, static_cast<DWORD_PTR>(i));
        const auto bytes = SampleBytes(done);
        got.insert(got.end(), bytes.begin(), bytes.end());
        done->Release();
    }
    EXPECT_EQ(got, all);

    {
        // Scoped so that the adapter drops its reference on the reader before the pins are
        // disconnected.
        CAsyncReaderFile file(reader);
        FileIoCallbacks io{};
        GetAsyncReaderFileCallbacks(&io);
        void* handle = io.Open(file.AsPath(), 0x80000000u, 1, 3);
        std::vector<std::uint8_t> whole(6000);
        std::uint32_t done = 0;
        ASSERT_TRUE(io.Transfer(handle, whole.data(), 6000, &done, nullptr));
        EXPECT_EQ(done, 5000u);
        whole.resize(done);
        EXPECT_EQ(whole, all);
    }

    // Set when no read is under way, all earlier requests having been collected. Queuing the
    // request still works; the fault appears only when the sample is waited for.
    m_files.failRead = true;
    IMediaSample* sample = samples.Get(0, 100);
    ASSERT_EQ(reader->Request(sample, 7), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(reader->WaitForNext(INFINITE, &done, &user), E_FAIL);
    // Even a failed read hands its sample back, and the caller must release it as usual.
    EXPECT_EQ(done, sample);
    done->Release();
    sink->pin.Disconnect();
    filter->OutputPin()->Disconnect();
}

// The filter's last Release has to finish the read that is in progress, drop or finish the queued
// ones, and only then close the file; a read after the close would use a freed handle.
TEST_F(FileStreamFilterTest, EndingWithReadsPendingClosesTheFileAfterTheLastRead) {
    AddFile(u"op.mbc", 4000);
    TestSamples samples(4, 1000);
    std::vector<IMediaSample*> lent;
    // A raw pointer and not Held, so that the test itself decides where the last reference goes.
    CFileStreamFilter* filter = MakeFilter();
    filter->AddRef();
    ASSERT_EQ(filter->Load(u"op.mbc", nullptr), S_OK);
    m_files.gate.Close();
    for (int i = 0; i < 4; ++i) {
        lent.push_back(samples.Get(i * 1000, 1000));
        ASSERT_EQ(filter->OutputPin()->Request(lent.back(), 0), S_OK);
    }
    // Waits until one read is stuck at the gate, which makes sure the filter is ended in the
    // middle of a read and not before it.
    ASSERT_TRUE(m_files.gate.WaitEntered(1));
    CAsyncReadQueue* queue = filter->ReadQueue();
    // The last Release cannot return while a read is held, so another thread must open the gate.
    // It waits for the flush to begin, and until it opens the gate the held read keeps the queue
    // alive for it to look at.
    std::thread opener([&] {
        while (!queue->IsFlushing())
            std::this_thread::yield();
        m_files.gate.Open();
    });
    filter->Release();
    opener.join();
    ASSERT_FALSE(m_files.log.empty());
    EXPECT_EQ(m_files.log.back(), "close");
    EXPECT_EQ(m_files.closes, 1);
    // WaitForNext was never called, so the references lent with the requests are given back here.
    for (IMediaSample* sample : lent)
        sample->Release();
}

// The same path with the real file callbacks in place of the test ones, so the open arguments and
// the handling of the end are tried against a disk file.
TEST(FileStreamFilterOnDisk, ReadsADiskFileAndRefusesAMissingOne) {
    const auto folder = testcommon::ProcessTempDir("movie_file_source_");
    const auto path = folder / "op.MBC";
    const auto bytes = PatternBytes(3000);
    {
        // The block closes the stream, which writes the data out before the filter opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    FileIoCallbacks disk{};
    ASSERT_TRUE(GetWin32ReadCallbacks(&disk));

    HRESULT result = E_UNEXPECTED;
    Held<CFileStreamFilter> filter(new CFileStreamFilter(nullptr, &result, &disk));
    ASSERT_EQ(result, S_OK);
    ASSERT_EQ(filter->Load(path.u16string().c_str(), nullptr), S_OK);
    EXPECT_TRUE(*filter->LoadType()->Subtype() == MEDIASUBTYPE_MbcStream);
    std::int64_t total = 0;
    ASSERT_EQ(filter->OutputPin()->Length(&total, nullptr), S_OK);
    EXPECT_EQ(total, 3000);
    std::vector<std::uint8_t> got(3000);
    ASSERT_EQ(filter->OutputPin()->SyncRead(0, 3000, got.data()), S_OK);
    EXPECT_EQ(got, bytes);
    TestSamples samples(1, 4096);
    // Asks for 4096 bytes at 2500 of a 3000-byte file; the sample has to come back with the 500
    // that exist.
    IMediaSample* sample = samples.Get(2500, 4096);
    ASSERT_EQ(filter->OutputPin()->Request(sample, 0), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(filter->OutputPin()->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(SampleBytes(done), std::vector<std::uint8_t>(bytes.begin() + 2500, bytes.end()));
    done->Release();

    // A missing disk file must act as in the table tests: the first Load reports it, and the next
    // is refused even for a path that exists.
    Held<CFileStreamFilter> missing(new CFileStreamFilter(nullptr, &result, &disk));
    EXPECT_EQ(missing->Load((folder / "absent.mbc").u16string().c_str(), nullptr), E_INVALIDARG);
    EXPECT_EQ(missing->Load(path.u16string().c_str(), nullptr), E_FAIL);
}

} // namespace
