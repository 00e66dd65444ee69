#pragma once
// The script process's text services: "#{...}" expansion of the running
// function's variables and the process's special names, print formats over
// stack values, number and date forms and trimming. They read the process's
// current thread, stack and heap; expansion itself never fails.

#include <cstdint>
#include <string>

#include "core/memory/smart_ptr.h"
#include "script/vm/process/script_process.h"

// extended: expressions are expanded themselves before they are looked up.
void ExpandString(CScriptProcess& process, std::u16string& output, const std::u16string& text, bool extended);
// Appends the value of "name", "$name", "name|format" or a path; answers the
// value's type, 0 when nothing was produced.
std::int32_t ResolveExpression(CScriptProcess& process, std::u16string& output, const std::u16string& expression);
// A local followed by "[index]" and "->name" steps; answers the final value's
// type, 0 when the path does not resolve.
std::int32_t ResolveVariablePath(CScriptProcess& process, smart_ptr<variable>& value, const std::u16string& path);
// format may be null (the value's default form).
std::int32_t FormatValue(CScriptProcess& process, std::u16string& output, const char16_t* format,
                         const variable& value);
// Takes count values from the current thread's stack for the conversions.
void PrintFormat(CScriptProcess& process, std::u16string& output, const std::u16string& format, std::uint32_t count);
void FormatNumber(CScriptProcess& process, std::u16string& output, const variable& value, std::int64_t decimals);
void FormatDate(CScriptProcess& process, std::u16string& output, const std::u16string& format, std::int64_t time);
// mode: 1 left, 2 right, 3 both.
void TrimString(CScriptProcess& process, std::u16string& output, const std::u16string& text, std::uint32_t mode);

// The value a chain of references ends at (the value itself when it is no
// reference); null for a reference to no value or a chain that loops.
smart_ptr<variable> FollowReferences(CScriptHeap& heap, const smart_ptr<variable>& value);
