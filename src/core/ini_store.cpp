#include "ini_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text.h"
#include "trace.h"

namespace koru {

namespace {
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool ReadWholeFile(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // what was read stays
    }
    if (n == 0) return true;
    out.append(buf, size_t(n));
  }
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(w);
  }
  return true;
}
}  // namespace

std::vector<CIniEx::Section> CIniEx::Parse(std::string_view content) {
  std::vector<Section> sections;
  bool pendingHeader = false;  // a header seen, its section not created until an entry comes
  std::string pendingName;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view line = content.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      pendingHeader = true;
      pendingName.assign(line.substr(1, line.size() - 2));
      continue;
    }
    if (pendingHeader) {
      sections.push_back(Section{pendingName, {}});
      pendingHeader = false;
    } else if (sections.empty()) {
      sections.push_back(Section{});
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      sections.back().entries.push_back({std::string(line), {}});
    else
      sections.back().entries.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
  }
  return sections;
}

std::string CIniEx::Serialize() const {
  std::string out;
  for (const Section& s : sections_) {
    if (!s.name.empty()) {
      out += '[';
      out += s.name;
      out += "]\r\n";
    }
    for (const Entry& e : s.entries) {
      out += e.key;
      if (!e.key.empty()) out += '=';
      out += e.value;
      out += "\r\n";
    }
  }
  return out;
}

int CIniEx::Open(const std::string& fileName) {
  if (!fileName_.empty()) {
    Write();
    Clear();
  }
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string content;
  ReadWholeFile(fd, content);
  ::close(fd);
  fileName_ = fileName;
  sections_ = Parse(content);
  changed_ = false;
  return 1;
}

const CIniEx::Section* CIniEx::FindSection(std::string_view name) const {
  for (const Section& s : sections_)
    if (EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

CIniEx::Section* CIniEx::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

std::string CIniEx::GetValue(std::string_view section, std::string_view key, std::string_view def) const {
  const Section* s = FindSection(section);
  if (!s) return std::string(def);
  for (auto it = s->entries.rbegin(); it != s->entries.rend(); ++it)
    if (EqualsNoCase(it->key, key)) return it->value;
  return std::string(def);
}

void CIniEx::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  if (fileName_.empty()) {
    Trace("CIniEx::SetValue - no file open, value ignored");
    return;
  }
  SetValueNoFileCheck(section, key, value);
}

void CIniEx::SetValueNoFileCheck(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
    changed_ = true;
  }
  for (auto it = s->entries.rbegin(); it != s->entries.rend(); ++it) {
    if (EqualsNoCase(it->key, key)) {
      if (!EqualsNoCase(it->value, value)) changed_ = true;
      it->value.assign(value);
      return;
    }
  }
  s->entries.push_back({std::string(key), std::string(value)});
  changed_ = true;
}

void CIniEx::SetValue(std::string_view section, std::string_view key, int value) {
  SetValue(section, key, Format("%d", value));
}

void CIniEx::SetValue(std::string_view section, std::string_view key, float value) {
  SetValue(section, key, Format("%f", double(value)));
}

bool CIniEx::Write() {
  if (!changed_ || fileName_.empty()) return true;
  // A temporary file beside the target, then rename: a crash or a full disk never leaves a
  // truncated file behind.
  std::string tmp = fileName_ + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  bool ok = fd >= 0;
  if (ok) {
    ok = WriteAll(fd, Serialize()) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok) {
      ::chmod(tmp.c_str(), 0644);
      ok = ::rename(tmp.c_str(), fileName_.c_str()) == 0;
    }
    if (!ok) ::unlink(tmp.c_str());
  }
  if (!ok) Trace("ERROR!!!!: The file could not open for writing\n");
  return ok;
}

void CIniEx::AdoptFile(const std::string& fileName) {
  fileName_ = fileName;
  changed_ = true;
}

void CIniEx::Clear() {
  sections_.clear();
  fileName_.clear();
  changed_ = false;
}

}  // namespace koru
