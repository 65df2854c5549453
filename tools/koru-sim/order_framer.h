#pragma once
// Cuts the bytes the terminal sends into bracketed orders.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace koru::sim {

class OrderFramer {
 public:
  // `parentheses`: "(" ... ")" also frames an order. `maxOrder`: longer orders are dropped.
  explicit OrderFramer(bool parentheses, size_t maxOrder = 256);

  struct Piece {
    enum class Kind {
      Order,  // markers included
      Stray,  // bytes outside any order, an order cut short by a new start, or an overlong one
    };
    Kind kind;
    std::string text;
  };

  // Pieces completed by these bytes, in arrival order. Bytes of an unfinished order are kept
  // for the next call; stray bytes are reported at the end of each call.
  std::vector<Piece> Feed(std::string_view bytes);
  // Drops an unfinished order (a new connection starts clean).
  void Reset();

 private:
  void FlushStray(std::vector<Piece>& out);

  bool parentheses_;
  size_t maxOrder_;
  std::string current_;  // the open order, empty when none
  char close_ = 0;       // its closing marker
  std::string stray_;
};

}  // namespace koru::sim
