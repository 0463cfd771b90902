// The Assuan exchange with pinentry: options, texts, GETPIN and its percent-escaped data lines.
// Hand-written: the few commands a dialog needs, with every byte of the answer kept in wiping
// buffers, which the protocol library's own line buffers are not.
#include "util/pinentry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "util/files.h"
#include "util/process.h"

namespace util {
namespace {

// Assuan's lines are at most 1000 bytes; a little more is allowed for a lax peer.
constexpr std::size_t kMaxLine = 4096;
// GPG_ERR_CANCELED and GPG_ERR_FULLY_CANCELED, in the low 16 bits of an ERR code.
constexpr unsigned long kCanceled = 99, kFullyCanceled = 198;

// A command argument with "%", CR, LF and other control characters percent-escaped.
std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == '%' || c < 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends the data of a "D " line, its %XX escapes decoded; a broken escape is kept as it stands.
void AppendDecoded(base::SecureBytes& out, base::ByteView data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '%' && i + 2 < data.size() && HexValue(data[i + 1]) >= 0 && HexValue(data[i + 2]) >= 0) {
      out.push_back(static_cast<uint8_t>(HexValue(data[i + 1]) * 16 + HexValue(data[i + 2])));
      i += 2;
    } else {
      out.push_back(data[i]);
    }
  }
}

bool StartsWith(const base::SecureBytes& line, std::string_view word) {
  const std::string_view text = base::AsText(line);
  return text.starts_with(word) && (text.size() == word.size() || text[word.size()] == ' ');
}

}  // namespace

base::Result<Pinentry> Pinentry::Start(const std::string& program, const std::optional<PinTerminal>& terminal) {
  auto to = MakePipe();
  if (!to) return base::Fail(to.error());
  auto from = MakePipe();
  if (!from) return base::Fail(from.error());
  // Both pipes are close-on-exec: only the ends put on its standard input and output reach it.
  auto pid = Spawn(Command{program, {}}, to->read.Get(), from->write.Get());
  // Its ends closed here, so that its exit ends our reads.
  to->read.Reset();
  from->write.Reset();
  if (!pid) return base::Fail(pid.error());
  Pinentry p(*pid, std::move(to->write), std::move(from->read));
  auto greeted = p.AwaitOk();
  if (!greeted) return base::Fail(greeted.error());
  if (terminal) {
    for (auto [name, value] : {std::pair{"ttyname=", terminal->tty}, std::pair{"ttytype=", terminal->type}}) {
      if (value.empty()) continue;
      if (auto st = p.Send("OPTION", name + value); !st) return base::Fail(st.error());
      if (auto ok = p.AwaitOk(); !ok) return base::Fail(ok.error());
    }
  }
  return p;
}

Pinentry::~Pinentry() {
  if (to_) (void)Send("BYE");
  to_.Reset();
  from_.Reset();
  if (pid_.value > 0) {
    int status;
    while (waitpid(pid_.value, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

base::Status Pinentry::Send(std::string_view command, std::string_view argument) {
  std::string line(command);
  if (!argument.empty()) line += ' ' + Escaped(argument);
  line += '\n';
  return WriteAll(to_.Get(), line, "pinentry");
}

base::Status Pinentry::ReadLine(base::SecureBytes& line) {
  while (true) {
    auto end = std::find(pending_.begin(), pending_.end(), uint8_t{'\n'});
    if (end != pending_.end()) {
      line.assign(pending_.begin(), end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending_.erase(pending_.begin(), end + 1);
      return {};
    }
    if (pending_.size() > kMaxLine) return base::Fail(base::ErrorKind::Format, "pinentry: reply line too long");
    // Read straight into the wiping buffer, so the answer is never in a plain one.
    const std::size_t had = pending_.size();
    pending_.resize(had + 1024);
    ssize_t n;
    do {
      n = read(from_.Get(), pending_.data() + had, 1024);
    } while (n < 0 && errno == EINTR);
    pending_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) return base::Fail(base::ErrSystem(errno, "read", "pinentry"));
    if (n == 0) return base::Fail(base::ErrorKind::System, "pinentry: ended without an answer");
  }
}

base::Result<bool> Pinentry::AwaitOk(base::SecureBytes* data) {
  base::SecureBytes line;
  while (true) {
    if (auto st = ReadLine(line); !st) return base::Fail(st.error());
    if (StartsWith(line, "OK")) return true;
    if (StartsWith(line, "D")) {
      if (data) AppendDecoded(*data, base::ByteView(line).subspan(std::min<std::size_t>(2, line.size())));
      continue;
    }
    if (StartsWith(line, "ERR")) {
      const std::string text(base::AsText(line).substr(std::min<std::size_t>(4, line.size())));
      const unsigned long code = std::strtoul(text.c_str(), nullptr, 10) & 0xFFFF;
      if (code == kCanceled || code == kFullyCanceled) return false;
      return base::Fail(base::ErrorKind::System, "pinentry: " + text);
    }
    // Status ("S"), comment ("#") and anything else are not answers. An INQUIRE would wait for
    // data that this client never has: it is refused.
    if (StartsWith(line, "INQUIRE")) {
      if (auto st = Send("CAN"); !st) return base::Fail(st.error());
    }
  }
}

base::Result<std::optional<base::SecureBytes>> Pinentry::Ask(const PinQuestion& question) {
  const std::pair<std::string_view, const std::string&> texts[] = {
      {"SETTITLE", question.title}, {"SETDESC", question.description}, {"SETPROMPT", question.prompt}};
  for (const auto& [command, text] : texts) {
    if (text.empty()) continue;
    if (auto st = Send(command, text); !st) return base::Fail(st.error());
    if (auto ok = AwaitOk(); !ok) return base::Fail(ok.error());
  }
  if (!question.error.empty()) {
    if (auto st = Send("SETERROR", question.error); !st) return base::Fail(st.error());
    if (auto ok = AwaitOk(); !ok) return base::Fail(ok.error());
  }
  if (auto st = Send("GETPIN"); !st) return base::Fail(st.error());
  base::SecureBytes pin;
  auto ok = AwaitOk(&pin);
  if (!ok) return base::Fail(ok.error());
  if (!*ok) return std::optional<base::SecureBytes>();
  return std::optional<base::SecureBytes>(std::move(pin));
}

}  // namespace util
