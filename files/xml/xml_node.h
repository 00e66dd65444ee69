#pragma once
// A small, lenient XML reader that turns a text buffer into a tree of nodes.
// Parsing, copying and destroying never recurse, so documents from the network
// may nest as deeply as memory allows.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CXmlNode {
public:
    using ChildIterator = std::list<CXmlNode>::iterator;

    CXmlNode();
    CXmlNode(const CXmlNode& other);
    CXmlNode(CXmlNode&& other) noexcept;
    CXmlNode& operator=(const CXmlNode& other);
    CXmlNode& operator=(CXmlNode&& other) noexcept;
    ~CXmlNode();

    // Builds the tree below this node; 1 on success, 0 on failure (the tree
    // then holds what was read up to the fault).
    int Parse(const void* data, std::uint32_t size);

    std::size_t GetChildCount() const;
    std::size_t CountChildren(const std::u16string& name) const;
    ChildIterator ChildrenBegin();
    ChildIterator ChildrenEnd();

    // The element's text is the value of the attribute with the empty name.
    std::u16string& GetText();
    // Adds the attribute with an empty value when it is absent.
    std::u16string& Attribute(const std::u16string& name);

    // The element name; for the node a document is parsed into, whatever the
    // caller set.
    std::u16string name;

private:
    struct Children {
        std::list<CXmlNode> nodes; // document order; list keeps references stable
        std::map<std::u16string, std::size_t> counts;
    };
    struct Attributes {
        std::list<std::pair<std::u16string, std::u16string>> entries; // order of first set
        std::map<std::u16string, std::u16string*> index;              // into entries
    };

    // Name and attributes only.
    void CopyShallowFrom(const CXmlNode& other);
    CXmlNode& AddChild(const std::u16string& childName);
    void Clear();
    static void DestroyChildren(std::unique_ptr<Children> children) noexcept;

    std::unique_ptr<Children> children;
    std::unique_ptr<Attributes> attributes;
};
