// Thread start and the transfers of control: loading a script into the
// current thread, jumps, calls with their return records, returns and the
// end of a thread.

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "core/errors/exception.h"
#include "crypto/hash/bytes.h"
#include "script/vm/error_texts.h"
#include "script/vm/process/call_frames.h"
#include "script/vm/process/script_process.h"
#include "script/vm/value_pool.h"

using namespace return_record;

// Lays out one jump instruction with its operands behind it: the opcode at byte 0, two
// little-endian 32-bit offsets at bytes 1 and 5, the file name at 9 and the label right after it.
// Both offsets count from the start of the buffer. If the file name takes 18 bytes, the label
// starts at 27 and the first offset is still 9.
smart_ptr<unsigned char> CScriptProcess::BuildStartBuffer(const std::u16string& fileName, const std::u16string& label) {
    const std::uint32_t fileBytes = TextBytes(fileName);
    const std::uint32_t labelAt = 9 + fileBytes;
    smart_ptr<unsigned char> buffer;
    buffer.Allocate(static_cast<std::int64_t>(labelAt) + TextBytes(label));
    unsigned char* bytes = buffer.GetPointer();
    bytes[0] = kOpJumpFile;
    crypto_bytes::StoreLE32(bytes + 1, 9);
    crypto_bytes::StoreLE32(bytes + 5, labelAt);
    PutText(bytes + 9, fileName);
    PutText(bytes + labelAt, label);
    return buffer;
}

// Returns the new thread's number, or -1 when the table gives none. The stack parameter works both
// ways: an empty holder receives a newly made stack, while a filled one is shared with the new
// thread. The thread's state is not set here; StartThread does that once this has succeeded.
std::int32_t CScriptProcess::CreateScriptThread(const std::u16string& fileName, const std::u16string& label,
                                                smart_ptr<CScriptStack>& stack) {
    CScriptThreadTable& table = GetThreadTable();
    const std::int32_t number = table.CreateThread();
    if (number < 0)
        return -1;
    smart_ptr<register_script> context(new register_script());
    // The script name stays empty because no script is loaded yet; running the jump in this buffer
    // is what brings in the file.
    context->SetCode(std::u16string(), BuildStartBuffer(fileName, label));
    if (stack.IsEmpty()) {
        stack.Reset(new CScriptStack(static_cast<IScriptHeap*>(&GetHeap())));
    } else {
        // The thread ends when it returns below the slots already there.
        const std::int64_t base = stack->Count();
        // On a shared stack holding 5 values both registers start at 5, so the thread's own pushes
        // land above them. They must be set before SaveStackBase, which takes no argument and
        // works from the context.
        context->Integer(SCRIPT_REG_RBP) = base;
        context->Integer(SCRIPT_REG_RSP) = base;
        context->SaveStackBase();
    }
    CScriptThread* thread = table.FindThread(number);
    thread->SetContext(context);
    thread->SetStack(stack);
    return number;
}

bool CScriptProcess::StartThread(const std::u16string& fileName, const std::u16string& label) {
    // Passing an empty holder gives the thread a stack of its own.
    smart_ptr<CScriptStack> stack;
    const std::int32_t number = CreateScriptThread(fileName, label, stack);
    if (number < 0)
        return false;
    GetThreadTable().FindThread(number)->SetState(THREAD_RUNNING, 0);
    return true;
}

// Moves the current thread to another script, at the label or, with an empty label, without a
// jump. Returns 1 on success. A failure normally throws from RaiseErrorCodeV; 0 comes back only
// when the error code has no text, so callers compare with 1.
std::uint32_t CScriptProcess::LoadScript(const std::u16string& fileName, const std::u16string& label) {
    // Must come before SetCode, while the context still names the old script and the range read in
    // it.
    ReportReadRange();
    register_script& context = GetCurrentContext();
    CScriptLibrary& library = GetLibrary();
    smart_ptr<unsigned char> code;
    CCallback fetchHook;
    if (const std::uint32_t result = library.LoadScriptCode(fileName, &code, &fetchHook); result != 0) {
        if (result == ScriptFileError::LoadFailed)
            SetErrorDetail(library.GetFolderSource().DescribeSearch(fileName));
        return RaiseErrorCodeV(u"LoadScript", result, fileName);
    }
    // The label is looked for before the thread moves to the script, so a
    // missing one is reported at the line that asked for it.
    std::uint32_t address = 0;
    if (!label.empty() && !library.FindLabelAddress(label, code, &address)) {
        SetErrorDetail(u"label [" + label + u"] is not in script [" + fileName + u"]");
        return RaiseErrorCodeV(u"LoadScript", ScriptError::JumpLabelMissing, label);
    }
    context.SetCode(fileName, code);
    context.SetCodeFetchHook(fetchHook);
    library.SetCurrentFolder(fileName);
    // The address was found in the new code, so the jump is valid only after SetCode has installed
    // it.
    if (!label.empty())
        JumpCode(address, false);
    // Needed for the case without a label, where no jump has set a new mark.
    context.SetReadMark();
    return 1;
}

std::uint32_t CScriptProcess::JumpCode(std::uint32_t target, bool relative) {
    JumpContext(GetCurrentContext(), target, relative);
    return 1;
}

// Calls within the same script. The record is made first, while the context still holds the
// caller's registers, instruction pointer and line; the jump would overwrite the position to
// return to. Its stop flag is 0 and it has no label, so ReturnScript goes back to the saved
// instruction.
std::uint32_t CScriptProcess::CallCode(std::uint32_t target, bool relative) {
    // MakeReturnRecord, PushValue and JumpCode in one, finding the thread once.
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr)
        throw smart_ptr_exception(1);
    register_script& context = thread->GetContext();
    smart_ptr<variable> record;
    MakeReturnRecord(*thread, context, record, nullptr, 0);
    thread->GetStackObject().Push(std::move(record));
    context.AdjustStackPointer(1);
    JumpContext(context, target, relative);
    // The callee's frame starts just above the record: with rsp 4 before the call, the push makes
    // it 5 and rbp becomes 5.
    context.Integer(SCRIPT_REG_RBP) = context.Integer(SCRIPT_REG_RSP);
    return 1;
}

namespace {

// Fills a 72-byte head, then the script name, then the optional label. The caller must provide
// room for all three. A null label is stored as length 0, which ReturnScript reads as "go back to
// the saved instruction".
void WriteReturnRecord(unsigned char* at, register_script& context, const std::u16string* returnLabel,
                       std::uint32_t stopFlag) {
    const std::u16string& name = context.GetScriptName();
    const std::uint32_t nameBytes = TextBytes(name);
    const std::uint32_t labelBytes = returnLabel != nullptr ? TextBytes(*returnLabel) : 0;
    // Clears the whole head so that bytes no field covers have a fixed value.
    for (std::size_t i = 0; i < CScriptProcess::kReturnRecordHeadSize; ++i)
        at[i] = 0;
    crypto_bytes::StoreLE32(at + kNameLengthAt, nameBytes);
    crypto_bytes::StoreLE32(at + kLabelLengthAt, labelBytes);
    crypto_bytes::StoreLE32(at + kStopFlagAt, stopFlag != 0 ? 1 : 0);
    StoreSavedRegisters(at, context, SavedRegisterList{});
    crypto_bytes::StoreLE32(at + kInstructionAt, context.GetInstructionPointer());
    crypto_bytes::StoreLE32(at + kLineAt, context.GetLineNumber());
    PutText(at + CScriptProcess::kReturnRecordHeadSize, name);
    if (returnLabel != nullptr)
        PutText(at + CScriptProcess::kReturnRecordHeadSize + nameBytes, *returnLabel);
}

} // namespace

void CScriptProcess::MakeReturnRecord(smart_ptr<variable>& record, const std::u16string* returnLabel,
                                      std::uint32_t stopFlag) {
    CScriptThread* thread = GetCurrentThread();
    // Throws when no thread is current, so the dereference of the thread below is never reached
    // with null.
    register_script& context = GetCurrentContext();
    MakeReturnRecord(*thread, context, record, returnLabel, stopFlag);
}

void CScriptProcess::MakeReturnRecord(CScriptThread& thread, register_script& context, smart_ptr<variable>& record,
                                      const std::u16string* returnLabel, std::uint32_t stopFlag) {
    const std::u16string& name = context.GetScriptName();
    // Summed as size_t so that the total can be tested against the 32-bit limit before it is
    // narrowed for MakeBytes.
    const std::size_t size =
        kReturnRecordHeadSize + std::size_t{TextBytes(name)} + (returnLabel != nullptr ? TextBytes(*returnLabel) : 0);
    // Written straight into a value the thread's stack refills when it can.
    if (!thread.GetStack().IsEmpty() && size <= 0xFFFFFFFFu) {
        unsigned char* at = nullptr;
        record = thread.GetStackObject().MakeBytes(static_cast<std::uint32_t>(size), &at);
        WriteReturnRecord(at, context, returnLabel, stopFlag);
        return;
    }
    std::vector<unsigned char> scratch(size);
    WriteReturnRecord(scratch.data(), context, returnLabel, stopFlag);
    smart_ptr<unsigned char> bytes;
    bytes.Attach(scratch.data(), static_cast<std::int64_t>(size));
    record = CreateValue(bytes);
}

// Calls into another script. The record goes onto the stack before LoadScript, which replaces the
// script name and position that it saves.
std::uint32_t CScriptProcess::CallScript(const std::u16string& fileName, const std::u16string& label,
                                         const std::u16string* returnLabel, std::uint32_t stopFlag) {
    smart_ptr<variable> record;
    MakeReturnRecord(record, returnLabel, stopFlag);
    register_script& context = GetCurrentContext();
    GetCurrentStack().PushNamed(u"CallScript From:" + context.GetScriptName(), record, true);
    context.AdjustStackPointer(1);
    if (LoadScript(fileName, label) != 1) {
        // Reached when LoadScript returns 0 instead of throwing; taking the record off again
        // restores the caller's stack depth.
        smart_ptr<variable> dropped;
        PopArgument(dropped);
        return RaiseErrorCodeV(u"CallScript", ScriptError::LoadFailed, fileName);
    }
    context.Integer(SCRIPT_REG_RBP) = context.Integer(SCRIPT_REG_RSP);
    return 1;
}

namespace {

// Hands a spent record back to the stack it came from, however the return ends.
class RecordRecycler {
public:
    RecordRecycler(CScriptStack& stack, smart_ptr<variable>& record) : m_stack(stack), m_record(record) {}
    RecordRecycler(const RecordRecycler&) = delete;
    RecordRecycler& operator=(const RecordRecycler&) = delete;
    ~RecordRecycler() { m_stack.Recycle(m_record); }

private:
    CScriptStack& m_stack;
    smart_ptr<variable>& m_record;
};

} // namespace

// Undoes CallCode or CallScript. The result is the record's stop flag, not a success mark: an
// ordinary return from CallCode gives 0.
std::uint32_t CScriptProcess::ReturnScript() {
    // GetCurrentContext and GetCurrentStack, finding the thread once.
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr)
        throw smart_ptr_exception(1);
    register_script& context = thread->GetContext();
    CScriptStack& stack = thread->GetStackObject();
    smart_ptr<variable> record;
    // PopArgument on the thread in hand.
    context.AdjustStackPointer(-1);
    stack.Pop(record);
    // The pointers into the record's bytes taken below stay usable until this guard runs at the
    // end of the function.
    const RecordRecycler recycler(stack, record);
    std::uint32_t length = 0;
    const unsigned char* at = nullptr;
    if (!record.IsEmpty() && record->GetType() == VariableType_Bytes)
        at = record->GetBytes(&length);
    // The head size is tested first so that the two length fields can be read. The sum is made in
    // 64 bits, so huge lengths cannot wrap round to a match. A record with an 18-byte name and no
    // label must be exactly 90 bytes long.
    if (at == nullptr || length < kReturnRecordHeadSize ||
        static_cast<std::uint64_t>(length) != std::uint64_t{kReturnRecordHeadSize} +
                                                  crypto_bytes::LoadLE32(at + kNameLengthAt) +
                                                  crypto_bytes::LoadLE32(at + kLabelLengthAt))
        return RaiseErrorCodeV(u"ReturnScript", ScriptError::CallRecordInvalid);

    const std::uint32_t nameBytes = crypto_bytes::LoadLE32(at + kNameLengthAt);
    const std::uint32_t labelBytes = crypto_bytes::LoadLE32(at + kLabelLengthAt);
    const std::uint32_t stopFlag = crypto_bytes::LoadLE32(at + kStopFlagAt);
    const std::uint32_t instruction = crypto_bytes::LoadLE32(at + kInstructionAt);
    const unsigned char* nameAt = at + kReturnRecordHeadSize;
    // Returns within one script are the common case: compare the name in
    // place and build it only when another script is to be loaded.
    const bool sameScript = TextEquals(nameAt, nameBytes, context.GetScriptName());
    // Registers and line are restored before any load or jump, so an error raised below finds the
    // caller's values already in the context.
    LoadSavedRegisters(at, context, SavedRegisterList{});
    context.SetLineNumber(crypto_bytes::LoadLE32(at + kLineAt));

    if (labelBytes == 0) {
        if (!sameScript && LoadScript(GetText(nameAt, nameBytes), std::u16string()) != 1)
            return 0;
        // The saved instruction is an absolute offset in the caller's code, so the caller's script
        // must be in place before this jump.
        JumpContext(context, instruction, false);
        return stopFlag;
    }
    // A return label takes precedence over the saved instruction, which is not used from here on.
    const std::u16string label = GetText(nameAt + nameBytes, labelBytes);
    if (sameScript) {
        const smart_ptr<unsigned char>& code = context.GetCodeBuffer();
        if (code.IsEmpty())
            return RaiseErrorCodeV(u"ReturnScript", ScriptError::CallRecordInvalid);
        std::uint32_t address = 0;
        // A label the caller's script lacks is an error, as on the other paths.
        if (!GetLibrary().FindLabelAddress(label, code, &address))
            return RaiseErrorCodeV(u"ReturnScript", ScriptError::JumpLabelMissing, label);
        JumpCode(address, false);
    } else if (LoadScript(GetText(nameAt, nameBytes), label) != 1) {
        return 0;
    }
    return stopFlag;
}

// Marks the current thread as ended and stores the exit value; the thread and its stack are not
// removed here. The value is kept as unsigned 64 bits, so -1 is stored as 0xFFFFFFFFFFFFFFFF.
std::uint32_t CScriptProcess::EndThread(std::int64_t exitValue) {
    ReportReadRange();
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr)
        throw smart_ptr_exception(1);
    thread->SetState(THREAD_ENDED, static_cast<std::uint64_t>(exitValue));
    return 1;
}
