/*
 * Parses XML held in memory into a tree of nodes, and copies, clears and destroys such trees
 * without recursing by depth. Parse detects the encoding, CharSource yields characters, Tokenizer
 * groups them into tags with normalised spacing, text runs or CDATA sections, and ScanName and
 * DecodeText take names, values and text out of each token. A stack of open nodes decides where a
 * new child goes. Text is kept in the same store as the attributes. Nodes live in lists whose
 * elements stay put, which the parse stack and the copy worklist rely on.
 */
#include "files/xml/xml_node.h"

#include "core/text/encoding.h"

namespace {

// The four white space characters of XML. Others, such as the no-break space, count as ordinary
// text.
bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool IsAsciiAlnum(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Letters, digits and everything outside ASCII; the rest of ASCII is punctuation.
bool IsWordChar(char16_t c) {
    return IsAsciiAlnum(c) || c >= 0x80;
}

// Looser than XML itself, since a digit may start a name. Parse applies this only to the character
// after '<'; attribute names are not tested with it.
bool IsNameStart(char16_t c) {
    return IsAsciiAlnum(c) || c == u'_' || c == u':' || c >= 0x80;
}

bool StartsWith(const std::u16string& text, const char16_t* prefix) {
    // compare clamps the length to what the text holds, so a text shorter than the prefix simply
    // compares unequal.
    return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// One of the five known entities at text[i]: its length, with the character in out.
std::size_t MatchEntity(const std::u16string& text, std::size_t i, char16_t& out) {
    static const struct {
        const char16_t* name;
        char16_t value;
    } kEntities[] = {{u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&apos;", u'\''}, {u"&quot;", u'"'}};
    // Case matters, and numeric references such as &#65; are not in the table. They give 0, on
    // which ScanName fails and DecodeText stops.
    for (const auto& e : kEntities) {
        const std::size_t n = std::char_traits<char16_t>::length(e.name);
        if (text.compare(i, n, e.name) == 0) {
            out = e.value;
            return n;
        }
    }
    return 0;
}

// Characters of the input, decoded from UTF-8 or taken as UTF-16LE units;
// never reads at or past size.
class CharSource {
public:
    CharSource(const std::uint8_t* data, std::size_t size, bool utf16) : m_data(data), m_size(size), m_utf16(utf16) {}

    // False when no whole character remains. An invalid or cut-short UTF-8
    // form reads as the character 0, which is never consumed.
    bool Peek(std::size_t pos, char16_t units[2], int& count, std::size_t& used) const {
        count = 1;
        units[1] = 0;
        if (m_utf16) {
            // A lone last byte is no UTF-16 unit and counts as the end of input. The subtraction
            // is unsigned, so pos must not exceed m_size.
            if (m_size - pos < 2)
                return false;
            // Units are handed out one at a time, so a surrogate pair arrives as two characters
            // with count 1 each.
            units[0] = static_cast<char16_t>(m_data[pos] | (m_data[pos + 1] << 8));
            used = 2;
            return true;
        }
        if (pos >= m_size)
            return false;
        // Zero-filled and one byte longer than the longest form, so a sequence cut short by the
        // end of input meets zeros instead of memory past it.
        char bytes[5] = {};
        const std::size_t avail = m_size - pos < 4 ? m_size - pos : 4;
        for (std::size_t i = 0; i < avail; ++i)
            bytes[i] = static_cast<char>(m_data[pos + i]);
        const int n = DecodeUtf8Char(units, bytes);
        if (n == 0) {
            units[0] = 0;
            used = 0;
            return true;
        }
        // A four-byte form encodes a code point above U+FFFF, which takes two UTF-16 units.
        if (n == 4)
            count = 2;
        used = static_cast<std::size_t>(n);
        return true;
    }

    // Length in bytes of the ASCII text at pos, or 0 when it is not there.
    std::size_t Match(std::size_t pos, const char* ascii) const {
        // The result counts input bytes, not characters: "-->" gives 3 in UTF-8 and 6 in UTF-16.
        const std::size_t unit = m_utf16 ? 2 : 1;
        std::size_t p = pos;
        for (; *ascii != 0; ++ascii, p += unit) {
            if (p >= m_size || m_size - p < unit)
                return 0;
            const unsigned value = m_utf16 ? static_cast<unsigned>(m_data[p] | (m_data[p + 1] << 8)) : m_data[p];
            if (value != static_cast<unsigned char>(*ascii))
                return 0;
        }
        return p - pos;
    }

    // Position just past the first occurrence of the ASCII text at or after
    // pos, or 0 when there is none. ASCII bytes never occur inside a UTF-8
    // multi-byte form, so a byte search is exact.
    std::size_t FindPast(std::size_t pos, const char* ascii) const {
        // Stepping by whole units keeps a UTF-16 search aligned with pos, so halves of two
        // neighbouring units are not taken for one character.
        const std::size_t unit = m_utf16 ? 2 : 1;
        for (std::size_t p = pos; p < m_size; p += unit) {
            const std::size_t n = Match(p, ascii);
            if (n != 0)
                return p + n;
        }
        return 0;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_utf16;
};

enum class TokenResult { Error, End, Token };

// Keeps no position of its own: the caller passes start and continues from end. Only a reference
// to the source is held, so the source must outlive the tokenizer.
class Tokenizer {
public:
    explicit Tokenizer(const CharSource& source) : m_source(source) {}

    // One token from start into token, with the position after it in end.
    TokenResult Next(std::size_t start, std::u16string& token, std::size_t& end) {
        // Between covers what precedes a token, Text runs to the next '<', Tag is the inside of a
        // tag and Quoted a quoted value within it.
        enum class State { Between, Tag, Text, Quoted };
        token.clear();
        State state = State::Between;
        std::size_t pos = start;
        bool pendingSpace = false;
        bool lastWord = false;
        bool afterQuote = false;
        char16_t quote = 0;
        for (;;) {
            char16_t units[2];
            int count = 0;
            std::size_t used = 0;
            // Input that runs out inside a tag or a quoted value is an error. A text run cut off
            // this way is reported as End, so Parse does not store it.
            if (!m_source.Peek(pos, units, count, used))
                return state == State::Between || state == State::Text ? TokenResult::End : TokenResult::Error;
            const char16_t c = units[0];
            switch (state) {
            case State::Between:
                if (IsSpace(c)) {
                    // Kept for now, because leading white space belongs to the text if text
                    // follows.
                    token += c;
                    pos += used;
                } else if (c == u'<') {
                    if (std::size_t past = SkipComment(pos)) {
                        pos = past;
                        break;
                    }
                    // Throws away the white space gathered so far, so indentation before a tag is
                    // not reported as text.
                    token.assign(1, u'<');
                    pos += used;
                    if (const std::size_t n = m_source.Match(pos, "![CDATA["))
                        return ReadCData(pos + n, token, end);
                    state = State::Tag;
                } else if (c == u'>') {
                    return TokenResult::Error;
                } else if (c == 0) {
                    if (pos == start)
                        return TokenResult::End;
                    // White space or comments came before the 0 character. They are handed out as
                    // a token, empty if there were only comments, and the next call starts at the
                    // 0 and returns End.
                    end = pos;
                    return TokenResult::Token;
                } else {
                    token.append(units, static_cast<std::size_t>(count));
                    pos += used;
                    state = State::Text;
                }
                break;
            case State::Text:
                if (c == u'<' || c == 0) {
                    end = pos;
                    return TokenResult::Token;
                }
                token.append(units, static_cast<std::size_t>(count));
                pos += used;
                break;
            case State::Tag:
                if (IsSpace(c)) {
                    pendingSpace = true;
                    pos += used;
                } else if (c == u'>') {
                    token += c;
                    end = pos + used;
                    return TokenResult::Token;
                } else if (c == u'<') {
                    if (std::size_t past = SkipComment(pos)) {
                        pos = past;
                        break;
                    }
                    // The tag is handed out without a '>' and the new '<' is left for the next
                    // call. Parse rejects such an element but lets a declaration pass, so
                    // declarations nested in a document type are read as tokens of their own.
                    end = pos;
                    return TokenResult::Token;
                } else if (c == 0) {
                    return TokenResult::Error;
                } else {
                    // White space is dropped except for one space between two word characters. A
                    // word character after a closing quote gets a space even if the input had
                    // none. So <a  b = "c"  d="e" /> becomes <a b="c" d="e"/>, and ScanName can
                    // take a single space as the separator.
                    const bool word = IsWordChar(c);
                    if (word && ((pendingSpace && lastWord) || afterQuote))
                        token += u' ';
                    token.append(units, static_cast<std::size_t>(count));
                    pos += used;
                    pendingSpace = false;
                    afterQuote = false;
                    lastWord = word;
                    if (c == u'"' || c == u'\'') {
                        quote = c;
                        state = State::Quoted;
                    }
                }
                break;
            case State::Quoted:
                // XML forbids a raw '<' in an attribute value. Refusing it also stops an unclosed
                // quote at the next tag.
                if (c == 0 || c == u'<')
                    return TokenResult::Error;
                token.append(units, static_cast<std::size_t>(count));
                pos += used;
                // Only the kind of mark that opened the value closes it, so "it's" is one value.
                if (c == quote) {
                    afterQuote = true;
                    lastWord = false;
                    state = State::Tag;
                }
                break;
            }
        }
    }

private:
    // Position after "-->" when a terminated comment begins at pos, else 0.
    std::size_t SkipComment(std::size_t pos) const {
        const std::size_t open = m_source.Match(pos, "<!--");
        // The search starts after the opening marker, so the dashes of "<!-->" cannot serve as
        // both its start and its end.
        return open == 0 ? 0 : m_source.FindPast(pos + open, "-->");
    }

    // Takes over just past the opening marker and copies characters unchanged, white space and '<'
    // included, up to the first "]]>". Input that ends earlier, or a 0 character, is an error.
    TokenResult ReadCData(std::size_t pos, std::u16string& token, std::size_t& end) {
        token += u"![CDATA[";
        for (;;) {
            char16_t units[2];
            int count = 0;
            std::size_t used = 0;
            if (!m_source.Peek(pos, units, count, used) || units[0] == 0)
                return TokenResult::Error;
            token.append(units, static_cast<std::size_t>(count));
            pos += used;
            // An empty section is 12 characters long, 9 for the opening marker and 3 for the
            // closing one.
            if (units[0] == u'>' && token.size() >= 12 && token.compare(token.size() - 3, 3, u"]]>") == 0) {
                end = pos;
                return TokenResult::Token;
            }
        }
    }

    const CharSource& m_source;
};

// Reads a name and an optional "=value" from a tag token; stop is where it ended.
bool ScanName(const std::u16string& token, std::size_t from, std::u16string& name, std::u16string& value,
              bool& hasValue, std::size_t& stop) {
    // Reading past the end gives 0, which serves as the terminator in both loops and makes looking
    // one character ahead possible without a length check.
    auto at = [&](std::size_t i) -> char16_t { return i < token.size() ? token[i] : char16_t{0}; };
    name.clear();
    value.clear();
    hasValue = false;
    std::size_t i = from;
    for (;; ++i) {
        const char16_t c = at(i);
        if (c == 0 || c == u' ' || c == u'>') {
            stop = i;
            return true;
        }
        if (c == u'"' || c == u'\'' || c == u'<')
            return false;
        if (c == u'&') {
            char16_t decoded = 0;
            const std::size_t n = MatchEntity(token, i, decoded);
            if (n == 0)
                return false;
            name += decoded;
            // The loop's own ++i covers the last character: for &lt; n is 4, so i moves 3 here and
            // 1 there.
            i += n - 1;
        } else if (c == u'/' || c == u'?') {
            // Inside a name these are accepted only as the start of "/>" or "?>".
            if (at(i + 1) != u'>')
                return false;
            stop = i;
            return true;
        } else if (c == u'=') {
            ++i;
            break;
        } else {
            name += c;
        }
    }
    hasValue = true;
    bool inDouble = false;
    bool inSingle = false;
    for (;; ++i) {
        const char16_t c = at(i);
        const bool quoted = inDouble || inSingle;
        // Unlike a name, a value may not run to the end of the token; something must terminate it.
        if (c == 0 || c == u'<')
            return false;
        if (c == u' ' || c == u'=' || c == u'>') {
            // Outside quotes these characters end the value and stop is left on them for the
            // caller to judge. Inside quotes they are part of it.
            if (!quoted) {
                stop = i;
                return true;
            }
            value += c;
        } else if (c == u'"') {
            // Within the other kind of quotes a mark is data; otherwise it opens or closes a run
            // and is dropped.
            if (inSingle)
                value += c;
            else
                inDouble = !inDouble;
        } else if (c == u'\'') {
            if (inDouble)
                value += c;
            else
                inSingle = !inSingle;
        } else if (c == u'&') {
            char16_t decoded = 0;
            const std::size_t n = MatchEntity(token, i, decoded);
            if (n == 0)
                return false;
            value += decoded;
            i += n - 1;
        } else if (c == u'/' || c == u'?') {
            if (!quoted || at(i + 1) == u'>') {
                stop = i;
                return true;
            }
            value += c;
        } else {
            value += c;
        }
    }
}

// Entities decoded, quote marks of quoted runs dropped; an unknown entity
// ends the text.
std::u16string DecodeText(const std::u16string& token) {
    std::u16string out;
    bool inDouble = false;
    bool inSingle = false;
    // A mark inside a run of the other kind is kept, so "it's" in double quotes gives it's.
    // Decoded entities do not open or close runs, so &quot; yields a real quote mark. With an
    // unknown entity, a&nbsp;b gives just a.
    for (std::size_t i = 0; i < token.size(); ++i) {
        const char16_t c = token[i];
        if (c == u'&') {
            char16_t decoded = 0;
            const std::size_t n = MatchEntity(token, i, decoded);
            if (n == 0)
                break;
            out += decoded;
            i += n - 1;
        } else if (c == u'"' && !inSingle) {
            inDouble = !inDouble;
        } else if (c == u'\'' && !inDouble) {
            inSingle = !inSingle;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

CXmlNode::CXmlNode() = default;

CXmlNode::CXmlNode(const CXmlNode& other) {
    // Copies name and attributes only; the children follow in the loop below.
    CopyShallowFrom(other);
    // Level by level through an explicit list, so depth costs heap, not stack.
    std::vector<std::pair<const CXmlNode*, CXmlNode*>> work{{&other, this}};
    while (!work.empty()) {
        const auto [source, target] = work.back();
        work.pop_back();
        if (!source->children)
            continue;
        target->children = std::make_unique<Children>();
        // The counts per name are copied whole, so nodes are appended directly here instead of
        // through AddChild, which would count them again.
        target->children->counts = source->children->counts;
        for (const CXmlNode& child : source->children->nodes) {
            CXmlNode& copy = target->children->nodes.emplace_back();
            copy.CopyShallowFrom(child);
            // Both pointers stay valid while more siblings are appended, because list elements do
            // not move.
            work.emplace_back(&child, &copy);
        }
    }
}

// The index points into the attribute entries. It stays valid because the Attributes object
// changes owner without itself being moved.
CXmlNode::CXmlNode(CXmlNode&& other) noexcept
    : name(std::move(other.name)), children(std::move(other.children)), attributes(std::move(other.attributes)) {}

CXmlNode& CXmlNode::operator=(const CXmlNode& other) {
    // The full copy exists before this node is cleared, so other may even be a node below this
    // one.
    if (this != &other)
        *this = CXmlNode(other);
    return *this;
}

CXmlNode& CXmlNode::operator=(CXmlNode&& other) noexcept {
    if (this != &other) {
        Clear();
        name = std::move(other.name);
        children = std::move(other.children);
        attributes = std::move(other.attributes);
    }
    return *this;
}

// Hands the children over first, so destroying a deep tree does not nest one destructor call per
// level.
CXmlNode::~CXmlNode() {
    DestroyChildren(std::move(children));
}

void CXmlNode::DestroyChildren(std::unique_ptr<Children> list) noexcept {
    if (!list)
        return;
    // Grandchildren are spliced up into this one list before their parent
    // goes, so no node is destroyed while it still has children.
    auto& nodes = list->nodes;
    while (!nodes.empty()) {
        CXmlNode& first = nodes.front();
        if (first.children) {
            // Splicing relinks nodes without allocating or copying. A list holding A with children
            // B and C becomes A, B, C, and after the pop B, C; their own children follow in turn.
            // A popped node has no children left, so its destructor returns at once.
            nodes.splice(nodes.end(), first.children->nodes);
            first.children.reset();
        }
        nodes.pop_front();
    }
}

// The name is kept. The text goes with the attributes, as it is stored among them.
void CXmlNode::Clear() {
    DestroyChildren(std::move(children));
    attributes.reset();
}

void CXmlNode::CopyShallowFrom(const CXmlNode& other) {
    name = other.name;
    attributes.reset();
    if (!other.attributes)
        return;
    attributes = std::make_unique<Attributes>();
    for (const auto& entry : other.attributes->entries) {
        attributes->entries.push_back(entry);
        // The index is rebuilt rather than copied, since its pointers must lead to this node's own
        // entries and not to those of other. It also needs entries that keep their addresses as
        // more are added.
        attributes->index.emplace(entry.first, &attributes->entries.back().second);
    }
}

// Same-named siblings are allowed and counted together. The count is kept under the name given
// here, which is what CountChildren looks up. The returned reference stays valid when further
// children are added.
CXmlNode& CXmlNode::AddChild(const std::u16string& childName) {
    if (!children)
        children = std::make_unique<Children>();
    CXmlNode& child = children->nodes.emplace_back();
    child.name = childName;
    ++children->counts[childName];
    return child;
}

std::size_t CXmlNode::GetChildCount() const {
    return children ? children->nodes.size() : 0;
}

std::size_t CXmlNode::CountChildren(const std::u16string& childName) const {
    if (!children)
        return 0;
    const auto it = children->counts.find(childName);
    return it == children->counts.end() ? 0 : it->second;
}

CXmlNode::ChildIterator CXmlNode::ChildrenBegin() {
    // A leaf gets an empty list here, so that begin and end belong to the same list and a loop
    // over it ends at once. ChildrenEnd does the same, whichever is called first.
    if (!children)
        children = std::make_unique<Children>();
    return children->nodes.begin();
}

CXmlNode::ChildIterator CXmlNode::ChildrenEnd() {
    if (!children)
        children = std::make_unique<Children>();
    return children->nodes.end();
}

std::u16string& CXmlNode::GetText() {
    // The text is the entry with the empty name, created on first use like an attribute.
    return Attribute(std::u16string());
}

// Finds or creates, so merely asking for a missing attribute adds it with an empty value. Entries
// keep the order of first use, while the index serves the lookup.
std::u16string& CXmlNode::Attribute(const std::u16string& attributeName) {
    if (!attributes)
        attributes = std::make_unique<Attributes>();
    const auto it = attributes->index.find(attributeName);
    if (it != attributes->index.end())
        return *it->second;
    attributes->entries.emplace_back(attributeName, std::u16string());
    std::u16string* value = &attributes->entries.back().second;
    attributes->index.emplace(attributeName, value);
    return *value;
}

// Returns 1 on success and 0 on failure. Null data and big-endian UTF-16 are refused before the
// node is touched; a later failure leaves the nodes built so far in place.
int CXmlNode::Parse(const void* data, std::uint32_t size) {
    if (data == nullptr)
        return 0;
    std::uint32_t skip = 0;
    const TextEncoding encoding = DetectByteOrderMark(data, size, &skip);
    if (encoding == TEXT_ENCODING_UTF16BE)
        return 0;
    const CharSource source(static_cast<const std::uint8_t*>(data), size, encoding == TEXT_ENCODING_UTF16LE);
    Tokenizer tokenizer(source);

    Clear();
    // The path from this node down to the one being filled. The bottom entry is this node, whose
    // own name is not set by parsing.
    std::vector<CXmlNode*> open{this};
    std::u16string token;
    std::u16string attrName;
    std::u16string attrValue;
    bool hasValue = false;
    std::size_t pos = skip;

    auto at = [&](std::size_t i) -> char16_t { return i < token.size() ? token[i] : char16_t{0}; };
    // Runs the name-value pairs of a tag from the space at stop; false on a
    // malformed pair or terminator.
    auto attributeLoop = [&](std::size_t& stop, bool instruction, CXmlNode* store) {
        // Each pass starts at a separating space and leaves stop on the character after the pair.
        // Without a space there are no attributes, and the caller checks the terminator.
        while (at(stop) == u' ') {
            if (!ScanName(token, stop + 1, attrName, attrValue, hasValue, stop))
                return false;
            // A repeated attribute overwrites the earlier value, and one without "=value" is
            // stored empty.
            if (store != nullptr)
                store->Attribute(attrName) = attrValue;
            const char16_t c = at(stop);
            if (c == u' ')
                continue;
            // '/' is accepted here without looking further; the caller checks that '>' follows. So
            // <a b=x/y> stops at the '/' and is then refused.
            if (c == u'/' || c == u'>' || (instruction && c == u'?'))
                return true;
            return false;
        }
        return true;
    };
    for (;;) {
        if (pos >= size)
            return 0;
        std::size_t end = pos;
        const TokenResult result = tokenizer.Next(pos, token, end);
        if (result == TokenResult::Error)
            return 0;
        if (result == TokenResult::End)
            return 1;
        pos = end;

        CXmlNode* current = open.back();
        // The token can be empty when only comments came before a 0 character, so that is tested
        // before token[0].
        if (token.empty() || token[0] != u'<') {
            // Each run replaces the text stored before it: a<!--x-->b comes as two tokens and
            // leaves b.
            current->GetText() = DecodeText(token);
        } else if (StartsWith(token, u"<![CDATA[") && token.size() >= 12 &&
                   token.compare(token.size() - 3, 3, u"]]>") == 0) {
            // Removes the 9 opening and 3 closing characters: <![CDATA[ab]]> has 14, so 2 remain.
            // Entities are not decoded here. This case must come before the "<!" test, which would
            // match as well.
            current->GetText() = token.substr(9, token.size() - 12);
        } else if (StartsWith(token, u"<!")) {
            // A declaration such as a document type: nothing to keep.
        } else if (StartsWith(token, u"</")) {
            std::size_t stop = 0;
            if (!ScanName(token, 2, attrName, attrValue, hasValue, stop) || at(stop) != u'>')
                return 0;
            // Mismatched end tags are ignored; the node parsed into stays open.
            if (current != this && attrName == current->name)
                open.pop_back();
        } else if (StartsWith(token, u"<?")) {
            std::size_t stop = 0;
            if (!ScanName(token, 2, attrName, attrValue, hasValue, stop) || hasValue)
                return 0;
            // Other instructions become a child whose name keeps the question mark, such as
            // "?foo", with their pairs as attributes. At the top level the xml declaration is
            // checked for form but not stored.
            if (attrName != u"xml") {
                open.push_back(&current->AddChild(u"?" + attrName));
                current = open.back();
            }
            if (!attributeLoop(stop, true, current != this ? current : nullptr))
                return 0;
            if (at(stop) != u'?' || at(stop + 1) != u'>')
                return 0;
            if (current != this)
                open.pop_back();
        } else if (IsNameStart(at(1))) {
            std::size_t stop = 0;
            // A value straight after the element name, as in <a=1>, is malformed.
            if (!ScanName(token, 1, attrName, attrValue, hasValue, stop) || hasValue)
                return 0;
            open.push_back(&current->AddChild(attrName));
            current = open.back();
            if (!attributeLoop(stop, false, current))
                return 0;
            // An element closed by "/>" takes no content, so it leaves the stack at once. With a
            // plain '>' it stays open and receives what follows until its end tag.
            if (at(stop) == u'/' && at(stop + 1) == u'>')
                open.pop_back();
            else if (at(stop) != u'>')
                return 0;
        } else {
            return 0;
        }
    }
}
