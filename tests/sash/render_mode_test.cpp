/*
 * Tests choose_render_mode against a temporary directory laid out like a DRI device directory.
 * Accelerated needs a renderD entry this process can open; a missing directory, display-only
 * entries or an unopenable render node all give Software.
 */
#include "sash/render_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sash {
namespace {

namespace fs = std::filesystem;

class RenderModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so tmpl names the created directory afterwards.
    char tmpl[] = "/tmp/sash-dri-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes one byte, then sets the given permission bits (owner read and write by default).
  void touch(const std::string& name, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(dir_ / name).put('x');
    fs::permissions(dir_ / name, perms);
  }
  fs::path dir_;
};

TEST_F(RenderModeTest, SoftwareWithoutDriDirectory) {
  EXPECT_FALSE(gpu_render_node_available(dir_ / "missing"));
  EXPECT_EQ(choose_render_mode(dir_ / "missing"), RenderMode::Software);
}

TEST_F(RenderModeTest, SoftwareWithOnlyDisplayNodes) {
  touch("card0");
  touch("by-path");
  EXPECT_EQ(choose_render_mode(dir_), RenderMode::Software);
}

TEST_F(RenderModeTest, AcceleratedWithAnOpenableRenderNode) {
  touch("card0");
  touch("renderD128");
  EXPECT_EQ(choose_render_mode(dir_), RenderMode::Accelerated);
}

TEST_F(RenderModeTest, SoftwareWhenTheRenderNodeIsNotOurs) {
  // Root ignores permission bits and would open the file anyway, so the case cannot hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any file";
  touch("renderD128", fs::perms::none);
  EXPECT_EQ(choose_render_mode(dir_), RenderMode::Software);
}

}  // namespace
}  // namespace sash
