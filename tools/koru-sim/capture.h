#pragma once
// The log's text form and a recorded capture read back from it.
//
// A log line is "SECONDS TAG TEXT": SECONDS since the program started ("%.3f"), TAG "TX" (bytes
// sent), "RX" (bytes received) or "--" (a note), then one space and TEXT. TEXT keeps the bytes
// 0x20-0x7E as they are, except the backslash, and writes every other byte as "\xHH" (two
// hexadecimal digits): each line maps back to exactly the bytes it records. Logs written before
// this form showed the frames of binary devices (ZOLT) as bare hexadecimal digits; such a TX
// line is told apart by being hexadecimal digits only (a binary frame's first byte, 0x5B, is
// "[" in the escaped form), in a capture whose start line names such a device.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"

namespace koru::sim {

std::string EscapeLogText(std::string_view bytes);
// The bytes TEXT records; false on a backslash not followed by "x" and two hexadecimal digits.
bool UnescapeLogText(std::string_view text, std::string* bytes);

// The TX lines of a log: what the device sent, and when.
struct Capture {
  DeviceKind kind = DeviceKind::Orbx;
  struct Chunk {
    double at;   // seconds after the first chunk
    size_t end;  // end of its bytes in `bytes`
  };
  std::string bytes;  // every chunk's bytes, in order
  std::vector<Chunk> chunks;

  std::string_view ChunkBytes(size_t i) const {
    const size_t begin = i == 0 ? 0 : chunks[i - 1].end;
    return std::string_view(bytes).substr(begin, chunks[i].end - begin);
  }
};

// Reads a log's text. The kind is `kind` when given, else the one its "-- start device=KIND"
// line names; neither is an error. Lines of other tags are skipped; a TX line with a bad time
// stamp or escape is an error naming its line ("line 12: ..."). Time stamps that go back (a
// hand-joined file) play at once.
std::optional<Capture> ParseCapture(std::string_view text, std::optional<DeviceKind> kind, std::string* error);
// The same from a file; errors start with the file name.
std::shared_ptr<const Capture> LoadCapture(const std::string& path, std::optional<DeviceKind> kind,
                                           std::string* error);

}  // namespace koru::sim
