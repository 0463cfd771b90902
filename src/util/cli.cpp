// Placeholder prompts until the prompt module lands.
#include "util/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace util {

std::string PromptUser(std::string_view question) {
  std::cout << question << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return line;
}
std::string PromptUserOptTrimmed(std::string_view question, std::string_view) { return PromptUser(question); }
int64_t PromptUserInt(std::string_view question) { return std::stoll(PromptUser(question)); }
kdbx::Result<kdbx::SecureBytes> PromptUserForPassword(std::string_view question) {
  return kdbx::ToSecure(PromptUser(question));
}
kdbx::Result<kdbx::SecureBytes> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kdbx::Fail(kdbx::ErrSystem(errno, "open", path));
  kdbx::SecureBytes out;
  uint8_t buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  close(fd);
  kdbx::WipeMemory(buf, sizeof buf);
  return out;
}

}  // namespace util
