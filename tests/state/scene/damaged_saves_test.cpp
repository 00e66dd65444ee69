// Damaged saves through the scene's load operations: cut files, flipped
// bytes in every part, digests and parts of other files. Each is refused
// with its code, the state in memory stays as it was, and no file of the
// folder changes, but for a global file that could not be read, which is
// kept aside whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/errors/system_error.h"
#include "core/debug/problem_report.h"
#include "core/errors/exception.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_info.h"
#include "state/status/status_result.h"
#include "tests/state/scene/scene_services_support.h"
#include "tests/state/status/status_test_support.h"

namespace {

using files_test::Bytes;
using scenetest::CSceneTestHost;
using namespace status_result;

struct DamageCase {
    std::string name;
    std::function<Bytes(const Bytes& good, const Bytes& other)> damage;
    std::int32_t valid; // IsValidFile's code
    bool loads;         // whether the data still loads
};

// The code a flipped byte at offset draws, by the part of the file it is in.
std::int32_t DamagedFlipCode(std::size_t at) {
    if (at < 16)
        return kBadHeaderTag;
    if (at < 32 || (at >= 112 && at < 128))
        return kBadKeyDigest;
    if (at < 48)
        return kOtherGame;
    if (at < 64 || (at >= 96 && at < 112))
        return 0; // reserved, and the digest of a section the file does not have
    if (at < 80 || (at >= 128 && at < 1168))
        return kBadInfoDigest;
    return kBadSection1;
}

std::vector<DamageCase> DamagedSaveCases(std::size_t size) {
    std::vector<DamageCase> cases;
    const std::size_t body = size - CStatusFileManager::kDataOffset;
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{127}, std::size_t{128}, std::size_t{129},
          std::size_t{700}, std::size_t{1167}, std::size_t{1168}, std::size_t{1169}, 1168 + body / 2, size - 1}) {
        const std::int32_t code = length < 128 ? kTooShort : length < 1168 ? kShortInfo : kBadSection1;
        cases.push_back({"cut to " + std::to_string(length),
                         [length](const Bytes& good, const Bytes&) {
                             return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
                         },
                         code, false});
    }
    for (std::size_t at :
         {std::size_t{0},    std::size_t{15},   std::size_t{16},  std::size_t{31},  std::size_t{32},  std::size_t{47},
          std::size_t{48},   std::size_t{63},   std::size_t{64},  std::size_t{79},  std::size_t{80},  std::size_t{95},
          std::size_t{96},   std::size_t{111},  std::size_t{112}, std::size_t{127}, std::size_t{128}, std::size_t{600},
          std::size_t{1167}, std::size_t{1168}, 1168 + body / 2,  size - 1}) {
        const std::int32_t code = DamagedFlipCode(at);
        cases.push_back({"byte " + std::to_string(at) + " flipped",
                         [at](const Bytes& good, const Bytes&) {
                             Bytes bad = good;
                             bad[at] ^= 0x01;
                             return bad;
                         },
                         code, code == 0});
    }
    const auto splice = [](std::size_t from, std::size_t to) {
        return [from, to](const Bytes& good, const Bytes& other) {
            Bytes bad = good;
            std::copy(other.begin() + static_cast<std::ptrdiff_t>(from),
                      other.begin() + static_cast<std::ptrdiff_t>(to), bad.begin() + static_cast<std::ptrdiff_t>(from));
            return bad;
        };
    };
    cases.push_back({"data digest of another save", splice(80, 96), kBadSection1, false});
    cases.push_back({"information digest of another save", splice(64, 80), kBadInfoDigest, false});
    cases.push_back({"header of another save", splice(0, 128), kBadInfoDigest, false});
    cases.push_back({"information block of another save", splice(128, 1168), kBadInfoDigest, false});
    cases.push_back({"data of another save",
                     [](const Bytes& good, const Bytes& other) {
                         Bytes bad(good.begin(), good.begin() + 1168);
                         bad.insert(bad.end(), other.begin() + 1168, other.end());
                         return bad;
                     },
                     kBadSection1, false});
    cases.push_back(
        {"all zero", [](const Bytes& good, const Bytes&) { return Bytes(good.size(), 0); }, kBadHeaderTag, false});
    // What the digests do not cover is not looked at.
    cases.push_back({"bytes appended",
                     [](const Bytes& good, const Bytes&) {
                         Bytes bad = good;
                         bad.insert(bad.end(), 100, 0xAB);
                         return bad;
                     },
                     0, true});
    // A sealed block whose data size lies: the digests pass, the load does not.
    cases.push_back({"data size one more, resealed",
                     [](const Bytes& good, const Bytes&) {
                         Bytes bad = good;
                         status_test::Reseal(
                             bad, [](Bytes& info) { status_test::PutLe32(info, 20, status_test::Le32(info, 20) + 1); });
                         return bad;
                     },
                     0, false});
    return cases;
}

class DamagedSavesTest : public ::testing::Test {
protected:
    DamagedSavesTest() : services(host) { host.m_monitor->services = &services; }

    int Save(const std::u16string& name, std::uint32_t value) {
        host.m_monitor->value = value;
        host.m_characters->value = value + 1000;
        services.StoreLocalStatus();
        return services.SaveStatusFile(name, u"slot");
    }
    std::map<std::string, Bytes> Listing() const {
        std::map<std::string, Bytes> out;
        for (const auto& e : std::filesystem::directory_iterator(host.m_dir.Sys()))
            out[e.path().filename().string()] = host.m_dir.Read(e.path().filename().string());
        return out;
    }
    static Bytes SnapshotBytes(CStatusStore& store) {
        const smart_ptr<unsigned char>& s = store.GetSnapshot();
        return s.IsEmpty() ? Bytes() : Bytes(s.GetPointer(), s.GetPointer() + s.GetCount());
    }

    CSceneTestHost host;
    CSceneStatusServices services;
};

TEST_F(DamagedSavesTest, EachDamageIsRefusedAndChangesNothing) {
    ASSERT_EQ(Save(u"other.dat", 2), 1);
    const Bytes other = host.m_dir.Read("other.dat");
    const Bytes otherGlobal = host.m_dir.Read("global.dat");
    ASSERT_EQ(Save(u"slot.dat", 1), 1);
    const Bytes good = host.m_dir.Read("slot.dat");
    const Bytes goodData = SnapshotBytes(host.m_serializer.GetLocalStore());
    const Bytes goodGlobal = host.m_dir.Read("global.dat");
    const Bytes goodGlobalData = SnapshotBytes(host.m_serializer.GetGlobalStore());
    ASSERT_GT(good.size(), 1200u);
    // The running game has moved on since the save.
    host.m_monitor->value = 50;
    host.m_characters->value = 60;
    services.StoreLocalStatus();
    CStatusStore& local = host.m_serializer.GetLocalStore();
    CStatusStore& global = host.m_serializer.GetGlobalStore();
    ASSERT_EQ(global.Store(), 1);
    const Bytes runningLocal = SnapshotBytes(local);
    const smart_ptr<unsigned char> runningSnapshot = local.GetSnapshot();
    const Bytes runningGlobal = SnapshotBytes(global);

    for (const DamageCase& c : DamagedSaveCases(good.size())) {
        SCOPED_TRACE("slot " + c.name);
        // A damaged slot beside the good one.
        host.m_dir.Write("damaged.dat", c.damage(good, other));
        const auto before = Listing();
        EXPECT_EQ(host.m_files.IsValidFile(u"damaged.dat"), c.valid);
        if (c.loads) {
            EXPECT_EQ(services.LoadStatusFile(u"damaged.dat"), 1);
            EXPECT_EQ(SnapshotBytes(local), goodData);
            local.GetSnapshot() = runningSnapshot;
        } else {
            try {
                services.LoadStatusFile(u"damaged.dat");
                ADD_FAILURE() << "loaded";
            } catch (const CException& e) {
                EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(SYSERR_SAVE_DATA_UNREADABLE));
            }
        }
        EXPECT_EQ(SnapshotBytes(local), runningLocal);
        EXPECT_EQ(host.m_monitor->value, 50u);
        EXPECT_EQ(Listing(), before);
    }

    host.m_dir.Write("damaged.dat", good);
    for (const DamageCase& c : DamagedSaveCases(goodGlobal.size())) {
        SCOPED_TRACE("global " + c.name);
        host.m_dir.Write("global.dat", c.damage(goodGlobal, otherGlobal));
        const auto before = Listing();
        if (c.valid != 0) {
            try {
                services.ReloadGlobalStatus();
                ADD_FAILURE() << "reloaded";
            } catch (const IException& e) {
                EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(SYSERR_GLOBAL_SAVE_UNREADABLE));
                EXPECT_EQ(e.GetSubCode(), static_cast<std::uint32_t>(c.valid));
            }
            EXPECT_EQ(SnapshotBytes(global), runningGlobal);
            EXPECT_EQ(host.m_characters->value, 60u);
        } else if (c.loads) {
            EXPECT_EQ(services.ReloadGlobalStatus(), 1);
            EXPECT_EQ(SnapshotBytes(global), goodGlobalData);
            EXPECT_EQ(host.m_characters->value, 1001u);
            host.m_characters->value = 60;
            ASSERT_EQ(global.Store(), 1);
        } else {
            // A load that fails after the checks passed restores nothing.
            EXPECT_EQ(services.ReloadGlobalStatus(), 0);
            EXPECT_EQ(host.m_characters->value, 60u);
            ASSERT_EQ(global.Store(), 1);
        }
        // A file that could not be read is kept aside whole, so nothing can
        // write over it; every other file stays as it was.
        auto expected = before;
        if (c.valid != 0 || !c.loads) {
            expected.erase("global.dat");
            expected["global.dat.damaged"] = before.at("global.dat");
        }
        EXPECT_EQ(Listing(), expected);
        std::filesystem::remove(host.m_dir.Sys("global.dat.damaged"));
        EXPECT_EQ(host.m_dir.Read("slot.dat"), good);
    }
}

// A save over a damaged file replaces it whole; the good file beside it and
// a damaged "global.dat" are never taken as the source of anything.
TEST_F(DamagedSavesTest, ASaveOverADamagedFileReplacesItWhole) {
    ASSERT_EQ(Save(u"slot.dat", 1), 1);
    const Bytes good = host.m_dir.Read("slot.dat");
    const std::vector<DamageCase> cases = DamagedSaveCases(good.size());
    // Every fourth case: each save syncs six times.
    for (std::size_t i = 0; i < cases.size(); i += 4) {
        const DamageCase& c = cases[i];
        SCOPED_TRACE(c.name);
        host.m_dir.Write("damaged.dat", c.damage(good, good));
        ASSERT_EQ(Save(u"damaged.dat", 7), 1);
        EXPECT_EQ(host.m_files.IsValidFile(u"damaged.dat"), 0);
        smart_ptr<unsigned char> out;
        ASSERT_EQ(host.m_files.LoadStatus(u"damaged.dat", out), 1);
        EXPECT_EQ(Bytes(out.GetPointer(), out.GetPointer() + out.GetCount()),
                  SnapshotBytes(host.m_serializer.GetLocalStore()));
        EXPECT_EQ(host.m_dir.Read("slot.dat"), good);
    }
}

// A save whose checks pass but whose data is no play-through (made with the
// game's key): its restore fails with the save's code and names the file.
TEST_F(DamagedSavesTest, AForgedSaveThatPassesItsChecksFailsWithItsCodeAndName) {
    const std::uint8_t forgedBytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8};
    smart_ptr<unsigned char> forged;
    forged.Allocate(sizeof forgedBytes);
    for (std::size_t i = 0; i < sizeof forgedBytes; ++i)
        forged.At(static_cast<std::int64_t>(i)) = forgedBytes[i];
    CStatusInfo info;
    info.m_mask = StatusInfoMask::Title;
    info.m_title = u"forged";
    ASSERT_EQ(host.m_files.WriteStatusFile(u"slot01.dat", &info, forged), 1);
    ASSERT_EQ(host.m_files.IsValidFile(u"slot01.dat"), 0);
    ASSERT_EQ(services.LoadStatusFile(u"slot01.dat"), 1);
    ASSERT_EQ(services.ReserveResetStatus(1), 1);
    try {
        host.RunPendingCall();
        ADD_FAILURE() << "restored";
    } catch (const IException& e) {
        EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(SYSERR_SAVE_DATA_UNREADABLE));
        const std::u16string message = e.GetMessage();
        EXPECT_NE(message.find(u"セーブデータの読み取りに失敗しました。"), std::u16string::npos);
        EXPECT_NE(message.find(u"slot01.dat"), std::u16string::npos);
    }
    const std::vector<std::u16string> told = ReportedProblems();
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const std::u16string& line) {
        return line.find(u"slot01.dat: the save holds data that cannot be read") != std::u16string::npos;
    }));
}

} // namespace
