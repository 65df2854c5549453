/*
 * One table gives each line end its bytes and name, and turns a name back into its line end.
 */
#include "line_end.h"

namespace koru {

namespace {
struct Entry {
  LineEnd end;
  std::string_view bytes, name;
};
constexpr Entry kEntries[] = {
    {LineEnd::kNone, "", "NONE"},
    {LineEnd::kCr, "\r", "CR"},
    {LineEnd::kLf, "\n", "LF"},
    {LineEnd::kCrLf, "\r\n", "CRLF"},
};
const Entry& EntryOf(LineEnd end) {
  for (const Entry& e : kEntries)
    if (e.end == end) return e;
  // An end not in the table reads as NONE, with no bytes.
  return kEntries[0];
}
}  // namespace

std::string_view LineEndBytes(LineEnd end) { return EntryOf(end).bytes; }
std::string_view LineEndName(LineEnd end) { return EntryOf(end).name; }

LineEnd LineEndFromName(std::string_view name) {
  for (const Entry& e : kEntries)
    if (e.name == name) return e.end;
  // Names match exactly, case included: "crlf" or an unknown name gives kNone.
  return LineEnd::kNone;
}

}  // namespace koru
