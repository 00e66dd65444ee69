/*
 * Collects the per-family row lists into one lookup structure that answers by code or by name. Add
 * files each row under its family's 256-slot page and in one flat list, which FindByName walks.
 * The table keeps pointers into the row arrays, so those must outlive it.
 */
#include "script/vm/interp/opcode_table.h"

namespace {

constexpr std::uint8_t kNoFamily = 0xFF;

} // namespace

OpcodeTable::OpcodeTable(std::initializer_list<OpcodeRows> extra) {
    m_familyIndex.assign(256, kNoFamily);
    for (const OpcodeRows* rows :
         {&kBaseOpcodeRows, &kDebugOpcodeRows, &kSubcodeOpcodeRows, &kThreadOpcodeRows, &kStringOpcodeRows,
          &kArrayOpcodeRows, &kMathOpcodeRows, &kConstantOpcodeRows, &kTextOpcodeRows})
        Add(*rows);
    // Added last, so an extra list can fill free slots but not displace a built-in row.
    for (const OpcodeRows& rows : extra)
        Add(rows);
}

void OpcodeTable::Add(const OpcodeRows& rows) {
    for (std::size_t i = 0; i < rows.count; ++i) {
        const OpcodeRow& row = rows.rows[i];
        std::uint8_t& index = m_familyIndex[row.family];
        if (index == kNoFamily) {
            // Taken before the page is appended, so the first family gets 0.
            index = static_cast<std::uint8_t>(m_byFamily.size());
            m_byFamily.emplace_back(256, nullptr);
        }
        // The first row for an opcode wins, so a later list cannot rename one.
        const OpcodeRow*& slot = m_byFamily[index][row.operation];
        if (slot == nullptr) {
            slot = &row;
            m_rows.push_back(&row);
        }
    }
}

const OpcodeRow* OpcodeTable::Find(std::uint8_t family, std::uint8_t operation) const {
    const std::uint8_t index = m_familyIndex[family];
    return index == kNoFamily ? nullptr : m_byFamily[index][operation];
}

const OpcodeRow* OpcodeTable::FindByName(const std::u16string& name) const {
    // Exact match, and the earliest added row wins if two opcodes share a name.
    for (const OpcodeRow* row : m_rows)
        if (name == row->name)
            return row;
    return nullptr;
}

const OpcodeTable& GetOpcodeTable() {
    static const OpcodeTable table;
    return table;
}

const char16_t* FindOpcodeName(std::uint16_t code) {
    const std::uint8_t family = static_cast<std::uint8_t>(code >> 8);
    const OpcodeRow* row = GetOpcodeTable().Find(family, static_cast<std::uint8_t>(code & 0xFF));
    if (row != nullptr)
        return row->name;
    // Reached only when the debug family has no row for the operation.
    if (family == kFamilyDebug)
        return u"OPDEBUG_BRAKEPOINT";
    return nullptr;
}
