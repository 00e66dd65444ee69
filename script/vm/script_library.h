#pragma once
// The script library lives with the compiled script file code.
#include "script/vm/file/script_library.h"
