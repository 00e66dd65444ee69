/*
 * Drives the system report with fixed input and compares the captured lines with expected text.
 * The fixture selects the headless backend and fills the report's ports, so records come from
 * FixedRecords and DirectX facts from a copy of a template that tests may edit first. Some tests
 * run the whole report, others a single section or the line writer alone. Many expectations pick
 * lines by index, so a line added to or removed from a section shifts the ones after it.
 */
#include "app/report/system_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/display/display_settings.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "platform/backend.h"
#include "platform/text/utf8.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"
#include "tests/app/report/report_test_support.h"
#include "tests/app/settings/setting_test_support.h"

namespace {

std::string Utf8(const std::u16string& s) {
    return platform::text::Utf16ToUtf8(s);
}

std::string Joined(const std::vector<std::u16string>& lines) {
    std::string out;
    for (const std::u16string& l : lines)
        out += Utf8(l) + "\n";
    return out;
}

// REPORT_DATA_DIR has to be defined by the build. A file that cannot be opened yields an empty
// string, so the comparison fails instead of throwing.
std::string ReadGolden(const std::string& name) {
    std::ifstream in(std::string(REPORT_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Loads the system settings from text held in memory, so the game section does not depend on a
// settings file. Title, version and group name are the parts that show up in its second line.
smart_ptr<CSettingSet> GameSettings(bool withGame = true) {
    smart_ptr<CSettingSet> set(new CSettingSet(SystemSettingDefs, 0, kSystemSettingEnd));
    const FakeSettingsDocument doc = FakeSettingsDocument::FromText(
        withGame ? u"[GameSystem]\nTitle=Example Quest\nVersion=1.02\nGroupName=Example Works\n"
                   u"Copyright=(C) 2026 Example Works\n"
                 : u"");
    set->LoadWith(doc.Reader());
    return set;
}

// The backend and display modes are process-wide, so they are set before each test and the modes
// are reset after it. The port lambdas hold this, and therefore neither the ports nor copies of
// them may be used after the fixture is gone.
class SystemReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        platform::window::headless::SetDisplayModes({{1280, 720, 32, 60}, {1920, 1080, 32, 60}}, 1);
        // Comes after the new modes are in place, so that a value cached under earlier modes is
        // not carried into this test.
        ResetLargestDisplayModeCache();
        m_ports.collect = [](SystemRecords& r) { r = FixedRecords(); };
        // Runs when the report asks for the object, not during SetUp, so changes a test makes to
        // m_dxTemplate beforehand take effect.
        m_ports.makeDirectXInfo = [this](std::uint32_t flags) {
            m_flags = flags;
            auto dx = std::make_unique<FakeDirectXInformation>(m_dxTemplate);
            // Set on the copy, because the template's own pointer stays null. The target is a
            // fixture member and outlives the object the report owns.
            dx->m_listFlagSink = &m_listFlag;
            return dx;
        };
    }
    void TearDown() override {
        platform::window::headless::Reset();
        ResetLargestDisplayModeCache();
    }

    // Ownership goes to the returned smart_ptr, while m_capture merely borrows the object. It may
    // be read as long as the sink is still held, by a local variable or by the report. Each call
    // points m_capture at the newest sink.
    smart_ptr<IDebugOutput> Sink() {
        m_capture = new CaptureOutput();
        return smart_ptr<IDebugOutput>(m_capture);
    }

    SystemReportPorts m_ports;
    FakeDirectXInformation m_dxTemplate;
    std::uint32_t m_listFlag = 0;
    std::uint32_t m_flags = 0;
    CaptureOutput* m_capture = nullptr;
};

TEST_F(SystemReportTest, WholeReportMatchesTheGoldenFile) {
    // Held in a local variable so that the captured lines can still be read after the report has
    // finished.
    smart_ptr<IDebugOutput> sink = Sink();
    smart_ptr<IDirect3DInformation> d3d(new FakeDirect3DInformation());
    ASSERT_TRUE(WriteSystemReport(sink, d3d, GameSettings(), m_ports));
    // The flags were recorded by the makeDirectXInfo lambda, the list flag by the fake's
    // WriteSoundDeviceList.
    EXPECT_EQ(m_flags, 0xBu);
    EXPECT_EQ(m_listFlag, 1u);
    EXPECT_EQ(Joined(m_capture->m_lines), ReadGolden("system_report.txt"));
}

TEST_F(SystemReportTest, ProcessorNameLineSuffixes) {
    struct Case {
        std::int32_t packages, cores, threads;
        const char* suffix;
    };
    // With a thread count above 0, packages, cores and threads each add their part when greater
    // than 1, so 2, 8, 2 gives " x2 [Core x8] [SMT x2]". With a thread count of 0 a plain " x8"
    // stands for the cores, and the package count is not shown: 3, 1, 0 adds nothing.
    const Case cases[] = {
        {1, 4, 2, " [Core x4] [SMT x2]"},
        {2, 8, 2, " x2 [Core x8] [SMT x2]"},
        {1, 4, 1, " [Core x4]"},
        {1, 1, 1, ""},
        {1, 1, 0, ""},
        {1, 8, 0, " x8"},
        {3, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SystemRecords r = FixedRecords();
        r.m_processor.m_packages = c.packages;
        r.m_processor.m_cores = c.cores;
        r.m_processor.m_threadsPerCore = c.threads;
        CaptureOutput out;
        WriteSystemInformationLines(out, r);
        // Stops the test before the index below could run past the end.
        ASSERT_GT(out.m_lines.size(), 5u);
        EXPECT_EQ(Utf8(out.m_lines[5]), std::string("CPU Name      : Example(R) Core(TM) i7 CPU @ 3.40GHz") + c.suffix);
    }
}

TEST_F(SystemReportTest, ClockAndMemoryFormats) {
    struct ClockCase {
        double mhz;
        const char* line;
    };
    // Below 1000 the clock is printed in MHz, from 1000 on it is divided by 1000 and printed in
    // GHz: 3403.1234 becomes 3.40. The zero case shows that the MHz number is padded to six
    // characters.
    const ClockCase clocks[] = {{933.3333, "CPU Clock     : 933.33MHz"},
                                {999.994, "CPU Clock     : 999.99MHz"},
                                {1000.0, "CPU Clock     : 1.00GHz"},
                                {3403.1234, "CPU Clock     : 3.40GHz"},
                                {0, "CPU Clock     :   0.00MHz"}};
    for (const ClockCase& c : clocks) {
        SystemRecords r = FixedRecords();
        r.m_processor.m_clock = c.mhz;
        CaptureOutput out;
        WriteSystemInformationLines(out, r);
        EXPECT_EQ(Utf8(out.m_lines[8]), c.line);
    }
    struct MemoryCase {
        std::uint16_t architecture;
        const char* physical;
    };
    // The architecture selects the layout. Values 3 and 8 pad the numbers to 12 characters, so
    // 16384.00 gets four extra spaces; 0, 1 and 2 print them without visible padding. Value 5
    // produces a message in place of the figures.
    const MemoryCase memories[] = {
        {0, "Physical Memory : Total 16384.00MB, Avaliable 12000.25MB"},
        {1, "Physical Memory : Total 16384.00MB, Avaliable 12000.25MB"},
        {2, "Physical Memory : Total 16384.00MB, Avaliable 12000.25MB"},
        {3, "Physical Memory : Total     16384.00MB, Avaliable     12000.25MB"},
        {8, "Physical Memory : Total     16384.00MB, Avaliable     12000.25MB"},
        {5, "Unknown Memory Status."},
    };
    for (const MemoryCase& c : memories) {
        SystemRecords r = FixedRecords();
        r.m_memory.m_totalPhysical = 16384.0;
        r.m_windows.m_architecture = c.architecture;
        CaptureOutput out;
        WriteSystemInformationLines(out, r);
        EXPECT_EQ(Utf8(out.m_lines[12]), c.physical);
        // The message is followed directly by the empty line.
        if (c.architecture == 5) {
            EXPECT_EQ(Utf8(out.m_lines[13]), "");
        }
    }
    // A record of drives of kind 0 only: the drive section is its title and
    // the two closing empty lines.
    SystemRecords r = FixedRecords();
    for (DriveInfo& d : r.m_drives)
        d.m_kind = kDriveNone;
    CaptureOutput out;
    WriteSystemInformationLines(out, r);
    // size() is unsigned, so subtracting 3 from a smaller count would wrap to a huge index.
    ASSERT_GE(out.m_lines.size(), 3u);
    EXPECT_EQ(Utf8(out.m_lines[out.m_lines.size() - 3]), "[Drive Information]");
}

TEST_F(SystemReportTest, DeviceSectionPaths) {
    // No Direct3D object: the section ends after DirectSound, successfully.
    {
        // A null Direct3D object is accepted input here: its heading is left out and the section
        // still succeeds.
        CSystemReport report(Sink(), smart_ptr<IDirect3DInformation>(), GameSettings(), m_ports);
        EXPECT_TRUE(report.WriteDeviceInformation());
        EXPECT_EQ(Utf8(m_capture->m_lines.back()), "");
        for (const std::u16string& l : m_capture->m_lines)
            EXPECT_NE(Utf8(l), "[Direct3D Information]");
    }
    // A Direct3D object without a runtime fails the section.
    {
        // Configured through the raw pointer first; the smart_ptr made below takes ownership.
        auto* fake = new FakeDirect3DInformation();
        fake->m_has = false;
        CSystemReport report(Sink(), smart_ptr<IDirect3DInformation>(fake), GameSettings(), m_ports);
        EXPECT_FALSE(report.WriteDeviceInformation());
        ASSERT_GE(m_capture->m_lines.size(), 2u);
        // The heading is written before the runtime is looked for, so it remains in the output of
        // a failed section.
        EXPECT_EQ(Utf8(m_capture->m_lines[m_capture->m_lines.size() - 2]), "[Direct3D Information]");
        EXPECT_EQ(Utf8(m_capture->m_lines.back()), "Direct3D9 Interface not found.");
    }
    // With the adapter descriptions.
    {
        auto* fake = new FakeDirect3DInformation();
        fake->m_dxgi = true;
        CSystemReport report(Sink(), smart_ptr<IDirect3DInformation>(fake), GameSettings(), m_ports);
        EXPECT_TRUE(report.WriteDeviceInformation());
        const std::string text = Joined(m_capture->m_lines);
        // A blank line follows the heading and another follows the adapter lines.
        EXPECT_NE(text.find("[DirectX Graphics Infrastructure]\n\nAdapter 0 : Software Rasteriser\n\n"),
                  std::string::npos);
        EXPECT_EQ(text.find("not found"), std::string::npos);
    }
    // Without a DirectX information object nothing is written.
    {
        // A copy, so that replacing the factory leaves the fixture's own ports as they were.
        SystemReportPorts none = m_ports;
        none.makeDirectXInfo = [](std::uint32_t) { return std::unique_ptr<IDirectXInformation>(); };
        CSystemReport report(Sink(), smart_ptr<IDirect3DInformation>(), GameSettings(), none);
        EXPECT_FALSE(report.WriteDeviceInformation());
        // Not even the first heading may appear, so the object has to be obtained before anything
        // is written.
        EXPECT_TRUE(m_capture->m_lines.empty());
    }
}

TEST_F(SystemReportTest, DirectXVersionLine) {
    struct Case {
        std::uint32_t date;
        const char16_t* text;
        const char* line;
    };
    // A date of 0 selects the short form built from the version numbers and letter, with a space
    // before the colon. With a date the version text is used, or the numbers when that text is
    // empty. Months 0 and 13 have no name, which leaves "( 2004)".
    const Case cases[] = {
        {0, u"DirectX 9.0c", "DirectX Version : 9.0c"},
        {2010u << 16 | 6, u"DirectX 9.0c", "DirectX Version: DirectX 9.0c (June 2010)"},
        {2004u << 16 | 12, u"", "DirectX Version: 9.0c (December 2004)"},
        {2004u << 16 | 13, u"", "DirectX Version: 9.0c ( 2004)"},
        {2004u << 16, u"", "DirectX Version: 9.0c ( 2004)"},
    };
    for (const Case& c : cases) {
        // The template has to be changed before the section runs, since the port copies it at that
        // moment.
        m_dxTemplate.m_date = c.date;
        m_dxTemplate.m_versionText = c.text;
        CSystemReport report(Sink(), smart_ptr<IDirect3DInformation>(), GameSettings(), m_ports);
        report.WriteDeviceInformation();
        ASSERT_GT(m_capture->m_lines.size(), 5u);
        EXPECT_EQ(Utf8(m_capture->m_lines[5]), c.line);
    }
}

TEST_F(SystemReportTest, LongPortTextsAreBounded) {
    m_dxTemplate.m_manufacturer = std::u16string(500, u'M');
    CSystemReport report(Sink(), smart_ptr<IDirect3DInformation>(), GameSettings(), m_ports);
    report.WriteDeviceInformation();
    // The fake cuts the text to the capacity it is given, so 127 letters show that the report
    // passed room for 128 units, terminator included.
    EXPECT_EQ(Utf8(m_capture->m_lines[1]), "Manufacture : " + std::string(127, 'M'));
}

TEST_F(SystemReportTest, GameSectionAndFailuresOfSections) {
    CSystemReport report(Sink(), smart_ptr<IDirect3DInformation>(), GameSettings(), m_ports);
    ASSERT_TRUE(report.WriteGameInformation());
    // An assertion and not an expectation, because the next check indexes into the lines.
    ASSERT_EQ(m_capture->m_lines.size(), 4u);
    EXPECT_EQ(Utf8(m_capture->m_lines[1]), "Example Quest Version 1.02 <Example Works>");

    // Without the system set the game section fails, the others are still written.
    smart_ptr<IDebugOutput> sink = Sink();
    // Sink() has moved m_capture to a second sink, so the checks below do not see lines of the
    // first report. The result is false although the other sections were written.
    EXPECT_FALSE(WriteSystemReport(sink, smart_ptr<IDirect3DInformation>(), smart_ptr<CSettingSet>(), m_ports));
    EXPECT_EQ(Utf8(m_capture->m_lines.front()), "[Windows Information]");
    EXPECT_EQ(Utf8(m_capture->m_lines.back()), "");

    // No sink: nothing to write to.
    CSystemReport silent(smart_ptr<IDebugOutput>(), smart_ptr<IDirect3DInformation>(), GameSettings(), m_ports);
    // Each section has to notice the null sink itself, as they are called one by one here.
    EXPECT_FALSE(silent.WriteGameInformation());
    EXPECT_FALSE(silent.WriteSystemInformation());
    EXPECT_FALSE(silent.WriteDeviceInformation());
}

// Append collects pieces, WriteLine adds its own piece and sends the collected text as one line,
// and the destructor sends what is still pending.
TEST(ReportLineWriterTest, PiecesMakeOneLine) {
    CaptureOutput out;
    {
        CReportLineWriter writer(&out);
        writer.Append(u"%s", u"D3DFMT_X8R8G8B8 :");
        writer.Append(u" %s", u"D3DFMT_D24X8");
        writer.WriteLine(u" %s", u"D3DFMT_D16");
        writer.WriteLine(u"Caps %d", 7);
        writer.Append(u"tail %d", 1);
        // Checked inside the block: "tail 1" is still pending, and becomes the third line when the
        // writer is destroyed.
        EXPECT_EQ(out.m_lines.size(), 2u);
    }
    ASSERT_EQ(out.m_lines.size(), 3u);
    EXPECT_EQ(out.m_lines[0], u"D3DFMT_X8R8G8B8 : D3DFMT_D24X8 D3DFMT_D16");
    EXPECT_EQ(out.m_lines[1], u"Caps 7");
    EXPECT_EQ(out.m_lines[2], u"tail 1");

    // Each piece is cut to the 512-unit buffer.
    out.m_lines.clear();
    {
        CReportLineWriter writer(&out);
        // Of the 700 units 511 remain, because the last place in the buffer is taken by the
        // terminator.
        writer.WriteLine(u"%s", std::u16string(700, u'x'));
    }
    ASSERT_EQ(out.m_lines.size(), 1u);
    EXPECT_EQ(out.m_lines[0].size(), 511u);
    // An empty pending text writes nothing at the end.
    out.m_lines.clear();
    { CReportLineWriter writer(&out); }
    EXPECT_TRUE(out.m_lines.empty());
}

} // namespace
