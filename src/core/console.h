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
#include "status.h"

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
  // The console ended its line in progress with a line kept from the tap.
  virtual void LineEndedOutside() {}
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

  ConsoleModel();
  ~ConsoleModel() override;

  // AppendToConsole. CR, LF and CR LF in the text each end one line of the model; the tap
  // gets the bytes unchanged.
  void Append(std::string_view text, Colour colour, bool clear, bool lineFeed);
  void Put(std::string_view text, Colour colour, bool lineFeed) override {
    Append(text, colour, false, lineFeed);
  }
  void PutPieces(std::string_view text, const PieceEnd* ends, size_t count, bool lineFeed) override;
  // The "&Clear" command: empties the text, keeps the running line length.
  void Clear();

  int lineLimit = 64;     // ConsoleLineLimit
  int runningLength = 0;  // bytes since the last line break added or seen

  // For a batch decoder that only writes the composed bytes: from now on the console keeps no
  // text (LineCount stays 1) and composes exactly what it would with its text, but the tap
  // gets the bytes without colours, gathered in blocks: when a block is full and at Flush,
  // not at each Commit. Call it before the first append; it lasts for the console's life.
  void KeepNoText();

  // Lines as the console control counts them: the number of line breaks plus one.
  size_t LineCount() const { return lines_.size(); }
  const ConsoleLine& Line(size_t i) const { return lines_[i]; }
  std::string Text() const;  // lines joined by "\n"

  // Lines removed from the top since the start (trim and clear); a view keeps its place with it.
  uint64_t RemovedLines() const { return removedLines_; }
  // Changes at every modification.
  uint64_t Generation() const { return generation_; }

  // Bytes still gathered for the previous tap go to it first.
  void SetTap(ConsoleTap* tap);
  // Commits the tap (the CSV log): a view calls it before it shows new text, so nothing shown
  // is missing from the log.
  void Commit() const;
  // Hands every gathered byte over and commits the tap.
  void Flush() const;
  std::function<void()> onChanged;  // called after each change

  // Writes each line's text (at most 2048 bytes of it) followed by "\n". A failure carries the
  // system's description as it reads on its own ("Permission denied") and the errno value.
  Status SaveText(const std::string& path) const;

 private:
  class Composer;
  friend class Composer;

  // Whether the console holding `lines` lines of `bytes` bytes drops its older half first.
  static bool TrimDue(size_t lines, size_t bytes) {
    return lines >= kMaxLines || (bytes > kMaxBytes && lines > 1);
  }
  // Whether a line break follows a piece of `size` bytes (holding CR or LF when hasBreak), and
  // the running length after it.
  bool BreakAfter(size_t size, bool hasBreak, bool lineFeed);
  // Cuts piece at its CR, LF and CR LF (none when !mayHoldBreak): text(part) for each part
  // between them, newLine() for each line they end.
  template <typename OnText, typename OnNewLine>
  void SplitLines(std::string_view piece, bool mayHoldBreak, OnText&& text, OnNewLine&& newLine);
  // The line break added after a piece: ends the line unless a carriage return just did.
  template <typename OnNewLine>
  void AddBreak(OnNewLine&& newLine);

  void NewLine();
  void DropOlderHalf();
  std::deque<ConsoleLine> lines_{ConsoleLine{}};
  std::vector<ConsoleLine> spare_;  // trimmed lines kept for reuse: no allocation per line
  size_t bytes_ = 0;
  uint64_t removedLines_ = 0;
  uint64_t generation_ = 0;
  bool afterCr_ = false;  // the last byte was a CR: a LF right after it ends no further line
  ConsoleTap* tap_ = nullptr;
  std::unique_ptr<Composer> composer_;  // set: no text kept (KeepNoText)
};

}  // namespace koru
