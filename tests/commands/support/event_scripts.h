#pragma once
// Script pieces for event tests: a main thread that registers an event
// handler at "EventProc" and then sleeps, and a handler that writes the
// event it got ("EventProc: code[..] name[..] parameter[..]") and returns.

namespace commandtest {

inline constexpr const char* kEventProcMain = "  OP_PUSH_INT 0\n"
                                              "  OP_MOV_SRCVAR sr8, \"EventProc\"\n"
                                              "  OP_MOV_SRCVAR ir8, 0xEE\n"
                                              "  OPTHREAD_REGISTEVENTHANDLER\n"
                                              "sleep_on:\n"
                                              "  OP_MOV_SRCVAR ir8, -1\n"
                                              "  OPTHREAD_SLEEP\n"
                                              "  OP_JUMP_CODE sleep_on\n";

// The event's values lie below the handler's frame: the value at rbp - 2,
// the code at -3, the name at -4, the parameter at -5.
inline constexpr const char* kEventProcHandler = "EventProc:\n"
                                                 "  OP_MOV_SRCLOCAL rbp, ir2, -3\n"
                                                 "  OP_MOV_SRCLOCAL rbp, sr2, -4\n"
                                                 "  OP_MOV_SRCLOCAL rbp, ir3, -5\n"
                                                 "  OP_PUSH_REG ir3\n"
                                                 "  OP_PUSH_REG sr2\n"
                                                 "  OP_PUSH_REG ir2\n"
                                                 "  OP_MOV_SRCVAR sr8, \"EventProc: code[%d] name[%s] parameter[%d]\"\n"
                                                 "  OP_MOV_SRCVAR ir8, 3\n"
                                                 "  OPSTRING_STRINGPRINTFORMAT\n"
                                                 "  OP_MOV_REG sr8, sr1\n"
                                                 "  OPDEBUG_DEBUGMSG\n"
                                                 "  OP_MOV_SRCVAR ir1, 0\n"
                                                 "  OP_RETURN\n";

} // namespace commandtest
