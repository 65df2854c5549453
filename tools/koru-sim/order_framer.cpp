/*
 * Splits the bytes a terminal sends into orders and stray bytes. An unfinished order stays in
 * current_ from one Feed call to the next. Stray bytes are flushed before each new order starts
 * and at the end of every call, so an order is never reported ahead of stray bytes that came
 * before it.
 */
#include "order_framer.h"

namespace koru::sim {

OrderFramer::OrderFramer(bool parentheses, size_t maxOrder) : parentheses_(parentheses), maxOrder_(maxOrder) {}

void OrderFramer::Reset() {
  current_.clear();
  stray_.clear();
  close_ = 0;
}

void OrderFramer::FlushStray(std::vector<Piece>& out) {
  if (stray_.empty()) return;
  out.push_back({Piece::Kind::Stray, std::move(stray_)});
  stray_.clear();
}

std::vector<OrderFramer::Piece> OrderFramer::Feed(std::string_view bytes) {
  std::vector<Piece> out;
  for (char c : bytes) {
    const bool opens = c == '[' || (parentheses_ && c == '(');
    if (opens) {
      // A new opening marker turns the open order into stray bytes: "[12[34]" gives Stray "[12",
      // then Order "[34]".
      stray_ += current_;  // an order cut short by a new one
      FlushStray(out);
      current_.assign(1, c);
      close_ = c == '[' ? ']' : ')';
      continue;
    }
    if (current_.empty()) {
      stray_ += c;
      continue;
    }
    current_ += c;
    if (c == close_) {
      out.push_back({Piece::Kind::Order, std::move(current_)});
      current_.clear();
    } else if (current_.size() >= maxOrder_) {
      stray_ += current_;
      current_.clear();
      FlushStray(out);
    }
  }
  FlushStray(out);
  return out;
}

}  // namespace koru::sim
