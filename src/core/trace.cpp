/*
 * Writes diagnostic lines to the target that KORU_TRACE names, which is resolved once, on the
 * first call. A mutex keeps concurrent lines whole, and each line is flushed as it is written.
 */
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace koru {

namespace {
struct TraceTarget {
  FILE* file = nullptr;
  bool owned = false;
  TraceTarget() {
    const char* where = std::getenv("KORU_TRACE");
    // Unset, empty or "0" leaves file null, which turns every trace off.
    if (!where || !*where || std::string(where) == "0") return;
    std::string w(where);
    if (w == "1" || w == "stderr") {
      file = stderr;
    } else {
      file = std::fopen(where, "a");
      owned = file != nullptr;
    }
  }
  ~TraceTarget() {
    // Only a file this code opened is closed; stderr stays open.
    if (owned) std::fclose(file);
  }
};
TraceTarget& Target() {
  static TraceTarget target;
  return target;
}
std::mutex traceMutex;
}  // namespace

bool TraceEnabled() { return Target().file != nullptr; }

void Trace(std::string_view line) {
  FILE* f = Target().file;
  if (!f) return;
  std::lock_guard<std::mutex> lock(traceMutex);
  std::fwrite(line.data(), 1, line.size(), f);
  if (line.empty() || line.back() != '\n') std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace koru
