#include "journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace koru::gateway {

namespace {

// Standard error is the journal's stream when it is the one systemd named (JOURNAL_STREAM
// "device:inode"), not merely inherited by a child that redirected it.
bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

Journal::Journal() : prefixPriority_(StderrIsJournal()) {}

void Journal::Say(Priority priority, std::string_view who, std::string_view text) const {
  std::string line;
  line.reserve(who.size() + text.size() + 8);
  if (prefixPriority_) line += "<" + std::to_string(int(priority)) + ">";
  // A path or a reason might hold a line break, a file's value any byte: one line each, and
  // no control character reaches a terminal that shows the journal.
  for (std::string_view part : {who, std::string_view(": "), text}) {
    for (const char c : part) {
      const unsigned char b = static_cast<unsigned char>(c);
      if (c == '\n' || c == '\r') {
        line += ' ';
      } else if (b < 0x20 || b == 0x7F) {
        static const char kHex[] = "0123456789ABCDEF";
        line += "\\x";
        line += kHex[b >> 4];
        line += kHex[b & 15];
      } else {
        line += c;
      }
    }
  }
  line += '\n';
  // One write per line: lines of a busy gateway do not interleave.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace koru::gateway
