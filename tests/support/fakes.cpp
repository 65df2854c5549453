/*
 * Provides helpers for temporary folders and binary whole-file reads and writes, and builds
 * FakeSession, which sends timer expiries to the session and removes a folder it created itself.
 */
#include "fakes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace koru::test {

std::string MakeTempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "koru-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  // If mkdtemp fails, the result is an empty string.
  return made ? std::string(made) : std::string();
}

void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  // The error_code overload ignores removal failures instead of throwing from the destructor.
  std::filesystem::remove_all(folder, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

FakeSession::FakeSession(std::string f)
    : folder(f.empty() ? MakeTempFolder() : f),
      ownFolder(f.empty()),
      session(Ports{clock, timers, dialogs, controls}, folder, "3.0.8") {
  timers.onExpiry = [this](int id) { session.OnTimer(id); };
}

FakeSession::~FakeSession() {
  if (ownFolder) RemoveFolder(folder);
}

}  // namespace koru::test
