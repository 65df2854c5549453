/*
 * Keeps the console either as full lines with colour runs or, after KeepNoText, as a Composer that
 * holds only line lengths and gathers the composed bytes for the tap in a 64 KiB buffer. Both ways
 * share BreakAfter, SplitLines and AddBreak, so they place line breaks identically and the tap
 * sees the same bytes either way. Each Append first drops the older half when TrimDue says so,
 * then places the text, then feeds the tap. The Composer hands its bytes over when its buffer
 * fills, on SetTap and on Flush; SaveText writes the kept lines to a file.
 */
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

// The added break travels in a copy, so the tap gets the text and its break in one WritePiece.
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

// ---- the rules both ways of keeping the console share

bool ConsoleModel::BreakAfter(size_t size, bool hasBreak, bool lineFeed) {
  // A requested line feed wins; a CR or LF inside the piece resets the length without adding a
  // break; otherwise the limit decides. With lineLimit 64 and runningLength 60, a 5-byte piece
  // gives 65 > 64: a break follows and the length goes to 0, while a 4-byte piece leaves 64 and no
  // break.
  if (lineFeed) {
    runningLength = 0;
    return true;
  }
  if (hasBreak) {
    runningLength = 0;
    return false;
  }
  if (runningLength + int(size) > lineLimit) {
    runningLength = 0;
    return true;
  }
  runningLength += int(size);
  return false;
}

template <typename OnText, typename OnNewLine>
void ConsoleModel::SplitLines(std::string_view piece, bool mayHoldBreak, OnText&& text, OnNewLine&& newLine) {
  // Callers pass their HasBreak result, so a piece without CR or LF skips find_first_of.
  if (!mayHoldBreak) {  // the common case, without the search
    if (!piece.empty()) {
      text(piece);
      bytes_ += piece.size();
      afterCr_ = false;
    }
    return;
  }
  size_t pos = 0;
  while (pos < piece.size()) {
    const size_t br = piece.find_first_of("\n\r", pos);
    const size_t end = br == std::string_view::npos ? piece.size() : br;
    if (end > pos) {
      text(piece.substr(pos, end - pos));
      bytes_ += end - pos;
      afterCr_ = false;
    }
    if (br == std::string_view::npos) break;
    // A CR ends the line at once and sets afterCr_, so the LF of a CR LF pair calls AddBreak
    // without ending another line: "a\r\nb" gives two lines, not three.
    if (piece[br] == '\r') {
      newLine();
      afterCr_ = true;
    } else {
      AddBreak(newLine);
    }
    pos = br + 1;
  }
}

template <typename OnNewLine>
void ConsoleModel::AddBreak(OnNewLine&& newLine) {
  // The same rule covers the break BreakAfter adds: after a piece ending in CR it ends no empty
  // line.
  if (!afterCr_) newLine();
  afterCr_ = false;
}

// ---- without the text: line lengths only, the composed bytes gathered for the tap

class ConsoleModel::Composer {
 public:
  static constexpr size_t kGatherBytes = 1 << 16;

  // lengths_ always keeps the line in progress at its back, so this is at least one.
  size_t Lines() const { return lengths_.size() - head_; }
  void Append(ConsoleModel& m, std::string_view text, bool lineFeed);
  // A whole line's pieces in one pass; false when something could fall between them.
  bool PutLine(ConsoleModel& m, std::string_view text, size_t count, bool lineFeed);
  size_t DropOlderHalf(size_t& bytes);
  void Clear() {
    lengths_.assign(1, 0);
    head_ = 0;
  }
  // Hands the gathered bytes to tap (if any) and empties the buffer.
  void HandOver(ConsoleTap* tap);

 private:
  void Gather(ConsoleModel& m, std::string_view text, bool lineBreak);
  void GatherLong(ConsoleModel& m, std::string_view text, bool lineBreak);
  void NewLine() { lengths_.push_back(0); }

  std::vector<size_t> lengths_{0};  // the line lengths from head_ on
  size_t head_ = 0;
  // Composed bytes not yet handed to the tap.
  std::unique_ptr<char[]> gathered_ = std::make_unique<char[]>(kGatherBytes);
  size_t gatheredSize_ = 0;
};

inline void ConsoleModel::Composer::Append(ConsoleModel& m, std::string_view text, bool lineFeed) {
  // The trim comes before the text is placed, so the new text lands among the kept lines.
  if (TrimDue(Lines(), m.bytes_)) {
    m.removedLines_ += DropOlderHalf(m.bytes_);
    m.runningLength = 0;
  }
  const bool hasBreak = HasBreak(text);
  const bool addBreak = m.BreakAfter(text.size(), hasBreak, lineFeed);
  m.SplitLines(text, hasBreak, [&](std::string_view part) { lengths_.back() += part.size(); }, [&] { NewLine(); });
  if (addBreak) m.AddBreak([&] { NewLine(); });
  // Nothing is gathered for an empty piece without a break.
  if (m.tap_ && (addBreak || !text.empty())) Gather(m, text, addBreak);
}

[[gnu::always_inline]] inline bool ConsoleModel::Composer::PutLine(ConsoleModel& m, std::string_view text,
                                                                   size_t count, bool lineFeed) {
  // A listener wants the pieces one by one; so do a trim, a line break inside or one the line
  // limit would add between pieces.
  const bool oneLine = !m.onChanged && count > 0 && Lines() < kMaxLines && m.bytes_ + text.size() <= kMaxBytes &&
                       m.lineLimit >= 0 && m.runningLength >= 0 &&
                       size_t(m.runningLength) + text.size() <= size_t(m.lineLimit) && !HasBreak(text) &&
                       text.size() + 1 < kGatherBytes;
  if (!oneLine) return false;
  // Without a break only the byte counts and afterCr_ change, so no line callback is needed.
  m.SplitLines(text, false, [&](std::string_view part) { lengths_.back() += part.size(); }, [] {});
  // The limit was checked above, so only the line feed case of BreakAfter remains.
  if (lineFeed) {
    m.runningLength = 0;
    m.AddBreak([&] { NewLine(); });
  } else {
    m.runningLength += int(text.size());
  }
  if (m.tap_ && (lineFeed || !text.empty())) Gather(m, text, lineFeed);
  // Each piece would have raised the generation once through Put; the whole line raises it by
  // count.
  m.generation_ += count;
  return true;
}

// The dropped lengths stay in the vector until head_ reaches the number of remaining lines; only
// then is the front erased, which keeps erasing rare.
size_t ConsoleModel::Composer::DropOlderHalf(size_t& bytes) {
  const size_t drop = Lines() / 2;
  for (size_t i = 0; i < drop; ++i) bytes -= lengths_[head_ + i];
  head_ += drop;
  if (head_ >= lengths_.size() - head_) {
    lengths_.erase(lengths_.begin(), lengths_.begin() + std::ptrdiff_t(head_));
    head_ = 0;
  }
  return drop;
}

inline void ConsoleModel::Composer::Gather(ConsoleModel& m, std::string_view text, bool lineBreak) {
  // Keeps one byte free for a possible '\n': with 65530 bytes gathered, a 5-byte text plus break
  // fills the buffer exactly, while a 6-byte text goes to GatherLong.
  if (text.size() >= kGatherBytes - gatheredSize_) {  // no room for a break too
    GatherLong(m, text, lineBreak);
    return;
  }
  byte_scan::CopyShort(gathered_.get() + gatheredSize_, text);
  gatheredSize_ += text.size();
  if (lineBreak) gathered_[gatheredSize_++] = '\n';
}

void ConsoleModel::Composer::GatherLong(ConsoleModel& m, std::string_view text, bool lineBreak) {
  // The gathered bytes make room first; a text longer than the buffer goes straight on. A tap
  // that fails may remove itself from inside WritePiece.
  HandOver(m.tap_);
  // After the hand-over the buffer is empty, so text shorter than the buffer and its break fit.
  if (!m.tap_) return;
  // A text that could not fit even in an empty buffer goes straight to the tap; the break goes
  // separately, after tap_ is checked again.
  if (text.size() >= kGatherBytes) {
    m.tap_->WritePiece(text);
    if (lineBreak && m.tap_) m.tap_->WritePiece("\n");
    return;
  }
  byte_scan::CopyShort(gathered_.get() + gatheredSize_, text);
  gatheredSize_ += text.size();
  if (lineBreak) gathered_[gatheredSize_++] = '\n';
}

void ConsoleModel::Composer::HandOver(ConsoleTap* tap) {
  if (gatheredSize_ == 0) return;
  const size_t n = gatheredSize_;
  // The size is reset before writing, so a tap that calls back in during WritePiece finds nothing
  // left to hand over; with no tap the bytes are dropped.
  gatheredSize_ = 0;
  if (tap) tap->WritePiece(std::string_view(gathered_.get(), n));
}

// ---- the console

ConsoleModel::ConsoleModel() = default;
ConsoleModel::~ConsoleModel() = default;

void ConsoleModel::KeepNoText() {
  // The Composer is made only once; lines_ stays a single empty line from then on.
  if (!composer_) composer_ = std::make_unique<Composer>();
}

void ConsoleModel::Append(std::string_view text, Colour colour, bool clear, bool lineFeed) {
  if (clear) {
    Clear();
    // Unlike the Clear command, a clearing Append also restarts the running line length.
    runningLength = 0;
  }
  if (composer_) {
    composer_->Append(*this, text, lineFeed);
  } else {
    // The older half goes once the console holds its maximum, so trimming stays rare.
    if (TrimDue(lines_.size(), bytes_)) {
      DropOlderHalf();
      runningLength = 0;
    }
    const bool hasBreak = HasBreak(text);
    const bool addBreak = BreakAfter(text.size(), hasBreak, lineFeed);
    auto insert = [&](std::string_view part) {
      ConsoleLine& line = lines_.back();
      // A run starts only where the colour changes: appending "ab" and then "cd" in one colour to
      // an empty line gives a single run at 0.
      if (line.runs.empty() || !(line.runs.back().colour == colour))
        line.runs.push_back({uint32_t(line.text.size()), colour});
      line.text.append(part);
    };
    SplitLines(text, hasBreak, insert, [&] { NewLine(); });
    if (addBreak) AddBreak([&] { NewLine(); });
    // The tap gets the piece unsplit, with its own CR and LF, plus the added break.
    if (tap_ && (addBreak || !text.empty())) tap_->WriteComposed(text, colour, addBreak);
  }
  ++generation_;
  if (onChanged) onChanged();
}

void ConsoleModel::PutPieces(std::string_view text, const PieceEnd* ends, size_t count, bool lineFeed) {
  // When the line cannot go as one piece, the base class puts each piece through Put.
  if (composer_ && composer_->PutLine(*this, text, count, lineFeed)) return;
  PieceSink::PutPieces(text, ends, count, lineFeed);
}

void ConsoleModel::SetTap(ConsoleTap* tap) {
  // Bytes gathered while the old tap was set go to the old tap.
  if (composer_) composer_->HandOver(tap_);
  tap_ = tap;
}

void ConsoleModel::Commit() const {
  if (composer_) return;  // the tap gets its bytes in blocks
  if (tap_) tap_->Commit();
}

void ConsoleModel::Flush() const {
  if (composer_) composer_->HandOver(tap_);
  if (tap_) tap_->Commit();  // the hand-over may have failed and removed the tap
}

void ConsoleModel::NewLine() {
  // A spare line keeps the capacity of its string and run vector.
  if (spare_.empty()) {
    lines_.emplace_back();
  } else {
    lines_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
}

void ConsoleModel::DropOlderHalf() {
  const size_t drop = lines_.size() / 2;
  for (size_t i = 0; i < drop; ++i) {
    ConsoleLine& line = lines_[i];
    bytes_ -= line.text.size();
    // Only lines whose buffer is at most 4096 bytes are kept, and at most kMaxLines of them; the
    // rest are freed by the erase below.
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
  // Counts every line, the line in progress included, so a view's place stays in step.
  removedLines_ += composer_ ? composer_->Lines() : lines_.size();
  lines_.clear();
  lines_.emplace_back();
  if (composer_) composer_->Clear();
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

namespace {
// The description stands alone in its message box: not lower-cased as inside a line.
Status SaveFailure(int error) { return Status::Failure(std::strerror(error), error); }
}  // namespace

Status ConsoleModel::SaveText(const std::string& path) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return SaveFailure(errno);
  std::string out;
  for (const ConsoleLine& line : lines_) {
    // Each line is cut to 2048 bytes, and the last line gets a "\n" too.
    out.append(line.text, 0, std::min<size_t>(line.text.size(), 2048));
    out.push_back('\n');
  }
  size_t done = 0;
  while (done < out.size()) {
    // write may take less than asked; the loop goes on from where it stopped, retrying after
    // EINTR.
    ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return SaveFailure(error);
    }
    done += size_t(w);
  }
  // fsync gives EINVAL for files that cannot be synchronized; the text is still written then.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int error = errno;
    ::close(fd);
    return SaveFailure(error);
  }
  ::close(fd);
  return {};
}

}  // namespace koru
