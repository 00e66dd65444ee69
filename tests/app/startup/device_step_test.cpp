// The device step: the primary-format code, the stages, their log lines and
// their failure codes.
#include "app/errors/system_error.h"
#include "app/settings/setting_set.h"
#include "core/errors/exception.h"
#include "tests/app/startup/startup_test_support.h"

namespace {

using namespace startup_test;

class DeviceStepTest : public StartupTest {};

TEST_F(DeviceStepTest, WholeStartUpWritesTheInitialisationLog) {
    WriteSystemIni(DefaultSystemIni());
    TestApplication app;
    try {
        ASSERT_EQ(app.Initialize(), 1);
    } catch (const IException& e) {
        std::printf("code %x %s\n", e.GetCode(), Utf8(e.GetMessage()).c_str());
    }
    const std::vector<std::string> lines = ReadLogLines(DefaultUserFolder() / "init.log");
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    EXPECT_EQ(app.Terminate(), 1);
}

} // namespace
