// Bounded reads of regular files: what is read, and what is refused before anything is read.
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace util {
namespace {

namespace fs = std::filesystem;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarnwick-files-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
    fs::remove_all(dir_);
  }

  std::string Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  std::string Socket() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir_ / "sock").string();
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return path;
  }

  fs::path dir_;
  int socket_ = -1;
};

// The content, or the error's message.
std::string Read(const std::string& path, std::size_t limit) {
  auto r = ReadRegularFile(path, limit);
  if (!r) return "error: " + r.error().message();
  return std::string(base::AsText(*r));
}

TEST_F(ReadRegularFileTest, ReadsRegularFilesUpToTheLimit) {
  EXPECT_EQ(Read(Write("a", "hello"), 5), "hello");
  EXPECT_EQ(Read(Write("empty", ""), 5), "");
  const std::string big(100000, 'x');  // more than one read's worth
  EXPECT_EQ(Read(Write("big", big), big.size()), big);
  fs::create_symlink(dir_ / "a", dir_ / "link");
  EXPECT_EQ(Read((dir_ / "link").string(), 5), "hello");
}

TEST_F(ReadRegularFileTest, RefusesWhatIsNoRegularFileOrTooLarge) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir_ / "to-fifo");
  const std::string sock = Socket();
  const std::string d = dir_.string();
  struct {
    std::string path;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {Write("six", "sixsix"), 5, "error: open " + d + "/six: the file is larger than the limit of 5 bytes"},
      // Size 0 for fstat but longer when read: the limit holds while reading too.
      {"/proc/self/maps", 5, "error: open /proc/self/maps: the file is larger than the limit of 5 bytes"},
      {fifo, 5, "error: open " + fifo + ": not a regular file (a FIFO)"},
      {d + "/to-fifo", 5, "error: open " + d + "/to-fifo: not a regular file (a FIFO)"},
      {"/dev/zero", kDatabaseFileLimit, "error: open /dev/zero: not a regular file (a character device)"},
      {d, 5, "error: open " + d + ": not a regular file (a directory)"},
      {sock, 5, "error: open " + sock + ": not a regular file (a socket)"},
      {d + "/missing", 5, "error: open " + d + "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    // A FIFO without a writer must not block: each case returns at once.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(c.path, c.limit), c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
    auto r = ReadRegularFile(c.path, c.limit);
    EXPECT_TRUE(!r && r.error().IsSystem()) << c.path;
  }
}

// Only nothing at all is absence: whatever is there is read, or refused, as ReadRegularFile does.
TEST_F(ReadRegularFileTest, IfPresentTellsAbsenceFromRefusal) {
  const std::string d = dir_.string();
  auto missing = ReadRegularFileIfPresent(d + "/missing", 5);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
  auto present = ReadRegularFileIfPresent(Write("pw", "hunter2\n"), kPasswordFileLimit);
  ASSERT_TRUE(present && *present);
  EXPECT_EQ(base::AsText(**present), "hunter2\n");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  const std::string fifo = d + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> refused[] = {
      {d + "/dangling", "open " + d + "/dangling: No such file or directory"},
      {fifo, "open " + fifo + ": not a regular file (a FIFO)"},
      {Write("big", std::string(kPasswordFileLimit + 1, 'x')),
       "open " + d + "/big: the file is larger than the limit of 64 KiB"},
  };
  for (const auto& [path, message] : refused) {
    auto r = ReadRegularFileIfPresent(path, kPasswordFileLimit);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), message);
  }
}

// A sparse file larger than the database limit is refused from its size, without reading or
// allocating its gigabytes.
TEST_F(ReadRegularFileTest, ALargeFileIsRefusedFromItsSize) {
  const std::string path = Write("sparse", "");
  fs::resize_file(path, std::uintmax_t{2} << 30);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(path, kDatabaseFileLimit), "error: open " + path + ": the file is larger than the limit of 512 MiB");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  fs::resize_file(path, kKeyFileLimit + 1);
  EXPECT_EQ(Read(path, kKeyFileLimit), "error: open " + path + ": the file is larger than the limit of 1 MiB");
  fs::resize_file(path, kKeyFileLimit);
  EXPECT_EQ(Read(path, kKeyFileLimit), std::string(kKeyFileLimit, '\0'));
}

}  // namespace
}  // namespace util
