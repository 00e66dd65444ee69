#pragma once
// CChainedHandler: base of a chain of responsibility. Forward hands a request
// to the next handler's request handler, or answers 1 at the end of the chain.

#include "core/memory/smart_ptr.h"

template <class Result, class... Request>
class CChainedHandler {
public:
    using Holder = smart_ptr<CChainedHandler>;

    virtual ~CChainedHandler() = default;

    virtual void SetNext(const Holder& next) { next_.Assign(next); }
    virtual void ClearNext() { next_.Release(); }
    virtual Result Forward(Request... request) {
        if (next_.IsEmpty())
            return Result(1);
        return next_.Get().HandleRequest(request...);
    }

    const Holder& GetNext() const { return next_; }

protected:
    // The family's request handler, the one Forward calls on the next handler.
    virtual Result HandleRequest(Request... request) = 0;

private:
    Holder next_;
};
