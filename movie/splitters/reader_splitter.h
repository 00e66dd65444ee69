#pragma once
// What the splitters over one reader each share: the filter lock, the reader,
// opening it into output pins, the shutdown order, an input pin that opens
// the reader once connected and an output pin with a fixed buffer count.

#include <cstdint>
#include <memory>
#include <utility>

#include "movie/splitters/media_splitter.h"
#include "movie/splitters/splitter_demuxer.h"

// Asks for its splitter's buffer count.
class CReaderOutputPin final : public CSplitterOutputPin {
public:
    CReaderOutputPin(const char* objectName, CSplitterFilter* filter, platform::media::CCritSec* lock, HRESULT* result,
                     const char16_t* name, const AM_MEDIA_TYPE* type, std::uint32_t maxSampleBytes,
                     std::int32_t buffers)
        : CSplitterOutputPin(objectName, filter, lock, result, name, type, maxSampleBytes), m_buffers(buffers) {}

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return DecideBuffers(allocator, request, m_buffers);
    }

private:
    std::int32_t m_buffers;
};

// Connects through the splitter's hook, takes the source (with an IStream
// over it when kThroughStream) and has the splitter make its outputs from it.
template <class Splitter, bool kThroughStream = false> class CReaderInputPin : public CSplitterInputPin {
public:
    CReaderInputPin(const char* objectName, Splitter* splitter, platform::media::CCritSec* lock, HRESULT* result,
                    const GUID& subtype)
        : CSplitterInputPin(objectName, splitter, lock, result, subtype), m_splitter(splitter) {}

    HRESULT CompleteConnect(IPin* receivePin) override {
        HRESULT hr = m_splitter->CompleteConnectHook(this, receivePin);
        if (SUCCEEDED(hr))
            hr = AcquireSource(receivePin, kThroughStream);
        if (FAILED(hr))
            return hr;
        if constexpr (kThroughStream)
            hr = m_splitter->CreateOutputs(Stream());
        else
            hr = m_splitter->CreateOutputs(Source());
        if (FAILED(hr)) {
            ReleaseSource();
            return hr;
        }
        return CBasePin::CompleteConnect(receivePin);
    }

private:
    Splitter* m_splitter;
};

template <class TReader> class CReaderSplitter : public CMediaSplitter {
public:
    TReader* Reader() const { return m_reader.get(); }

protected:
    CReaderSplitter(const char* objectName, REFCLSID clsid, const char* outputName, std::int32_t outputBuffers)
        : CMediaSplitter(objectName, &m_filterLock, clsid), m_outputName(outputName), m_outputBuffers(outputBuffers) {}

    // The concrete destructor calls this first, while the whole object still
    // stands: the demuxer's thread may want the lock on its way out.
    void ShutDown() {
        if (Demuxer() != nullptr)
            Demuxer()->StopThread();
        platform::media::CAutoLock guard(m_filterLock);
        ReleaseOutputPins();
        ReleaseDemuxer();
        m_reader.reset();
        SetInputPin(nullptr);
    }

    // A fresh reader, made from `args` once the old one is gone, opened over
    // `source`; on failure the filter keeps neither reader nor outputs.
    template <class Source, class... Args> HRESULT OpenReader(Source* source, Args&&... args) {
        ReleaseDemuxer();
        m_reader.reset();
        m_reader = std::make_unique<TReader>(std::forward<Args>(args)...);
        HRESULT hr = m_reader->Open(source);
        if (FAILED(hr))
            ReleaseOutputPins();
        else
            hr = CreateOutputsFor(m_reader.get(), &MakePin);
        if (FAILED(hr))
            m_reader.reset();
        return hr;
    }

    platform::media::CCritSec m_filterLock;
    std::unique_ptr<TReader> m_reader;

private:
    static std::unique_ptr<CSplitterOutputPin> MakePin(CMediaSplitter* filter, HRESULT* result, const char16_t* name,
                                                       const AM_MEDIA_TYPE* type, std::uint32_t maxSampleBytes) {
        auto* self = static_cast<CReaderSplitter*>(filter);
        return std::make_unique<CReaderOutputPin>(self->m_outputName, self, &self->m_filterLock, result, name, type,
                                                  maxSampleBytes, self->m_outputBuffers);
    }

    const char* m_outputName;
    std::int32_t m_outputBuffers;
};
