#pragma once
// CUnknown: the reference count and QueryInterface root the framework's
// objects derive from. Nothing here aggregates, so the outer object is
// always null and the public trio forwards straight to the non-delegating
// one (DECLARE_IUNKNOWN in each concrete class).

#include <atomic>

#include "platform/com/unknown.h"

namespace platform::media {

class INonDelegatingUnknown {
public:
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // The count starts at 0: the creator takes the first reference, as with
    // an object a class factory hands out through QueryInterface.
    explicit CUnknown(const char* name) : m_name(name) {}
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown() = default;

    // The root serves nothing itself: each class answers IUnknown with its
    // main interface, so that one object has one identity.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    const char* Name() const { return m_name; }
    ULONG RefCount() const { return m_ref.load(); }

protected:
    const char* m_name;
    std::atomic<ULONG> m_ref{0};
};

// Stores `object` in `answer` with a new reference.
HRESULT GetInterface(IUnknown* object, void** answer);

} // namespace platform::media

// The public trio of a concrete class over its non-delegating one.
#define DECLARE_IUNKNOWN                                                                                               \
    HRESULT QueryInterface(REFIID iid, void** object) override {                                                       \
        return NonDelegatingQueryInterface(iid, object);                                                               \
    }                                                                                                                  \
    ULONG AddRef() override {                                                                                          \
        return NonDelegatingAddRef();                                                                                  \
    }                                                                                                                  \
    ULONG Release() override {                                                                                         \
        return NonDelegatingRelease();                                                                                 \
    }
