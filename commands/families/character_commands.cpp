// The character commands (family 0xB2) on the game scene's character table.
// A number without a character changes nothing; getters then answer their
// "none" value. No command of the family raises an error.

#include "commands/families/character_commands.h"

#include <string>

#include "commands/opcodes/family_b2_opcodes.h"
#include "commands/process/command_conventions.h"
#include "script/vm/variable.h"
#include "state/character/character_table.h"
#include "state/scene/game_scene_interface.h"

namespace {

// Each case asks for the table again through the process's scene instead of keeping a reference.
// The lookup happens only once the sub-opcode is known, so the default case never touches the
// table.
CCharacterTable& SceneCharacterTable(CSceneScriptProcess& process) {
    return Required(process.Scene().GetCharacterTable());
}

} // namespace

// Runs one command of the family. Operands come in two ways: from fixed integer and string slots 7
// and 8, or popped by the case that needs more. Single answers go to slot 1, while commands with
// several answers write through popped variable references. A known sub-opcode returns 1 even when
// the table has no such character, so a script learns of a missing one only through the answers.
// The continue flag is left as the caller set it.
std::uint32_t ExecuteCharacterCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    // Only the low 32 bits name the character: 0x100000005 addresses number 5, and -1 stays -1.
    const auto number = static_cast<std::int32_t>(CommandIr(process, 8));
    // Read for every sub-opcode, though only some use it. The full width is kept beside the 32-bit
    // cut because the mute command tests all of it: 0x100000000 gives value32 0 but still mutes.
    const std::int64_t value = CommandIr(process, 7);
    const auto value32 = static_cast<std::uint32_t>(value);
    const std::uint16_t tag = CommandTag(kFamilyCharacter, sub);

    switch (sub) {
    case OPCHARACTER_ADDITEM: {
        // String slots 8 and 7 are separate from the integer slots of the same index, so the
        // number in integer slot 8 and the name here do not collide. Add takes the id before the
        // name while the trace prints the name first; both are strings, so a swap would still
        // compile.
        const std::u16string name = CommandSr(process, 8);
        const std::u16string id = CommandSr(process, 7);
        SceneCharacterTable(process).Add(number, id, name);
        process.TraceCommand(tag, u"Add character item. no[%d] name[%s] id[%s]", number, name.c_str(), id.c_str());
        break;
    }
    case OPCHARACTER_DELETEITEM:
        SceneCharacterTable(process).Delete(number);
        process.TraceCommand(tag, u"Delete character item. no[%d]", number);
        break;
    case OPCHARACTER_ISEXISTSNO: {
        std::u16string id;
        // Existence is judged by the return value alone. The id text is fetched because GetId
        // needs somewhere to put it, and is then dropped.
        const bool exists = SceneCharacterTable(process).GetId(id, number) != 0;
        CommandIr(process, 1) = exists ? 1 : 0;
        process.TraceCommand(tag, u"Is exist character no[%d] ? %s", number, TruthText(exists));
        break;
    }
    // Searches by text, so the number read at the top plays no part. The number found is not
    // handed to the script, which gets just 1 or 0.
    case OPCHARACTER_ISEXISTSID: {
        const std::u16string id = CommandSr(process, 8);
        // The table's answer alone: -1 is a character number like any other.
        std::int32_t found = -1;
        const bool exists = SceneCharacterTable(process).FindById(found, id) != 0;
        CommandIr(process, 1) = exists ? 1 : 0;
        process.TraceCommand(tag, u"Is exist character id[%s] ? %s", id.c_str(), TruthText(exists));
        break;
    }
    case OPCHARACTER_SETCHARACTER: {
        // The one setter here that answers in slot 1, so a script can tell whether the choice took
        // effect. The trace reads the same in both cases.
        const bool selected = SceneCharacterTable(process).SelectByNumber(number) != 0;
        CommandIr(process, 1) = selected ? 1 : 0;
        process.TraceCommand(tag, u"Set focus character to no[%d].", number);
        break;
    }
    case OPCHARACTER_SETNAME: {
        const std::u16string name = CommandSr(process, 8);
        SceneCharacterTable(process).SetName(number, name);
        process.TraceCommand(tag, u"Set character name. no[%d] name[%s]", number, name.c_str());
        break;
    }
    case OPCHARACTER_SETNAMEPLATE: {
        const std::u16string plate = CommandSr(process, 8);
        SceneCharacterTable(process).SetNamePlate(number, plate);
        process.TraceCommand(tag, u"Set character name plate. no[%d] plate[%s]", number, plate.c_str());
        break;
    }
    case OPCHARACTER_SETSTATUS:
        // Status and color are passed as raw 32-bit patterns: an operand of -1 arrives as
        // 0xffffffff.
        SceneCharacterTable(process).SetStatus(number, value32);
        process.TraceCommand(tag, u"Set character status. no[%d] status[0x%08x]", number, value32);
        break;
    case OPCHARACTER_SETTEXTCOLOR:
        SceneCharacterTable(process).SetTextColor(number, value32);
        process.TraceCommand(tag, u"Set character text color. no[%d] color[0x%08x]", number, value32);
        break;
    case OPCHARACTER_SETTEXTCOLOREX: {
        std::int32_t first = 0;
        std::int32_t second = 0;
        // Both colors are popped as signed integers and then cast back, which keeps the bit
        // pattern: -1 becomes 0xffffffff. The pop comes before the table call, so the operands are
        // consumed whether or not the character exists.
        process.PopIntegerList(2, &first, &second);
        const auto firstColor = static_cast<std::uint32_t>(first);
        const auto secondColor = static_cast<std::uint32_t>(second);
        SceneCharacterTable(process).SetTextColors(number, firstColor, secondColor);
        process.TraceCommand(tag, u"Set character text color. no[%d] color[0x%08x->0x%08x]", number, firstColor,
                             secondColor);
        break;
    }
    case OPCHARACTER_SETVOICEPOS: {
        CharacterVoicePosition position;
        process.PopVector3(position.x, position.y, position.z);
        SceneCharacterTable(process).SetVoicePosition(number, position);
        process.TraceCommand(tag, u"Set character position. no[%d] pos(%s)", number,
                             process.FormatVector3(position.x, position.y, position.z, 0));
        break;
    }
    case OPCHARACTER_SETVOICEPAN: {
        // The unsigned copy is turned back to signed, so negative operands survive: -100 is held
        // as 0xffffff9c and comes out as -100. No range is applied at this point.
        const auto pan = static_cast<std::int32_t>(value32);
        SceneCharacterTable(process).SetVoicePan(number, pan);
        process.TraceCommand(tag, u"Set character voice pan. no[%d] pan[%d]", number, pan);
        break;
    }
    case OPCHARACTER_SETVOICEVOLUME: {
        const auto volume = static_cast<std::int32_t>(value32);
        SceneCharacterTable(process).SetVoiceVolume(number, volume);
        process.TraceCommand(tag, u"Set character voice volume. no[%d] volume[%d]", number, volume);
        break;
    }
    case OPCHARACTER_SETISMUTEVOICE: {
        // All 64 bits count.
        const bool mute = value != 0;
        SceneCharacterTable(process).SetVoiceMute(number, mute);
        process.TraceCommand(tag, u"Set character voice is mute. no[%d] mute[%s]", number, TruthText(mute));
        break;
    }
    case OPCHARACTER_SETENABLEVOICEPOS: {
        std::uint32_t position = 0;
        std::uint32_t pan = 0;
        // Position comes first and pan second; the pop order is the operand order. One command
        // sets both switches, while reading them back takes two separate sub-opcodes.
        process.PopBool(position);
        process.PopBool(pan);
        SceneCharacterTable(process).SetVoiceEnables(number, position != 0, pan != 0);
        process.TraceCommand(tag, u"Set character enables to set voice position. no[%d] pos[%s] pan[%s]", number,
                             TruthText(position != 0), TruthText(pan != 0));
        break;
    }
    case OPCHARACTER_GETID: {
        // The local starts as the answer for a number without a character, as in the getters
        // below. GetId's return value is ignored here, so a script that must know whether the
        // character exists asks ISEXISTSNO.
        std::u16string id;
        SceneCharacterTable(process).GetId(id, number);
        CommandSr(process, 1) = id;
        process.TraceCommand(tag, u"Get character id. no[%d] id[%s]", number, id.c_str());
        break;
    }
    case OPCHARACTER_GETNAME: {
        std::u16string name;
        SceneCharacterTable(process).GetName(number, name);
        CommandSr(process, 1) = name;
        process.TraceCommand(tag, u"Get character name. no[%d] name[%s]", number, name.c_str());
        break;
    }
    case OPCHARACTER_GETNAMEPLATE: {
        std::u16string plate;
        SceneCharacterTable(process).GetNamePlate(number, plate);
        CommandSr(process, 1) = plate;
        process.TraceCommand(tag, u"Get character name plate. no[%d] plate[%s]", number, plate.c_str());
        break;
    }
    case OPCHARACTER_GETSTATUS: {
        std::uint32_t status = 0;
        SceneCharacterTable(process).GetStatus(number, status);
        // Widening from unsigned adds zeros, so a status of 0xffffffff is answered as 4294967295
        // and not as -1. The color getters widen the same way.
        CommandIr(process, 1) = static_cast<std::int64_t>(status);
        process.TraceCommand(tag, u"Get character status. no[%d] status[0x%08x]", number, status);
        break;
    }
    case OPCHARACTER_GETTEXTCOLOR: {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        // The table hands out both colors together; only the first is answered here, and
        // GETTEXTCOLOREX delivers the pair.
        SceneCharacterTable(process).GetTextColors(number, first, second);
        CommandIr(process, 1) = static_cast<std::int64_t>(first);
        process.TraceCommand(tag, u"Get character text color. no[%d] color[0x%08x]", number, first);
        break;
    }
    case OPCHARACTER_GETTEXTCOLOREX: {
        smart_ptr<variable> firstRef;
        smart_ptr<variable> secondRef;
        // The operands are references to script variables, and the answers are stored through
        // them, so slot 1 is not written. Their order decides which variable receives which color.
        process.PopArguments(2, &firstRef, &secondRef);
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        SceneCharacterTable(process).GetTextColors(number, first, second);
        firstRef.Deref()->SetInteger(static_cast<std::int64_t>(first));
        secondRef.Deref()->SetInteger(static_cast<std::int64_t>(second));
        process.TraceCommand(tag, u"Get character text color. no[%d] color[0x%08x->0x%08x]", number, first, second);
        break;
    }
    case OPCHARACTER_GETVOICEPOS: {
        // The references are taken before the table is read.
        smart_ptr<variable> x;
        smart_ptr<variable> y;
        smart_ptr<variable> z;
        process.PopArguments(3, &x, &y, &z);
        CharacterVoicePosition position;
        SceneCharacterTable(process).GetVoicePosition(number, position);
        x.Deref()->SetFloat(position.x);
        y.Deref()->SetFloat(position.y);
        z.Deref()->SetFloat(position.z);
        process.TraceCommand(tag, u"Get character voice position. no[%d] pos(%s)", number,
                             process.FormatVector3(position.x, position.y, position.z, 0));
        break;
    }
    case OPCHARACTER_GETVOICEPAN: {
        std::int32_t pan = 0;
        SceneCharacterTable(process).GetVoicePan(number, pan);
        CommandIr(process, 1) = pan;
        process.TraceCommand(tag, u"Get character voice pan. no[%d] pan[%d]", number, pan);
        break;
    }
    case OPCHARACTER_GETVOICEVOLUME: {
        // Starts at -1, unlike the pan's 0, so a missing character can be told from one whose
        // volume is 0.
        std::int32_t volume = -1;
        SceneCharacterTable(process).GetVoiceVolume(number, volume);
        CommandIr(process, 1) = volume;
        process.TraceCommand(tag, u"Get character voice volume. no[%d] volume[%d]", number, volume);
        break;
    }
    case OPCHARACTER_GETISMUTEVOICE: {
        std::int32_t mute = 0;
        SceneCharacterTable(process).GetVoiceMute(number, mute);
        // The table reports the flag as an integer; any nonzero value is reduced to 1, so scripts
        // can compare with 1.
        CommandIr(process, 1) = mute != 0 ? 1 : 0;
        process.TraceCommand(tag, u"Get character voice is mute. no[%d] mute[%s]", number, TruthText(mute != 0));
        break;
    }
    case OPCHARACTER_GETENABLEVOICEPOS: {
        std::int32_t position = 0;
        // GetVoiceEnables reports both switches through pointers, and null marks the one not
        // wanted. The table method therefore has to keep accepting null in either place, since the
        // pan getter below passes it for the position.
        SceneCharacterTable(process).GetVoiceEnables(number, &position, nullptr);
        CommandIr(process, 1) = position != 0 ? 1 : 0;
        process.TraceCommand(tag, u"Get character enables to set voice position. no[%d] pos[%s]", number,
                             TruthText(position != 0));
        break;
    }
    case OPCHARACTER_GETENABLEVOICEPAN: {
        std::int32_t pan = 0;
        SceneCharacterTable(process).GetVoiceEnables(number, nullptr, &pan);
        CommandIr(process, 1) = pan != 0 ? 1 : 0;
        process.TraceCommand(tag, u"Get character enables to set voice pan. no[%d] pan[%s]", number,
                             TruthText(pan != 0));
        break;
    }
    default:
        // The one path that does not end in the common return of 1; the result comes from the
        // shared helper, and no character is touched.
        return TraceUnknownSubOpcode(process, u"OPCHARACTER_UNKNOWN", u"0x%02x is not character operand code.", sub);
    }
    return 1;
}
