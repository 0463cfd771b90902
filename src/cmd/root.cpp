// Start-up in its fixed order, the root of the command tree, and the final error report.
#include "cmd/root.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "cmd/command.h"
#include "cmd/get.h"
#include "cmd/rofi.h"
#include "cmd/rofi_setup.h"
#include "cmd/test.h"
#include "util/cli.h"
#include "util/clipboard.h"
#include "util/config.h"
#include "util/files.h"
#include "util/settings.h"

namespace cmd {
namespace {

const std::string Name = "tarnwick";
const std::string Version = TARNWICK_VERSION;
// Attempts at opening the X display before start-up gives up.
constexpr int kDisplayAttempts = 42;

Command rootCmd{.use = Name, .short_text = "CLI for Managing KeePass Files"};

Command GetCmd() {
  return Command{
      .use = "get",
      .short_text = "Get the password for an entry",
      .run = [](const Command&, const std::vector<std::string>& args) { return runGetCmd(args); },
  };
}

Command RofiCmd() {
  return Command{
      .use = "rofi",
      .short_text = "Rofi Menufication of " + Name,
      .run = [](const Command&, const std::vector<std::string>& args) { return runRofi(args); },
  };
}

Command TestCmd() {
  return Command{
      .use = "test",
      .short_text = "Run Tests",
      .run = [](const Command&, const std::vector<std::string>& args) { return runTestCmd(args); },
  };
}

// The clipboard tools need a display: open and close the default one, loading the X library at
// run time. Desktops without the X development package have only the versioned file name.
bool DisplayReady() {
  void* lib = dlopen("libX11.so", RTLD_LAZY);
  if (!lib) lib = dlopen("libX11.so.6", RTLD_LAZY);
  if (!lib) return false;
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  auto open_display = reinterpret_cast<OpenDisplay>(dlsym(lib, "XOpenDisplay"));
  auto close_display = reinterpret_cast<CloseDisplay>(dlsym(lib, "XCloseDisplay"));
  if (!open_display || !close_display) return false;
  // The X library reports a refused connection on standard error; the check must stay silent.
  int saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_stderr >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
  bool ready = false;
  for (int i = 0; i < kDisplayAttempts && !ready; ++i) {
    if (void* display = open_display(nullptr)) {
      close_display(display);
      ready = true;
    }
  }
  if (saved_stderr >= 0 && null_fd >= 0) dup2(saved_stderr, STDERR_FILENO);
  if (null_fd >= 0) close(null_fd);
  if (saved_stderr >= 0) close(saved_stderr);
  // Unloaded again: a command that needs it loads it itself, and a listing should not carry its
  // pages (a mebibyte with its own libraries) through the reading of a large database.
  dlclose(lib);
  return ready;
}

[[noreturn]] void Die(const std::string& message) {
  std::cout << message << "\n";
  std::exit(1);
}

// Makes the settings read from the store this run's. Unknown keys are warned about on standard
// error, every start; the first bad value is kept as the error that a command which reads settings
// ends with. True when there is a bad value.
bool UseSettingsOf(const std::string& file, std::optional<base::Error> load_error) {
  util::SettingsRead read = util::ReadSettings();
  std::optional<base::Error> value_error;
  for (const auto& problem : read.problems) {
    const std::string line = base::Printable(file) + ": " + problem.message;
    if (problem.kind == util::SettingsProblem::Kind::kUnknownKey) {
      std::cerr << "Warning: " << line << "\n";
    } else if (!value_error) {
      value_error = base::Error(base::ErrorKind::Other, line);
    }
  }
  const bool bad_value = value_error.has_value();
  util::UseSettings(std::move(read.settings), file, std::move(load_error), std::move(value_error));
  return bad_value;
}

// Asks on the terminal until the answer names a database that can be opened, as the launcher's
// question does; the answer is saved as typed, so "~/" stays in the file.
void AskDatabase() {
  while (true) {
    const std::string answer = util::PromptUserOptTrimmed("Path to KeePass Database:", "");
    if (answer.find('\0') != std::string::npos) {
      std::cout << "A path cannot hold a NUL character\n";
      continue;
    }
    auto checked = util::CheckRegularFile(util::ExpandHome(answer), util::kDatabaseFileLimit);
    if (checked) return util::SetDatabase(answer);
    std::cout << checked.error().message() << "\n";
  }
}

}  // namespace

void initConfig() {
  auto dirs = util::ConfigSearchList(Name);
  if (!dirs) Die(dirs.error().message());
  for (const auto& dir : *dirs) util::AddConfigPath(dir);
  util::SetConfigName(Name);
  const std::string first_dir = dirs->front();
  util::ConfigDir = first_dir + "/";
  const std::string new_file = util::ConfigDir + Name + ".yaml";

  // Only a person at a terminal can answer the path question: from a pipe the answer would be
  // whatever the pipe holds (a master password, say) and would be saved as the path. Without one,
  // what start-up has to say goes to standard error, so that piped output (a completion script)
  // stays clean.
  const bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  std::ostream& notes = interactive ? std::cout : std::cerr;
  auto found = util::FindConfigFile();
  std::optional<base::Error> load_error;
  if (!found) {
    if (interactive) std::cout << "Config file not found.\n";
  } else if (auto loaded = util::ReadConfigFile(*found); !loaded) {
    // The file is kept as it is: this run goes on with what is in memory and never writes it.
    notes << "Config file found, but some other error occurred.\n" << loaded.error().message() << "\n";
    load_error = loaded.error();
  }

  if (!found) {
    // A fresh account may have no configuration directory at all; the ones above ours are private
    // to the user, as the base-directory rules ask.
    if (auto made = util::MakeDirectories(first_dir, 0755, 0700); !made) Die(made.error().message());
    if (auto written = util::WriteConfigFile(new_file); !written) Die(written.error().message());
  }
  const std::string file = found ? *found : new_file;
  const bool bad_value = UseSettingsOf(file, load_error);

  // A bad value ends every command that reads settings: a path asked for now could not be used.
  if (util::CurrentSettings().database.empty() && interactive && !bad_value) AskDatabase();
  if (!found && interactive) {
    std::cout << "If the database also needs a key file, add \"keyfile: <path of the key file>\" to "
              << base::Printable(new_file) << "\n";
  }

  if (load_error) return;
  auto target = found ? found : util::FindConfigFile();
  if (!target) return;
  util::SetConfigFile(*target);
  (void)util::UpdateConfigFile(*target);  // a failed write-back leaves the settings in memory
}

Command& CommandTree() {
  rootCmd.Add(GetCmd());
  rootCmd.Add(RofiCmd());
  rootCmd.version = Version;
  rootCmd.Add(TestCmd());
  return rootCmd;
}

int RunProgram(int argc, char** argv) {
  util::ResetConfig();
  util::ChooseCopyTool();
  // The tree is data that neither the display check nor the configuration reads, so it is built
  // whole here rather than a command at a time between them.
  CommandTree();
  if (!DisplayReady()) std::exit(1);
  initConfig();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto status = cmd::Execute(rootCmd, args); !status) {
    // Under the launcher every line is a menu row: the error is one that cannot be picked, unless
    // the rofi command has shown it in the menu already.
    if (!UnderLauncher()) {
      std::cout << "Error: " << status.error().message() << "\n";
    } else if (!FailureInMenu()) {
      std::cout << MenuErrorRow(status.error());
    }
    return 1;
  }
  return 0;
}

}  // namespace cmd
