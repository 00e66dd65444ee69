// Script-server records, the two server documents and the request templates.
#include "network/scripts/script_server.h"

#include <limits>

#include "core/settings/named_setting_reader.h"
#include "core/text/wide_string.h"
#include "files/xml/xml_node.h"
#include "network/scripts/net_script_codes.h"

namespace {

using namespace net_script_code;

// Turns two kinds of XML reply into script-server records, fills request templates and maps
// failure numbers to result codes. ReadServerList and ReadServerInfo both refuse a status other
// than 200, let ParseRoot insist on one root element of the expected name, walk its children and
// test texts meant for request headers for control characters. The list reader appends fresh
// records, while the information reader writes straight into the caller's CurrentScriptServer, so
// Reset has to run first. Nothing here keeps state between calls.
bool HasControl(const OptionalText& text) {
    return text && HasControlCharacter(*text);
}

// The one top-level element named rootName, or null.
CXmlNode* ParseRoot(CXmlNode& document, const unsigned char* body, std::size_t size, const char16_t* rootName) {
    // The bound leaves room for the two zero bytes added below: 4294967293 + 2 = 4294967295 still
    // fits the 32-bit length given to Parse.
    if (body == nullptr || size == 0 || size > std::numeric_limits<std::uint32_t>::max() - 2)
        return nullptr;
    // The reader wants an end marker after the last element; a reply body
    // has none of its own.
    std::vector<unsigned char> text(body, body + size);
    text.push_back(0);
    text.push_back(0); // a whole UTF-16 zero too
    if (document.Parse(text.data(), static_cast<std::uint32_t>(text.size())) == 0)
        return nullptr;
    // Both counts must be 1: together they prove that the first child is the named element and
    // that nothing stands beside it.
    if (document.GetChildCount() != 1 || document.CountChildren(rootName) != 1)
        return nullptr;
    // The pointer leads into document, so the caller must keep document alive while it uses the
    // root.
    return &*document.ChildrenBegin();
}

// Elements missing from the server entry leave the record's preset values alone, unknown names are
// skipped, and a repeated element overwrites the earlier one. An empty hostname element still
// makes host present, which IsUsableRecord accepts.
void ReadServerRecord(CXmlNode& server, ScriptServerInfo& record) {
    for (auto child = server.ChildrenBegin(); child != server.ChildrenEnd(); ++child) {
        const std::u16string& name = child->name;
        const std::u16string& text = child->GetText();
        if (name == u"priority")
            record.priority = ParseInt32Decimal(text.c_str());
        else if (name == u"portnum")
            record.port = static_cast<std::uint32_t>(ParseInt32Decimal(text.c_str()));
        else if (name == u"protocol")
            record.protocol = text;
        else if (name == u"method")
            record.method = text;
        else if (name == u"useragent")
            record.userAgent = text;
        else if (name == u"hostname")
            record.host = text;
        else if (name == u"username")
            record.userName = text;
        else if (name == u"password")
            record.password = text;
        else if (name == u"infopath")
            record.infoPath = text;
        else if (name == u"infoquery")
            record.infoQuery = text;
    }
}

bool IsUsableRecord(const ScriptServerInfo& record) {
    if (!EqualsNoCaseAscii(record.protocol, u"http") || !record.host || !record.infoPath)
        return false;
    // These go into header lines of the information request.
    return !HasControlCharacter(*record.host) && !HasControlCharacter(record.userAgent) &&
           !HasControlCharacter(record.method) && !HasControl(record.userName) && !HasControl(record.password);
}

} // namespace

// Written out because std::atomic cannot be copied; status is loaded and stored as a plain value.
// A field added to the struct must be added here and in operator=, or copies will silently lose
// it.
ScriptServerInfo::ScriptServerInfo(const ScriptServerInfo& other)
    : status(other.status.load()), priority(other.priority), port(other.port), protocol(other.protocol),
      method(other.method), userAgent(other.userAgent), host(other.host), userName(other.userName),
      password(other.password), infoPath(other.infoPath), infoQuery(other.infoQuery) {}

ScriptServerInfo& ScriptServerInfo::operator=(const ScriptServerInfo& other) {
    if (this != &other) {
        status = other.status.load();
        priority = other.priority;
        port = other.port;
        protocol = other.protocol;
        method = other.method;
        userAgent = other.userAgent;
        host = other.host;
        userName = other.userName;
        password = other.password;
        infoPath = other.infoPath;
        infoQuery = other.infoQuery;
    }
    return *this;
}

// ReadServerInfo only writes the elements it finds, so whatever is not cleared here would carry
// over from the server asked before: its password, or a scriptPath that makes a document without
// one look complete.
void CurrentScriptServer::Reset(std::size_t serverPosition, const std::u16string& serverUserAgent) {
    position = serverPosition;
    method = u"GET";
    userAgent = serverUserAgent;
    userName.reset();
    password.reset();
    scriptPath.reset();
    scriptQuery.reset();
}

// Servers are appended in document order, not sorted by priority, and entries already in the list
// stay. For records good, good, no hostname, good, the first two are added and the answer is 0; if
// the first record is bad, nothing is added and the answer is kListNoServer.
std::int32_t ReadServerList(std::uint32_t httpStatus, const unsigned char* body, std::size_t size,
                            const std::u16string& defaultUserAgent, ScriptServerList& servers) {
    if (httpStatus != 200)
        return kListUnreadable;
    CXmlNode document;
    CXmlNode* root = ParseRoot(document, body, size, u"scriptservers");
    if (root == nullptr)
        return kListUnreadable;
    std::int32_t outcome = kListNoServer;
    for (auto child = root->ChildrenBegin(); child != root->ChildrenEnd(); ++child) {
        if (child->name != u"server")
            continue;
        smart_ptr<ScriptServerInfo> record(new ScriptServerInfo);
        // Set before the record is read, so that a useragent element can replace it and the
        // control character test covers whichever text remains.
        record->userAgent = defaultUserAgent;
        ReadServerRecord(*child, *record);
        // A bad record ends the list; the servers before it stay.
        if (!IsUsableRecord(*record))
            break;
        servers.push_back(record);
        outcome = 0;
    }
    return outcome;
}

// Fields are stored as they are met, so a failing answer can leave current partly filled. The
// status starts as kServerUnreadable, which is also the answer when the document has no status
// element.
std::int32_t ReadServerInfo(std::uint32_t httpStatus, const unsigned char* body, std::size_t size,
                            CurrentScriptServer& current) {
    std::int32_t status = kServerUnreadable;
    if (httpStatus != 200)
        return status;
    CXmlNode document;
    CXmlNode* root = ParseRoot(document, body, size, u"serverinfo");
    if (root == nullptr)
        return status;
    // Counted ahead of the walk so that two status elements make the document unreadable whatever
    // they say, instead of letting the last one win.
    const bool oneStatus = root->CountChildren(u"status") <= 1;
    for (auto child = root->ChildrenBegin(); child != root->ChildrenEnd(); ++child) {
        const std::u16string& name = child->name;
        const std::u16string& text = child->GetText();
        if (name == u"status") {
            if (!oneStatus)
                break;
            // The comparison is exact: "Active" matches no case, ends the walk and leaves
            // kServerUnreadable.
            if (text == u"active" || text == u"enabled")
                status = 0;
            else if (text == u"inactive")
                status = kServerInactive;
            else if (text == u"disabled")
                status = kServerDisabled;
            else
                break;
        } else if (name == u"method") {
            current.method = text;
        } else if (name == u"useragent") {
            current.userAgent = text;
        } else if (name == u"username") {
            current.userName = text;
        } else if (name == u"password") {
            current.password = text;
        } else if (name == u"scriptpath") {
            current.scriptPath = text;
        } else if (name == u"scriptquery") {
            current.scriptQuery = text;
        }
    }
    // This outranks the status word: an inactive server without a scriptpath is reported as
    // unreadable, not inactive.
    if (!current.scriptPath)
        return kServerUnreadable;
    if (HasControlCharacter(current.method) || HasControlCharacter(current.userAgent) || HasControl(current.userName) ||
        HasControl(current.password))
        return kServerUnreadable;
    return status;
}

// One pass over pattern; inserted text is not scanned for markers again. With file name "intro",
// "/s/@f?a=@@@x" becomes "/s/intro?a=@". The output is cleared first, so out must not be the same
// string as any of the inputs.
void ExpandRequestTemplate(std::u16string& out, const std::u16string& fileName, const std::u16string& netKey,
                           const std::u16string& pattern, INamedSettingReader* userSettings,
                           INamedSettingReader* systemSettings) {
    out.clear();
    auto insert = [&out](INamedSettingReader* reader, const char16_t* name) {
        std::u16string value;
        if (reader != nullptr && reader->GetSettingText(name, value))
            out += value;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c != u'@') {
            out.push_back(c);
            continue;
        }
        // Steps onto the marker letter, and the loop's own increment then passes it. For "a@" the
        // index reaches the size 2, so the lone "@" is dropped.
        if (++i == pattern.size())
            break;
        switch (pattern[i]) {
        case u'@':
            out.push_back(u'@');
            break;
        case u'c':
            insert(userSettings, u"RunCount");
            break;
        case u'f':
            out += fileName;
            break;
        case u'n':
            out += netKey;
            break;
        case u'r':
            insert(userSettings, u"RunTimeSum");
            break;
        case u't':
            insert(systemSettings, u"Title");
            break;
        case u'v':
            insert(systemSettings, u"Version");
            break;
        default:
            break;
        }
    }
}

// HTTP statuses and socket errors can share one switch because their numbers do not overlap.
// Values without a case, such as 301 or 402, give kLoadFailed.
std::int32_t HttpStatusToResultCode(std::uint32_t status) {
    switch (status) {
    case 200:
        return kScriptNoData;
    case 201:
    case 202:
    case 203:
    case 204:
    case 205:
    case 206:
        return kScriptNotSuccessful;
    case 400:
        return kScriptBadRequest;
    case 401:
        return kScriptAuthFailed;
    case 403:
        return kScriptForbidden;
    case 404:
        return kScriptNotFound;
    case 405:
        return kScriptNotAllowed;
    case 406:
        return kScriptNotAcceptable;
    case 410:
        return kScriptGone;
    case 500:
        return kServerInternalError;
    case 501:
    case 502:
    case 504:
    case 505:
        return kServerProcessingError;
    case 503:
        return kServiceUnavailable;
    // From here the numbers are Winsock error codes, for example 10060 for a timeout and 11001 for
    // an unknown host.
    case 10049:
        return kConnectFailed;
    case 10050:
        return kNetworkDown;
    case 10054:
        return kConnectionReset;
    case 10058:
        return kConnectionShutDown;
    case 10060:
        return kTimedOut;
    case 10061:
        return kConnectionRefused;
    case 10064:
        return kServerDown;
    case 10065:
        return kHostUnreachable;
    case 11001:
        return kHostNotFound;
    default:
        return kLoadFailed;
    }
}

// Carriage return and line feed are caught as values below 0x20; a space, 0x20 itself, passes, and
// so does an empty text.
bool HasControlCharacter(const std::u16string& text) {
    for (const char16_t c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}
