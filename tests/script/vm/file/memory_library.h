#pragma once
// A script library whose folder source reads from files held in memory.

#include "script/vm/file/script_library.h"
#include "tests/script/vm/file/memory_files.h"

struct MemoryLibrary {
    MemoryFiles files;
    CScriptLibrary library;
    MemoryLibrary() {
        const FileIoCallbacks callbacks = MemoryFiles::Callbacks();
        library.GetFolderSource().SetFileCallbacks(&callbacks);
    }
};
