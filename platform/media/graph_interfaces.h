#pragma once
// The interfaces the graph manager and the filter mapper serve, the audio and
// video control interfaces renderers expose, and the moniker and property
// bag shapes the mapper answers candidates with. None derives from IDispatch.
// Ids are our own constants.

#include <cstdint>

#include "platform/media/media_interfaces.h"

using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;
using OAFilterState = std::int32_t;
using BSTR = char16_t*;

inline constexpr std::int32_t OATRUE = -1;
inline constexpr std::int32_t OAFALSE = 0;

inline constexpr IID IID_IGraphBuilder = MediaInterfaceId(32);
inline constexpr IID IID_IMediaControl = MediaInterfaceId(33);
inline constexpr IID IID_IMediaEvent = MediaInterfaceId(34);
inline constexpr IID IID_IMediaEventEx = MediaInterfaceId(35);
inline constexpr IID IID_IBasicAudio = MediaInterfaceId(36);
inline constexpr IID IID_IBasicVideo = MediaInterfaceId(37);
inline constexpr IID IID_IVideoWindow = MediaInterfaceId(38);
inline constexpr IID IID_IFilterMapper2 = MediaInterfaceId(39);
inline constexpr IID IID_IEnumMoniker = MediaInterfaceId(40);
inline constexpr IID IID_IMoniker = MediaInterfaceId(41);
inline constexpr IID IID_IPropertyBag = MediaInterfaceId(42);

// Our own class ids of the graph manager and the filter mapper.
inline constexpr CLSID CLSID_FilterGraph = {0x6D656443, 0x0001, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr CLSID CLSID_FilterMapper2 = {0x6D656443, 0x0002, 0x4D46, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

// Filter merits: registered filters below "do not use" are never chosen.
inline constexpr std::uint32_t MERIT_PREFERRED = 0x800000;
inline constexpr std::uint32_t MERIT_NORMAL = 0x600000;
inline constexpr std::uint32_t MERIT_UNLIKELY = 0x400000;
inline constexpr std::uint32_t MERIT_DO_NOT_USE = 0x200000;

// GetNotifyFlags / SetNotifyFlags: no notification messages.
inline constexpr std::int32_t AM_MEDIAEVENT_NONOTIFY = 0x01;

class IGraphBuilder : public IFilterGraph {
public:
    // Directly, else through filters in the graph, then registered ones.
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;
    // Connects the output pin onward until the streams end in renderers.
    virtual HRESULT Render(IPin* output) = 0;
    virtual HRESULT RenderFile(const char16_t* file, const char16_t* playList) = 0;
    virtual HRESULT AddSourceFilter(const char16_t* file, const char16_t* name, IBaseFilter** filter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;

protected:
    ~IGraphBuilder() = default;
};

class IMediaControl : public IUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // VFW_S_STATE_INTERMEDIATE while a filter has not finished its change.
    virtual HRESULT GetState(std::int32_t milliseconds, OAFilterState* state) = 0;
    virtual HRESULT StopWhenReady() = 0;

protected:
    ~IMediaControl() = default;
};

class IMediaEvent : public IUnknown {
public:
    // A platform::os::Event (manual reset) that is set while events wait.
    virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
    // E_ABORT when no event came within the time.
    virtual HRESULT GetEvent(std::int32_t* code, LONG_PTR* param1, LONG_PTR* param2, std::int32_t milliseconds) = 0;
    virtual HRESULT WaitForCompletion(std::int32_t milliseconds, std::int32_t* code) = 0;
    virtual HRESULT CancelDefaultHandling(std::int32_t code) = 0;
    virtual HRESULT RestoreDefaultHandling(std::int32_t code) = 0;
    virtual HRESULT FreeEventParams(std::int32_t code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEvent() = default;
};

class IMediaEventEx : public IMediaEvent {
public:
    // Each event queued afterwards is announced through the notify hook with
    // (window, message, 0, instance data); a null window ends that.
    virtual HRESULT SetNotifyWindow(OAHWND window, std::int32_t message, LONG_PTR instanceData) = 0;
    virtual HRESULT SetNotifyFlags(std::int32_t flags) = 0;
    virtual HRESULT GetNotifyFlags(std::int32_t* flags) = 0;

protected:
    ~IMediaEventEx() = default;
};

// Volume in hundredths of a decibel (-10000..0), balance -10000..10000.
class IBasicAudio : public IUnknown {
public:
    virtual HRESULT put_Volume(std::int32_t volume) = 0;
    virtual HRESULT get_Volume(std::int32_t* volume) = 0;
    virtual HRESULT put_Balance(std::int32_t balance) = 0;
    virtual HRESULT get_Balance(std::int32_t* balance) = 0;

protected:
    ~IBasicAudio() = default;
};

class IBasicVideo : public IUnknown {
public:
    virtual HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) = 0;

protected:
    ~IBasicVideo() = default;
};

class IVideoWindow : public IUnknown {
public:
    virtual HRESULT put_WindowStyle(std::int32_t style) = 0;
    virtual HRESULT get_WindowStyle(std::int32_t* style) = 0;
    virtual HRESULT put_AutoShow(std::int32_t autoShow) = 0;
    virtual HRESULT get_AutoShow(std::int32_t* autoShow) = 0;
    virtual HRESULT put_Visible(std::int32_t visible) = 0;
    virtual HRESULT get_Visible(std::int32_t* visible) = 0;
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT get_Owner(OAHWND* owner) = 0;
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
    virtual HRESULT put_FullScreenMode(std::int32_t fullScreen) = 0;
    virtual HRESULT get_FullScreenMode(std::int32_t* fullScreen) = 0;
    virtual HRESULT SetWindowForeground(std::int32_t focus) = 0;
    virtual HRESULT SetWindowPosition(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) = 0;
    virtual HRESULT GetWindowPosition(std::int32_t* left, std::int32_t* top, std::int32_t* width,
                                      std::int32_t* height) = 0;

protected:
    ~IVideoWindow() = default;
};

// Variant values the property bag answers: only strings are used.
inline constexpr std::uint16_t VT_EMPTY = 0;
inline constexpr std::uint16_t VT_BSTR = 8;

struct VARIANT {
    std::uint16_t vt;
    BSTR bstrVal;
};

namespace platform::media {
// Length-prefixed strings in task memory; null when they cannot be had.
BSTR SysAllocString(const char16_t* text);
void SysFreeString(BSTR text);
// Characters, without the terminator; 0 for null.
std::uint32_t SysStringLen(BSTR text);
void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);
} // namespace platform::media

class IPropertyBag : public IUnknown {
public:
    // The caller clears the answer with VariantClear. E_INVALIDARG for a
    // name the bag does not hold.
    virtual HRESULT Read(const char16_t* name, VARIANT* value, IUnknown* errorLog) = 0;
    virtual HRESULT Write(const char16_t* name, VARIANT* value) = 0;

protected:
    ~IPropertyBag() = default;
};

// A registered filter: its properties and a new instance. No bind context
// is used; pass null.
class IMoniker : public IUnknown {
public:
    virtual HRESULT BindToObject(IUnknown* bindContext, IMoniker* left, REFIID iid, void** object) = 0;
    virtual HRESULT BindToStorage(IUnknown* bindContext, IMoniker* left, REFIID iid, void** object) = 0;

protected:
    ~IMoniker() = default;
};

class IEnumMoniker : public IUnknown {
public:
    virtual HRESULT Next(std::uint32_t count, IMoniker** monikers, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** copy) = 0;

protected:
    ~IEnumMoniker() = default;
};

struct REGPINMEDIUM {
    GUID clsMedium;
    std::uint32_t dw1;
    std::uint32_t dw2;
};

class IFilterMapper2 : public IUnknown {
public:
    // Registered filters with merit at least `minimumMerit` whose input
    // (or output) types match one of the given major/minor pairs; null ids
    // match anything unless `exactMatch` is set. Mediums and categories are
    // not kept by our registry and must be null.
    virtual HRESULT EnumMatchingFilters(IEnumMoniker** result, std::uint32_t flags, BOOL exactMatch,
                                        std::uint32_t minimumMerit, BOOL inputNeeded, std::uint32_t inputTypeCount,
                                        const GUID* inputTypes, const REGPINMEDIUM* inputMedium,
                                        const CLSID* inputCategory, BOOL render, BOOL outputNeeded,
                                        std::uint32_t outputTypeCount, const GUID* outputTypes,
                                        const REGPINMEDIUM* outputMedium, const CLSID* outputCategory) = 0;

protected:
    ~IFilterMapper2() = default;
};

// The wrapper filter that hosts a decoder object by its class id. No
// decoder object exists here, so the wrapper class is never registered.
inline constexpr IID IID_IDMOWrapperFilter = MediaInterfaceId(0x60);
inline constexpr CLSID CLSID_DMOWrapperFilter = {
    0x94297043, 0xBD82, 0x4DFD, {0xB0, 0xDE, 0x81, 0x77, 0x73, 0x9C, 0x6D, 0x20}};

class IDMOWrapperFilter : public IUnknown {
public:
    virtual HRESULT Init(REFCLSID object, REFCLSID category) = 0;

protected:
    ~IDMOWrapperFilter() = default;
};
