#include "receive_buffer.h"

#include <algorithm>

namespace koru {

void ReceiveBuffer::Replace(std::string text) {
  text_ = std::move(text);
  for (Memo& m : memos_) m.anchor = m.noneBefore = 0;
}

void ReceiveBuffer::Erase(size_t n) {
  n = std::min(n, text_.size());
  text_.erase(0, n);
  for (Memo& m : memos_) {
    m.anchor = m.anchor > n ? m.anchor - n : 0;
    m.noneBefore = m.noneBefore > n ? m.noneBefore - n : 0;
  }
}

ReceiveBuffer::Memo* ReceiveBuffer::MemoFor(std::string_view delim) {
  for (Memo& m : memos_)
    if (m.delim == delim) return &m;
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
  size_t pos = start > text_.size() ? std::string::npos : text_.find(delim, start);
  if (pos == std::string::npos) {
    // The last delim.size()-1 bytes may still begin a delimiter once more text arrives.
    size_t tried = text_.size() >= delim.size() ? text_.size() - delim.size() + 1 : 0;
    m->noneBefore = std::max(start, tried);
    return std::nullopt;
  }
  m->noneBefore = pos;
  return pos;
}

void ReceiveBuffer::EnforceCap(std::string_view start, std::string_view altStart, size_t cap) {
  const size_t keep = std::max(start.size(), altStart.size());  // a delimiter may be split
  while (text_.size() > cap) {
    // The first place a frame can start; text before it can never be part of a frame.
    std::optional<size_t> s = Find(start, 0);
    if (!altStart.empty()) {
      std::optional<size_t> a = Find(altStart, 0);
      if (a && (!s || *a < *s)) s = a;
    }
    if (s && *s > 0) {
      Erase(*s);
      continue;
    }
    if (!s) {
      Erase(text_.size() - std::min(text_.size(), keep > 0 ? keep - 1 : 0));
      return;
    }
    // An open frame longer than the cap can never be delivered whole: drop it up to the next
    // place a frame can start.
    std::optional<size_t> next = Find(start, 1);
    if (!altStart.empty()) {
      std::optional<size_t> a = Find(altStart, 1);
      if (a && (!next || *a < *next)) next = a;
    }
    if (next) {
      Erase(*next);
    } else {
      Erase(text_.size() - std::min(text_.size(), keep > 0 ? keep - 1 : 0));
      return;
    }
  }
}

}  // namespace koru
