// The environment the helper's files service reads at start-up.

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarn::platform {
namespace files_test {

// Both are read once when the service is made: a later change of the environment (a child's
// set-up, a test) does not move the connection file or the shell's hidden folders.
TEST(LinuxFiles, ReadsTheNodeFolderAndTokenFilesOnce) {
    ::setenv("TARN_NODE_DIR", "/srv/node", 1);
    ::setenv("TARN_HELPER_TOKEN_FILE", "/srv/a.json:/srv/b.json", 1);
    LinuxFiles set;
    ::unsetenv("TARN_NODE_DIR");
    ::setenv("TARN_HELPER_TOKEN_FILE", "/anders.json", 1);
    EXPECT_EQ(set.nodeDir(), std::optional<std::string>("/srv/node"));
    EXPECT_EQ(set.tokenFiles(), std::optional<std::string>("/srv/a.json:/srv/b.json"));

    ::unsetenv("TARN_HELPER_TOKEN_FILE");
    LinuxFiles unset;
    EXPECT_FALSE(unset.nodeDir());
    EXPECT_FALSE(unset.tokenFiles());
    // Set but empty stays apart from unset.
    ::setenv("TARN_NODE_DIR", "", 1);
    EXPECT_EQ(LinuxFiles().nodeDir(), std::optional<std::string>(""));
    ::unsetenv("TARN_NODE_DIR");
}

} // namespace files_test
} // namespace tarn::platform
