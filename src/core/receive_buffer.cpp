#include "receive_buffer.h"

#include <algorithm>
#include <cstring>

#include "byte_scan.h"

namespace koru {

void ReceiveBuffer::Compact() const {
  if (head_ == 0) return;
  text_.erase(0, head_);
  base_ += head_;
  head_ = 0;
}

void ReceiveBuffer::Append(std::string_view text) {
  // Moving the live text down costs no more than the erasures that made room for it.
  if (head_ > 0 && head_ >= Size()) Compact();
  text_.append(text);
}

void ReceiveBuffer::Replace(std::string text) {
  // New text: what the memos say of the old text no longer holds.
  base_ += text_.size();
  text_ = std::move(text);
  head_ = 0;
}

void ReceiveBuffer::Erase(size_t n) {
  head_ += std::min(n, Size());
  if (head_ == text_.size()) {
    base_ += head_;
    text_.clear();
    head_ = 0;
  }
}

ReceiveBuffer::Memo* ReceiveBuffer::MemoFor(std::string_view delim) {
  if (delim.size() > kMemoDelim) return nullptr;
  uint64_t key = 0;
  for (size_t i = 0; i < delim.size(); ++i) key |= uint64_t(static_cast<unsigned char>(delim[i])) << (8 * i);
  for (Memo& m : memos_)
    if (m.key == key && m.size == delim.size()) return &m;
  Memo& m = memos_[nextMemo_];
  nextMemo_ = (nextMemo_ + 1) % 4;
  m.key = key;
  m.size = delim.size();
  m.anchor = m.noneBefore = 0;
  return &m;
}

size_t ReceiveBuffer::Find(std::string_view delim, size_t from) {
  if (delim.empty()) return npos;
  Memo* m = MemoFor(delim);
  const uint64_t front = base_ + head_;  // the position of View()[0]
  const uint64_t end = base_ + text_.size();
  uint64_t start = front + from;
  if (m) {
    if (start >= m->anchor && start <= m->noneBefore) {
      start = m->noneBefore;  // the stretch before it was searched in vain already
    } else {
      m->anchor = start;
    }
  }
  size_t found = npos;
  if (start < end) {
    const size_t at = size_t(start - base_), left = size_t(end - start);
    if (delim.size() == 1) {
      if (size_t pos = byte_scan::FindByte(std::string_view(text_.data() + at, left), delim[0]); pos != npos)
        found = at + pos - head_;
    } else if (size_t pos = std::string_view(text_).find(delim, at); pos != npos) {
      found = pos - head_;
    }
  }
  if (found == npos) {
    // The last delim.size()-1 bytes may still begin a delimiter once more text arrives.
    if (m) m->noneBefore = std::max(start, end >= front + delim.size() ? end - delim.size() + 1 : front);
    return npos;
  }
  if (m) m->noneBefore = front + found;
  return found;
}

void ReceiveBuffer::EnforceCap(std::string_view start, std::string_view altStart, size_t cap) {
  const size_t size = Size();
  if (size <= cap) return;
  // Text before the first place a frame can start can never be part of a frame, and a frame
  // that starts more than cap bytes before the end can never be delivered whole: the text
  // kept begins at the first start delimiter within the last cap bytes. One search and one
  // erasure, however many starts lie before it.
  const size_t from = size - cap;
  size_t s = Find(start, from);
  if (!altStart.empty()) s = std::min(s, Find(altStart, from));  // npos is the largest
  if (s != npos) {
    Erase(s);
    return;
  }
  const size_t keep = std::max(start.size(), altStart.size());  // a delimiter may be split
  Erase(size - std::min(size, keep > 0 ? keep - 1 : 0));
}

}  // namespace koru
