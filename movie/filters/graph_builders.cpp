// The movie-format and video-format tables and the graph builders.
#include "movie/filters/graph_builders.h"

#include <new>
#include <string>

#include "movie/splitters/theora_splitter.h"
#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"

using platform::com::ComPtr;

namespace {

// Ties file extensions and stream subtypes to functions that add the splitter and decoder filters
// a movie needs to a filter graph. BuildGraphForStream asks the source filter for its stream type,
// finds the table row with that subtype and calls the row's builder with a filter mapper. Some
// builders search the registered filters through the mapper; others create a known class
// themselves. They add filters but connect no pins. A row with a null builder names a format whose
// subtype is known but for which BuildGraphForStream answers S_FALSE.
const MovieFormatEntry kMovieFormats[] = {
    {u".mpg", MEDIASUBTYPE_MPEG1System, BuildMpeg1Graph},
    {u".mpeg", MEDIASUBTYPE_MPEG1System, BuildMpeg1Graph},
    {u".wma", MEDIASUBTYPE_Asf, BuildWindowsMediaGraph},
    {u".wmv", MEDIASUBTYPE_Asf, BuildWindowsMediaGraph},
    {u".mbc", MEDIASUBTYPE_MbcStream, BuildMbcGraph},
    {u".ogv", MEDIASUBTYPE_TheoraStream, BuildTheoraGraph},
    {u".avi", MEDIASUBTYPE_Avi, BuildAviGraph},
    {u".mp4", MEDIASUBTYPE_Mp4Stream, nullptr},
    {u".mkv", MEDIASUBTYPE_MkvStream, nullptr},
    {u".flv", MEDIASUBTYPE_FlvStream, nullptr},
    {u".mpa", MEDIASUBTYPE_MPEG1Audio, nullptr},
    {u".mp2", MEDIASUBTYPE_MPEG1Audio, nullptr},
    {u".mpv", MEDIASUBTYPE_MPEG1Video, nullptr},
    {u".m1v", MEDIASUBTYPE_MPEG1Video, nullptr},
    {u".wav", MEDIASUBTYPE_WAVE, nullptr},
    {u"", GUID_NULL, nullptr},
};

// The row with pixel format 0 ends the search in FindVideoFormatBySubtype, so no real row may use
// 0.
const VideoSubtypeFormat kVideoFormats[] = {
    {8, 22, MEDIASUBTYPE_RGB32},  {9, 21, MEDIASUBTYPE_ARGB32},   {6, 20, MEDIASUBTYPE_RGB24},
    {3, 23, MEDIASUBTYPE_RGB565}, {5, 26, MEDIASUBTYPE_ARGB4444}, {0, 0, GUID_NULL},
};

// The mapper's search over the registered filters: merit one above "do not
// use", one input type pair.
HRESULT MatchingFilters(IFilterMapper2* mapper, const GUID& major, const GUID& minor, IEnumMoniker** out) {
    // The mapper takes its types as a flat array of major and minor ids, so a count of 1 covers
    // both entries. The filter must have an input and an output pin; the output type is left open.
    const GUID types[2] = {major, minor};
    return mapper->EnumMatchingFilters(out, 0, 0, MERIT_DO_NOT_USE + 1, 1, 1, types, nullptr, nullptr, 0, 1, 0, nullptr,
                                       nullptr, nullptr);
}

// The type pair finds the candidates, and the class id picks the one to add from among them.
struct FilterWanted {
    GUID major;
    GUID minor;
    const CLSID* clsid;
};

HRESULT AddRegisteredFilters(IGraphBuilder* graph, IFilterMapper2* mapper, const FilterWanted* wanted,
                             std::size_t count) {
    if (graph == nullptr || mapper == nullptr)
        return E_POINTER;
    for (std::size_t i = 0; i < count; ++i) {
        ComPtr<IEnumMoniker> candidates;
        const HRESULT found =
            MatchingFilters(mapper, wanted[i].major, wanted[i].minor, candidates.ReleaseAndGetAddressOf());
        // A success code other than S_OK, such as S_FALSE for an empty search, also ends the loop:
        // it is reported as S_OK and the later entries are not tried.
        if (found != S_OK)
            return FAILED(found) ? found : S_OK;
        const HRESULT added = AddRegisteredFilter(graph, candidates.Get(), wanted[i].clsid);
        // S_FALSE from a candidate list without the wanted class is not a failure, so the loop
        // goes on to the next entry.
        if (FAILED(added))
            return added;
    }
    return S_OK;
}

// Adds a new filter (one reference held by the caller's `filter`) and
// drops the caller's reference; a failure deletes the filter.
HRESULT AddOwnFilter(IGraphBuilder* graph, IBaseFilter* filter, const char16_t* name) {
    const HRESULT hr = graph->AddFilter(filter, name);
    filter->Release();
    return hr;
}

HRESULT AddSplitter(IGraphBuilder* graph, REFCLSID clsid, const char16_t* name) {
    ComPtr<IBaseFilter> filter;
    // Context 1 asks for an in-process server.
    const HRESULT created = platform::com::CoCreateInstance(clsid, nullptr, 1, IID_IBaseFilter,
                                                            reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf()));
    if (FAILED(created))
        return created;
    // Detach gives up the pointer's reference because AddOwnFilter releases it; passing Get()
    // instead would release it twice.
    return AddOwnFilter(graph, filter.Detach(), name);
}

HRESULT AddDecoderObject(IGraphBuilder* graph, const char16_t* name, REFCLSID object, const GUID& category) {
    ComPtr<IBaseFilter> wrapper;
    HRESULT hr = platform::com::CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, 1, IID_IBaseFilter,
                                                 reinterpret_cast<void**>(wrapper.ReleaseAndGetAddressOf()));
    if (FAILED(hr))
        return hr;
    ComPtr<IDMOWrapperFilter> init;
    hr = wrapper->QueryInterface(IID_IDMOWrapperFilter, reinterpret_cast<void**>(init.ReleaseAndGetAddressOf()));
    if (FAILED(hr))
        return hr;
    // The wrapper is an empty shell until it is told which decoder object and category to host, so
    // this comes before it joins the graph.
    hr = init->Init(object, category);
    if (FAILED(hr))
        return hr;
    // The local pointer still owns its reference and drops it on return, so AddOwnFilter must not
    // be used here.
    return graph->AddFilter(wrapper.Get(), name);
}

} // namespace

const MovieFormatEntry* MovieFormatTable() {
    return kMovieFormats;
}

const MovieFormatEntry* FindMovieFormatByExtension(const char16_t* extension) {
    if (extension == nullptr || extension[0] == u'\0')
        return nullptr;
    // The row with the empty extension ends the table, so new rows belong above it.
    for (const MovieFormatEntry* row = kMovieFormats; row->extension[0] != u'\0'; ++row) {
        if (MovieFormatExtensionMatches(*row, extension))
            return row;
    }
    return nullptr;
}

const MovieFormatEntry* FindMovieFormatBySubtype(const GUID& subtype) {
    for (const MovieFormatEntry* row = kMovieFormats; row->extension[0] != u'\0'; ++row) {
        // The first match wins, and several extensions share a subtype: for MPEG1System it is the
        // ".mpg" row, also when the file was ".mpeg". Rows with the same subtype should therefore
        // name the same builder.
        if (row->subtype == subtype)
            return row;
    }
    return nullptr;
}

const VideoSubtypeFormat* VideoFormatTable() {
    return kVideoFormats;
}

const VideoSubtypeFormat* FindVideoFormatBySubtype(const GUID& subtype) {
    for (const VideoSubtypeFormat* row = kVideoFormats; row->pixelFormat != 0; ++row) {
        if (row->subtype == subtype)
            return row;
    }
    return nullptr;
}

HRESULT BuildGraphForStream(IBaseFilter* source, IGraphBuilder* graph) {
    if (source == nullptr || graph == nullptr)
        return E_POINTER;
    ComPtr<IFileSourceFilter> file;
    if (FAILED(source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(file.ReleaseAndGetAddressOf()))))
        return E_FAIL;
    char16_t* name = nullptr;
    platform::media::CMediaType type;
    // GetCurFile always needs a place for the name, although only the type is used here.
    if (FAILED(file->GetCurFile(&name, &type)))
        return E_FAIL;
    // Freed before the type is examined, so that none of the later returns has to do it.
    platform::com::CoTaskMemFree(name);
    if (type.majortype != MEDIATYPE_Stream)
        return E_FAIL;

    ComPtr<IFilterMapper2> mapper;
    if (FAILED(platform::com::CoCreateInstance(CLSID_FilterMapper2, nullptr, 1, IID_IFilterMapper2,
                                               reinterpret_cast<void**>(mapper.ReleaseAndGetAddressOf()))))
        return S_FALSE;
    const MovieFormatEntry* row = FindMovieFormatBySubtype(type.subtype);
    if (row == nullptr || row->builder == nullptr)
        return S_FALSE;
    const HRESULT hr = row->builder(graph, mapper.Get());
    // A builder that answers E_NOTIMPL is treated like a row that has none.
    return hr == E_NOTIMPL ? S_FALSE : hr;
}

HRESULT AddRegisteredFilter(IGraphBuilder* graph, IEnumMoniker* candidates, const CLSID* wanted) {
    if (graph == nullptr || candidates == nullptr || wanted == nullptr)
        return E_POINTER;
    // Each pass takes one candidate and stops at the first that has a friendly name, can be
    // created, is of the wanted class and is accepted by the graph. A candidate that falls short
    // at any of these steps is skipped, and its error is dropped.
    for (;;) {
        ComPtr<IMoniker> moniker;
        std::uint32_t fetched = 0;
        const HRESULT next = candidates->Next(1, moniker.ReleaseAndGetAddressOf(), &fetched);
        // The end of the list comes back as the enumerator's own S_FALSE, which callers can tell
        // apart from an error.
        if (next != S_OK)
            return next;

        // Starts as a failure so that a candidate whose name cannot be read is not bound below.
        HRESULT result = E_INVALIDARG;
        std::u16string friendlyName;
        ComPtr<IPropertyBag> bag;
        // The property bag gives access to the registered name without creating the filter itself.
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                             reinterpret_cast<void**>(bag.ReleaseAndGetAddressOf())))) {
            VARIANT value;
            platform::media::VariantInit(&value);
            if (SUCCEEDED(bag->Read(u"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR &&
                platform::media::SysStringLen(value.bstrVal) != 0) {
                // The graph keeps names of up to 127 characters and a terminator.
                const std::uint32_t length = platform::media::SysStringLen(value.bstrVal);
                friendlyName.assign(value.bstrVal, length < 128 ? length : 128);
                result = S_OK;
            }
            // Clearing the variant frees its string, so the name has been copied to friendlyName
            // by now.
            platform::media::VariantClear(&value);
        }
        if (result == S_OK) {
            ComPtr<IBaseFilter> filter;
            result = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                           reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf()));
            if (SUCCEEDED(result)) {
                CLSID clsid{};
                result = filter->GetClassID(&clsid);
                // The class is known only once the filter exists. E_NOINTERFACE merely marks a
                // mismatch; the filter is released at the end of the pass.
                if (SUCCEEDED(result))
                    result = clsid == *wanted ? graph->AddFilter(filter.Get(), friendlyName.c_str()) : E_NOINTERFACE;
            }
        }
        if (result == S_OK)
            return S_OK;
    }
}

HRESULT BuildMpeg1Graph(IGraphBuilder* graph, IFilterMapper2* mapper) {
    const FilterWanted wanted[] = {
        {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, &CLSID_MPEG1Splitter},
        {MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet, &CLSID_CMpegVideoCodec},
        {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet, &CLSID_CMpegAudioCodec},
    };
    // The count must match the rows above: the splitter, then the video and audio decoders.
    return AddRegisteredFilters(graph, mapper, wanted, 3);
}

HRESULT BuildAviGraph(IGraphBuilder* graph, IFilterMapper2* mapper) {
    if (graph == nullptr || mapper == nullptr)
        return E_POINTER;
    ComPtr<IEnumMoniker> candidates;
    const HRESULT found =
        MatchingFilters(mapper, MEDIATYPE_Stream, MEDIASUBTYPE_Avi, candidates.ReleaseAndGetAddressOf());
    // Unlike AddRegisteredFilters, this passes an S_FALSE from the search on to the caller.
    if (found != S_OK)
        return found;
    const HRESULT added = AddRegisteredFilter(graph, candidates.Get(), &CLSID_AviSplitter);
    // A list without the AVI splitter ends in S_FALSE, which becomes S_OK here.
    return FAILED(added) ? added : S_OK;
}

HRESULT BuildWindowsMediaGraph(IGraphBuilder* graph, IFilterMapper2*) {
    if (graph == nullptr)
        return E_POINTER;
    // The splitter and both decoders are added in turn. The first failure ends the build, and
    // filters added before it stay in the graph for the caller to deal with.
    HRESULT hr = AddSplitter(graph, CLSID_WindowsMediaSplitter, u"Windows Media Splitter");
    if (FAILED(hr))
        return hr;
    hr = AddDecoderObject(graph, u"WMVideo Decoder DMO", CLSID_WMVideoDecoderDMO, DMOCATEGORY_VIDEO_DECODER);
    if (FAILED(hr))
        return hr;
    hr = AddDecoderObject(graph, u"WMAudio Decoder DMO", CLSID_WMAudioDecoderDMO, DMOCATEGORY_AUDIO_DECODER);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT BuildMbcGraph(IGraphBuilder* graph, IFilterMapper2*) {
    if (graph == nullptr)
        return E_POINTER;
    return AddSplitter(graph, CLSID_MbcSplitter, u"MBC Media Splitter");
}

HRESULT BuildTheoraGraph(IGraphBuilder* graph, IFilterMapper2*) {
    if (graph == nullptr)
        return E_POINTER;
    HRESULT created = S_OK;
    auto* splitter = new (std::nothrow) CTheoraSplitter(nullptr, &created);
    if (splitter == nullptr)
        return E_OUTOFMEMORY;
    // The constructor reports through `created`, so a non-null object may still be unusable.
    if (FAILED(created)) {
        delete splitter;
        return created;
    }
    IBaseFilter* filter = nullptr;
    // On success `filter` holds the reference that AddOwnFilter later releases. On failure no
    // reference was handed out, so the object is deleted directly.
    const HRESULT queried = splitter->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(queried)) {
        delete splitter;
        return queried;
    }
    return AddOwnFilter(graph, filter, CTheoraSplitter::DisplayName());
}
