// Placeholder prompts until the prompt module lands.
#include "util/cli.h"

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
}  // namespace util
