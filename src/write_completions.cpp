// Build-time writer of the shell completion scripts, from the command tree alone: the program's own
// start-up needs an X display, and the scripts must be exactly what `completion SHELL` prints.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "cmd/command.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "write_completions") << " OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  cmd::Command& root = cmd::CommandTree();
  const std::pair<const char*, const char*> kScripts[] = {
      {"bash", "tarnwick.bash"}, {"zsh", "_tarnwick"}, {"fish", "tarnwick.fish"}};
  for (const auto& [shell, file] : kScripts) {
    std::ostringstream script;
    root.out = &script;
    if (auto st = cmd::Execute(root, {"completion", shell}); !st) {
      std::cerr << "completion " << shell << ": " << st.error().message() << "\n";
      return 1;
    }
    // Written beside the target and renamed, so a failed run never leaves half a script behind.
    const std::string path = dir + "/" + file, partial = path + ".new";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << script.str();
    out.close();
    if (!out || std::rename(partial.c_str(), path.c_str()) != 0) {
      std::cerr << "cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
