// The launcher's cache: its record in the user keyring and when it serves, refreshes or is forgotten.
#include "models/launcher_cache.h"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "util/keyring.h"

namespace models {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "fixture-pass-12";

DerivedKey Key(uint8_t fill) {
  DerivedKey key;
  key.fingerprint.fill(fill);
  key.key.assign(32, static_cast<uint8_t>(fill + 1));
  return key;
}

CachedUnlock Unlocked(std::optional<std::string> password, std::optional<DerivedKey> key, int64_t deadline) {
  CachedUnlock what;
  if (password) what.password = base::ToSecure(*password);
  what.key = std::move(key);
  what.deadline = deadline;
  return what;
}

// "password|fingerprint byte,key byte|deadline", each part "-" when missing; "nothing" for no cache.
std::string Shown(const std::optional<CachedUnlock>& what) {
  if (!what) return "nothing";
  std::string out = what->password ? std::string(base::AsText(*what->password)) : "-";
  out += what->key ? "|" + std::to_string(what->key->fingerprint[0]) + "," + std::to_string(what->key->key[0]) : "|-";
  return out + "|" + std::to_string(what->deadline);
}

// "opened", "nothing", "refused" or the error's message.
std::string Outcome(const base::Result<CachedOpen>& r) {
  if (!r) return r.error().message();
  if (r->db) return "opened";
  return r->password_refused ? "refused" : "nothing";
}

class LauncherCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 0) < 0) GTEST_SKIP() << "no kernel keyring here";
    dir_ = fs::path(testing::TempDir()) / ("launcher-cache-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    db_ = (dir_ / (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".kdbx")).string();
    UseFixture("kdbx4_aes_argon2d.kdbx");
  }
  void TearDown() override {
    if (db_.empty()) return;
    LauncherCache(db_).Forget();
    fs::remove_all(dir_);
  }
  // The database at db_ becomes a copy of the fixture: another fixture with the same password is
  // what a save elsewhere looks like, new key-derivation settings and all.
  void UseFixture(const char* name) {
    fs::copy_file(fs::path(TARNWICK_TEST_DATA_DIR) / name, db_, fs::copy_options::overwrite_existing);
  }

  fs::path dir_;
  std::string db_;
};

TEST_F(LauncherCacheTest, RemembersAndLoadsEachShapeOfRecord) {
  const int64_t later = util::DeadlineAfter(600);
  struct {
    const char* name;
    CachedUnlock what;
    std::string shown;
  } cases[] = {
      {"both", Unlocked("pw", Key(7), later), "pw|7,8|" + std::to_string(later)},
      {"only the key", Unlocked(std::nullopt, Key(9), 0), "-|9,10|0"},
      {"only the password", Unlocked(std::string("p\0w\n", 4), std::nullopt, 0), std::string("p\0w\n", 4) + "|-|0"},
      {"the empty password is not none", Unlocked("", Key(1), 0), "|1,2|0"},
  };
  LauncherCache cache(db_);
  for (const auto& c : cases) {
    ASSERT_TRUE(cache.Remember(c.what)) << c.name;
    EXPECT_EQ(Shown(cache.Load()), c.shown) << c.name;
    // A later call in another process sees the same.
    EXPECT_EQ(Shown(LauncherCache(db_).Load()), c.shown) << c.name;
  }
  cache.Forget();
  EXPECT_EQ(Shown(cache.Load()), "nothing");
}

TEST_F(LauncherCacheTest, ARecordNotOursOrPastItsDeadlineIsNothing) {
  LauncherCache cache(db_);
  base::SecureBytes expired(17, 0);
  base::StoreU64(expired.data(), static_cast<uint64_t>(util::UnixNow() - 10));
  expired[16] = 2;
  const std::pair<const char*, base::SecureBytes> cases[] = {
      {"too short", base::ToSecure("short")},
      {"unknown contents", base::SecureBytes(17, 0xff)},
      {"a key cut short", [] {
         base::SecureBytes r(17 + 40, 0);
         r[16] = 1;
         return r;
       }()},
      {"bytes after a record without password", base::SecureBytes(20, 0)},
      {"deadline past, before the kernel's expiry", expired},
  };
  for (const auto& [name, record] : cases) {
    ASSERT_TRUE(util::StoreBlob(cache.name(), record, 0)) << name;
    EXPECT_EQ(Shown(cache.Load()), "nothing") << name;
  }
}

TEST_F(LauncherCacheTest, ForgetLeavesWhatAnotherCallStoredMeanwhile) {
  LauncherCache mine(db_);
  ASSERT_TRUE(mine.Remember(Unlocked("old", Key(1), 0)));
  ASSERT_TRUE(mine.Load());
  LauncherCache other(db_);
  ASSERT_TRUE(other.Remember(Unlocked("new", Key(2), 0)));
  mine.Forget();
  EXPECT_EQ(Shown(other.Load()), "new|2,3|0");
  other.Forget();
  EXPECT_EQ(Shown(mine.Load()), "nothing");
}

TEST_F(LauncherCacheTest, OpensFromTheCacheAndKeepsItCurrent) {
  LauncherCache cache(db_);
  // Nothing cached: nothing opened, nothing asked of the file.
  EXPECT_EQ(Outcome(cache.Open(nullptr)), "nothing");

  // A password alone: opened, and the derived key joins it with the same deadline.
  const int64_t deadline = util::DeadlineAfter(600);
  ASSERT_TRUE(cache.Remember(Unlocked(kPassword, std::nullopt, deadline)));
  auto opened = cache.Open(nullptr);
  ASSERT_EQ(Outcome(opened), "opened");
  EXPECT_EQ(opened->db->GetListingText(), "Root/Mail/Work\nRoot/Bank\n");
  auto kept = cache.Load();
  ASSERT_TRUE(kept && kept->key && kept->password);
  EXPECT_EQ(kept->deadline, deadline);
  const DerivedKey first_key = *kept->key;

  // The key alone serves while the settings are the file's.
  ASSERT_TRUE(cache.Remember(Unlocked(std::nullopt, first_key, 0)));
  EXPECT_EQ(Outcome(cache.Open(nullptr)), "opened");

  // Saved elsewhere: the password derives the new key, which replaces the old one.
  ASSERT_TRUE(cache.Remember(Unlocked(kPassword, first_key, deadline)));
  UseFixture("kdbx4_chacha20_aeskdf.kdbx");
  EXPECT_EQ(Outcome(cache.Open(nullptr)), "opened");
  kept = cache.Load();
  ASSERT_TRUE(kept && kept->key);
  EXPECT_NE(kept->key->fingerprint, first_key.fingerprint);
  EXPECT_EQ(kept->deadline, deadline);
}

TEST_F(LauncherCacheTest, AWrongKeyForgetsAndDamageKeeps) {
  LauncherCache cache(db_);
  // A password that no longer opens the file is refused, and the cache is gone.
  ASSERT_TRUE(cache.Remember(Unlocked("changed since", std::nullopt, 0)));
  EXPECT_EQ(Outcome(cache.Open(nullptr)), "refused");
  EXPECT_EQ(Shown(cache.Load()), "nothing");

  // A key alone that the file refuses counts as nothing cached.
  ASSERT_TRUE(cache.Remember(Unlocked(kPassword, std::nullopt, 0)));
  ASSERT_EQ(Outcome(cache.Open(nullptr)), "opened");
  DerivedKey refused = *cache.Load()->key;
  refused.key[0] ^= 1;
  ASSERT_TRUE(cache.Remember(Unlocked(std::nullopt, refused, 0)));
  EXPECT_EQ(Outcome(cache.Open(nullptr)), "nothing");
  EXPECT_EQ(Shown(cache.Load()), "nothing");

  // A file cut short or missing says nothing about the password.
  ASSERT_TRUE(cache.Remember(Unlocked(kPassword, std::nullopt, 0)));
  fs::resize_file(db_, 100);
  EXPECT_EQ(Outcome(cache.Open(nullptr)), "EOF");
  fs::remove(db_);
  EXPECT_EQ(Outcome(cache.Open(nullptr)), "open " + db_ + ": No such file or directory");
  EXPECT_EQ(Shown(cache.Load()), kPassword + std::string("|-|0"));
}

TEST(LauncherCacheNameTest, NamesTheAbsolutePath) {
  fs::path dir = fs::temp_directory_path() / ("tarnwick-desc-" + std::to_string(getpid()));
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "db.kdbx") << "x";
  fs::create_symlink(dir / "real", dir / "link");
  dir = fs::canonical(dir);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(LauncherCache("real/db.kdbx").name(), "tarnwick:" + (dir / "real/db.kdbx").string());
  EXPECT_EQ(LauncherCache("link/./db.kdbx").name(), "tarnwick:" + (dir / "real/db.kdbx").string());
  EXPECT_EQ(LauncherCache("real/../missing.kdbx").name(), "tarnwick:" + (dir / "missing.kdbx").string());
  EXPECT_EQ(LauncherCache("/abs/x.kdbx").name(), "tarnwick:/abs/x.kdbx");
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace models
