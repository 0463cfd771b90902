// Tests of the configuration step of start-up: where ConfigDir points.
#include "cmd/root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "util/config.h"
#include "util/settings.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

TEST(InitConfigTest, ConfigDirIsTheFirstDirectoryWithATrailingSlash) {
  char tmpl[] = "/tmp/tarnwick-root-test-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::create_directories(dir + "/cfg/tarnwick");
  fs::create_directories(dir + "/home/.config/tarnwick");
  for (const char* d : {"/cfg/tarnwick/tarnwick.yaml", "/home/.config/tarnwick/tarnwick.yaml"}) {
    std::ofstream(dir + d) << "database: " << d << "\n";
  }
  const char* old_home = getenv("HOME");
  const char* old_xdg = getenv("XDG_CONFIG_HOME");
  const std::string saved_home = old_home ? old_home : "";
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  setenv("HOME", (dir + "/home").c_str(), 1);

  setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
  util::ResetConfig();
  initConfig();
  EXPECT_EQ(util::ConfigDir, dir + "/cfg/tarnwick/");
  EXPECT_EQ(util::CurrentSettings().database, "/cfg/tarnwick/tarnwick.yaml");

  unsetenv("XDG_CONFIG_HOME");
  util::ResetConfig();
  initConfig();
  EXPECT_EQ(util::ConfigDir, dir + "/home/.config/tarnwick/");
  EXPECT_EQ(util::CurrentSettings().database, "/home/.config/tarnwick/tarnwick.yaml");

  old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
  old_xdg ? setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  util::ResetConfig();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cmd
