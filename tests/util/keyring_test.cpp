// Named blobs in the kernel's user keyring, also across processes that do not share a session.
#include "util/keyring.h"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace util {
namespace {

std::string Loaded(const std::string& name) {
  auto blob = LoadBlob(name);
  return blob ? std::string(base::AsText(*blob)) : "<none>";
}

bool Store(const std::string& name, std::string_view payload, int64_t deadline) {
  return StoreBlob(name, base::AsBytes(payload), deadline).has_value();
}

long IdOf(const std::string& name) { return keyctl_search(KEY_SPEC_USER_KEYRING, "user", name.c_str(), 0); }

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
    name_ = "tarnwick:/nonexistent/keyring-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".kdbx";
  }
  void TearDown() override { RemoveBlob(name_); }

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

  std::string name_;
};

TEST_F(KeyringTest, StoresUpdatesInPlaceAndRemovesExactBytes) {
  EXPECT_EQ(Loaded(name_), "<none>");
  const std::string first("pass\0word\n", 10);
  ASSERT_TRUE(Store(name_, first, DeadlineAfter(60)));
  EXPECT_EQ(Loaded(name_), first);
  const long id = IdOf(name_);
  // The same key, updated: another process sees the old payload or the new one, never neither.
  ASSERT_TRUE(Store(name_, "second", 0));
  EXPECT_EQ(IdOf(name_), id);
  EXPECT_EQ(Loaded(name_), "second");
  RemoveBlob(name_);
  EXPECT_EQ(Loaded(name_), "<none>");
  char buf[16];
  // Not left for the garbage collection: the key cannot be read even by its id.
  EXPECT_LT(keyctl_read(static_cast<key_serial_t>(id), buf, sizeof buf), 0);
  RemoveBlob(name_);  // nothing left: no effect
}

TEST_F(KeyringTest, RemovesOnlyWhatWasSeen) {
  ASSERT_TRUE(Store(name_, "another call's", 0));
  RemoveBlob(name_, base::AsBytes("what this call loaded"));
  EXPECT_EQ(Loaded(name_), "another call's");
  RemoveBlob(name_, base::AsBytes("another call's"));
  EXPECT_EQ(Loaded(name_), "<none>");
}

TEST_F(KeyringTest, OtherNamesAreLeftAloneAndListedByPrefix) {
  const std::string other = name_ + ".other";
  ASSERT_TRUE(Store(name_, "mine", DeadlineAfter(60)));
  ASSERT_TRUE(Store(other, "theirs", DeadlineAfter(60)));
  auto names = BlobNames(name_);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{name_, other}));
  RemoveBlob(name_);
  EXPECT_EQ(Loaded(name_), "<none>");
  EXPECT_EQ(Loaded(other), "theirs");
  EXPECT_EQ(BlobNames(name_), std::vector<std::string>{other});
  RemoveBlob(other);
}

TEST_F(KeyringTest, ReachableFromAnotherSessionBothWays) {
  ASSERT_EQ(InOtherSession([this] { return Store(name_, "from child", DeadlineAfter(60)) ? 0 : 1; }), 0);
  EXPECT_EQ(Loaded(name_), "from child");
  // A later call updates what an earlier one stored, expiry and all.
  int updated = InOtherSession([this] {
    if (Loaded(name_) != "from child") return 1;
    return Store(name_, "again", DeadlineAfter(5400)) ? 0 : 2;
  });
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(Loaded(name_), "again");
  EXPECT_EQ(ExpiryOf(IdOf(name_)), "1h");
  int removed = InOtherSession([this] {
    RemoveBlob(name_);
    return 0;
  });
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(Loaded(name_), "<none>");
}

TEST_F(KeyringTest, ExpiresAtItsDeadline) {
  // A deadline 90 minutes away reads "1h" in /proc/keys; an update sets the expiry anew, also back
  // to none.
  ASSERT_TRUE(Store(name_, "pw", DeadlineAfter(5400)));
  EXPECT_EQ(ExpiryOf(IdOf(name_)), "1h");
  ASSERT_TRUE(Store(name_, "pw", 0));
  EXPECT_EQ(ExpiryOf(IdOf(name_)), "perm");
  // A deadline already past stores nothing.
  RemoveBlob(name_);
  ASSERT_TRUE(Store(name_, "pw", DeadlineAfter(1) - 5));
  EXPECT_EQ(Loaded(name_), "<none>");
  // A key that expired is gone for readers, and a later store brings it back with a new expiry.
  ASSERT_EQ(InOtherSession([this] { return Store(name_, "short", DeadlineAfter(1)) ? 0 : 1; }), 0);
  EXPECT_EQ(Loaded(name_), "short");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Loaded(name_) != "<none>" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Loaded(name_), "<none>");
  ASSERT_TRUE(Store(name_, "later", DeadlineAfter(60)));
  EXPECT_EQ(Loaded(name_), "later");
}

}  // namespace
}  // namespace util
