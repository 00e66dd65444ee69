#pragma once
// The script servers a network script source knows: one record per server of
// the list, the server being asked or chosen, the readers of the server list
// and server information documents, and the request-path templates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/smart_ptr.h"

class INamedSettingReader;

// Texts that a document may leave out: absent is not the same as empty.
using OptionalText = std::optional<std::u16string>;

struct ScriptServerInfo {
    ScriptServerInfo() = default;
    ScriptServerInfo(const ScriptServerInfo& other);
    ScriptServerInfo& operator=(const ScriptServerInfo& other);

    // Written by the HTTP workers, read by the game thread.
    std::atomic<std::int32_t> status{static_cast<std::int32_t>(0x8F000511u)};
    std::int32_t priority = 0;
    std::uint32_t port = 80;
    std::u16string protocol = u"http";
    std::u16string method = u"GET";
    std::u16string userAgent;
    OptionalText host;
    OptionalText userName;
    OptionalText password;
    OptionalText infoPath;
    OptionalText infoQuery;
};

struct CurrentScriptServer {
    std::size_t position = 0; // in the source's server list
    std::u16string method = u"GET";
    std::u16string userAgent;
    OptionalText userName;
    OptionalText password;
    OptionalText scriptPath;
    OptionalText scriptQuery;

    // Back to what a server's information document starts from.
    void Reset(std::size_t serverPosition, const std::u16string& serverUserAgent);
};

using ScriptServerList = std::vector<smart_ptr<ScriptServerInfo>>;

// Appends the accepted servers of a "scriptservers" document to servers; 0
// when at least one was accepted, else 0x8F000507 (no list: status not 200,
// empty body, bad document) or 0x8F000508 (no usable server). New records
// take defaultUserAgent.
std::int32_t ReadServerList(std::uint32_t httpStatus, const unsigned char* body, std::size_t size,
                            const std::u16string& defaultUserAgent, ScriptServerList& servers);

// Reads a "serverinfo" document into current, which the caller has reset;
// answers the server's status word: 0 (usable), 0x8F000513 (not readable),
// 0x8F000514 (inactive) or 0x8F000515 (disabled).
std::int32_t ReadServerInfo(std::uint32_t httpStatus, const unsigned char* body, std::size_t size,
                            CurrentScriptServer& current);

// Builds a request path or query from a template: "@f" the file name, "@n"
// the net key, "@c"/"@r" the user settings RunCount/RunTimeSum, "@t"/"@v"
// the system settings Title/Version, "@@" an "@". Any other "@x" and a final
// "@" vanish. A missing reader or setting inserts nothing.
void ExpandRequestTemplate(std::u16string& out, const std::u16string& fileName, const std::u16string& netKey,
                           const std::u16string& pattern, INamedSettingReader* userSettings,
                           INamedSettingReader* systemSettings);

// The source's result code for an HTTP status or socket error.
std::int32_t HttpStatusToResultCode(std::uint32_t status);

// True when a text that goes into a request header holds a control byte
// (below 0x20, or 0x7F), which could split the header.
bool HasControlCharacter(const std::u16string& text);
