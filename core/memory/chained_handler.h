#pragma once
// CChainedHandler: base of a chain of responsibility. Forward hands a request
// to the next handler's request handler, or answers 1 at the end of the chain.

#include <string>

#include "core/memory/smart_ptr.h"

template <class Result, class... Request> class CChainedHandler {
public:
    using Holder = smart_ptr<CChainedHandler>;

    virtual ~CChainedHandler() = default;

    virtual void SetNext(const Holder& next) { m_next.Assign(next); }
    virtual void ClearNext() { m_next.Release(); }
    virtual Result Forward(Request... request) {
        if (m_next.IsEmpty())
            return Result(1);
        return m_next.Get().HandleRequest(request...);
    }

    const Holder& GetNext() const { return m_next; }

protected:
    // The family's request handler, the one Forward calls on the next handler.
    virtual Result HandleRequest(Request... request) = 0;

private:
    Holder m_next;
};

// The resource loaders' chain: every request is one file name, which each
// handler may record or pass on.
using CFileNameHandler = CChainedHandler<int, const std::u16string&>;
