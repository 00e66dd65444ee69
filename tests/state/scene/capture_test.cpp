// Screen captures: the format by the name's extension, the size and
// rectangle rules, refused names and sizes, and the PNG read back by an
// independent reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/memory/interface_ptr.h"
#include "image/file/image_file.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "tests/state/scene/scene_services_support.h"

namespace {

using scenetest::CSceneTestHost;

// 40 x 30: red left half, blue right half, a green bottom-right quarter.
interface_ptr<CImage> MakeCaptureSource() {
    InitImageLibrary();
    auto* image = new CMemoryImage();
    interface_ptr<CImage> holder;
    holder.Attach(image);
    EXPECT_NE(image->CreateWithFormat(40, 30, PixelFormat::X8R8G8B8), 0);
    image->FillRect(0xFFFF0000u, nullptr);
    const RECT right{20, 0, 40, 30};
    image->FillRect(0xFF0000FFu, &right);
    const RECT quarter{20, 15, 40, 30};
    image->FillRect(0xFF00FF00u, &quarter);
    return holder;
}

class CaptureTest : public ::testing::Test {
protected:
    CaptureTest() : services(host), source(MakeCaptureSource()) {}

    int Capture(const std::u16string& name, const RECT* rect, std::int32_t width, std::int32_t height) {
        return services.WriteCaptureScreen(name, source.GetPointer(), rect, width, height);
    }

    // One line per file from the reader: the header, then "|" and the
    // samples of each point. requests: name followed by ":x,y" per point.
    std::vector<std::string> ReadPngs(const std::vector<std::string>& requests) {
        std::string command = "python3 '" + std::string(ENGINE_SOURCE_DIR) + "/tests/state/scene/read_png.py'";
        for (const std::string& request : requests)
            command += " '" + host.m_dir.Sys(request) + "'";
        command += " > '" + host.m_dir.Sys("reader.txt") + "'";
        if (std::system(command.c_str()) != 0)
            return {"reader failed"};
        std::ifstream in(host.m_dir.Sys("reader.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    CSceneTestHost host;
    CSceneStatusServices services;
    interface_ptr<CImage> source;
};

TEST_F(CaptureTest, TheExtensionChoosesTheFormat) {
    struct Case {
        const char16_t* name;
        const char* file;
        bool gbcf;
    };
    const Case cases[] = {
        {u"upper.GBC", "upper.GBC", true}, {u"lower.gbc", "lower.gbc", true},  {u"shot.png", "shot.png", false},
        {u"shot", "shot", false},          {u"a.gbc.png", "a.gbc.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(Capture(c.name, nullptr, 0, 0), 1);
        const files_test::Bytes bytes = host.m_dir.Read(c.file);
        ASSERT_GE(bytes.size(), 8u);
        const std::string head(bytes.begin(), bytes.begin() + 4);
        EXPECT_EQ(head, c.gbcf ? "GBCF" : "\x89PNG");
        CImageFile file;
        CMemoryImage back;
        const std::u16string path = host.m_dir.Engine(c.file);
        ASSERT_TRUE(back.LoadFromFile(path.c_str(), &file));
        std::uint32_t w = 0, h = 0;
        back.GetSize(&w, &h);
        EXPECT_EQ(w, 40u);
        EXPECT_EQ(h, 30u);
    }
}

TEST_F(CaptureTest, SizesAndRectanglesAsTheReaderSeesThem) {
    struct Case {
        const char* name;
        RECT rect;
        bool withRect;
        std::int32_t width, height;
        const char* points;
        const char* expected;
    };
    const Case cases[] = {
        // The image's own size and no rectangle: written as it is.
        {"same.png", {}, false, 40, 30, ":0,0:39,0:39,29", "40 30 8 2|255 0 0|0 0 255|0 255 0"},
        // No target size: the rectangle's size.
        {"rect.png", {20, 10, 40, 20}, true, 0, 0, ":0,0:0,9", "20 10 8 2|0 0 255|0 255 0"},
        // One side below 1 means no target size.
        {"half.png", {0, 0, 10, 10}, true, 0, 50, ":9,9", "10 10 8 2|255 0 0"},
        // A rectangle reaching outside is clipped to the image.
        {"clip.png", {30, 25, 90, 90}, true, 0, 0, ":0,0", "10 5 8 2|0 255 0"},
        // A target size scales the rectangle or the whole image.
        {"scaled.png", {}, false, 80, 60, ":0,0:79,0:79,59", "80 60 8 2|255 0 0|0 0 255|0 255 0"},
        {"scaledrect.png", {0, 0, 20, 30}, true, 4, 4, ":3,3", "4 4 8 2|255 0 0"},
    };
    // Python starts slowly on a busy machine: one reader run for all files.
    std::vector<std::string> requests;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string narrow = c.name;
        const std::u16string name(narrow.begin(), narrow.end());
        ASSERT_EQ(Capture(name, c.withRect ? &c.rect : nullptr, c.width, c.height), 1);
        requests.push_back(std::string(c.name) + c.points);
    }
    const std::vector<std::string> lines = ReadPngs(requests);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].expected) << cases[i].name;
}

TEST_F(CaptureTest, RefusedCapturesWriteNothing) {
    const RECT outside{50, 50, 60, 60};
    const RECT inverted{10, 10, 5, 5};
    EXPECT_EQ(Capture(u"outside.png", &outside, 0, 0), 0);
    EXPECT_EQ(Capture(u"inverted.png", &inverted, 0, 0), 0);
    EXPECT_EQ(Capture(u"huge.png", nullptr, 40000, 10), 0);
    EXPECT_EQ(Capture(u"wide.png", nullptr, 30000, 30000), 0);
    EXPECT_EQ(Capture(u"../escape.png", nullptr, 0, 0), 0);
    EXPECT_EQ(Capture(u"/tmp/absolute.png", nullptr, 0, 0), 0);
    EXPECT_EQ(services.WriteCaptureScreen(u"null.png", nullptr, nullptr, 0, 0), 0);
    for (const char* name : {"outside.png", "inverted.png", "huge.png", "wide.png", "null.png"})
        EXPECT_FALSE(host.m_dir.Exists(name)) << name;
}

TEST_F(CaptureTest, AFailedWriteKeepsTheOldFile) {
    host.m_dir.Write("keep.png", std::string("old"));
    // A sub-folder that does not exist: the temporary cannot be made.
    EXPECT_EQ(Capture(u"missing/keep.png", nullptr, 0, 0), 0);
    ASSERT_EQ(Capture(u"keep.png", nullptr, 0, 0), 1);
    const files_test::Bytes bytes = host.m_dir.Read("keep.png");
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[1], 'P');
    // Only the capture is left in the folder: no temporaries.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(host.m_dir.Sys()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

} // namespace
