#include "receive_buffer.h"

#include <algorithm>
#include <cstring>

namespace koru {

void ReceiveBuffer::Compact() const {
  if (head_ == 0) return;
  text_.erase(0, head_);
  head_ = 0;
}

void ReceiveBuffer::Append(std::string_view text) {
  // Moving the live text down costs no more than the erasures that made room for it.
  if (head_ > 0 && head_ >= Size()) Compact();
  text_.append(text);
}

void ReceiveBuffer::Replace(std::string text) {
  text_ = std::move(text);
  head_ = 0;
  for (Memo& m : memos_) m.anchor = m.noneBefore = 0;
}

void ReceiveBuffer::Erase(size_t n) {
  n = std::min(n, Size());
  head_ += n;
  if (head_ == text_.size()) {
    text_.clear();
    head_ = 0;
  }
  for (Memo& m : memos_) {
    m.anchor = m.anchor > n ? m.anchor - n : 0;
    m.noneBefore = m.noneBefore > n ? m.noneBefore - n : 0;
  }
}

ReceiveBuffer::Memo* ReceiveBuffer::MemoFor(std::string_view delim) {
  for (Memo& m : memos_) {
    if (m.delim.size() != delim.size()) continue;
    size_t i = 0;
    while (i < delim.size() && m.delim[i] == delim[i]) ++i;  // delimiters are a byte or two
    if (i == delim.size()) return &m;
  }
  Memo& m = memos_[nextMemo_];
  nextMemo_ = (nextMemo_ + 1) % 4;
  m.delim.assign(delim);
  m.anchor = m.noneBefore = 0;
  return &m;
}

std::optional<size_t> ReceiveBuffer::Find(std::string_view delim, size_t from) {
  if (delim.empty()) return std::nullopt;
  Memo* m = MemoFor(delim);
  size_t start = from;
  if (from >= m->anchor && from <= m->noneBefore) {
    start = m->noneBefore;  // the stretch before it was searched in vain already
  } else {
    m->anchor = from;
  }
  const std::string_view text = View();
  size_t pos = std::string::npos;
  if (start < text.size()) {
    if (delim.size() == 1) {
      const void* hit = std::memchr(text.data() + start, delim[0], text.size() - start);
      if (hit) pos = size_t(static_cast<const char*>(hit) - text.data());
    } else {
      pos = text.find(delim, start);
    }
  }
  if (pos == std::string::npos) {
    // The last delim.size()-1 bytes may still begin a delimiter once more text arrives.
    size_t tried = text.size() >= delim.size() ? text.size() - delim.size() + 1 : 0;
    m->noneBefore = std::max(start, tried);
    return std::nullopt;
  }
  m->noneBefore = pos;
  return pos;
}

void ReceiveBuffer::EnforceCap(std::string_view start, std::string_view altStart, size_t cap) {
  const size_t size = Size();
  if (size <= cap) return;
  // Text before the first place a frame can start can never be part of a frame, and a frame
  // that starts more than cap bytes before the end can never be delivered whole: the text
  // kept begins at the first start delimiter within the last cap bytes. One search and one
  // erasure, however many starts lie before it.
  const size_t from = size - cap;
  std::optional<size_t> s = Find(start, from);
  if (!altStart.empty()) {
    std::optional<size_t> a = Find(altStart, from);
    if (a && (!s || *a < *s)) s = a;
  }
  if (s) {
    Erase(*s);
    return;
  }
  const size_t keep = std::max(start.size(), altStart.size());  // a delimiter may be split
  Erase(size - std::min(size, keep > 0 ? keep - 1 : 0));
}

}  // namespace koru
