// The input half of std.term: key presses, polling, raw mode and the window size.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/exports.h"
#include "support/files.h"
#include "support/process_exit.h"
#include "support/utf8.h"
#include "term/term_module.h"
#include "term/term_parts.h"

namespace vemo {
namespace {

using Decoded = std::variant<std::string, KeyIncomplete>;

// `m` is one more than a bit mask in which 1 is shift, 2 is alt and 4 is ctrl: 6 gives 5 and
// "ctrl-shift-". 0 stands for a missing parameter. Higher bits are not read, so 9 gives 8 and no
// prefix.
std::string modifiers(uint32_t m) {
  uint8_t bits = static_cast<uint8_t>(m == 0 ? 0 : m - 1);
  std::string out;
  if (bits & 4) out += "ctrl-";
  if (bits & 2) out += "alt-";
  if (bits & 1) out += "shift-";
  return out;
}

// One UTF-8 character from the start of `b`: the character, "unknown", or incomplete.
Decoded decode_char(std::string_view b) {
  // `b` must not be empty: decode_key returns early on an empty view, and decode_escape has
  // checked for two bytes before it cuts off the first.
  const size_t need = utf8_sequence_length(static_cast<unsigned char>(b[0]));
  if (need == 0) return std::string("unknown");
  // Asked before validity, so that a character arriving byte by byte is waited for and not
  // refused.
  if (b.size() < need) return KeyIncomplete{};
  std::string_view ch = b.substr(0, need);
  if (!utf8_valid(ch)) return std::string("unknown");
  return std::string(ch);
}

// Nothing for an empty piece, a lone '+', a non-digit or a value above 32 bits.
std::optional<uint32_t> param_number(std::string_view piece) {
  size_t i = 0;
  if (i < piece.size() && piece[i] == '+') ++i;
  if (i == piece.size()) return std::nullopt;
  uint64_t n = 0;
  for (; i < piece.size(); ++i) {
    if (piece[i] < '0' || piece[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(piece[i] - '0');
    // Checked after each digit, so `n` is below 2^32 before the next multiplication and 64 bits
    // cannot overflow, however long the piece.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// `b` starts with ESC '['. The first byte that is neither digit nor semicolon ends the sequence
// and picks the key: ESC "[15;6~" has the numbers 15 and 6 and the final '~', which makes f5 with
// modifier 6, "ctrl-shift-f5".
Decoded decode_csi(std::string_view b) {
  size_t i = 2;
  while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
  if (i == b.size()) return KeyIncomplete{};
  std::string_view params = b.substr(2, i - 2);
  char final = b[i];
  std::vector<uint32_t> nums;
  size_t start = 0;
  for (;;) {
    size_t semi = params.find(';', start);
    auto n = param_number(params.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    // A piece without a usable number is dropped, not kept as 0, so later numbers move forward:
    // "5;;7" becomes {5, 7} and 7 is the modifier, while ";5" becomes {5} and has no modifier at
    // all.
    if (n) nums.push_back(*n);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  auto with_mod = [&](const char* key, size_t mod_index) {
    uint32_t m = nums.size() > mod_index ? nums[mod_index] : 0;
    return modifiers(m) + key;
  };
  switch (final) {
    case 'A': return with_mod("up", 1);
    case 'B': return with_mod("down", 1);
    case 'C': return with_mod("right", 1);
    case 'D': return with_mod("left", 1);
    case 'F': return with_mod("end", 1);
    case 'H': return with_mod("home", 1);
    // The name already holds the modifier, so parameters are ignored here.
    case 'Z': return std::string("shift-tab");
    case '~': {
      // Guards nums[0]: both "~" without parameters and a number too large for 32 bits leave the
      // list empty.
      if (nums.empty()) return std::string("unknown");
      const char* key = nullptr;
      switch (nums[0]) {
        case 1: case 7: key = "home"; break;
        case 2: key = "insert"; break;
        case 3: key = "delete"; break;
        case 4: case 8: key = "end"; break;
        case 5: key = "pageup"; break;
        case 6: key = "pagedown"; break;
        case 11: key = "f1"; break;
        case 12: key = "f2"; break;
        case 13: key = "f3"; break;
        case 14: key = "f4"; break;
        case 15: key = "f5"; break;
        case 17: key = "f6"; break;
        case 18: key = "f7"; break;
        case 19: key = "f8"; break;
        case 20: key = "f9"; break;
        case 21: key = "f10"; break;
        case 23: key = "f11"; break;
        case 24: key = "f12"; break;
        // The numbering has gaps, such as 16 and 22, and these end here.
        default: return std::string("unknown");
      }
      return with_mod(key, 1);
    }
    default: return std::string("unknown");
  }
}

Decoded decode_escape(std::string_view b) {
  // A lone ESC may be the Esc key or the start of a sequence. Only time can tell, so read_key
  // decides that.
  if (b.size() < 2) return KeyIncomplete{};
  if (b[1] == 'O') {
    if (b.size() < 3) return KeyIncomplete{};
    switch (b[2]) {
      case 'A': return std::string("up");
      case 'B': return std::string("down");
      case 'C': return std::string("right");
      case 'D': return std::string("left");
      case 'F': return std::string("end");
      case 'H': return std::string("home");
      case 'P': return std::string("f1");
      case 'Q': return std::string("f2");
      case 'R': return std::string("f3");
      case 'S': return std::string("f4");
      default: return std::string("unknown");
    }
  }
  if (b[1] == '[') return decode_csi(b);
  Decoded c = decode_char(b.substr(1));
  if (std::holds_alternative<KeyIncomplete>(c)) return c;
  std::string& name = std::get<std::string>(c);
  // The byte after ESC starts no valid character, so the press is named for the ESC alone.
  if (name == "unknown") return std::string("esc");
  return "alt-" + name;
}

// --- the terminal ----------------------------------------------------------------

// A failure of the terminal itself names the module alone: "term: read failed: ...".
ErrorText terminal_failure(const NativeCall& call, std::string_view what, int err) {
  NativeCall terminal("term", call.args(), call.count(), call.context());
  return terminal.fail(std::string(what) + " failed: " + os_error_text(err));
}

// Whether standard input is readable within `timeout_ms` (-1: no limit).
Expected<bool> poll_stdin(const NativeCall& call, int timeout_ms) {
  for (;;) {
    pollfd p{0, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    // A signal is no failure: the wait starts again with the whole `timeout_ms`.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return terminal_failure(call, "poll", errno);
    // poll also reports a hang-up this way, so true can mean end of input, which read_key then
    // sees as a read of 0 bytes.
    return r > 0;
  }
}

// The modes from before raw mode was first turned on. Once set, `saved` is never cleared, so it
// also tells that the exit hooks are registered.
struct SavedTermios {
  std::mutex lock;
  std::optional<termios> saved;
};
SavedTermios& saved_termios() {
  // Never freed, so that restore_terminal can still use it while the process is ending and static
  // objects are being destroyed.
  static SavedTermios* s = new SavedTermios;
  return *s;
}

void restore_terminal() {
  SavedTermios& s = saved_termios();
  // An exit from inside raw_mode itself must not wait for its own lock.
  std::unique_lock guard(s.lock, std::try_to_lock);
  // `saved` stays set, so a second run, through the other exit road, only writes the same modes
  // again.
  if (s.saved) ::tcsetattr(0, TCSANOW, &*s.saved);
}

// Reads one byte at a time and decodes the whole buffer after each, until a name comes out. Bytes
// of the next key press stay unread for the next call.
Expected<Value> read_key(NativeCall& call) {
  std::optional<int64_t> timeout;
  // The first Int, or the first map with an Int under "timeout", decides; other arguments are
  // passed over.
  for (size_t i = 0; i < call.count() && !timeout; ++i) {
    const Value& a = call.arg(i);
    if (a.is_int()) {
      timeout = a.as_int();
    } else if (a.is_map()) {
      const Value* t = a.as_map().find("timeout");
      if (t && t->is_int()) timeout = t->as_int();
    }
  }
  // Refused here, since poll would take a negative number as no limit.
  if (timeout && *timeout < 0) return call.fail("timeout must be >= 0 ms");
  // poll takes an int, so 3000000000 is cut to 2147483647 and does not wrap.
  int first_wait = timeout ? static_cast<int>(std::min<int64_t>(*timeout, 2147483647)) : -1;
  std::string buf;
  // The result when no more bytes come: null if nothing was typed, "esc" for a lone or unfinished
  // escape, "unknown" for part of a UTF-8 character.
  auto ran_out = [&]() -> Value {
    if (buf.empty()) return Value::null();
    return Value::string(static_cast<unsigned char>(buf[0]) == 0x1B ? "esc" : "unknown");
  };
  for (;;) {
    // The caller's timeout covers the first byte only. Each later byte gets 25 ms, which is what
    // separates the Esc key from an arrow key's sequence.
    auto ready = poll_stdin(call, buf.empty() ? first_wait : 25);
    if (!ready) return error_text(std::move(ready).error());
    if (!*ready) return ran_out();
    unsigned char byte;
    ssize_t n = ::read(0, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return terminal_failure(call, "read", errno);
    if (n == 0) return ran_out();
    buf.push_back(static_cast<char>(byte));
    Decoded d = decode_key(buf);
    if (auto* name = std::get_if<std::string>(&d)) return Value::string(std::move(*name));
  }
}

Expected<Value> poll(NativeCall& call) {
  auto ready = poll_stdin(call, 0);
  if (!ready) return error_text(std::move(ready).error());
  return Value::boolean(*ready);
}

// Without an argument raw mode is turned on. If standard input is no terminal, the answer is false
// and nothing changes.
Expected<Value> raw_mode(NativeCall& call) {
  bool on = !call.has(0) || is_truthy(call.arg(0));
  if (!::isatty(0)) return Value::boolean(false);
  SavedTermios& s = saved_termios();
  // Held to the end, so that two calls cannot both find `saved` empty and register the hooks
  // twice.
  std::lock_guard guard(s.lock);
  if (on) {
    // Only the first call saves: a second raw_mode(true) would read modes that are already raw and
    // lose the original ones.
    if (!s.saved) {
      termios t;
      if (::tcgetattr(0, &t) != 0) return call.fail("tcgetattr failed");
      s.saved = t;
      // Both roads out: a normal return from main, and exit_process (os.exit).
      std::atexit(restore_terminal);
      add_exit_hook(restore_terminal);
    }
    termios raw = *s.saved;
    ::cfmakeraw(&raw);
    // cfmakeraw turns output processing off. It goes back on so that printed newlines are still
    // handled as the terminal's own settings say.
    raw.c_oflag |= OPOST;
    // A read returns as soon as one byte is there; timeouts are left to poll.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(0, TCSANOW, &raw) != 0) return call.fail("tcsetattr failed");
    return Value::boolean(true);
  }
  // Raw mode was never on, so there is nothing to undo.
  if (!s.saved) return Value::boolean(true);
  if (::tcsetattr(0, TCSANOW, &*s.saved) != 0) return call.fail("tcsetattr failed");
  return Value::boolean(true);
}

Expected<Value> size(NativeCall&) {
  int64_t rows = 24;
  int64_t cols = 80;
  // Standard output first, then error, then input, so the size is still found when some of them
  // are redirected. If none gives a size, 24 by 80 stands.
  for (int fd : {1, 2, 0}) {
    winsize ws{};
    // A terminal that reports 0 rows or columns does not know its size and is skipped.
    if (::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows = ws.ws_row;
      cols = ws.ws_col;
      break;
    }
  }
  ValueMap m;
  m.set("rows", Value::integer(rows));
  m.set("cols", Value::integer(cols));
  return Value::map(std::move(m));
}

// Asks about standard output, whereas raw_mode asks about standard input; with one redirected the
// two can differ.
Expected<Value> is_tty(NativeCall&) { return Value::boolean(::isatty(1) != 0); }

}  // namespace

std::variant<std::string, KeyIncomplete> decode_key(std::string_view b) {
  if (b.empty()) return KeyIncomplete{};
  unsigned char first = static_cast<unsigned char>(b[0]);
  // These bytes must be named before the ctrl ranges below: 0x09, for one, lies inside them and
  // would come out as "ctrl-i".
  switch (first) {
    case 0x00: return std::string("ctrl-space");
    case 0x08:
    case 0x7F: return std::string("backspace");
    case 0x09: return std::string("tab");
    case 0x0A:
    case 0x0D: return std::string("enter");
    case 0x1B: return decode_escape(b);
    default: break;
  }
  // Setting these bits turns the control byte into its lower-case letter: 0x03 becomes 0x63, 'c'.
  if (first >= 0x01 && first <= 0x1A) return "ctrl-" + std::string(1, static_cast<char>(first | 0x60));
  // The same for the punctuation after ESC: 0x1D becomes 0x5D, ']'.
  if (first >= 0x1C && first <= 0x1F) return "ctrl-" + std::string(1, static_cast<char>(first | 0x40));
  return decode_char(b);
}

void add_term_input(ExportBuilder& term) {
  term.function("is_tty", 1, is_tty);
  term.function("size", 1, size);
  term.function("raw_mode", 1, raw_mode);
  term.function("poll", 1, poll);
  term.function("read_key", 0, read_key, Named::Collected);
}

}  // namespace vemo
