#pragma once
// What the fuzz targets share: a reader of structured inputs and property checks that abort
// with the offending bytes written as a C string, ready to paste into a regression test.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace koru::fuzz {

// Reads an input front to back; past its end every read gives zero or nothing, so any input
// is a valid one.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return rest_.empty(); }
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = uint8_t(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view Take(size_t n) {
    n = std::min(n, rest_.size());
    std::string_view taken = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return taken;
  }
  // One length byte, then that many bytes.
  std::string_view Chunk() { return Take(Byte()); }
  // Up to the next line feed, which is consumed and not returned.
  std::string_view Line() {
    size_t nl = rest_.find('\n');
    std::string_view line = rest_.substr(0, nl);
    rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
    return line;
  }
  std::string_view Rest() { return Take(rest_.size()); }

 private:
  std::string_view rest_;
};

// A folder of the process's own, made on first use (in memory when /dev/shm exists, so that
// writing files costs little) and removed when the process exits normally.
inline const std::string& ScratchFolder() {
  // Never destroyed: the exit handler below still needs it after static destructors ran.
  static const std::string* const folder = [] {
    std::string made;
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string tmpl = std::string(base) + "/koru-fuzz-XXXXXX";
      if (mkdtemp(tmpl.data())) {
        made = tmpl;
        break;
      }
    }
    if (made.empty()) {
      std::fprintf(stderr, "cannot make a scratch folder\n");
      std::abort();
    }
    return new std::string(made);
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    }) == 0;
  }();
  (void)cleanup;
  return *folder;
}

// The bytes as a C string literal (escapes for everything outside printable ASCII).
inline std::string CString(std::string_view bytes) {
  std::string out = "\"";
  bool lastWasHex = false;
  for (unsigned char c : bytes) {
    char buf[8];
    bool hex = false;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x20 && c < 0x7F) {
      // A hex escape swallows the hex digits after it: break the literal there.
      if (lastWasHex && std::isxdigit(c)) out += "\" \"";
      out += char(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      hex = true;
    }
    lastWasHex = hex;
  }
  out += '"';
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition, std::string_view a = {},
                              std::string_view b = {}) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
  if (!a.empty() || !b.empty()) {
    std::fprintf(stderr, "  got:      %s\n", CString(a).c_str());
    std::fprintf(stderr, "  expected: %s\n", CString(b).c_str());
  }
  std::abort();
}

}  // namespace koru::fuzz

#define KORU_FUZZ_CHECK(cond) \
  do {                        \
    if (!(cond)) ::koru::fuzz::Fail(__FILE__, __LINE__, #cond); \
  } while (0)

// Compares two texts and shows both when they differ (temporaries live to the end of the check).
#define KORU_FUZZ_CHECK_EQ(got, expected)                                                        \
  do {                                                                                           \
    const auto& koru_got_ = (got);                                                               \
    const auto& koru_expected_ = (expected);                                                     \
    const std::string_view koru_a_(koru_got_), koru_b_(koru_expected_);                          \
    if (koru_a_ != koru_b_)                                                                      \
      ::koru::fuzz::Fail(__FILE__, __LINE__, #got " == " #expected, koru_a_, koru_b_);           \
  } while (0)
