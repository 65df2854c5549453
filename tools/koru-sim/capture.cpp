/*
 * Reads the text log format back into a Capture of TX bytes and their timing. ParseCapture splits
 * an in-memory string on newlines and LoadCapture reads a file with getline, but both feed each
 * line in turn to a CaptureBuilder. The builder appends to one growing byte string, records one
 * chunk per TX line that carried bytes, and Finish then attaches the device kind. The kind comes
 * from the caller, else from the first start line naming a known device; it decides whether a TX
 * line of bare hexadecimal digits is decoded as old-style hex bytes.
 */
#include "capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device_util.h"

namespace koru::sim {
namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character, which
// UnescapeLogText treats as a bad escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Builds a throwaway device with default options only to ask whether its kind sends binary frames.
bool SendsBinaryFrames(DeviceKind kind) { return MakeDevice(kind, DeviceOptions{})->BinaryFrames(); }

// Builds a capture line by line, so that a large file is never held twice.
class CaptureBuilder {
 public:
  // With the kind given up front, the binary flag is fixed before the first line and Start ignores
  // every start line.
  explicit CaptureBuilder(std::optional<DeviceKind> kind) : kind_(kind) {
    if (kind_) binary_ = SendsBinaryFrames(*kind_);
  }

  // Takes one line without its newline; returns false, with `error` set, only for a TX line with a
  // bad time stamp or escape, while lines without a space, other notes and RX lines pass silently.
  bool Add(std::string_view line, size_t number, std::string* error) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a file that went through an editor
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return true;
    const std::string_view rest = line.substr(space + 1);
    // A start line is tested before the TX tag and never has its time stamp parsed.
    if (rest.rfind("-- start ", 0) == 0) return Start(rest);
    if (rest.rfind("TX ", 0) != 0) return true;
    const std::string_view text = rest.substr(3);
    double at = 0;
    if (!ParseSeconds(line.substr(0, space), &at)) return Fail(number, "bad time stamp", error);
    const size_t before = capture_.bytes.size();
    // binary_ is only set once a kind is known, so TX lines that come before the start line are
    // read as escaped text. Old form example: "5B01025D" is even-length and all hex, giving the
    // four bytes 0x5B 0x01 0x02 0x5D.
    if (binary_ && IsOldHexForm(text)) {
      for (size_t i = 0; i < text.size(); i += 2) {
        // IsOldHexForm guaranteed an even length of valid digits, so i + 1 is in range and
        // HexDigit never returns -1 here.
        capture_.bytes += static_cast<char>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1]));
      }
    } else {
      std::string bytes;
      if (!UnescapeLogText(text, &bytes)) return Fail(number, "bad escape (\\x and two hexadecimal digits)", error);
      capture_.bytes += bytes;
    }
    // An empty TEXT is not hex form and unescapes to nothing, so it adds no chunk and does not set
    // the time origin.
    if (capture_.bytes.size() == before) return true;  // nothing sent
    if (capture_.chunks.empty()) first_ = at;
    const double previous = capture_.chunks.empty() ? 0 : capture_.chunks.back().at;
    // Clamping to the previous chunk keeps times non-decreasing: stamps 10.0, 10.5 and 9.0 give 0,
    // 0.5 and 0.5 rather than -1.0. `end` is the running total, which ChunkBytes slices between.
    capture_.chunks.push_back({std::max(previous, at - first_), capture_.bytes.size()});
    return true;
  }

  // Moves the capture out, so the builder is spent afterwards; without a kind the whole parse
  // fails even if TX lines were read.
  std::optional<Capture> Finish(std::string* error) {
    if (!kind_) {
      *error = "no \"-- start device=KIND\" line says which device this is (give the kind)";
      return std::nullopt;
    }
    capture_.kind = *kind_;
    return std::move(capture_);
  }

 private:
  // An unknown name leaves kind_ empty, so a later start line can still set it; the name runs from
  // after "device=" to the next space or the end.
  bool Start(std::string_view rest) {
    if (kind_) return true;
    const size_t at = rest.find("device=");
    if (at == std::string_view::npos) return true;
    std::string_view name = rest.substr(at + 7);
    name = name.substr(0, name.find(' '));
    kind_ = DeviceKindFromName(name);
    if (kind_) binary_ = SendsBinaryFrames(*kind_);
    return true;
  }

  static bool IsOldHexForm(std::string_view text) { return text.size() % 2 == 0 && IsHexDigits(text); }

  // strtod needs a NUL-terminated string, hence the bounded copy; trailing characters fail the end
  // check, and NaN fails both comparisons.
  static bool ParseSeconds(std::string_view text, double* seconds) {
    if (text.empty() || text.size() > 32) return false;
    const std::string copy(text);
    char* end = nullptr;
    *seconds = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && *seconds >= 0 && *seconds < 1e12;
  }

  static bool Fail(size_t number, const std::string& what, std::string* error) {
    *error = "line " + std::to_string(number) + ": " + what;
    return false;
  }

  std::optional<DeviceKind> kind_;
  bool binary_ = false;
  double first_ = 0;
  Capture capture_;
};

}  // namespace

// Upper-case escapes: the byte 0x5C gives \x5C and 0x0D gives \x0D; the reserve is only the lower
// bound of one character per byte.
std::string EscapeLogText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      text += static_cast<char>(b);
    } else {
      text += "\\x";
      text += kDigits[b >> 4];
      text += kDigits[b & 0xF];
    }
  }
  return text;
}

bool UnescapeLogText(std::string_view text, std::string* bytes) {
  // Cleared first, so on failure it holds the bytes decoded before the bad escape.
  bytes->clear();
  bytes->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *bytes += text[i];
      continue;
    }
    // Four characters must remain from the backslash; the x must be lower-case while the digits
    // may be either case.
    if (text.size() - i < 4 || text[i + 1] != 'x' || HexDigit(text[i + 2]) < 0 || HexDigit(text[i + 3]) < 0) {
      return false;
    }
    *bytes += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
    i += 3;
  }
  return true;
}

// A final line without a newline is still fed, and a trailing newline adds no empty line; empty
// text goes straight to Finish, which fails unless `kind` was given.
std::optional<Capture> ParseCapture(std::string_view text, std::optional<DeviceKind> kind, std::string* error) {
  CaptureBuilder builder(kind);
  size_t number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (!builder.Add(text.substr(0, nl), ++number, error)) return std::nullopt;
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return builder.Finish(error);
}

std::shared_ptr<const Capture> LoadCapture(const std::string& path, std::optional<DeviceKind> kind,
                                           std::string* error) {
  // Binary mode keeps carriage returns, which Add strips itself.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  CaptureBuilder builder(kind);
  char* line = nullptr;
  size_t capacity = 0;
  size_t number = 0;
  bool ok = true;
  // getline grows one buffer reused for every line, and n includes the newline when present;
  // reading stops at the first line Add rejects.
  for (ssize_t n; ok && (n = getline(&line, &capacity, file)) >= 0;) {
    std::string_view text(line, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    ok = builder.Add(text, ++number, error);
  }
  // ferror tells a read failure apart from the normal end of file that also ends the loop; it must
  // be read before fclose.
  const bool readError = std::ferror(file) != 0;
  std::free(line);
  std::fclose(file);
  if (ok && readError) {
    *error = "cannot read it";
    ok = false;
  }
  std::optional<Capture> capture = ok ? builder.Finish(error) : std::nullopt;
  // Every failure, whether parse, read or missing kind, gets the path prefix here.
  if (!capture) {
    *error = path + ": " + *error;
    return nullptr;
  }
  return std::make_shared<const Capture>(std::move(*capture));
}

}  // namespace koru::sim
