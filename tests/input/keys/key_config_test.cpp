/*
 * Checks how device keys are bound to numbered actions, by the built-in map and by the
 * [VirtualKey] section of a configuration file. Each binding is tested from the outside: a key is
 * pressed on a scripted device, the virtual keyboard merges one frame, and the actions that come
 * on are compared with the expected set. Loading adds to the map that is already there, so the
 * tests also compare its size, which shows bindings that a key press cannot. Clearing the map is a
 * separate step that a reload has to take itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "files/file/disk_file.h"
#include "input/keys/virtual_keyboard.h"
#include "platform/os/file.h"
#include "tests/files/temp_dir.h"
#include "tests/input/scripted_device.h"

namespace {

using Actions = std::set<std::uint32_t>;

// Five scripted devices stand for keyboard, mouse keys, injected keys and
// two controllers; a binding shows in the actions one key sets.
class KeyConfigTest : public ::testing::Test {
protected:
    // The order of the calls sets the device numbers used in mappings, so the index in m_devices
    // is also the device number passed to Fire.
    void SetUp() override {
        for (CScriptedDevice& d : m_devices)
            m_vk.AddDevice(&d);
    }

    // Writes the text to a real file and loads it. Nothing is cleared first: a second call
    // replaces the file but adds its bindings to those already in the map.
    bool Load(const std::string& text) {
        m_dir.Write("keys.ini", text);
        CDiskFile file(m_dir.Engine("keys.ini").c_str(), platform::os::kGenericRead, 1, platform::os::kOpenExisting);
        EXPECT_TRUE(file.IsOpen());
        return m_vk.LoadKeyMap(&file);
    }

    // Presses a single key for one frame and returns the actions that are down in it. The
    // modifiers are passed separately because a scripted device does not derive them from the key.
    Actions Fire(std::uint32_t device, std::uint32_t key, std::uint32_t modifiers = 0) {
        m_devices[device].Set({key}, modifiers);
        m_vk.Update();
        Actions out;
        for (std::uint32_t a = 0; a < 256; ++a)
            if (m_vk.IsKeyPress(a))
                out.insert(a);
        // Releases the key and merges once more, so that the next call starts with nothing held.
        m_devices[device].Set({});
        m_vk.Update();
        return out;
    }

    files_test::TempDir m_dir;
    CVirtualKeyboard m_vk;
    CScriptedDevice m_devices[5];
};

TEST_F(KeyConfigTest, DefaultMapHasItsEntries) {
    EXPECT_TRUE(m_vk.SetDefaultKeyMap());
    // The 22 keyboard and mouse entries are the ones listed below. The other 40 bind injected keys
    // 0 to 39 to the actions of the same number, which is why key 40 gives nothing.
    EXPECT_EQ(m_vk.GetKeyMapSize(), 22u + 40u);
    const struct {
        std::uint32_t device, key, modifiers;
        Actions actions;
    } cases[] = {
        {0, 0x1C, 0, {1}},  {0, 0x9C, 0, {1}}, {0, 0x01, 0, {2}}, {0, 0xC8, 0, {3}},  {0, 0xD0, 0, {4}},
        {0, 0xCB, 0, {5}},  {0, 0xCD, 0, {6}}, {0, 0x1D, 1, {7}}, {0, 0x9D, 1, {7}},  {0, 0x1D, 0, {}},
        {0, 0x2A, 4, {8}},  {0, 0x36, 4, {8}}, {0, 0x0F, 0, {9}}, {0, 0x0F, 4, {10}}, {0, 0xC9, 0, {11}},
        {0, 0xD1, 0, {12}}, {1, 1, 0, {13}},   {1, 3, 0, {14}},   {1, 2, 0, {15}},    {1, 16, 0, {16}},
        {1, 17, 0, {17}},   {1, 4, 0, {18}},   {1, 5, 0, {19}},   {2, 0, 0, {0}},     {2, 39, 0, {39}},
        {2, 40, 0, {}},     {3, 0, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fire(c.device, c.key, c.modifiers), c.actions) << c.device << ":" << c.key;
}

TEST_F(KeyConfigTest, FileBindingsAddToTheDefaults) {
    m_vk.SetDefaultKeyMap();
    // Mixes lines that bind a key with lines that must be skipped: an entry in another section,
    // unknown or wrongly cased action names, key names that do not exist, and numbers out of
    // range. One bad line does not stop the lines after it from being read.
    ASSERT_TRUE(Load("[Other]\n"
                     "OK=K_Q\n"
                     "[VirtualKey]\n"
                     "Cancel=K_X\n"
                     "USER5=K_Z\n"
                     "USER=K_Y\n"
                     "OK=K_a\n"
                     "Config=K_A\n"
                     "Up=K_esc\n"
                     "Down=K_ESC\n"
                     "SkipText=K_LCTRL\n"
                     "LogMode=K_RALT\n"
                     "QuickSave=K_RSFT\n"
                     "Exit=KEY_F10\n"
                     "AutoMode=K_NUM/\n"
                     "SkipMode=K_7\n"
                     "ResSelect=M_RBUTTON\n"
                     "ToTitle=MOUSE_WHEELDOWN\n"
                     "RMenu=J1_UP\n"
                     "MMenu=J1_0\n"
                     "MMenu=J1_65\n"
                     "IntKey=J1_64\n"
                     "IntKey=JOYPAD1_BACK\n"
                     "SaveMode=J2_1\n"
                     "LoadMode=J21\n"
                     "LoadMode=JOYPAD2_3\n"
                     "USER2147483647=K_W\n"
                     "USER-49=K_W\n"
                     "1OK=K_E\n"
                     "Nothing=K_E\n"
                     "ok=K_E\n"
                     "PageDown=K_PAGEDOWN\n"
                     "PageDown=K_,\n"
                     "PageDown=_K_E\n"
                     "PageDown=X_E\n"
                     "PageDown=J1_SIDE\n"));
    EXPECT_EQ(Fire(0, 0x2D), (Actions{2})) << "X adds to Cancel";
    EXPECT_EQ(Fire(0, 0x01), (Actions{2, 4})) << "Escape stays Cancel; ESC, not esc, names it";
    // USER with a number is action 48 plus that number, so USER5 is 53. USER alone counts as 0 and
    // gives 48.
    EXPECT_EQ(Fire(0, 0x2C), (Actions{53}));
    EXPECT_EQ(Fire(0, 0x15), (Actions{48}));
    EXPECT_EQ(Fire(0, 0x1E), (Actions{1, 22})) << "a and A are the same key";
    EXPECT_EQ(Fire(0, 0x1D, 1), (Actions{7, 35})) << "Left Ctrl carries its own modifier";
    EXPECT_EQ(Fire(0, 0x1D, 0), (Actions{}));
    EXPECT_EQ(Fire(0, 0xB8, 2), (Actions{27}));
    EXPECT_EQ(Fire(0, 0x36, 4), (Actions{8, 33}));
    EXPECT_EQ(Fire(0, 0x44), (Actions{29}));
    EXPECT_EQ(Fire(0, 0xB5), (Actions{32}));
    EXPECT_EQ(Fire(0, 0x08), (Actions{31}));
    EXPECT_EQ(Fire(1, 2), (Actions{15, 25}));
    EXPECT_EQ(Fire(1, 17), (Actions{17, 28}));
    EXPECT_EQ(Fire(3, 0x82), (Actions{23}));
    // Button names count from 1 and keys from 0, so J1_64 is key 63. J1_0 and J1_65 fall outside
    // the range and bind nothing.
    EXPECT_EQ(Fire(3, 63), (Actions{26}));
    EXPECT_EQ(Fire(3, 0x85), (Actions{26}));
    EXPECT_EQ(Fire(4, 0), (Actions{21})) << "J21 is button 1 of the second controller";
    EXPECT_EQ(Fire(4, 2), (Actions{21}));
    // These keys are named in lines that must be skipped. Only 0xD1 has a default binding, action
    // 12, and it must show that and nothing more.
    for (std::uint32_t k : {0x11u, 0x12u, 0xD1u, 0x33u})
        EXPECT_EQ(Fire(0, k), (k == 0xD1 ? Actions{12} : Actions{})) << k;
    // Goes through the remaining controller keys, so a rejected name such as J1_65 or J1_SIDE
    // cannot have landed on some other key unnoticed.
    for (std::uint32_t k = 0; k < 256; ++k)
        if (k != 0x82 && k != 63 && k != 0x85) {
            EXPECT_TRUE(Fire(3, k).empty()) << "controller key " << k;
        }
    // The size also covers K_PAGEDOWN: binding that key to the action it already has would not
    // change what Fire returns.
    EXPECT_EQ(m_vk.GetKeyMapSize(), 62u + 19u) << "only the bindings that name a key are added";
}

TEST_F(KeyConfigTest, MouseMoveIsAcceptedAndLoadingTwiceDoubles) {
    const std::string text = "[VirtualKey]\nSkipScene=MOUSE_MOVE\nSkipScene=K_S\n";
    ASSERT_TRUE(Load(text));
    // The mouse movement entry counts as a mapping like the key entry beside it.
    EXPECT_EQ(m_vk.GetKeyMapSize(), 2u);
    ASSERT_TRUE(Load(text));
    EXPECT_EQ(m_vk.GetKeyMapSize(), 4u);
    EXPECT_EQ(Fire(0, 0x1F), (Actions{37})) << "doubled mappings are ORed";
}

TEST_F(KeyConfigTest, NoFileNoSectionNoParse) {
    EXPECT_FALSE(m_vk.LoadKeyMap(nullptr));
    CDiskFile closed;
    EXPECT_FALSE(m_vk.LoadKeyMap(&closed));
    // The result says that the file could be read, not that it held bindings. A missing section,
    // an empty file and unreadable bytes all load with true and leave the map empty.
    EXPECT_TRUE(Load("[Keys]\nOK=K_Z\n"));
    EXPECT_TRUE(Load(""));
    EXPECT_TRUE(Load("\xFF\xFE garbage \x01\x02\n=\n[\n"));
    EXPECT_EQ(m_vk.GetKeyMapSize(), 0u);
}

TEST_F(KeyConfigTest, ReloadKeepsDefaults) {
    ASSERT_TRUE(Load("[VirtualKey]\nOK=K_Z\n"));
    {
        // Held over the clear, the defaults and the load, so no merge on another thread can run
        // with part of the map. The guard also lets go if the ASSERT below leaves the test early.
        CScopedLock guard(m_vk.GetKeyMapLock());
        m_vk.ClearKeyMap();
        m_vk.SetDefaultKeyMap();
        ASSERT_TRUE(Load("[VirtualKey]\nCancel=K_Z\n"));
    }
    // Only Cancel answers to Z now. Without the clear, the earlier OK binding would fire as well.
    EXPECT_EQ(Fire(0, 0x2C), (Actions{2}));
    EXPECT_EQ(Fire(0, 0x1C), (Actions{1}));
}

} // namespace
