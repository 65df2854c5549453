#include "ini_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text.h"
#include "trace.h"

namespace koru {

namespace {
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads at most limit + 1 bytes, so that a file that grew past the limit is seen as such.
bool ReadAtMost(int fd, size_t limit, std::string& out) {
  char buf[65536];
  while (out.size() <= limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit + 1 - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // what was read stays
    }
    if (n == 0) return true;
    out.append(buf, size_t(n));
  }
  return true;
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

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::string NotRegular(mode_t mode) { return Format("not a regular file (%s)", FileKind(mode)); }

// The file a chain of symbolic links ends at (the path itself when it is none); the end may
// not exist yet. Empty with why set when the chain cannot be followed.
std::string FollowLinks(std::string path, std::string& why) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      why = std::strerror(errno);
      return {};
    }
    target.resize(size_t(n));
    if (target.empty() || target[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = std::move(target);
  }
  why = std::strerror(ELOOP);
  return {};
}

// Rewrites the file where it is: its inode, mode, owner, group and links stay.
bool RewriteInPlace(const std::string& path, const std::string& content, std::string& why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0 && WriteAll(fd, content) && ::ftruncate(fd, off_t(content.size())) == 0 &&
            ::fsync(fd) == 0;
  if (!ok) why = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

// Creates path + ".tmp" with the content and the mode, owner and group of existing (when
// given), then renames it over path. False with keepInPlace set when the replacement could
// not keep the owner or group; false with why otherwise.
bool ReplaceAtomically(const std::string& path, const struct stat* existing, const std::string& content,
                       bool& keepInPlace, std::string& why) {
  // One fixed name: a save killed half-way leaves one leftover, which the next save replaces.
  const std::string tmp = path + ".tmp";
  const auto refused = [&] {
    why = std::strerror(errno);
    return false;
  };
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return refused();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, existing ? 0600 : 0666);
  if (fd < 0) return refused();
  bool ok = true;
  if (existing) {
    struct stat mine;
    ok = ::fstat(fd, &mine) == 0;
    if (ok && (mine.st_uid != existing->st_uid || mine.st_gid != existing->st_gid) &&
        ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      keepInPlace = true;
      ok = false;
    }
    ok = ok && ::fchmod(fd, existing->st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, content) && ::fsync(fd) == 0;
  if (!ok && !keepInPlace) why = std::strerror(errno);
  ::close(fd);
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (why.empty() && !keepInPlace) why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}
}  // namespace

std::vector<CIniEx::Section> CIniEx::Parse(std::string_view content, IniSyntax syntax) {
  std::vector<Section> sections;
  bool pendingHeader = false;  // a header seen, its section not created until an entry comes
  std::string pendingName;
  int pendingLine = 0;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (syntax.byteOrderMark && content.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    content.remove_prefix(kByteOrderMark.size());
  size_t pos = 0;
  int number = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view line = content.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    ++number;
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    if (syntax.comments) {
      const size_t first = line.find_first_not_of(" \t");
      if (first != std::string_view::npos && (line[first] == ';' || line[first] == '#')) continue;
    }
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      if (syntax.emptySections) {
        sections.push_back(Section{std::string(line.substr(1, line.size() - 2)), {}, number});
        continue;
      }
      pendingHeader = true;
      pendingName.assign(line.substr(1, line.size() - 2));
      pendingLine = number;
      continue;
    }
    if (pendingHeader) {
      sections.push_back(Section{pendingName, {}, pendingLine});
      pendingHeader = false;
    } else if (sections.empty()) {
      sections.push_back(Section{});
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      sections.back().entries.push_back({std::string(line), {}, number, false});
    else
      sections.back().entries.push_back(
          {std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)), number, true});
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

Status CIniEx::Open(const std::string& fileName, IniSyntax syntax) {
  if (!fileName_.empty()) {
    Write();
    Clear();
  }
  error_.clear();
  // Looked at before opening: a FIFO would block the open, a device would be opened.
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) {
    const int error = errno;
    if (error != ENOENT) error_ = std::strerror(error);
    return Status::FromErrno(error);
  }
  int fd = S_ISREG(st.st_mode) ? ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd < 0) {
    const int error = S_ISREG(st.st_mode) ? errno : 0;
    error_ = error ? std::strerror(error) : NotRegular(st.st_mode);
    return Status::Failure(LowerFirst(error_), error);
  }
  std::string content;
  // The file itself is checked again: the path may have been changed since.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = NotRegular(st.st_mode);
  } else {
    if (size_t(st.st_size) <= kMaxFileBytes) ReadAtMost(fd, kMaxFileBytes, content);
    if (size_t(st.st_size) > kMaxFileBytes || content.size() > kMaxFileBytes)
      error_ = Format("larger than %zu MiB", kMaxFileBytes >> 20);
  }
  ::close(fd);
  if (!error_.empty()) return Status::Failure(error_);
  fileName_ = fileName;
  sections_ = Parse(content, syntax);
  changed_ = false;
  return {};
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
  // A line feed would end the entry and make the rest of the value entries of their own.
  if (value.find('\n') != std::string_view::npos) {
    refusedKeys_.emplace_back(key);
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
  error_.clear();
  const std::string path = FollowLinks(fileName_, error_);
  struct stat st;
  bool exists = false;
  if (error_.empty()) {
    exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
      error_ = std::strerror(errno);
    else if (exists && !S_ISREG(st.st_mode))
      error_ = NotRegular(st.st_mode);
    else if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
      error_ = std::strerror(errno);  // a replacing rename would ignore the file's own mode
  }
  if (error_.empty()) {
    const std::string content = Serialize();
    // A replacement would cut the file's other names off.
    bool inPlace = exists && st.st_nlink > 1;
    if (inPlace || !ReplaceAtomically(path, exists ? &st : nullptr, content, inPlace, error_)) {
      if (inPlace) {
        error_.clear();
        RewriteInPlace(path, content, error_);
      }
    }
  }
  if (!error_.empty()) Trace("ERROR!!!!: The file could not open for writing\n");
  return error_.empty();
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
