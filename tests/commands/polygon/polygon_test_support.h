/*
 * Gives polygon command tests a way to build scripts as text, run them and read the results back.
 * A test joins the line builders into one script; Run or RunFailing starts a scene on it, installs
 * the test family and steps one frame. While the script runs, the family appends heap slots and
 * register snapshots to static lists, which the accessors read afterwards. SetUp empties those
 * lists, so integer array values have to be filled in after SetUp and before the run.
 */
#pragma once
// Helpers of the polygon, texture and 3D effect command tests: a harness
// with a test family (0xC8) that pushes references to new heap values and
// arrays, picture files written by the image library, and readers of the
// registered polygons.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/opcodes/scene_families.h"
#include "core/errors/exception.h"
#include "image/surface/memory_image.h"
#include "platform/os/file.h"
#include "scene/drawables/interface_id.h"
#include "scene/polygons/polygon_base.h"
#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_manager.h"
#include "script/vm/array_helpers/array_helpers.h"
#include "script/vm/value_pool.h"
#include "script/vm/variable.h"
#include "tests/commands/support/command_harness.h"

namespace polycmdtest {

// What the reference family made, in order, and the values its arrays get.
inline std::vector<std::int32_t>& ReferenceSlots() {
    // A static inside an inline function is one object for the whole test program, so entries
    // outlive a fixture until SetUp clears them.
    static std::vector<std::int32_t> slots;
    return slots;
}
inline std::vector<std::int32_t>& ArrayValues() {
    // Read when the script executes the array push, not when its text is built, so two pushes in
    // one script get the same values.
    static std::vector<std::int32_t> values;
    return values;
}

// The registers of the thread when a script took a snapshot.
struct RegisterSnapshot {
    // Element i holds register i + 1: ir[0] is ir1 and fr[7] is fr8.
    std::int64_t ir[8] = {};
    double fr[8] = {};
    std::u16string sr1;
};
inline std::vector<RegisterSnapshot>& Snapshots() {
    static std::vector<RegisterSnapshot> snapshots;
    return snapshots;
}

// The family number is borrowed from kFamilyMouseEx, so a script run through this fixture reaches
// the handler below under that number.
inline constexpr std::uint8_t kRefFamily = kFamilyMouseEx;
// Sub-opcodes of the reference family.
inline constexpr std::uint8_t kPushFloatRef = 0x10;
inline constexpr std::uint8_t kPushIntegerArrayRef = 0x11;
inline constexpr std::uint8_t kPushStringArrayRef = 0x12;
inline constexpr std::uint8_t kPushIntegerRef = 0x13;
// Unlike the other sub-opcodes this one pushes nothing, so it can stand anywhere in a script
// without disturbing the stack.
inline constexpr std::uint8_t kSnapshot = 0x14;

inline std::int32_t NewHeapSlot(CSceneScriptProcess& process, const variable& value) {
    std::int32_t slot = -1;
    EXPECT_TRUE(process.GetHeap().Allocate(u"", &slot, value));
    // Kept past the script's end, for the test to read.
    process.GetHeap().AddRef(slot);
    return slot;
}

// Handler for one test instruction: reads the sub-opcode byte, makes a heap value of the asked
// kind and pushes a reference to it. The second parameter is not used.
inline std::uint32_t PushReferenceFamily(CSceneScriptProcess& process, std::int32_t*) {
    const std::uint8_t sub = FetchSubOpcode(process);
    CScriptHeap& heap = process.GetHeap();
    std::int32_t slot = -1;
    // Handled before any slot is made, so snapshots do not shift the positions in ReferenceSlots.
    if (sub == kSnapshot) {
        RegisterSnapshot snapshot;
        for (int i = 0; i < 8; ++i) {
            snapshot.ir[i] = CommandIr(process, i + 1);
            snapshot.fr[i] = CommandFr(process, i + 1);
        }
        snapshot.sr1 = CommandSr(process, 1);
        Snapshots().push_back(snapshot);
        return 1;
    }
    switch (sub) {
    case kPushFloatRef:
        slot = NewHeapSlot(process, variable(0.0));
        break;
    case kPushIntegerRef:
        slot = NewHeapSlot(process, variable(std::int64_t{0}));
        break;
    // The empty array gets its slot first, because the fill works on a slot number. The element
    // type is set before the value goes to the heap.
    case kPushIntegerArrayRef: {
        variable array(VariableType_Array, &heap);
        array.SetSubType(VariableType_Integer);
        slot = NewHeapSlot(process, array);
        EXPECT_TRUE(SetArrayFromIntegers(heap, static_cast<std::uint32_t>(slot), ArrayValues()));
        break;
    }
    // Takes kPushStringArrayRef and any sub-opcode without a case above; the array holds the two
    // strings a and b.
    default: {
        variable array(VariableType_Array, &heap);
        array.SetSubType(VariableType_String);
        slot = NewHeapSlot(process, array);
        EXPECT_TRUE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(slot), {u"a", u"b"}));
        break;
    }
    }
    smart_ptr<variable> reference = CreateValue(VariableType_Reference, &heap);
    // A reference follows only to a value of its own sub-type.
    reference->SetSubType(static_cast<std::uint32_t>(heap.GetValue(slot)->GetType()));
    reference->SetReference(slot);
    process.PushValue(reference);
    // The position in this list is the push order, counted from 0, and is the index HeapFloat and
    // HeapInteger take.
    ReferenceSlots().push_back(slot);
    return 1;
}

class PolygonCommandTest : public commandtest::CommandHarness {
public:
    using commandtest::CommandHarness::HasLine;

protected:
    // Tests that run several scripts call TearDown and SetUp between them, which also drops the
    // slots, array values and snapshots of the previous script.
    void SetUp() override {
        commandtest::CommandHarness::SetUp();
        ReferenceSlots().clear();
        ArrayValues().clear();
        Snapshots().clear();
    }

public:
    // Starts the scene on the script (OP_END added) and runs its first frame.
    void Run(const std::string& script, std::int32_t traceLevel = 6) {
        commandtest::HarnessOptions options;
        options.traceLevel = traceLevel;
        // The snapshot goes after the caller's lines, so Last() shows the registers as the script
        // left them. The family is installed before Step, since the script's first instructions
        // execute there.
        StartScene(script + Snap() + "  OP_END\n", options);
        InstallFamily(kRefFamily, &PushReferenceFamily);
        if (m_withoutCurrentManager)
            Process().SetCurrentPolygonManager(nullptr);
        try {
            Step();
        } catch (const CException& e) {
            // A command error is recorded as a failure but not rethrown, so the test's later
            // expectations still run, on whatever the script had done by then.
            ADD_FAILURE() << "command error " << std::hex << e.GetCode() << "\n" << DumpLines();
        } catch (...) {
            ADD_FAILURE() << "exception\n" << DumpLines();
            throw;
        }
    }
    // As Run, expecting the frame to end in a command error with that code.
    void RunFailing(const std::string& script, std::uint32_t code, std::int32_t traceLevel = 6) {
        commandtest::HarnessOptions options;
        options.traceLevel = traceLevel;
        // When a command raises as expected, the script stops before the closing snapshot, so
        // Last() has nothing to show unless the script took its own.
        StartScene(script + Snap() + "  OP_END\n", options);
        InstallFamily(kRefFamily, &PushReferenceFamily);
        bool thrown = false;
        try {
            Step();
        } catch (const CException& e) {
            thrown = true;
            // Compared as unsigned, because codes such as 0x8F000302 lie above the range of a
            // signed 32-bit integer.
            EXPECT_EQ(static_cast<std::uint32_t>(e.GetCode()), code) << DumpLines();
        }
        EXPECT_TRUE(thrown) << DumpLines();
    }

    // The state after a process reset: no current polygon manager.
    bool m_withoutCurrentManager = false;

    // A picture in the game folder, one colour, and its engine path.
    std::string Picture(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t argb) {
        const std::filesystem::path path = m_dir / name;
        CMemoryImage image;
        EXPECT_TRUE(image.CreateWithFormat(width, height, PixelFormat::X8R8G8B8));
        EXPECT_TRUE(image.FillRect(argb, nullptr));
        const std::u16string wide = platform::os::FromSystemPath(path.string());
        EXPECT_TRUE(image.SavePng(wide.c_str(), nullptr, 0));
        return path.string();
    }

    // A text .x quad with one textured material, in the game folder.
    std::string QuadMesh(const std::string& name) {
        const std::filesystem::path path = m_dir / name;
        // The material names skin.png without a folder; the test writes that picture into the same
        // folder before loading the mesh.
        std::ofstream(path, std::ios::binary) << "xof 0303txt 0032\n"
                                                 "Mesh Quad {\n"
                                                 " 4;\n"
                                                 " -1.0;-1.0;0.0;,\n"
                                                 " 1.0;-1.0;0.0;,\n"
                                                 " 1.0;1.0;0.0;,\n"
                                                 " -1.0;1.0;0.0;;\n"
                                                 " 1;\n"
                                                 " 4;0,3,2,1;;\n"
                                                 " MeshMaterialList {\n"
                                                 "  1;\n"
                                                 "  1;\n"
                                                 "  0;\n"
                                                 "  Material Skin {\n"
                                                 "   1.0;1.0;1.0;1.0;;\n"
                                                 "   0.0;\n"
                                                 "   0.0;0.0;0.0;;\n"
                                                 "   0.0;0.0;0.0;;\n"
                                                 "   TextureFilename {\n"
                                                 "    \"skin.png\";\n"
                                                 "   }\n"
                                                 "  }\n"
                                                 " }\n"
                                                 "}\n";
        return path.string();
    }

    IDrawable* Polygon(std::int32_t n) {
        const auto& registry = Process().GetPolygonRegistry();
        // A lookup with find leaves the registry unchanged for an unknown number, which answers
        // null here and through Base and Item.
        const auto it = registry.find(n);
        return it == registry.end() ? nullptr : it->second.object;
    }
    CPolygonBase* Base(std::int32_t n) { return dynamic_cast<CPolygonBase*>(Polygon(n)); }
    // Asks the polygon for its texture interface instead of casting the object, so one that
    // refuses the interface answers null. The pointer comes back untyped, and the cast relies on
    // that interface being a CPolygonItem.
    CPolygonItem* Item(std::int32_t n) {
        void* part = nullptr;
        IDrawable* polygon = Polygon(n);
        if (polygon == nullptr || polygon->QueryInterface(InterfaceId::TexturePolygon, &part) < 0)
            return nullptr;
        return static_cast<CPolygonItem*>(part);
    }
    CPolygonManager& SceneManager() { return *Scene().GetPolygonManager(); }

    double HeapFloat(std::size_t reference) {
        // The index is checked by at(), which throws if the script never reached that push. The
        // value is still readable after the script's end because NewHeapSlot added a reference.
        return Process().GetHeap().GetValue(ReferenceSlots().at(reference))->GetFloat();
    }
    std::int64_t HeapInteger(std::size_t reference) {
        return Process().GetHeap().GetValue(ReferenceSlots().at(reference))->GetInteger();
    }
    // The registers at the last snapshot (Run takes one at the script's end).
    const RegisterSnapshot& Last() {
        static const RegisterSnapshot none;
        // With no snapshot the test is marked failed and gets an all-zero one, rather than a
        // reference into an empty vector.
        EXPECT_FALSE(Snapshots().empty());
        return Snapshots().empty() ? none : Snapshots().back();
    }
    std::int64_t Ir1() { return Last().ir[0]; }
    // Registers count from 1 as in the script, so IrAt(2) reads ir[1].
    std::int64_t IrAt(int r) { return Last().ir[r - 1]; }
    double Fr1() { return Last().fr[0]; }
    std::u16string Sr1() { return Last().sr1; }
    static std::string Snap() { return PushRef(kSnapshot); }

    // Script lines: pushes and register moves.
    static std::string PushInt(std::int64_t v) { return "  OP_PUSH_INT " + std::to_string(v) + "\n"; }
    static std::string PushFloat(double v) { return "  OP_PUSH_FLT " + FloatText(v) + "\n"; }
    // The vector pushed so that x is popped first.
    static std::string PushVector(double x, double y, double z) { return PushFloat(z) + PushFloat(y) + PushFloat(x); }
    // Packs two 32-bit coordinates into one integer, y in the high half and x in the low.
    // PushPoint(256, 128) gives 128 * 2^32 + 256 = 549755814144. Going through unsigned keeps a
    // negative x from spreading its sign into y.
    static std::string PushPoint(std::int32_t x, std::int32_t y) {
        const std::int64_t packed = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32) | static_cast<std::uint32_t>(x));
        return PushInt(packed);
    }
    static std::string Ir(int r, std::int64_t v) {
        return "  OP_MOV_SRCVAR ir" + std::to_string(r) + ", " + std::to_string(v) + "\n";
    }
    static std::string Fr(int r, double v) {
        return "  OP_MOV_SRCVAR fr" + std::to_string(r) + ", " + FloatText(v) + "\n";
    }
    // The text goes between the quotes unchanged, so the caller supplies any escaping.
    static std::string Sr(int r, const std::string& v) {
        return "  OP_MOV_SRCVAR sr" + std::to_string(r) + ", \"" + v + "\"\n";
    }
    static std::string Op(const std::string& name) { return "  " + name + "\n"; }
    // A reference pushed by the test family.
    static std::string PushRef(std::uint8_t sub) {
        // Written as raw bytes, family then sub-opcode, the form PushReferenceFamily reads.
        return "  .byte " + std::to_string(kRefFamily) + ", " + std::to_string(sub) + "\n";
    }
    // The reference pushed last is popped first, so a command's first output lands in the highest
    // slot position of the group.
    static std::string PushFloatRefs(int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += PushRef(kPushFloatRef);
        return out;
    }

    static std::string FloatText(double v) {
        char buffer[64];
        // Seventeen significant digits let a double survive the trip through text exactly.
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        std::string text = buffer;
        // A whole number prints without a point: 5.0 becomes 5 and gets .0 added, so it stays a
        // float literal. Text with an exponent, or nan and inf (caught by the n), is left alone.
        if (text.find_first_of(".eEn") == std::string::npos)
            text += ".0";
        return text;
    }
};

} // namespace polycmdtest
