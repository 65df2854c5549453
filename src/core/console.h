#pragma once
// The console: coloured byte text in lines, as the main window's console shows it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "colour.h"

namespace koru {

// One of the pieces cut out of a text by PutPieces: it ends at `end` (an offset in the text).
struct PieceEnd {
  uint32_t end;
  Colour colour;
};

// Where decoders and other writers put their console pieces.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual void Put(std::string_view text, Colour colour, bool lineFeed) = 0;
  // The pieces text[0, ends[0].end), text[ends[0].end, ends[1].end), ... each in its colour,
  // the last with lineFeed: exactly as one Put for each. For the lines of the busiest frames.
  virtual void PutPieces(std::string_view text, const PieceEnd* ends, size_t count, bool lineFeed) {
    uint32_t start = 0;
    for (size_t i = 0; i < count; ++i) {
      Put(text.substr(start, ends[i].end - start), ends[i].colour, lineFeed && i + 1 == count);
      start = ends[i].end;
    }
  }
};

// Receives every composed piece, byte for byte (the CSV log).
class ConsoleTap {
 public:
  virtual ~ConsoleTap() = default;
  virtual void WritePiece(std::string_view bytes) = 0;
  // The piece the console composed: the text in its colour, followed by a line break it added.
  virtual void WriteComposed(std::string_view text, Colour colour, bool lineBreak);
  // Hands what was received so far on to its destination; a tap may gather pieces until then.
  virtual void Commit() {}
  // True for a tap with no use for colours or piece boundaries (the CSV log): the console then
  // gathers the composed bytes itself and hands them over through WritePiece before each
  // commit, one call for many pieces. Asked once, when the tap is set.
  virtual bool TakesGatheredBytes() const { return false; }
  // False for a gathering tap that has no use for the bytes until the end or until many have
  // gathered (a batch tool's output): the console then keeps gathering across commits and
  // hands the bytes over when its buffer is full, when the tap changes and on Flush.
  virtual bool NeedsBytesAtCommit() const { return true; }
};

struct ConsoleRun {
  uint32_t start;  // byte offset in the line
  Colour colour;
};

struct ConsoleLine {
  std::string text;              // without the line break
  std::vector<ConsoleRun> runs;  // colour runs, ascending starts; the first starts at 0
};

class ConsoleModel : public PieceSink {
 public:
  static constexpr size_t kMaxLines = 1024;
  // The older half also goes when the text passes this many bytes: 1024 lines of frames near
  // the receive buffer's cap would otherwise hold a gigabyte.
  static constexpr size_t kMaxBytes = size_t(16) << 20;

  // AppendToConsole. CR, LF and CR LF in the text each end one line of the model; the tap
  // gets the bytes unchanged.
  void Append(std::string_view text, Colour colour, bool clear, bool lineFeed);
  void Put(std::string_view text, Colour colour, bool lineFeed) override {
    Append(text, colour, false, lineFeed);
  }
  // One pass over the whole line when nothing can happen between its pieces (no line break in
  // it, none added by the line limit, no trim): what Append would compose piece by piece.
  void PutPieces(std::string_view text, const PieceEnd* ends, size_t count, bool lineFeed) override;
  // The "&Clear" command: empties the text, keeps the running line length.
  void Clear();

  int lineLimit = 64;     // ConsoleLineLimit
  int runningLength = 0;  // bytes since the last line break added or seen
  // false: pieces are composed and handed to the tap, but of the lines only their lengths are
  // kept, for the trimming that shapes the composition (a headless decoder that only writes
  // the log's bytes has no use for the text). Set it before the first append.
  bool keepText = true;

  // Lines as the console control counts them: the number of line breaks plus one.
  size_t LineCount() const { return lines_.size(); }
  const ConsoleLine& Line(size_t i) const { return lines_[i]; }
  std::string Text() const;  // lines joined by "\n"

  // Lines removed from the top since the start (trim and clear); a view keeps its place with it.
  uint64_t RemovedLines() const { return removedLines_; }
  // Changes at every modification.
  uint64_t Generation() const { return generation_; }

  // Hands the bytes gathered for the previous tap over to it first.
  void SetTap(ConsoleTap* tap);
  // Commits the tap (the CSV log): a view calls it before it shows new text, so nothing shown
  // is missing from the log.
  void Commit() const;
  // Hands every gathered byte over and commits the tap, whatever kind of tap it is.
  void Flush() const;
  std::function<void()> onChanged;  // called after each change

  // Writes each line's text (at most 2048 bytes of it) followed by "\n". Returns an empty
  // string on success, else the system's description of the failure.
  std::string SaveText(const std::string& path) const;

 private:
  void Insert(std::string_view piece, Colour colour, bool mayHoldBreak);
  void NewLine();
  // Ends the line unless a carriage return just did: CR LF is one line break.
  void LineFeed();
  void DropOlderHalf();
  void Count(std::string_view piece, bool mayHoldBreak, bool addBreak);
  std::deque<ConsoleLine> lines_{ConsoleLine{}};
  std::vector<ConsoleLine> spare_;  // trimmed lines kept for reuse: no allocation per line
  std::vector<size_t> lengths_{0};  // line lengths from lengthsHead_ on, without keepText
  size_t lengthsHead_ = 0;
  size_t bytes_ = 0;
  uint64_t removedLines_ = 0;
  uint64_t generation_ = 0;
  bool afterCr_ = false;  // the last byte was a CR: a LF right after it ends no further line
  void GatherPiece(std::string_view text, bool lineBreak);  // the tap takes gathered bytes
  void Gather(std::string_view text, bool lineBreak);
  void HandOver() const;
  static constexpr size_t kGatherBytes = 1 << 16;
  ConsoleTap* tap_ = nullptr;
  bool gather_ = false;         // the tap takes gathered bytes
  bool commitHandsOver_ = true;  // and needs them at each commit
  // Composed bytes not yet handed to the tap; handing them over is part of committing.
  mutable std::unique_ptr<char[]> gathered_;
  mutable size_t gatheredSize_ = 0;
};

}  // namespace koru
