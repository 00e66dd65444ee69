#pragma once
// What the layer and 2D drawing command tests share on top of the command
// harness: fixture pictures written into the game folder, a test family
// that records the result registers and pushes array references, packed
// operands for the scripts, the frame's pixels and the raised error code.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/process/scene_script_process.h"
#include "core/errors/exception.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "platform/os/file.h"
#include "scene/layers/layer.h"
#include "script/vm/script_heap.h"
#include "script/vm/script_thread.h"
#include "script/vm/value_pool.h"
#include "script/vm/variable.h"
#include "tests/commands/support/command_harness.h"

namespace layertest {

// What the probe family saw each time the script ran ".byte 0xB5, 0x10".
struct RegisterProbe {
    std::int64_t ir1 = 0;
    double fr1 = 0.0;
    // The thread's event when the probe ran (the wait that woke it).
    std::int64_t eventCode = 0;
    std::uint64_t eventParameter = 0;
    // The harness frame the probe ran in.
    std::uint32_t frame = 0;
    std::uint32_t thread = 0;
};
inline std::uint32_t g_frame = 0;
inline std::vector<RegisterProbe> g_probes;
// The array that ".byte 0xB5, 0x11" pushes a reference to (integers), and
// that ".byte 0xB5, 0x12" pushes as strings.
inline std::vector<std::int64_t> g_pushedArray;

inline constexpr std::uint8_t kProbeFamily = 0xB5;

inline std::int32_t ProbeArray(CSceneScriptProcess& process, bool strings) {
    CScriptHeap& heap = process.GetHeap();
    variable array(VariableType_Array, &heap);
    array.ResizeArray(static_cast<std::uint32_t>(g_pushedArray.size()),
                      static_cast<std::uint32_t>(strings ? VariableType_String : VariableType_Integer));
    for (std::size_t i = 0; i < g_pushedArray.size(); ++i) {
        std::int32_t n = -1;
        if (strings)
            heap.Allocate(nullptr, &n, variable(u"text"));
        else
            heap.Allocate(nullptr, &n, variable(g_pushedArray[i]));
        array.SetArrayElement(static_cast<std::int64_t>(i), n);
    }
    std::int32_t slot = -1;
    heap.Allocate(nullptr, &slot, array);
    return slot;
}

inline std::uint32_t ProbeFamily(CSceneScriptProcess& process, std::int32_t*) {
    const std::uint8_t sub = FetchSubOpcode(process);
    if (sub == 0x10) {
        RegisterProbe probe{CommandIr(process, 1), CommandFr(process, 1)};
        process.GetCurrentThread()->GetEventCode(&probe.eventCode, nullptr, &probe.eventParameter);
        probe.frame = g_frame;
        probe.thread = process.GetCurrentThread()->GetNumber();
        g_probes.push_back(probe);
        return 1;
    }
    const std::int32_t slot = ProbeArray(process, sub == 0x12);
    CScriptHeap& heap = process.GetHeap();
    variable ref(VariableType_Reference, &heap);
    heap.AddRef(slot);
    ref.SetReference(slot);
    ref.SetSubType(static_cast<std::uint32_t>(VariableType_Array));
    process.PushValue(CreateValue(ref));
    return 1;
}

// Script lines.
inline std::string Probe() {
    return "  .byte 0xB5, 0x10\n";
}
inline std::string PushIntArray() {
    return "  .byte 0xB5, 0x11\n";
}
inline std::string PushStringArray() {
    return "  .byte 0xB5, 0x12\n";
}
inline std::string SetIr(int reg, std::int64_t value) {
    return "  OP_MOV_SRCVAR ir" + std::to_string(reg) + ", " + std::to_string(value) + "\n";
}
inline std::string SetFr(int reg, double value) {
    return "  OP_MOV_SRCVAR fr" + std::to_string(reg) + ", " + std::to_string(value) + "\n";
}
inline std::string SetSr(int reg, const std::string& text) {
    return "  OP_MOV_SRCVAR sr" + std::to_string(reg) + ", \"" + text + "\"\n";
}
inline std::string PushInt(std::int64_t value) {
    return "  OP_PUSH_INT " + std::to_string(value) + "\n";
}
inline std::string PushFloat(double value) {
    return "  OP_PUSH_FLT " + std::to_string(value) + "\n";
}
inline std::string PushStr(const std::string& text) {
    return "  OP_PUSH_STR \"" + text + "\"\n";
}
inline std::int64_t Pack(std::int32_t x, std::int32_t y) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) |
                                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32);
}
inline std::string PushPoint(std::int32_t x, std::int32_t y) {
    return PushInt(Pack(x, y));
}
// A rectangle is read as two points, left-top popped first.
inline std::string PushRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return PushPoint(r, b) + PushPoint(l, t);
}
inline std::string Command(std::uint8_t family, std::uint8_t sub) {
    return "  .byte " + std::to_string(family) + ", " + std::to_string(sub) + "\n";
}

inline std::uint32_t Blend(std::uint32_t s, std::uint32_t d, std::uint32_t a) {
    return (s * a + d * (255 - a)) / 255;
}
inline std::uint32_t Channel(std::uint32_t argb, int shift) {
    return (argb >> shift) & 0xFF;
}
// Every colour channel within 1.
inline bool NearColor(std::uint32_t actual, std::uint32_t expected) {
    for (const int shift : {0, 8, 16})
        if (std::abs(static_cast<int>(Channel(actual, shift)) - static_cast<int>(Channel(expected, shift))) > 1)
            return false;
    return true;
}

class LayerHarness : public commandtest::CommandHarness {
protected:
    // Starts the scene with the probe family installed.
    CGameScene& StartLayers(const std::string& source, std::int32_t traceLevel = 6) {
        g_probes.clear();
        g_frame = 0;
        commandtest::HarnessOptions options;
        options.traceLevel = traceLevel;
        CGameScene& scene = StartScene(source, options);
        InstallFamily(kProbeFamily, &ProbeFamily);
        return scene;
    }

    // A picture file in the game folder, filled by fill; its absolute name.
    template <class Fill>
    std::string WritePicture(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                             Fill fill) {
        CMemoryImage image;
        EXPECT_TRUE(image.CreateWithFormat(width, height, format));
        fill(image);
        const std::string path = (m_dir / name).string();
        const std::u16string wide = platform::os::FromSystemPath(path);
        EXPECT_TRUE(image.SavePng(wide.c_str(), nullptr, 0));
        return path;
    }
    std::string SolidPicture(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t argb) {
        return WritePicture(name, width, height, PixelFormat::X8R8G8B8,
                            [argb](CMemoryImage& image) { image.FillRect(argb, nullptr); });
    }
    // Red rising from 0 at the left to 255 at the right, blue the other way.
    std::string GradientPicture(const std::string& name, std::uint32_t width, std::uint32_t height,
                                std::uint32_t format = PixelFormat::X8R8G8B8) {
        return WritePicture(name, width, height, format, [width, height](CMemoryImage& image) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t red = x * 255 / (width - 1);
                const RECT column{static_cast<std::int32_t>(x), 0, static_cast<std::int32_t>(x) + 1,
                                  static_cast<std::int32_t>(height)};
                image.FillRect(0xFF000000u | red << 16 | (255 - red), &column);
            }
        });
    }
    std::string MaskPicture(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t value) {
        return WritePicture(name, width, height, PixelFormat::A8,
                            [value](CMemoryImage& image) { image.FillRect(value << 24, nullptr); });
    }

    // Frames counted for the probes.
    void StepFrames(std::uint32_t frames) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            ++g_frame;
            Step();
        }
    }

    // The code of the command error that the next frames raise, 0 if none.
    std::uint32_t StepForError(std::uint32_t frames = 1) {
        try {
            Step(frames);
        } catch (const CException& e) {
            return static_cast<std::uint32_t>(e.GetCode());
        }
        return 0;
    }

    std::uint32_t FramePixel(std::int32_t x, std::int32_t y) {
        const auto frame = LastFrame();
        if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= frame.width ||
            static_cast<std::uint32_t>(y) >= frame.height)
            return 0;
        return frame.pixels[static_cast<std::size_t>(y) * frame.width + static_cast<std::size_t>(x)] & 0xFFFFFF;
    }

    CLayer* Layer(std::int32_t number) {
        const auto& registry = Process().GetLayerRegistry();
        const auto found = registry.find(number);
        return found == registry.end() ? nullptr : found->second.object;
    }
};

} // namespace layertest
