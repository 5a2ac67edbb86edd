// A drive node the user may not open: the port remembers why, and the log names the way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "KQLib/transport/PortDevice.h"
#include "TestSupport.h"

namespace {

class PortDeviceAccessTest : public testsupport::SettingsTest {};

TEST_F(PortDeviceAccessTest, ANodeWithoutRightsIsNamedWithTheRule) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every node";
    const auto node = dir_->path() / "sg9";
    std::ofstream(node) << "";
    std::filesystem::permissions(node, std::filesystem::perms::none);
    testsupport::LogCapture log;
    ASSERT_TRUE(SetPortDevicePath(3, node.c_str()));
    EXPECT_EQ(PortDeviceOpenError(3), EACCES);
    EXPECT_TRUE(log.contains("scripts/60-fenmora.rules"));
    ASSERT_TRUE(SetPortDevicePath(3, nullptr));
    EXPECT_EQ(PortDeviceOpenError(3), 0);
}

}  // namespace
