#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace koru {

void ConsoleModel::Append(std::string_view text, Colour colour, bool clear, bool lineFeed) {
  if (clear) {
    removedLines_ += lines_.size();
    lines_.clear();
    lines_.emplace_back();
    runningLength = 0;
  }
  // The older half goes once the console holds its maximum, so trimming stays rare.
  size_t n = lines_.size();
  if (n >= kMaxLines) {
    size_t drop = n / 2;
    lines_.erase(lines_.begin(), lines_.begin() + drop);
    removedLines_ += drop;
    runningLength = 0;
  }

  bool addBreak = false;
  if (lineFeed) {
    addBreak = true;
    runningLength = 0;
  } else if (!text.empty() && text.find('\n') != std::string_view::npos) {
    runningLength = 0;
  } else if (runningLength + int(text.size()) > lineLimit) {
    addBreak = true;
    runningLength = 0;
  } else {
    runningLength += int(text.size());
  }

  Insert(text, colour);
  if (addBreak) Insert("\n", colour);

  if (tap_) {
    if (addBreak) {
      std::string piece;
      piece.reserve(text.size() + 1);
      piece.append(text);
      piece.push_back('\n');
      tap_->WritePiece(piece);
    } else if (!text.empty()) {
      tap_->WritePiece(text);
    }
  }
  ++generation_;
  if (onChanged) onChanged();
}

void ConsoleModel::Insert(std::string_view piece, Colour colour) {
  size_t pos = 0;
  while (pos < piece.size()) {
    size_t nl = piece.find('\n', pos);
    size_t end = nl == std::string_view::npos ? piece.size() : nl;
    if (end > pos) {
      ConsoleLine& line = lines_.back();
      if (line.runs.empty() || !(line.runs.back().colour == colour))
        line.runs.push_back({uint32_t(line.text.size()), colour});
      line.text.append(piece.data() + pos, end - pos);
    }
    if (nl == std::string_view::npos) break;
    lines_.emplace_back();
    pos = nl + 1;
  }
}

void ConsoleModel::Clear() {
  removedLines_ += lines_.size();
  lines_.clear();
  lines_.emplace_back();
  ++generation_;
  if (onChanged) onChanged();
}

std::string ConsoleModel::Text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines_[i].text;
  }
  return out;
}

std::string ConsoleModel::SaveText(const std::string& path) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  std::string out;
  for (const ConsoleLine& line : lines_) {
    out.append(line.text, 0, std::min<size_t>(line.text.size(), 2048));
    out.push_back('\n');
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      std::string err = std::strerror(errno);
      ::close(fd);
      return err;
    }
    done += size_t(w);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    std::string err = std::strerror(errno);
    ::close(fd);
    return err;
  }
  ::close(fd);
  return {};
}

}  // namespace koru
