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
  line.append(who).append(": ").append(text);
  // A device's bytes never reach here, but a path or a reason might hold a line break.
  for (size_t i = prefixPriority_ ? 3 : 0; i < line.size(); ++i)
    if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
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
