#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "byte_scan.h"

namespace koru {
namespace {

// The word-at-a-time tests read texts with overlapping loads: every length up to a few
// blocks, every position, the bytes sought and their neighbours, against a plain loop.
TEST(ByteScan, AgreesWithAPlainLoopAtEveryLengthAndPosition) {
  const unsigned char probes[] = {'\n', '\r', 0x80, 0xFF, 0x00, 0x09, 0x0B, 0x0C, 0x0E, 0x7F, ' ', 'A'};
  for (size_t length = 0; length <= 72; ++length) {
    for (size_t at = 0; at < std::max<size_t>(length, 1); ++at) {
      for (unsigned char probe : probes) {
        std::string text(length, 'x');
        if (length > 0) text[at] = char(probe);
        bool lineBreak = false, high = false, letter = false;
        for (char c : text) {
          lineBreak |= c == '\n' || c == '\r';
          high |= static_cast<unsigned char>(c) >= 0x80;
          letter |= c == 'A';
        }
        SCOPED_TRACE(testing::Message() << "length " << length << ", byte " << int(probe) << " at " << at);
        EXPECT_EQ(byte_scan::HasLineBreak(text), lineBreak);
        EXPECT_EQ(byte_scan::HasNonAscii(text), high);
        EXPECT_EQ(byte_scan::Contains(text, 'A'), letter);
        EXPECT_EQ(byte_scan::FindByte(text, char(probe)), text.find(char(probe)));
        if (length > 1) {  // a second one after the first: the first is found
          std::string twice = text;
          twice[length - 1] = char(probe);
          EXPECT_EQ(byte_scan::FindByte(twice, char(probe)), twice.find(char(probe)));
        }
      }
    }
  }
  // Bytes just below, at and above a carriage return in every lane of a word.
  for (unsigned char c = 0; c < 0x20; ++c) {
    const std::string text(9, char(c));
    EXPECT_EQ(byte_scan::HasLineBreak(text), c == '\n' || c == '\r') << int(c);
  }
}

}  // namespace
}  // namespace koru
