// The password cache in the kernel's user keyring, also across processes that do not share a session.
#include "util/keyring.h"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace util {
namespace {

std::string Text(const std::optional<base::SecureBytes>& b) { return b ? std::string(base::AsText(*b)) : "<none>"; }

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 0) < 0) GTEST_SKIP() << "no kernel keyring here";
    desc_ = "tarnwick:/nonexistent/keyring-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".kdbx";
  }
  void TearDown() override { DropCachedPassword(desc_); }

  // Runs body in a child process with a new, empty session keyring, so it does not possess the keys
  // of this one, as a later call from the launcher need not; returns the child's exit status.
  static int InOtherSession(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      if (keyctl_join_session_keyring(nullptr) < 0) _exit(99);
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
  }

  std::string desc_;
};

TEST_F(KeyringTest, StoresReplacesAndDropsExactBytes) {
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), "<none>");
  const std::string first("pass\0word\n", 10);
  ASSERT_TRUE(StoreCachedPassword(desc_, base::AsBytes(first), 60));
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), first);
  ASSERT_TRUE(StoreCachedPassword(desc_, base::AsBytes("second"), 60));
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), "second");
  ASSERT_TRUE(StoreCachedPassword(desc_, base::AsBytes(""), 0));
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), "");
  DropCachedPassword(desc_);
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), "<none>");
  DropCachedPassword(desc_);  // nothing left: no effect
}

TEST_F(KeyringTest, ReachableFromAnotherSessionBothWays) {
  int stored = InOtherSession([this] { return StoreCachedPassword(desc_, base::AsBytes("from child"), 60) ? 0 : 1; });
  ASSERT_EQ(stored, 0);
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), "from child");
  int read = InOtherSession([this] { return Text(LoadCachedPassword(desc_)) == "from child" ? 0 : 1; });
  EXPECT_EQ(read, 0);
  int dropped = InOtherSession([this] {
    DropCachedPassword(desc_);
    return 0;
  });
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), "<none>");
}

TEST_F(KeyringTest, ExpiresAfterItsTimeout) {
  ASSERT_EQ(InOtherSession([this] { return StoreCachedPassword(desc_, base::AsBytes("short"), 1) ? 0 : 1; }), 0);
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), "short");
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(Text(LoadCachedPassword(desc_)), "<none>");
}

TEST(CacheDescriptionTest, NamesTheAbsolutePath) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tarnwick-desc-" + std::to_string(getpid()));
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "db.kdbx") << "x";
  fs::create_symlink(dir / "real", dir / "link");
  dir = fs::canonical(dir);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(CacheDescription("real/db.kdbx"), "tarnwick:" + (dir / "real/db.kdbx").string());
  EXPECT_EQ(CacheDescription("link/./db.kdbx"), "tarnwick:" + (dir / "real/db.kdbx").string());
  EXPECT_EQ(CacheDescription("real/../missing.kdbx"), "tarnwick:" + (dir / "missing.kdbx").string());
  EXPECT_EQ(CacheDescription("/abs/x.kdbx"), "tarnwick:/abs/x.kdbx");
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace util
