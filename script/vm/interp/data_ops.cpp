// Data movement, variable and reference opcodes.

#include <bit>
#include <new>

#include "script/vm/interp/handlers.h"
#include "script/vm/interp/opcodes.h"
#include "script/vm/interp/operands.h"
#include "script/vm/value_pool.h"

namespace {

// Reported together with the slot number whenever an instruction names a stack or heap slot that
// has no value.
constexpr std::uint32_t kDataVariableMissing = 0x8EFF0302;

using Holder = smart_ptr<variable>;

const char16_t* Name(std::uint8_t number) {
    return GetRegisterName(number);
}

// The mask keeps the index within 0-7, the system registers, so the result can never be a register
// of the general integer bank that starts at 8.
std::int64_t& Sys(register_script& c, std::uint8_t index) {
    return c.Integer(index & 7);
}

// Slot = base + displacement, both signed 32-bit, wrapping.
std::int32_t Slot(std::int32_t base, std::int32_t displacement) {
    // Adding as unsigned avoids signed overflow, which is undefined. Base 5 with displacement -2
    // is 5 + 0xFFFFFFFE, which wraps to 3.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(displacement));
}

// Displacements are stored as 32 raw bits and may be negative: 0xFFFFFFFE is read as -2.
std::int32_t FetchD32(register_script& c) {
    return static_cast<std::int32_t>(c.FetchDword());
}

// The low 32 bits of any register as a slot number: a float register gives
// its bits, a string register none.
std::int32_t SlotFromRegister(register_script& c, std::uint8_t number) {
    // Register numbers run through the banks eight at a time: 0-15 are the two integer banks,
    // 16-23 the floats and the rest text.
    if (number < 16)
        return SlotOf(*static_cast<std::int64_t*>(c.GetRegister(number)));
    if (number < 24)
        return SlotOf(
            static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(*static_cast<double*>(c.GetRegister(number)))));
    return 0;
}

// For values that start without contents: references, arrays and objects. They are given the
// process heap because what they hold are slot numbers in it.
Holder NewValue(CScriptProcess& p, VariableType type) {
    return CreateValue(type, static_cast<IScriptHeap*>(&p.GetHeap()));
}

// Copies a register to another one of the same bank; the operand byte has a single bank field for
// both. Like the other handlers here it returns 1 when the instruction is done, and it formats
// trace text only in verbose mode.
std::uint32_t OpMovReg(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const std::uint8_t dst = RegisterB(r), src = RegisterA(r);
    switch (RegisterBank(r)) {
    case 0:
    case 1: {
        const std::int64_t v = *static_cast<std::int64_t*>(c.GetRegister(src));
        *static_cast<std::int64_t*>(c.GetRegister(dst)) = v;
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"%s (%lld) to %s.", Name(src), static_cast<long long>(v), Name(dst));
        break;
    }
    case 2: {
        const double v = *static_cast<double*>(c.GetRegister(src));
        *static_cast<double*>(c.GetRegister(dst)) = v;
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"%s (%g) to %s.", Name(src), v, Name(dst));
        break;
    }
    default: {
        const std::u16string v = *static_cast<std::u16string*>(c.GetRegister(src));
        *static_cast<std::u16string*>(c.GetRegister(dst)) = v;
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"%s (\"%s\") to %s.", Name(src), v, Name(dst));
        break;
    }
    }
    return 1;
}

// Moves between the system and the general integer registers, which OpMovReg cannot do with its
// single bank. The operand fields hold 0-7, and adding 8 turns one into a general integer
// register: field 3 becomes register 11.
std::uint32_t OpMovSys(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    // OP_MOV_REGTOSYS: integer A to system B; OP_MOV_REGFROMSYS: system A to integer B.
    const std::uint8_t src = op == OP_MOV_REGTOSYS ? static_cast<std::uint8_t>(8 + SystemA(r)) : SystemA(r);
    const std::uint8_t dst = op == OP_MOV_REGTOSYS ? SystemB(r) : static_cast<std::uint8_t>(8 + SystemB(r));
    const std::int64_t v = c.Integer(src);
    c.Integer(dst) = v;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"%s (%lld) to %s.", Name(src), static_cast<long long>(v), Name(dst));
    return 1;
}

// Loads a constant stored in the instruction itself. The register byte must be read first, as its
// bank tells whether eight bytes or a string follow.
std::uint32_t OpMovSrcVar(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const std::uint8_t dst = RegisterB(r);
    switch (RegisterBank(r)) {
    case 0:
    case 1: {
        const std::int64_t v = FetchQword(c);
        *static_cast<std::int64_t*>(c.GetRegister(dst)) = v;
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"%lld to %s.", static_cast<long long>(v), Name(dst));
        break;
    }
    case 2: {
        // The constant holds the bit pattern of the double, so it is reinterpreted and not
        // converted: 0x3FF0000000000000 becomes 1.0.
        const double v = std::bit_cast<double>(FetchQword(c));
        *static_cast<double*>(c.GetRegister(dst)) = v;
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"%g to %s.", v, Name(dst));
        break;
    }
    default: {
        std::u16string v = FetchString(c);
        // The trace comes before the assignment here because the text is then moved out of v.
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"\"%s\" to %s.", v, Name(dst));
        *static_cast<std::u16string*>(c.GetRegister(dst)) = std::move(v);
        break;
    }
    }
    return 1;
}

// Loads or stores a local variable addressed as a system register plus a displacement. The opcode
// decides which operand field is the base and which the value register, so the two roles swap
// between load and store.
std::uint32_t OpMovLocal(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const std::int32_t d = FetchD32(c);
    const bool load = op == OP_MOV_SRCLOCAL;
    // OP_MOV_SRCLOCAL: base A, value register B; OP_MOV_DESTLOCAL: value register A, base B.
    const std::int32_t base = SlotOf(Sys(c, load ? SystemA(r) : SystemB(r)));
    const std::uint8_t reg = load ? RegisterB(r) : RegisterA(r);
    // With the base register at 10 and a displacement of -2, the variable is in slot 8.
    const std::int32_t slot = Slot(base, d);
    // Nothing here changes the stack: the slot's value is used in place.
    variable* v = p.GetCurrentStack().PeekValue(slot);
    // A slot without a value ends the instruction with a script error before the register or the
    // variable is touched.
    if (v == nullptr)
        return p.RaiseCommandError(op, kDataVariableMissing, slot);
    if (load) {
        LoadRegisterFromValue(&c, *v, reg);
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"Local [%d](%d + %d) to %s.", slot, base, d, Name(reg));
    } else {
        StoreRegisterIntoValue(&c, *v, reg);
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"%s to local [%d](%d + %d).", Name(reg), slot, base, d);
    }
    return 1;
}

// Loads or stores a global found by name each time it runs. A store does not create the variable;
// that is the work of OpAllocGlobal, which has to come first.
std::uint32_t OpMovGlobal(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const std::u16string name = FetchString(c);
    const bool load = op == OP_MOV_SRCGLOBAL;
    const std::uint8_t reg = load ? RegisterB(r) : RegisterA(r);
    CScriptStack& globals = p.GetGlobalVariables();
    const std::int32_t slot = globals.FindByName(name, false);
    Holder v;
    // The result of the name search is not tested here; a name that is not found is left to this
    // lookup to report.
    if (p.GetStackValueChecked(v, globals, slot, op) == 0)
        return 0;
    if (load) {
        LoadRegisterFromValue(&c, *v, reg);
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"Global [%s](%d) to %s.", name, slot, Name(reg));
    } else {
        StoreRegisterIntoValue(&c, *v, reg);
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"%s to global [%s](%d).", Name(reg), name, slot);
    }
    return 1;
}

// Loads or stores a heap value. Unlike a local, its slot is the system register's content as it
// stands, with no displacement.
std::uint32_t OpMovHeap(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const bool load = op == OP_MOV_SRCHEAP;
    const std::int32_t slot = SlotOf(Sys(c, load ? SystemA(r) : SystemB(r)));
    const std::uint8_t reg = load ? RegisterB(r) : RegisterA(r);
    Holder v;
    // A return of 0 means that the error has been raised already, so the handler only has to stop.
    if (p.GetHeapValueChecked(v, p.GetHeap(), slot, op) == 0)
        return 0;
    if (load) {
        LoadRegisterFromValue(&c, *v, reg);
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"Heap [%d] to %s.", slot, Name(reg));
    } else {
        StoreRegisterIntoValue(&c, *v, reg);
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"%s to heap [%d].", Name(reg), slot);
    }
    return 1;
}

// Pushes a new value made from the register, so later changes to the register do not reach the
// stack. The push goes through the process, and the stack pointer is not adjusted here as it is in
// handlers that work on the stack object directly.
std::uint32_t OpPushReg(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t reg = RegisterA(c.FetchByte());
    p.PushValue(MakeValueFromRegister(p.GetCurrentStack(), &c, reg));
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Push stack from register %s.", Name(reg));
    return 1;
}

std::uint32_t OpPushInt(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::int64_t v = FetchQword(c);
    p.PushValue(p.GetCurrentStack().MakeValue(v));
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Push stack. value[%lld]", static_cast<long long>(v));
    return 1;
}

std::uint32_t OpPushFlt(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    // The eight bytes are the double's bit pattern, as in OpMovSrcVar.
    const double v = std::bit_cast<double>(FetchQword(c));
    p.PushValue(p.GetCurrentStack().MakeValue(v));
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Push stack. value[%g]", v);
    return 1;
}

// The text is read from the instruction as a whole, and the value is made by the general
// CreateValue, while the two numeric pushes ask the stack for theirs.
std::uint32_t OpPushStr(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::u16string v = FetchString(c);
    p.PushValue(CreateValue(v));
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Push stack. value[%s]", v);
    return 1;
}

std::uint32_t OpPop(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    // The pop comes first: on an empty stack it fails before the register
    // byte is read.
    Holder v;
    p.PopArgument(v);
    if (v.IsEmpty())
        throw smart_ptr_exception(1);
    // The register's bank decides how the popped value is read, so an integer that was pushed can
    // be popped into a text register.
    const std::uint8_t reg = RegisterB(c.FetchByte());
    LoadRegisterFromValue(&c, *v, reg);
    // The value is handed back for reuse, so this must stay after the register has been loaded
    // from it.
    p.GetCurrentStack().Recycle(v);
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Pop stack to register %s.", Name(reg));
    return 1;
}

// The reference's sub-type: the type of the value it points to, or none.
// Without a count of its own the target is looked up only after the old
// one is released: when that was the same slot, the release may have freed
// it.
void PointReference(CScriptProcess& p, variable& reference, std::int32_t target, bool acquire) {
    CScriptHeap& heap = p.GetHeap();
    Holder pointed;
    // With a count of its own, the new target is acquired before the old one is let go. When both
    // are the same slot, this order keeps the value from being freed in between.
    if (acquire)
        pointed = heap.AcquireValue(target);
    reference.SetReference(target);
    // The lookup does not throw: a target slot without a value gives an empty holder, and the
    // sub-type below becomes none.
    if (!acquire)
        pointed = heap.GetValue(target, std::nothrow);
    reference.SetSubType(pointed.IsEmpty() ? static_cast<std::uint32_t>(VariableType_None)
                                           : static_cast<std::uint32_t>(pointed->GetType()));
}

// Reads or sets the slot number that a local reference points to. All three opcodes share the
// encoding, a register byte and a displacement, but the base is in field A when reading and in
// field B when setting.
std::uint32_t OpRefLocal(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const std::int32_t d = FetchD32(c);
    const std::uint8_t a = SystemA(r), b = SystemB(r);
    Holder v;
    switch (op) {
    case OP_REF_SRCLOCAL: { // base A, destination B
        const std::int32_t base = SlotOf(Sys(c, a)), slot = Slot(base, d);
        if (p.GetStackValueChecked(v, p.GetCurrentStack(), slot, op) == 0)
            return 0;
        // The base has been read by now, so A and B may name the same system register; it then
        // ends up with the reference index in place of the base.
        Sys(c, b) = v->GetReference();
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"Local [%d](%d + %d) reference index to %s", slot, base, d, Name(b));
        break;
    }
    default: { // OP_REF_DESTLOCAL and OP_VAR_SETREFLOCAL: target A, base B
        const std::int32_t target = SlotOf(Sys(c, a));
        const std::int32_t base = SlotOf(Sys(c, b)), slot = Slot(base, d);
        if (p.GetStackValueChecked(v, p.GetCurrentStack(), slot, op) == 0)
            return 0;
        // Both setting opcodes end here. OP_REF_DESTLOCAL takes a count on the target, while
        // OP_VAR_SETREFLOCAL stores the number without acquiring it.
        PointReference(p, *v, target, op == OP_REF_DESTLOCAL);
        if (!IsVerbose(p))
            break;
        if (op == OP_REF_DESTLOCAL)
            p.TraceOpcodeVerbose(op, u"Reference index %s to local [%d](%d + %d)", Name(a), slot, base, d);
        else
            p.TraceOpcodeVerbose(op, u"Set local ref [%d](%d + %d) reference index [%d].", slot, base, d, target);
        break;
    }
    }
    return 1;
}

// Opcodes on a heap value named by system register A or B.
std::uint32_t OpHeapValue(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const std::uint8_t a = SystemA(r), b = SystemB(r);
    std::u16string property;
    // Only this opcode carries a name after the register byte. It has to be read here, ahead of
    // the slot check, to keep the position in the instruction stream right.
    if (op == OP_REF_OBJECT)
        property = FetchString(c);
    // Which register names the heap slot.
    const bool slotInA = op == OP_REF_SRCHEAP || op == OP_REF_ARRAY || op == OP_REF_OBJECT ||
                         op == OP_VAR_GETARRAYSIZE || op == OP_VAR_SETARRAYSIZE;
    // The field that is not the slot holds the other operand: a destination, a target slot or a
    // size. A new opcode handled here must also be placed on the correct side of slotInA, or it
    // would look up the wrong heap value.
    const std::int32_t slot = SlotOf(Sys(c, slotInA ? a : b));
    Holder v;
    if (p.GetHeapValueChecked(v, p.GetHeap(), slot, op) == 0)
        return 0;
    const bool verbose = IsVerbose(p);
    switch (op) {
    case OP_REF_SRCHEAP:
        Sys(c, b) = v->GetReference();
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Heap [%d] reference index to %s", slot, Name(b));
        break;
    case OP_REF_DESTHEAP:
        // Takes a count on the target, in contrast to OP_VAR_SETREFHEAP below, which is otherwise
        // the same operation.
        PointReference(p, *v, SlotOf(Sys(c, a)), true);
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Refernece index %s to heap [%d].", Name(a), slot);
        break;
    case OP_REF_ARRAY: {
        // The element index does not fit in the operand byte, so it comes from a fixed register.
        // Only its low 32 bits count, as unsigned: -1 turns into 4294967295.
        const std::uint32_t element = static_cast<std::uint32_t>(c.Integer(SCRIPT_REG_RAI));
        Sys(c, b) = v->GetArrayElement(element);
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Heap [%d](%d) reference index to %s", slot, element, Name(b));
        break;
    }
    case OP_REF_OBJECT: {
        // An object holds a list of heap slots. The heap searches the names of just those slots,
        // and the outcome goes to register B.
        const std::int32_t* properties = v->GetObjectData();
        Sys(c, b) = p.GetHeap().FindNameIn(property, properties, v->GetLength());
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Heap [%d](%s) reference index to %s", slot, property, Name(b));
        break;
    }
    case OP_VAR_SETREFHEAP: {
        const std::int32_t target = SlotOf(Sys(c, a));
        PointReference(p, *v, target, false);
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Set heap ref [%d] reference index [%d].", slot, target);
        break;
    }
    case OP_VAR_SETREFARRAY: {
        // Here A is the slot to store and B the array, the reverse of OP_REF_ARRAY, where A is the
        // array and B receives the element.
        const std::int32_t target = SlotOf(Sys(c, a));
        const std::uint32_t element = static_cast<std::uint32_t>(c.Integer(SCRIPT_REG_RAI));
        v->SetArrayElement(element, target);
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Set array [%d](%d) reference index [%d].", slot, element, target);
        break;
    }
    case OP_VAR_SETREFOBJECT: {
        const std::int32_t target = SlotOf(Sys(c, a));
        // Only the slot number is handed over, with no name; OP_REF_OBJECT later finds the
        // property by the name that the heap has for that slot.
        v->AddProperty(target);
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Set object [%d] reference index [%d].", slot, target);
        break;
    }
    case OP_VAR_GETARRAYSIZE: {
        const std::uint32_t length = v->GetLength();
        Sys(c, b) = static_cast<std::int64_t>(length);
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Get array [%d] size [%d] to %s.", slot, length, Name(b));
        break;
    }
    default: { // OP_VAR_SETARRAYSIZE
        // B is a plain count here and not a slot; its low 32 bits are taken as unsigned.
        const std::uint32_t size = static_cast<std::uint32_t>(Sys(c, b));
        v->ResizeArray(size);
        if (verbose)
            p.TraceOpcodeVerbose(op, u"Set array [%d] size [%d].", slot, size);
        break;
    }
    }
    return 1;
}

// Puts a named variable on top of the current stack. Two questions tell the four opcodes apart:
// whether an existing variable of that name may be shared, and whether the variable is a reference
// or takes its first value from a register.
std::uint32_t OpAllocLocal(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const bool withRegister = op == OP_VAR_ALLOCLOCAL || op == OP_VAR_SHARELOCAL;
    // The two reference opcodes have no register byte. Reading one for them would swallow the
    // start of the name.
    const std::uint8_t reg = withRegister ? RegisterA(c.FetchByte()) : 0;
    const std::u16string name = FetchString(c);
    CScriptStack& stack = p.GetCurrentStack();
    const bool share = op == OP_VAR_SHARELOCAL || op == OP_VAR_SHARELOCALREF;
    const bool reference = op == OP_VAR_ALLOCLOCALREF || op == OP_VAR_SHARELOCALREF;
    if (share) {
        const std::int32_t slot = stack.FindByName(name, true);
        // A variable found by name is shared only if its kind matches. When OP_VAR_SHARELOCAL
        // finds a reference under the name, true == false fails and a new variable is allocated
        // below.
        if (slot >= 0 && (stack.GetValue(slot)->GetType() == VariableType_Reference) == reference) {
            stack.Share(slot, false);
            // Sharing adds one entry to the stack object directly, so the script's stack pointer
            // has to be moved along with it.
            c.AdjustStackPointer(1);
            if (IsVerbose(p))
                p.TraceOpcodeVerbose(
                    op, reference ? u"Share local reference [%d] memory [%s]." : u"Share local [%d] memory [%s].", slot,
                    name);
            return 1;
        }
    }
    // Reached by the plain allocations, and by the sharing ones when there was nothing suitable to
    // share.
    Holder v;
    if (reference)
        v = NewValue(p, VariableType_Reference);
    else
        MakeValueFromRegister(v, &c, reg);
    stack.PushNamed(name, v, !share);
    // Keeps the stack pointer in step with the entry just pushed, as in the sharing branch.
    c.AdjustStackPointer(1);
    if (IsVerbose(p)) {
        if (reference)
            p.TraceOpcodeVerbose(op, u"Allocate local reference memory [%s].", name);
        else
            p.TraceOpcodeVerbose(op, u"Allocate local memory [%s] from %s.", name, Name(reg));
    }
    return 1;
}

// Pushes an existing local again as a shared entry instead of a copy of its value. The base may
// come from any register, not just a system one: a float register gives its raw bits and a text
// register counts as 0.
std::uint32_t OpPushRef(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t reg = RegisterA(c.FetchByte());
    const std::int32_t d = FetchD32(c);
    const std::int32_t base = SlotFromRegister(c, reg), slot = Slot(base, d);
    CScriptStack& stack = p.GetCurrentStack();
    Holder v;
    // The value itself is not used afterwards; the lookup is there so that a missing slot raises
    // the error before anything is pushed.
    if (p.GetStackValueChecked(v, stack, slot, op) == 0)
        return 0;
    stack.Share(slot, true);
    c.AdjustStackPointer(1);
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Push local [%d](%d + %d) reference.", slot, base, d);
    return 1;
}

// Creates a global on first use. Running the instruction again is harmless: the first run stores
// the register, and a second one finds the name and returns without touching the value.
std::uint32_t OpAllocGlobal(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t reg = RegisterA(c.FetchByte());
    const std::u16string name = FetchString(c);
    CScriptStack& globals = p.GetGlobalVariables();
    const std::int32_t slot = globals.FindByName(name, false);
    if (slot >= 0) {
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"Global variable [%s] is found on [%d].", name, slot);
        return 1;
    }
    Holder v;
    MakeValueFromRegister(v, &c, reg);
    // The globals are a stack object of their own, so the script's stack pointer does not move.
    globals.PushNamed(name, v, false);
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Allocate global memory [%s] from %s.", name, Name(reg));
    return 1;
}

// Creates a heap value and leaves its slot number in system register B. All four opcodes are
// encoded alike, a register byte and a name, but field A matters only to OP_VAR_ALLOCHEAP, which
// takes its first value from there.
std::uint32_t OpAllocHeap(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const std::u16string name = FetchString(c);
    Holder v;
    const char16_t* format = nullptr;
    switch (op) {
    case OP_VAR_ALLOCHEAP:
        MakeValueFromRegister(v, &c, RegisterA(r));
        format = u"Allocate heap value [%d].";
        break;
    case OP_VAR_ALLOCHEAPREF:
        v = NewValue(p, VariableType_Reference);
        format = u"Allocate reference value [%d].";
        break;
    case OP_VAR_ALLOCARRAY:
        v = NewValue(p, VariableType_Array);
        format = u"Allocate array value [%d].";
        break;
    default:
        v = NewValue(p, VariableType_Object);
        format = u"Allocate object value [%d].";
        break;
    }
    // Starts as "no slot": OP_COMP_NULL counts a negative system register as null, while 0 would
    // be a usable slot.
    std::int32_t number = -1;
    p.GetHeap().Allocate(name, &number, *v);
    Sys(c, SystemB(r)) = number;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, format, number);
    return 1;
}

// Gives every element of an existing array a value of its own kind, made after one prototype. The
// array must have its size already, through OP_VAR_SETARRAYSIZE, since the number of elements is
// taken from its present length.
std::uint32_t OpFillArray(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t r = c.FetchByte();
    const std::int32_t slot = SlotOf(Sys(c, SystemB(r)));
    CScriptHeap& heap = p.GetHeap();
    Holder array;
    if (p.GetHeapValueChecked(array, heap, slot, op) == 0)
        return 0;
    // The opcode decides only the prototype; the filling below is the same for all four. Field A
    // is read just for OP_VAR_ALLOCARRAYVAR.
    Holder prototype;
    const char16_t* format = nullptr;
    switch (op) {
    case OP_VAR_ALLOCARRAYVAR:
        MakeValueFromRegister(prototype, &c, RegisterA(r));
        format = u"Set array [%d] to value.";
        break;
    case OP_VAR_ALLOCARRAYREF:
        prototype = NewValue(p, VariableType_Reference);
        format = u"Set array [%d] to reference value.";
        break;
    case OP_VAR_ALLOCARRAYMLT:
        prototype = NewValue(p, VariableType_Array);
        format = u"Set array [%d] to array value.";
        break;
    default:
        prototype = NewValue(p, VariableType_Object);
        format = u"Set array [%d] to object value.";
        break;
    }
    // This points into the array's own list of slot numbers, so the array must not be resized
    // before the elements are filled in.
    std::int32_t* elements = array->GetArrayData();
    heap.AllocateElements(array->GetLength(), elements, *prototype);
    // The array records the type of its elements, taken from the prototype. For a prototype made
    // from a register this follows from the register's bank.
    array->SetSubType(static_cast<std::uint32_t>(prototype->GetType()));
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, format, slot);
    return 1;
}

// Tests for a global or unsets it. Both opcodes carry only a name and no register byte, which is
// why the test has to answer in a fixed register.
std::uint32_t OpGlobalName(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::u16string name = FetchString(c);
    CScriptStack& globals = p.GetGlobalVariables();
    const std::int32_t slot = globals.FindByName(name, false);
    if (op == OP_VAR_ISSETGLOBAL) {
        // The flag word is left alone.
        c.Integer(SCRIPT_REG_IR1) = slot >= 0 ? 1 : 0;
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"Is global variable %s is already set ? %s", name,
                                 slot >= 0 ? u"true" : u"false");
        return 1;
    }
    // The slot keeps its value and its place in the name index until the
    // globals are next loaded.
    if (slot >= 0)
        globals.SetName(slot, std::u16string());
    // Unsetting a name that does not exist is no error, and the trace reads the same in both
    // cases.
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Unset global variable %s.", name);
    return 1;
}

// Drops the topmost variables from the current stack, with the count given in the instruction. The
// count takes eight bytes there but only its low 32 bits are used.
std::uint32_t OpRelease(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::int32_t count = SlotOf(FetchQword(c));
    p.GetCurrentStack().DropMany(count);
    // The pointer goes down by as many entries as were dropped: a count of 3 moves it by -3.
    // Widening before the negation matters, because the smallest 32-bit number has no positive
    // counterpart in 32 bits.
    c.AdjustStackPointer(-static_cast<std::int64_t>(count));
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Release (%d) stack variable(s).", count);
    return 1;
}

} // namespace

// Maps an opcode to its handler, or to null when it does not belong to this group. Handlers that
// serve several opcodes look at the opcode again, and some treat their last variant as the
// default. An opcode added here without its own case in such a handler would silently run as that
// variant.
OpcodeHandler GetDataOpcodeHandler(std::uint8_t opcode) {
    switch (opcode) {
    case OP_MOV_REG:
        return &OpMovReg;
    case OP_MOV_REGTOSYS:
    case OP_MOV_REGFROMSYS:
        return &OpMovSys;
    case OP_MOV_SRCVAR:
        return &OpMovSrcVar;
    case OP_MOV_SRCLOCAL:
    case OP_MOV_DESTLOCAL:
        return &OpMovLocal;
    case OP_MOV_SRCGLOBAL:
    case OP_MOV_DESTGLOBAL:
        return &OpMovGlobal;
    case OP_MOV_SRCHEAP:
    case OP_MOV_DESTHEAP:
        return &OpMovHeap;
    case OP_PUSH_REG:
        return &OpPushReg;
    case OP_PUSH_INT:
        return &OpPushInt;
    case OP_PUSH_FLT:
        return &OpPushFlt;
    case OP_PUSH_STR:
        return &OpPushStr;
    case OP_POP:
        return &OpPop;
    case OP_REF_SRCLOCAL:
    case OP_REF_DESTLOCAL:
    case OP_VAR_SETREFLOCAL:
        return &OpRefLocal;
    case OP_REF_SRCHEAP:
    case OP_REF_DESTHEAP:
    case OP_REF_ARRAY:
    case OP_REF_OBJECT:
    case OP_VAR_SETREFHEAP:
    case OP_VAR_SETREFARRAY:
    case OP_VAR_SETREFOBJECT:
    case OP_VAR_GETARRAYSIZE:
    case OP_VAR_SETARRAYSIZE:
        return &OpHeapValue;
    case OP_VAR_ALLOCLOCAL:
    case OP_VAR_ALLOCLOCALREF:
    case OP_VAR_SHARELOCAL:
    case OP_VAR_SHARELOCALREF:
        return &OpAllocLocal;
    case OP_VAR_PUSH_REF:
        return &OpPushRef;
    case OP_VAR_ALLOCGLOBAL:
        return &OpAllocGlobal;
    case OP_VAR_ALLOCHEAP:
    case OP_VAR_ALLOCHEAPREF:
    case OP_VAR_ALLOCARRAY:
    case OP_VAR_ALLOCOBJECT:
        return &OpAllocHeap;
    case OP_VAR_ALLOCARRAYVAR:
    case OP_VAR_ALLOCARRAYREF:
    case OP_VAR_ALLOCARRAYMLT:
    case OP_VAR_ALLOCARRAYOBJ:
        return &OpFillArray;
    case OP_VAR_ISSETGLOBAL:
    case OP_VAR_UNSETGLOBAL:
        return &OpGlobalName;
    case OP_VAR_RELEASE:
        return &OpRelease;
    default:
        return nullptr;
    }
}

// Makes a value whose type follows the register's bank. Bits 3 and 4 of the number are the bank:
// 26 >> 3 is 3, so register 26 is text, while 0-15 both give integers. Whatever the holder held
// before is replaced.
void MakeValueFromRegister(smart_ptr<variable>& holder, register_script* context, std::uint8_t number) {
    void* r = context->GetRegister(number);
    switch ((number >> 3) & 3) {
    case 0:
    case 1:
        holder = CreateValue(*static_cast<std::int64_t*>(r));
        break;
    case 2:
        holder = CreateValue(*static_cast<double*>(r));
        break;
    default:
        holder = CreateValue(*static_cast<std::u16string*>(r));
        break;
    }
}

// The same choice by bank, but the value comes from the stack's own MakeValue. OpPushReg uses this
// form; the allocating handlers use the one above.
smart_ptr<variable> MakeValueFromRegister(CScriptStack& stack, register_script* context, std::uint8_t number) {
    void* r = context->GetRegister(number);
    switch ((number >> 3) & 3) {
    case 0:
    case 1:
        return stack.MakeValue(*static_cast<std::int64_t*>(r));
    case 2:
        return stack.MakeValue(*static_cast<double*>(r));
    default:
        return stack.MakeValue(*static_cast<std::u16string*>(r));
    }
}

// The register's bank, not the type of the value, picks the accessor, so the value is asked for an
// integer, a float or a text according to where it goes.
void LoadRegisterFromValue(register_script* context, const variable& value, std::uint8_t number) {
    void* r = context->GetRegister(number);
    switch ((number >> 3) & 3) {
    case 0:
    case 1:
        *static_cast<std::int64_t*>(r) = value.GetInteger();
        break;
    case 2:
        *static_cast<double*>(r) = value.GetFloat();
        break;
    default:
        *static_cast<std::u16string*>(r) = value.GetStringData();
        break;
    }
}

// The counterpart of LoadRegisterFromValue: the register's bank picks the setter. The value object
// is changed in place and not replaced, so everyone holding this same object sees the new content.
void StoreRegisterIntoValue(register_script* context, variable& value, std::uint8_t number) {
    void* r = context->GetRegister(number);
    switch ((number >> 3) & 3) {
    case 0:
    case 1:
        value.SetInteger(*static_cast<std::int64_t*>(r));
        break;
    case 2:
        value.SetFloat(*static_cast<double*>(r));
        break;
    default:
        value.SetString(*static_cast<std::u16string*>(r));
        break;
    }
}

// Looks up a stack slot and raises the script error when it is empty, so handlers need only test
// for 0 and return. On failure out is left empty, and its earlier content is gone either way.
std::uint32_t CScriptProcess::GetStackValueChecked(smart_ptr<variable>& out, CScriptStack& stack, std::int32_t slot,
                                                   std::uint8_t opcode) {
    out = stack.GetValue(slot);
    if (out.IsEmpty())
        return RaiseCommandError(opcode, kDataVariableMissing, slot);
    return 1;
}

std::uint32_t CScriptProcess::GetHeapValueChecked(smart_ptr<variable>& out, CScriptHeap& heap, std::int32_t slot,
                                                  std::uint8_t opcode) {
    // The non-throwing lookup is needed here: a missing slot comes back as an empty holder and can
    // be reported as a script error with its opcode and slot, instead of leaving the handler as an
    // exception.
    out = heap.GetValue(slot, std::nothrow);
    if (out.IsEmpty())
        return RaiseCommandError(opcode, kDataVariableMissing, slot);
    return 1;
}
