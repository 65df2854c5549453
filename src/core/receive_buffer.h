#pragma once
// ReceiveBuffer: received text waiting to form frames. Searches never go twice over text that
// an earlier search found no delimiter in, removing text from the front costs nothing until
// the removed part outweighs the rest (then it is compacted once), and the buffer is capped:
// beyond kCap the oldest text that cannot start a frame is dropped. So a device that never
// frames its data, or sends a start delimiter in every byte, costs constant memory and
// constant time per byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace koru {

class ReceiveBuffer {
 public:
  static constexpr size_t kCap = 1 << 20;  // 1 MiB

  // The text as a string (compacts first); View() is the cheap way to read it.
  const std::string& Text() const {
    Compact();
    return text_;
  }
  std::string_view View() const { return std::string_view(text_).substr(head_); }
  bool Empty() const { return Size() == 0; }
  size_t Size() const { return text_.size() - head_; }
  void Append(std::string_view text);
  void Replace(std::string text);
  void Clear() { Replace({}); }
  // Removes the first n bytes.
  void Erase(size_t n);

  static constexpr size_t npos = std::string_view::npos;
  // Position of the first occurrence of delim starting at or after from (npos: none),
  // remembering what was searched in vain.
  size_t Find(std::string_view delim, size_t from = 0);

  // Drops old text while the buffer is over the cap (see above).
  void EnforceCap(std::string_view start, std::string_view altStart, size_t cap = kCap);

 private:
  // Delimiters are a byte or two; longer ones are searched without a memo.
  static constexpr size_t kMemoDelim = 8;
  struct Memo {
    uint64_t key = 0;  // the delimiter's bytes, zero-padded
    size_t size = 0;   // its length; 0: unused
    // No occurrence of the delimiter starts in [anchor, noneBefore). Positions count every
    // byte ever appended (see base_): erasing and compacting leave them valid.
    uint64_t anchor = 0;
    uint64_t noneBefore = 0;
  };
  Memo* MemoFor(std::string_view delim);
  void Compact() const;

  // The text is text_ from head_ on; what lies before head_ was erased.
  mutable std::string text_;
  mutable size_t head_ = 0;
  mutable uint64_t base_ = 0;  // bytes dropped from the front of text_ so far
  Memo memos_[4];
  size_t nextMemo_ = 0;
};

}  // namespace koru
