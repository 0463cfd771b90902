// The launcher's cache in the kernel's user keyring, also across processes that do not share a session.
#include "util/keyring.h"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace util {
namespace {

std::string Text(const std::optional<base::SecureBytes>& b) { return b ? std::string(base::AsText(*b)) : "<none>"; }

LauncherCache Cache(std::optional<std::string> password, std::optional<std::string> key, int64_t deadline) {
  LauncherCache c;
  if (password) c.password = base::ToSecure(*password);
  if (key) c.transformed_key = base::ToSecure(*key);
  c.deadline = deadline;
  return c;
}

// "password|key", each "<none>" when missing.
std::string Loaded(const std::string& description) {
  LauncherCache c = LoadCache(description);
  return Text(c.password) + "|" + Text(c.transformed_key);
}

// The expiry column of /proc/keys for the key: "perm", or the time left in its largest unit.
std::string ExpiryOf(long id) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx ", id);
  std::ifstream keys("/proc/keys");
  for (std::string line; std::getline(keys, line);) {
    if (line.rfind(hex, 0) != 0) continue;
    std::istringstream fields(line);
    std::string serial, flags, usage, expiry;
    fields >> serial >> flags >> usage >> expiry;
    return expiry;
  }
  return "<none>";
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 0) < 0) GTEST_SKIP() << "no kernel keyring here";
    desc_ = "tarnwick:/nonexistent/keyring-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".kdbx";
  }
  void TearDown() override { DropCache(desc_); }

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
  EXPECT_EQ(Loaded(desc_), "<none>|<none>");
  const std::string first("pass\0word\n", 10);
  ASSERT_TRUE(StoreCache(desc_, Cache(first, "key-1", DeadlineAfter(60))));
  EXPECT_EQ(Loaded(desc_), first + "|key-1");
  // Each store replaces all of it: what it does not hold is gone.
  ASSERT_TRUE(StoreCache(desc_, Cache(std::nullopt, "key-2", DeadlineAfter(60))));
  EXPECT_EQ(Loaded(desc_), "<none>|key-2");
  ASSERT_TRUE(StoreCache(desc_, Cache("", std::nullopt, 0)));
  EXPECT_EQ(Loaded(desc_), "|<none>");
  EXPECT_EQ(LoadCache(desc_).deadline, 0);
  DropCache(desc_);
  EXPECT_EQ(Loaded(desc_), "<none>|<none>");
  DropCache(desc_);  // nothing left: no effect
}

TEST_F(KeyringTest, ReplacedAndDroppedSecretsAreGoneAtOnce) {
  ASSERT_TRUE(StoreCache(desc_, Cache("old", "old-key", DeadlineAfter(60))));
  long ring = keyctl_search(KEY_SPEC_USER_KEYRING, "keyring", desc_.c_str(), 0);
  long old_password = keyctl_search(ring, "user", "tarnwick:password", 0);
  ASSERT_GT(old_password, 0);
  ASSERT_TRUE(StoreCache(desc_, Cache("new", "new-key", DeadlineAfter(60))));
  char buf[16];
  // Not left for the garbage collection: the old key cannot be read even by its id.
  EXPECT_LT(keyctl_read(static_cast<key_serial_t>(old_password), buf, sizeof buf), 0);
  ring = keyctl_search(KEY_SPEC_USER_KEYRING, "keyring", desc_.c_str(), 0);
  long new_password = keyctl_search(ring, "user", "tarnwick:password", 0);
  ASSERT_GT(new_password, 0);
  DropCache(desc_);
  EXPECT_LT(keyctl_read(static_cast<key_serial_t>(new_password), buf, sizeof buf), 0);
}

TEST_F(KeyringTest, OtherDatabasesAreLeftAlone) {
  const std::string other = desc_ + ".other";
  ASSERT_TRUE(StoreCache(desc_, Cache("mine", "my-key", DeadlineAfter(60))));
  ASSERT_TRUE(StoreCache(other, Cache("theirs", "their-key", DeadlineAfter(60))));
  DropCache(desc_);
  EXPECT_EQ(Loaded(desc_), "<none>|<none>");
  EXPECT_EQ(Loaded(other), "theirs|their-key");
  DropCache(other);
}

TEST_F(KeyringTest, ReachableFromAnotherSessionBothWays) {
  int stored = InOtherSession([this] { return StoreCache(desc_, Cache("from child", "k", DeadlineAfter(60))) ? 0 : 1; });
  ASSERT_EQ(stored, 0);
  EXPECT_EQ(Loaded(desc_), "from child|k");
  // A later call replaces the keyring that an earlier one made.
  int replaced = InOtherSession([this] {
    if (Loaded(desc_) != "from child|k") return 1;
    return StoreCache(desc_, Cache("from child", "k2", DeadlineAfter(60))) ? 0 : 2;
  });
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(Loaded(desc_), "from child|k2");
  int dropped = InOtherSession([this] {
    DropCache(desc_);
    return 0;
  });
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(Loaded(desc_), "<none>|<none>");
}

TEST_F(KeyringTest, EveryKeyExpiresAtTheDeadline) {
  // A deadline 90 minutes away reads "1h" in /proc/keys, for the keyring and both its keys, however
  // long the cache_timeout of a later call: a key stored later never outlives the password.
  LauncherCache cache = Cache("pw", "key", DeadlineAfter(5400));
  ASSERT_TRUE(StoreCache(desc_, cache));
  EXPECT_EQ(LoadCache(desc_).deadline, cache.deadline);
  long ring = keyctl_search(KEY_SPEC_USER_KEYRING, "keyring", desc_.c_str(), 0);
  for (const char* name : {"tarnwick:password", "tarnwick:transformed-key"}) {
    EXPECT_EQ(ExpiryOf(keyctl_search(ring, "user", name, 0)), "1h") << name;
  }
  EXPECT_EQ(ExpiryOf(ring), "1h");
  // A deadline already past stores nothing.
  DropCache(desc_);
  ASSERT_TRUE(StoreCache(desc_, Cache("pw", "key", DeadlineAfter(1) - 5)));
  EXPECT_EQ(Loaded(desc_), "<none>|<none>");
}

TEST_F(KeyringTest, ExpiresAfterItsTimeout) {
  ASSERT_EQ(InOtherSession([this] { return StoreCache(desc_, Cache("short", "k", DeadlineAfter(1))) ? 0 : 1; }), 0);
  EXPECT_EQ(Loaded(desc_), "short|k");
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(Loaded(desc_), "<none>|<none>");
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
