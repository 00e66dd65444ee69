#pragma once
// CScriptLibrary: the script process's store of compiled script code. Only
// the code loader that restored thread contexts call is declared here.

#include <cstdint>
#include <string>

#include "core/memory/callback.h"
#include "core/memory/smart_ptr.h"

class CScriptLibrary {
public:
    virtual ~CScriptLibrary() = default;
    // Fills code with the script's code positioned at its code start and may
    // set the code-fetch hook; 0 on success, else the failure's result code.
    virtual std::uint32_t LoadScriptCode(std::u16string name, smart_ptr<unsigned char>* code, CCallback* hook) = 0;
};
