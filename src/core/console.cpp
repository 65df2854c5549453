#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "byte_scan.h"

namespace koru {

namespace {
bool HasBreak(std::string_view text) { return byte_scan::HasLineBreak(text); }
}  // namespace

void ConsoleTap::WriteComposed(std::string_view text, Colour, bool lineBreak) {
  if (!lineBreak) {
    WritePiece(text);
    return;
  }
  std::string piece;
  piece.reserve(text.size() + 1);
  piece.append(text);
  piece.push_back('\n');
  WritePiece(piece);
}

inline void ConsoleModel::GatherPiece(std::string_view text, bool lineBreak) {
  if (text.size() < kGatherBytes - gatheredSize_) {  // room for a break too
    byte_scan::CopyShort(gathered_.get() + gatheredSize_, text);
    gatheredSize_ += text.size();
    if (lineBreak) gathered_[gatheredSize_++] = '\n';
  } else {
    Gather(text, lineBreak);
  }
}

void ConsoleModel::Append(std::string_view text, Colour colour, bool clear, bool lineFeed) {
  if (clear) {
    Clear();
    runningLength = 0;
  }
  // The older half goes once the console holds its maximum, so trimming stays rare.
  const size_t lines = keepText ? lines_.size() : lengths_.size() - lengthsHead_;
  if (lines >= kMaxLines || (bytes_ > kMaxBytes && lines > 1)) {
    DropOlderHalf();
    runningLength = 0;
  }

  bool addBreak = false;
  const bool hasBreak = HasBreak(text);
  if (lineFeed) {
    addBreak = true;
    runningLength = 0;
  } else if (hasBreak) {
    runningLength = 0;
  } else if (runningLength + int(text.size()) > lineLimit) {
    addBreak = true;
    runningLength = 0;
  } else {
    runningLength += int(text.size());
  }

  if (keepText) {
    Insert(text, colour, hasBreak);
    if (addBreak) LineFeed();
  } else if (!hasBreak) {  // Count's common case, without the call
    if (!text.empty()) {
      lengths_.back() += text.size();
      bytes_ += text.size();
      afterCr_ = false;
    }
    if (addBreak) {
      if (!afterCr_) lengths_.push_back(0);
      afterCr_ = false;
    }
  } else {
    Count(text, hasBreak, addBreak);
  }

  if (tap_ && (addBreak || !text.empty())) {
    if (gather_)
      GatherPiece(text, addBreak);
    else
      tap_->WriteComposed(text, colour, addBreak);
  }
  ++generation_;
  if (onChanged) onChanged();
}

void ConsoleModel::PutPieces(std::string_view text, const PieceEnd* ends, size_t count, bool lineFeed) {
  // The text kept, a colour tap or a listener want the pieces one by one; so do a trim, a line
  // break inside or one the line limit would add between pieces.
  const size_t lines = lengths_.size() - lengthsHead_;
  const bool oneLine = !keepText && !onChanged && (!tap_ || gather_) && count > 0 &&
                       lines < kMaxLines && bytes_ + text.size() <= kMaxBytes && lineLimit >= 0 &&
                       runningLength >= 0 && size_t(runningLength) + text.size() <= size_t(lineLimit) &&
                       !HasBreak(text) && text.size() + 1 < kGatherBytes;
  if (!oneLine) {
    PieceSink::PutPieces(text, ends, count, lineFeed);
    return;
  }
  if (!text.empty()) {
    lengths_.back() += text.size();
    bytes_ += text.size();
    afterCr_ = false;
  }
  if (lineFeed) {
    runningLength = 0;
    if (!afterCr_) lengths_.push_back(0);
    afterCr_ = false;
  } else {
    runningLength += int(text.size());
  }
  if (tap_ && (lineFeed || !text.empty())) GatherPiece(text, lineFeed);
  generation_ += count;
}

void ConsoleModel::SetTap(ConsoleTap* tap) {
  HandOver();
  tap_ = tap;
  gather_ = tap && tap->TakesGatheredBytes();
  commitHandsOver_ = !gather_ || tap->NeedsBytesAtCommit();
  if (gather_ && !gathered_) gathered_ = std::make_unique<char[]>(kGatherBytes);
}

void ConsoleModel::Commit() const {
  if (!commitHandsOver_) return;
  Flush();
}

void ConsoleModel::Flush() const {
  HandOver();
  if (tap_) tap_->Commit();  // the hand-over may have failed and removed the tap
}

void ConsoleModel::HandOver() const {
  if (gatheredSize_ == 0) return;
  const size_t n = gatheredSize_;
  gatheredSize_ = 0;  // first: a failing tap may be removed from inside WritePiece
  if (tap_) tap_->WritePiece(std::string_view(gathered_.get(), n));
}

void ConsoleModel::Gather(std::string_view text, bool lineBreak) {
  // GatherPiece copies what fits; here the gathered bytes make room first.
  HandOver();
  if (!tap_) return;
  if (text.size() >= kGatherBytes) {
    tap_->WritePiece(text);
    if (lineBreak && tap_) tap_->WritePiece("\n");
    return;
  }
  byte_scan::CopyShort(gathered_.get() + gatheredSize_, text);
  gatheredSize_ += text.size();
  if (lineBreak) gathered_[gatheredSize_++] = '\n';
}

void ConsoleModel::Insert(std::string_view piece, Colour colour, bool mayHoldBreak) {
  size_t pos = 0;
  while (pos < piece.size()) {
    size_t br = mayHoldBreak ? piece.find_first_of("\n\r", pos) : std::string_view::npos;
    size_t end = br == std::string_view::npos ? piece.size() : br;
    if (end > pos) {
      ConsoleLine& line = lines_.back();
      if (line.runs.empty() || !(line.runs.back().colour == colour))
        line.runs.push_back({uint32_t(line.text.size()), colour});
      line.text.append(piece.data() + pos, end - pos);
      bytes_ += end - pos;
      afterCr_ = false;
    }
    if (br == std::string_view::npos) break;
    if (piece[br] == '\r') {
      NewLine();
      afterCr_ = true;
    } else {
      LineFeed();
    }
    pos = br + 1;
  }
}

void ConsoleModel::LineFeed() {
  if (!afterCr_) NewLine();
  afterCr_ = false;
}

void ConsoleModel::NewLine() {
  if (spare_.empty()) {
    lines_.emplace_back();
  } else {
    lines_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
}

void ConsoleModel::Count(std::string_view piece, bool mayHoldBreak, bool addBreak) {
  // Insert and LineFeed, counting lengths only.
  size_t pos = 0;
  while (pos < piece.size()) {
    const size_t br = mayHoldBreak ? piece.find_first_of("\n\r", pos) : std::string_view::npos;
    const size_t end = br == std::string_view::npos ? piece.size() : br;
    if (end > pos) {
      lengths_.back() += end - pos;
      bytes_ += end - pos;
      afterCr_ = false;
    }
    if (br == std::string_view::npos) break;
    if (piece[br] == '\r') {
      lengths_.push_back(0);
      afterCr_ = true;
    } else {
      if (!afterCr_) lengths_.push_back(0);
      afterCr_ = false;
    }
    pos = br + 1;
  }
  if (addBreak) {
    if (!afterCr_) lengths_.push_back(0);
    afterCr_ = false;
  }
}

void ConsoleModel::DropOlderHalf() {
  if (!keepText) {
    const size_t drop = (lengths_.size() - lengthsHead_) / 2;
    for (size_t i = 0; i < drop; ++i) bytes_ -= lengths_[lengthsHead_ + i];
    lengthsHead_ += drop;
    if (lengthsHead_ >= lengths_.size() - lengthsHead_) {
      lengths_.erase(lengths_.begin(), lengths_.begin() + std::ptrdiff_t(lengthsHead_));
      lengthsHead_ = 0;
    }
    removedLines_ += drop;
    return;
  }
  const size_t drop = lines_.size() / 2;
  for (size_t i = 0; i < drop; ++i) {
    ConsoleLine& line = lines_[i];
    bytes_ -= line.text.size();
    if (line.text.capacity() <= 4096 && spare_.size() < kMaxLines) {
      line.text.clear();
      line.runs.clear();
      spare_.push_back(std::move(line));
    }
  }
  lines_.erase(lines_.begin(), lines_.begin() + std::ptrdiff_t(drop));
  removedLines_ += drop;
}

void ConsoleModel::Clear() {
  removedLines_ += keepText ? lines_.size() : lengths_.size() - lengthsHead_;
  lines_.clear();
  lines_.emplace_back();
  lengths_.assign(1, 0);
  lengthsHead_ = 0;
  bytes_ = 0;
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
