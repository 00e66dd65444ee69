// The movie-format table and the graph builders over the platform's graph:
// which files get help, which splitter lands in the graph under which name,
// and what the Linux platform answers for the system filters it lacks.
#include <gtest/gtest.h>

#include <cstring>

#include <fstream>
#include <string>

#include "files/file/file_callbacks.h"
#include "movie/filters/file_stream_filter.h"
#include "movie/filters/graph_builders.h"
#include "movie/filters/video_renderers.h"
#include "movie/splitters/splitter_classes.h"
#include "movie/splitters/theora_splitter.h"
#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/media/base_filter.h"
#include "platform/media/codecs/system_codecs.h"
#include "platform/media/filter_graph.h"
#include "platform/media/filter_registry.h"
#include "platform/media/media_guids.h"
#include "tests/common/temp_dir.h"

namespace {

using platform::com::ComPtr;

// A filter with no pins that reports a chosen class id.
class BuilderTestFilter final : public platform::media::CBaseFilter {
public:
    // The base class is built before m_lock, so what it receives here is the address of a lock
    // that is not constructed yet. The base constructor may keep the pointer but must not take the
    // lock.
    explicit BuilderTestFilter(const CLSID& clsid) : CBaseFilter("BuilderTestFilter", &m_lock, clsid) {}
    int GetPinCount() override { return 0; }
    platform::media::CBasePin* GetPin(int) override { return nullptr; }

private:
    platform::media::CCritSec m_lock;
};

// Serves as the creation function behind a class factory. AddRef gives the caller a reference of
// its own to release, and the cast to IBaseFilter settles through which base the IUnknown pointer
// is reached.
IUnknown* NewFakeWindowsMediaSplitter() {
    auto* filter = new BuilderTestFilter(CLSID_WindowsMediaSplitter);
    filter->AddRef();
    return static_cast<IBaseFilter*>(filter);
}

IUnknown* NewFakeMbcSplitter() {
    auto* filter = new BuilderTestFilter(CLSID_MbcSplitter);
    filter->AddRef();
    return static_cast<IBaseFilter*>(filter);
}

// The lookup hands out its match with a reference, which found drops on return, so asking does not
// keep the filter alive. Any result other than S_OK counts as absent.
bool GraphHolds(IGraphBuilder* graph, const char16_t* name) {
    ComPtr<IBaseFilter> found;
    return graph->FindFilterByName(name, found.ReleaseAndGetAddressOf()) == S_OK;
}

class GraphBuilderTest : public ::testing::Test {
protected:
    // The graph classes are registered before the graph is created. A failed ASSERT here makes
    // gtest skip the test body but still run TearDown, which therefore has to cope with an empty
    // m_graph.
    void SetUp() override {
        platform::media::RegisterFilterGraphClasses();
        // These tests are about a system without the platform's codecs.
        platform::media::UnregisterSystemCodecs();
        m_folder = testcommon::ProcessTempDir("movie_graph_builders_");
        ASSERT_TRUE(GetWin32ReadCallbacks(&m_disk));
        m_graph = ComPtr<IGraphBuilder>::Attach(platform::media::CreateFilterGraph());
        ASSERT_TRUE(m_graph);
    }
    void TearDown() override {
        // Source sets m_source and is called from test bodies, which run after m_graph was
        // checked, so a non-null m_source also means the graph is usable. Tests that remove the
        // source themselves reset m_source, which keeps it from being removed twice.
        if (m_source)
            m_graph->RemoveFilter(m_source.Get());
        m_source.Reset();
        m_graph.Reset();
        // A null factory takes the registration back. The registry outlives the fixture, and the
        // MBC and Windows Media tests begin by expecting REGDB_E_CLASSNOTREG, so a factory left
        // behind would break them.
        platform::com::RegisterClassFactory(CLSID_WindowsMediaSplitter, nullptr);
        platform::com::RegisterClassFactory(CLSID_MbcSplitter, nullptr);
    }

    // A source over a small file of that name, loaded and in the graph.
    IBaseFilter* Source(const std::string& name) {
        const auto path = m_folder / name;
        {
            // The inner block closes the stream, and so writes its bytes out, before Load opens
            // the file.
            std::ofstream out(path, std::ios::binary);
            out << "not really a movie";
        }
        // Starts as a failure code, so a constructor that does not write its result is caught by
        // the check below.
        HRESULT result = E_UNEXPECTED;
        auto* filter = new CFileStreamFilter(nullptr, &result, &m_disk);
        // This reference is the one Attach takes over without adding another. Assigning m_source
        // drops the source it held before, so a test that calls Source repeatedly first removes
        // the previous filter from the graph; TearDown knows just the last one.
        filter->AddRef();
        m_source = ComPtr<IBaseFilter>::Attach(filter);
        EXPECT_EQ(result, S_OK);
        EXPECT_EQ(filter->Load(path.u16string().c_str(), nullptr), S_OK);
        EXPECT_EQ(m_graph->AddFilter(m_source.Get(), u"Source"), S_OK);
        // The returned pointer is borrowed: it stays valid as long as m_source or another owner
        // still holds the filter.
        return m_source.Get();
    }

    std::filesystem::path m_folder;
    // Sources are given the address of this member. Members are destroyed in reverse order, so
    // m_source and m_graph are gone before it, even when TearDown has not reset them.
    FileIoCallbacks m_disk{};
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_source;
};

TEST(MovieFormatTableTest, RowsSubtypesAndBuilders) {
    struct Case {
        const char16_t* extension;
        GUID subtype;
        bool builder;
    };
    // Fifteen different extensions, as many as the table has rows by the count below, so each row
    // is looked up once. ".MPEG" here and "clip.mpeg" in a later test must find the same row,
    // which makes the lookup independent of case.
    const Case cases[] = {
        {u".mpg", MEDIASUBTYPE_MPEG1System, true}, {u".MPEG", MEDIASUBTYPE_MPEG1System, true},
        {u".wma", MEDIASUBTYPE_Asf, true},         {u".wmv", MEDIASUBTYPE_Asf, true},
        {u".mbc", MEDIASUBTYPE_MbcStream, true},   {u".ogv", MEDIASUBTYPE_TheoraStream, true},
        {u".avi", MEDIASUBTYPE_Avi, true},         {u".mp4", MEDIASUBTYPE_Mp4Stream, false},
        {u".mkv", MEDIASUBTYPE_MkvStream, false},  {u".flv", MEDIASUBTYPE_FlvStream, false},
        {u".mpa", MEDIASUBTYPE_MPEG1Audio, false}, {u".mp2", MEDIASUBTYPE_MPEG1Audio, false},
        {u".mpv", MEDIASUBTYPE_MPEG1Video, false}, {u".m1v", MEDIASUBTYPE_MPEG1Video, false},
        {u".wav", MEDIASUBTYPE_WAVE, false},
    };
    for (const Case& c : cases) {
        const MovieFormatEntry* row = FindMovieFormatByExtension(c.extension);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->subtype == c.subtype);
        EXPECT_EQ(row->builder != nullptr, c.builder);
    }
    EXPECT_EQ(FindMovieFormatByExtension(u".xyz"), nullptr);
    // The end row's extension is empty too, so the search has to stop before comparing that row,
    // or an empty extension would be taken for a format.
    EXPECT_EQ(FindMovieFormatByExtension(u""), nullptr);
    EXPECT_EQ(FindMovieFormatByExtension(nullptr), nullptr);
    // Fifteen rows and the empty end row.
    int rows = 0;
    for (const MovieFormatEntry* row = MovieFormatTable(); row->extension[0] != u'\0'; ++row)
        ++rows;
    EXPECT_EQ(rows, 15);

    // Both Windows Media extensions find the ".wma" row by their subtype.
    const MovieFormatEntry* bySubtype = FindMovieFormatBySubtype(FindMovieFormatByExtension(u".wmv")->subtype);
    EXPECT_EQ(bySubtype, FindMovieFormatByExtension(u".wma"));
    EXPECT_EQ(bySubtype->builder, &BuildWindowsMediaGraph);
    // The null subtype must not find the end row either.
    EXPECT_EQ(FindMovieFormatBySubtype(MEDIASUBTYPE_NULL), nullptr);
}

TEST(MovieFormatTableTest, VideoFormatRows) {
    struct Case {
        GUID subtype;
        std::uint32_t pixelFormat, d3dFormat;
    };
    // The expected values are written as plain numbers, so renumbering either format in the table
    // fails here even if the code that uses it is changed along with it.
    const Case cases[] = {{MEDIASUBTYPE_RGB32, 8, 22},
                          {MEDIASUBTYPE_ARGB32, 9, 21},
                          {MEDIASUBTYPE_RGB24, 6, 20},
                          {MEDIASUBTYPE_RGB565, 3, 23},
                          {MEDIASUBTYPE_ARGB4444, 5, 26}};
    for (const Case& c : cases) {
        const VideoSubtypeFormat* row = FindVideoFormatBySubtype(c.subtype);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->pixelFormat, c.pixelFormat);
        EXPECT_EQ(row->d3dFormat, c.d3dFormat);
    }
    EXPECT_EQ(FindVideoFormatBySubtype(MEDIASUBTYPE_PCM), nullptr);
    // The five subtypes above have rows of their own; index 5 must be the end row, marked by
    // pixelFormat 0.
    EXPECT_EQ(VideoFormatTable()[5].pixelFormat, 0u);
}

TEST_F(GraphBuilderTest, FilesWithoutABuilderAreLeftToTheGraphsOwnSearch) {
    // ".mp4" and ".wav" have rows without a builder and ".xyz" has no row at all; both cases
    // answer S_FALSE. That is a success code, so a caller has to compare with S_OK to learn
    // whether a builder ran.
    for (const char* name : {"clip.mp4", "clip.xyz", "clip.wav"}) {
        IBaseFilter* source = Source(name);
        EXPECT_EQ(BuildGraphForStream(source, m_graph.Get()), S_FALSE) << name;
        // The source leaves the graph before m_source lets go of it, so the raw pointer is still
        // valid in this call and the next round can add its own filter as "Source".
        m_graph->RemoveFilter(source);
        m_source.Reset();
    }
    EXPECT_EQ(BuildGraphForStream(nullptr, m_graph.Get()), E_POINTER);
}

TEST_F(GraphBuilderTest, AMp4FindsNoRendererAndDoesNotRender) {
    IBaseFilter* source = Source("clip.mp4");
    ASSERT_EQ(BuildGraphForStream(source, m_graph.Get()), S_FALSE);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(source->EnumPins(pins.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IPin> out;
    std::uint32_t fetched = 0;
    ASSERT_EQ(pins->Next(1, out.ReleaseAndGetAddressOf(), &fetched), S_OK);
    // Failure codes are negative as HRESULTs, so this accepts any error and does not tie the test
    // to one code.
    EXPECT_LT(m_graph->Render(out.Get()), 0);
}

TEST_F(GraphBuilderTest, SystemFiltersAreAbsentSoMpegAndAviBuildersAddNothing) {
    // These extensions do have a builder, so the answer is S_OK and not the S_FALSE of files
    // without one. A system filter that is not registered is no error to these builders.
    for (const char* name : {"clip.mpg", "clip.mpeg", "clip.avi"}) {
        IBaseFilter* source = Source(name);
        EXPECT_EQ(BuildGraphForStream(source, m_graph.Get()), S_OK) << name;
        m_graph->RemoveFilter(source);
        m_source.Reset();
    }
}

// Both candidates accept an MPEG-1 system stream, and the other one has the higher merit, 0x900000
// against 0x600000. A builder that took the first match by type would add it, so the choice has to
// go by class id.
TEST_F(GraphBuilderTest, ARegisteredSystemFilterIsAddedUnderItsFriendlyName) {
    // A candidate of another class that takes the same type comes first.
    platform::media::MediaFilterRegistration other{CLSID_AviSplitter,
                                                   u"Other Splitter",
                                                   0x900000,
                                                   {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System}},
                                                   {{MEDIATYPE_Video, GUID_NULL}},
                                                   false,
                                                   [] {
                                                       auto* f = new BuilderTestFilter(CLSID_AviSplitter);
                                                       f->AddRef();
                                                       return static_cast<IBaseFilter*>(f);
                                                   }};
    platform::media::MediaFilterRegistration splitter{CLSID_MPEG1Splitter,
                                                      u"MPEG-I Stream Splitter",
                                                      0x600000,
                                                      {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System}},
                                                      {{MEDIATYPE_Video, GUID_NULL}},
                                                      false,
                                                      [] {
                                                          auto* f = new BuilderTestFilter(CLSID_MPEG1Splitter);
                                                          f->AddRef();
                                                          return static_cast<IBaseFilter*>(f);
                                                      }};
    platform::media::RegisterMediaFilter(other);
    platform::media::RegisterMediaFilter(splitter);
    IBaseFilter* source = Source("clip.mpg");
    EXPECT_EQ(BuildGraphForStream(source, m_graph.Get()), S_OK);
    EXPECT_TRUE(GraphHolds(m_graph.Get(), u"MPEG-I Stream Splitter"));
    EXPECT_FALSE(GraphHolds(m_graph.Get(), u"Other Splitter"));
    ComPtr<IBaseFilter> added;
    ASSERT_EQ(m_graph->FindFilterByName(u"MPEG-I Stream Splitter", added.ReleaseAndGetAddressOf()), S_OK);
    m_graph->RemoveFilter(added.Get());
    // TearDown does not undo media filter registrations. Left in place, they would give the MPEG
    // and AVI builders filters to add in the test that expects none.
    platform::media::UnregisterMediaFilter(CLSID_AviSplitter);
    platform::media::UnregisterMediaFilter(CLSID_MPEG1Splitter);
}

TEST_F(GraphBuilderTest, TheoraMoviesGetTheEngineSplitter) {
    // The upper-case extension must reach the Theora row as well. The test registers no factory
    // for the splitter before it builds.
    IBaseFilter* source = Source("ed.OGV");
    EXPECT_EQ(BuildGraphForStream(source, m_graph.Get()), S_OK);
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(m_graph->FindFilterByName(u"Theora Media Splitter", splitter.ReleaseAndGetAddressOf()), S_OK);
    CLSID clsid{};
    splitter->GetClassID(&clsid);
    EXPECT_TRUE(clsid == CLSID_TheoraSplitter);
    m_graph->RemoveFilter(splitter.Get());
}

TEST_F(GraphBuilderTest, MbcMoviesGetTheRegisteredMbcSplitter) {
    IBaseFilter* source = Source("op.mbc");
    // Without a factory the builder reports the missing class. The same source and graph are used
    // again below, so a failed build must leave both fit for a second attempt.
    EXPECT_EQ(BuildGraphForStream(source, m_graph.Get()), REGDB_E_CLASSNOTREG);

    ComPtr<IClassFactory> factory =
        ComPtr<IClassFactory>::Attach(platform::com::NewFunctionFactory(&NewFakeMbcSplitter));
    platform::com::RegisterClassFactory(CLSID_MbcSplitter, factory.Get());
    EXPECT_EQ(BuildGraphForStream(source, m_graph.Get()), S_OK);
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(m_graph->FindFilterByName(u"MBC Media Splitter", splitter.ReleaseAndGetAddressOf()), S_OK);
    m_graph->RemoveFilter(splitter.Get());
}

TEST_F(GraphBuilderTest, TheEngineSplittersRegisterUnderTheirClassIds) {
    // Registering twice must do no harm: both classes still have to be created below, each
    // reporting the id it was asked for.
    RegisterMovieSplitterClasses();
    RegisterMovieSplitterClasses();
    for (const CLSID& clsid : {CLSID_MbcSplitter, CLSID_WindowsMediaSplitter}) {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(platform::com::CoCreateInstance(clsid, nullptr, 1, IID_IBaseFilter,
                                                  reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf())),
                  S_OK);
        CLSID made{};
        ASSERT_EQ(filter->GetClassID(&made), S_OK);
        EXPECT_EQ(std::memcmp(&made, &clsid, sizeof made), 0);
    }
    // The MBC row now finds the real splitter (which refuses this file's bytes
    // only when its input is connected).
    IBaseFilter* source = Source("op.mbc");
    // Any result but the missing class is accepted, because the real splitter may still turn the
    // file down. What counts is that it was created and put into the graph.
    EXPECT_NE(BuildGraphForStream(source, m_graph.Get()), REGDB_E_CLASSNOTREG);
    ComPtr<IBaseFilter> splitter;
    EXPECT_EQ(m_graph->FindFilterByName(u"MBC Media Splitter", splitter.ReleaseAndGetAddressOf()), S_OK);
    if (splitter)
        m_graph->RemoveFilter(splitter.Get());
}

TEST_F(GraphBuilderTest, WindowsMediaStopsAtTheMissingDecoderWrapper) {
    // At this stage the splitter itself has no factory. The second half gets the same error code
    // from a later step, and the contents of the graph tell the two failures apart.
    for (const char* name : {"clip.wmv", "clip.wma"}) {
        IBaseFilter* source = Source(name);
        EXPECT_EQ(BuildGraphForStream(source, m_graph.Get()), REGDB_E_CLASSNOTREG) << name;
        m_graph->RemoveFilter(source);
        m_source.Reset();
    }

    ComPtr<IClassFactory> factory =
        ComPtr<IClassFactory>::Attach(platform::com::NewFunctionFactory(&NewFakeWindowsMediaSplitter));
    platform::com::RegisterClassFactory(CLSID_WindowsMediaSplitter, factory.Get());
    IBaseFilter* source = Source("clip.wmv");
    // The splitter goes in; the decoder objects' wrapper is not registered.
    EXPECT_EQ(BuildGraphForStream(source, m_graph.Get()), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(platform::com::IsClassRegistered(CLSID_DMOWrapperFilter));
    ComPtr<IBaseFilter> splitter;
    // The splitter stays in the graph although the build failed, so taking it out is left to the
    // caller.
    ASSERT_EQ(m_graph->FindFilterByName(u"Windows Media Splitter", splitter.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(GraphHolds(m_graph.Get(), u"WMVideo Decoder DMO"));
    m_graph->RemoveFilter(splitter.Get());
}

} // namespace
