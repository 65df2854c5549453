// The value texts of the reader parameters, as the Send Order form lists them and as the
// decoders explain a reader's answer. The expectations are the texts both showed when each kept
// its own lists; the form and the decoders now read one table, and must show the same.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "decoders.h"
#include "parameter_catalogue.h"
#include "parameter_values.h"
#include "piece_recorder.h"
#include "text.h"

namespace koru::test {
namespace {

using R = ReaderType;

// One value of a list parameter: its reader, its parameter code, its byte, and the two texts it
// must show. The two texts differ only where the form keeps spellings such as "Contextuel".
struct ValueTexts {
  ReaderType reader;
  uint8_t code;  // the code that reads the parameter; the code + 1 writes it
  uint8_t byte;
  std::string_view listed;  // the Send Order form's text
  std::string_view answer;  // the decoded answer's text
};

// Per reader and code, in the form's list order.
constexpr ValueTexts kValueTexts[] = {
    {R::kOrbx, 0x01, 0x01, "On Line", "On Line"},
    {R::kOrbx, 0x01, 0x02, "Contextual", "Contextual"},
    {R::kOrbx, 0x01, 0x03, "Contextuel Repeat Content", "Contextual Repeat Content"},
    {R::kOrbx, 0x01, 0x04, "Contextuel On Demand", "Contextual On Demand"},
    {R::kOrbx, 0x03, 0x01, "RS232", "RS232"},
    {R::kOrbx, 0x03, 0x02, "RS232 + Wiegand", "RS232 + Wiegand"},
    {R::kOrbx, 0x03, 0x03, "RS232 + DataClock 10 char", "RS232 + DataClock 10 char"},
    {R::kOrbx, 0x03, 0x04, "RS232 + DataClock 13 char", "RS232 + DataClock 13 char"},
    {R::kOrbx, 0x10, 0x01, "16 bits", "16 bits"},
    {R::kOrbx, 0x10, 0x02, "24 bits", "24 bits"},
    {R::kOrbx, 0x10, 0x03, "32 bits", "32 bits"},
    {R::kOrbx, 0x12, 0x00, "9600 bauds", "9600 bauds"},
    {R::kOrbx, 0x12, 0x01, "19200 bauds", "19200 bauds"},
    {R::kOrbx, 0x12, 0x02, "38400 bauds", "38400 bauds"},
    {R::kOrbx, 0x12, 0x03, "57600 bauds", "57600 bauds"},
    {R::kOrbx, 0x12, 0x04, "115200 bauds", "115200 bauds"},
    {R::kOrbx, 0x14, 0x00, "ASCII", "ASCII"},
    {R::kOrbx, 0x14, 0x01, "Binary", "Binary"},
    {R::kOrbx, 0x1A, 0x00, "Disabled", "Disabled"},
    {R::kOrbx, 0x1A, 0x01, "Enabled", "Enabled"},
    {R::kOrbx, 0x1C, 0x00, "Disabled", "Disabled"},
    {R::kOrbx, 0x1C, 0x01, "Enabled", "Enabled"},
    {R::kOrbx, 0x1E, 0x00, "HDx1 (188us)", "HDx1 (188us)"},
    {R::kOrbx, 0x1E, 0x10, "HDx4 (47us)", "HDx4 (47us)"},
    {R::kOrbx, 0x20, 0x00, "Disabled", "Disabled"},
    {R::kOrbx, 0x20, 0x01, "Enabled", "Enabled"},
    {R::kOrbx, 0x2E, 0x00, "Normal", "Normal"},
    {R::kOrbx, 0x2E, 0x01, "Short", "Short"},
    {R::kOrbx, 0x2E, 0x02, "Ascending Power", "Ascending Power"},
    {R::kOrbx, 0x2E, 0x03, "Descending Power", "Descending Power"},
    {R::kOrbx, 0x2E, 0x04, "Ascending ID", "Ascending ID"},
    {R::kOrbx, 0x2E, 0x05, "Descending ID", "Descending ID"},
    {R::kOrbx, 0x2E, 0xFF, "Total Number Of Tags", "Total Number Of Tags"},
    {R::kKvr, 0x01, 0x02, "On Line", "On Line"},
    {R::kKvr, 0x01, 0x04, "On Demand", "On Demand"},
    {R::kKvr, 0x03, 0x01, "RS232", "RS232"},
    {R::kKvr, 0x03, 0x02, "RS232 + Wiegand", "RS232 + Wiegand"},
    {R::kKvr, 0x03, 0x03, "RS232 + Data Clock", "RS232 + Data Clock"},
    {R::kKvr, 0x03, 0x04, "RS232 + Data Clock 13", "RS232 + Data Clock 13"},
    {R::kKvr, 0x10, 0x01, "16 bits", "16 bits"},
    {R::kKvr, 0x10, 0x02, "24 bits", "24 bits"},
    {R::kKvr, 0x12, 0x00, "9600 bauds", "9600 bauds"},
    {R::kKvr, 0x12, 0x01, "14400 bauds", "14400 bauds"},
    {R::kKvr, 0x12, 0x02, "19200 bauds", "19200 bauds"},
    {R::kKvr, 0x12, 0x03, "28800 bauds", "28800 bauds"},
    {R::kKvr, 0x12, 0x04, "31250 bauds", "31250 bauds"},
    {R::kKvr, 0x12, 0x05, "38400 bauds", "38400 bauds"},
    {R::kKvr, 0x12, 0x06, "57600 bauds", "57600 bauds"},
    {R::kKvr, 0x12, 0x07, "115200 bauds", "115200 bauds"},
    {R::kKvr, 0xCA, 0x00, "No Parity, 1 stop", "No Parity, 1 stop"},
    {R::kKvr, 0xCA, 0x01, "Odd Parity, 1 stop", "Odd Parity, 1 stop"},
    {R::kKvr, 0xCA, 0x02, "Even Parity, 1 stop", "Even Parity, 1 stop"},
    {R::kKvr, 0xCA, 0x03, "No Parity, 2 stop", "No Parity, 2 stop"},
    {R::kKvr, 0xCA, 0x04, "Odd Parity, 2 stop", "Odd Parity, 2 stop"},
    {R::kKvr, 0xCA, 0x05, "Even Parity, 2 stop", "Even Parity, 2 stop"},
    {R::kKvr, 0x14, 0x00, "ASCII", "ASCII"},
    {R::kKvr, 0x14, 0x01, "Binary", "Binary"},
    {R::kKvr, 0x1A, 0x00, "Disabled", "Disabled"},
    {R::kKvr, 0x1A, 0x01, "Enabled", "Enabled"},
    {R::kKvr, 0x1C, 0x00, "No Redundancy", "No Redundancy"},
    {R::kKvr, 0x1C, 0x01, "1 Tag Reception", "1 Tag Reception"},
    {R::kKvr, 0x1C, 0x02, "2 Tag Receptions", "2 Tag Receptions"},
    {R::kKvr, 0x1C, 0x03, "3 Tag Receptions", "3 Tag Receptions"},
    {R::kKvr, 0xC2, 0x00, "8 bits", "8 bits"},
    {R::kKvr, 0xC2, 0x01, "16 bits", "16 bits"},
    {R::kKvr, 0x24, 0x00, "Sense of Passage (SDP)", "Sense of Passage (SDP)"},
    {R::kKvr, 0x24, 0x01, "SAS Mode", "SAS Mode"},
    {R::kKvr, 0x24, 0x02, "Inventory Mode", "Inventory Mode"},
    {R::kKvr, 0x2E, 0x00, "None", "None"},
    {R::kKvr, 0x2E, 0x01, "Normal", "Normal"},
    {R::kKvr, 0x2E, 0x02, "Inverted", "Inverted"},
    {R::kKvr, 0xC6, 0x00, "No Debug", "No Debug"},
    {R::kKvr, 0xC6, 0x01, "Contextual Stack Uart 1", "Contextual Stack Uart 1"},
    {R::kKvr, 0xC6, 0x02, "Contextual Stack Uart 0", "Contextual Stack Uart 0"},
    {R::kKvr, 0xC6, 0x03, "On Line Uart 1", "On Line Uart 1"},
    {R::kKvr, 0xC6, 0x04, "On Line Uart 0", "On Line Uart 0"},
    {R::kKvr, 0xC6, 0x05, "ORBX Differential Uart 1", "ORBX Differential Uart 1"},
    {R::kKvr, 0xC6, 0x06, "ORBX Differential Uart 0", "ORBX Differential Uart 0"},
    {R::kKvr, 0xCC, 0x00, "Disabled", "Disabled"},
    {R::kKvr, 0xCC, 0x01, "Enabled", "Enabled"},
};

// What a decoded answer says of a value that is not listed.
std::string_view OtherText(ReaderType reader, uint8_t code) {
  // KVR code 10 is the one parameter that answers an unlisted byte in lower case, matching the
  // "(unknown)" of the KVR radio length test.
  return reader == R::kKvr && code == 0x10 ? "unknown" : "Unknown";
}

// One bit of the ORBX configuration flags byte, with its form tooltip and its answer texts.
struct FlagTexts {
  uint8_t mask;
  std::string_view tooltip;  // empty: the operator cannot change the bit
  std::string_view label;    // empty: no answer line
  std::string_view clear;
  std::string_view set;
};

// Listed from bit 01 up, in the order the library's flag bits must follow. Bits 40 and 80 have
// every text empty, so the answer explains six bits.
constexpr FlagTexts kFlagTexts[] = {
    {0x01, "Enable Fast RW Protocol Speed", "-> RW Protocol Speed = ", "0 (Slow, ILS Tag)", "1 (Fast, IR Tag)"},
    {0x02, "Enable 16 bits Checksum Length", "-> Checksum Length = ", "0 (8 bits)", "1 (16 bits)"},
    {0x04, "Enable Relay Controlled By OK Order And Stack Content", "-> Relay Controlled By = ",
     "0 (OK Order Only)", "1 (OK Order And Stack Content)"},
    {0x08, "Enable Temperature Filtering", "-> Temperature Filtering = ", "0 (Disabled)", "1 (Enabled)"},
    {0x10, "Enable Clear Stack After Reading", "-> Erasing The Stack After Reading = ", "0 (Disabled)",
     "1 (Enabled)"},
    {0x20, "Enable Weakest Tag Replacement", "-> Weakest Tag Replacement = ", "0 (Disabled)", "1 (Enabled)"},
    {0x40, "", "", "", ""},
    {0x80, "", "", "", ""},
};

using Listed = std::vector<std::pair<uint8_t, std::string_view>>;

// The fixture's rows of one reader, by code, in list order.
std::map<uint8_t, Listed> FixtureLists(ReaderType reader) {
  // std::map orders the lists by code, while each vector keeps the fixture's row order, so
  // comparisons also check the order of values.
  std::map<uint8_t, Listed> lists;
  for (const ValueTexts& row : kValueTexts)
    if (row.reader == reader) lists[row.code].emplace_back(row.byte, row.listed);
  return lists;
}

// The value piece of the decoded answer to a six-character parameter answer, markers added for
// the KVR decoder, which takes whole frames.
std::string AnswerValue(ReaderType reader, unsigned code, unsigned value) {
  // For code 12 and value 5 the payload is "120500": the ORBX answer decoder gets it bare, while
  // KVR gets "[120500]".
  const std::string payload = Format("%02X%02X00", code, value);
  PieceRecorder out;
  if (reader == R::kOrbx)
    DecodeOrbxAnswer(payload, Context(), out);
  else
    DecodeKvrFrame("[" + payload + "]", Context(), out);
  // The last piece is the parenthesised meaning, as the answer pieces tests show. It is empty when
  // nothing was printed, which then fails the caller's comparison.
  return out.pieces.empty() ? std::string() : out.pieces.back().text;
}

using TextsByValue = std::map<std::pair<uint8_t, uint8_t>, std::pair<std::string_view, std::string_view>>;

// The one table holds each value of the fixture once, with both its texts, and nothing else.
TEST(ParameterValueTexts, TheTableHoldsBothTextsOfEveryValue) {
  // Each library list set is paired with its reader, so the fixture rows can be filtered to match.
  const std::pair<ReaderType, std::span<const ParameterValueList>> tables[] = {
      {R::kOrbx, kOrbxValueLists}, {R::kKvr, kKvrValueLists}};
  for (const auto& [reader, lists] : tables) {
    TextsByValue table, expected;
    // emplace fails for a (code, byte) pair already seen, which catches a value listed twice in
    // one list or in two lists with the same code.
    for (const ParameterValueList& list : lists)
      for (const ParameterValue& v : list.values)
        EXPECT_TRUE(table.emplace(std::pair(list.code, v.byte), std::pair(v.text, v.AnswerText())).second)
            << Format("code %02X value %02X twice", list.code, v.byte);
    // The expected map takes only this reader's fixture rows, keyed the same way.
    for (const ValueTexts& row : kValueTexts)
      if (row.reader == reader) expected[{row.code, row.byte}] = {row.listed, row.answer};
    // Map equality requires the library to hold every fixture value, with both texts, and no other
    // value.
    EXPECT_EQ(table, expected) << ParameterCatalogue::TypeName(reader);
  }
  // The flag bits are compared position by position, so their order matters as well as their
  // texts.
  ASSERT_EQ(std::size(kOrbxConfigurationFlagBits), std::size(kFlagTexts));
  for (size_t i = 0; i < std::size(kFlagTexts); ++i) {
    const ParameterFlagBit& bit = kOrbxConfigurationFlagBits[i];
    const FlagTexts& flag = kFlagTexts[i];
    // std::tie compares all five fields at once and reports both tuples on a mismatch.
    EXPECT_EQ(std::tie(bit.mask, bit.tooltip, bit.answerLabel, bit.clearText, bit.setText),
              std::tie(flag.mask, flag.tooltip, flag.label, flag.clear, flag.set))
        << i;
  }
}

// Only list parameters are gathered, keyed by the code the form sends. Values are appended in the
// form's order, so a changed order, or two list parameters sharing a code, fails the test.
TEST(ParameterValueTexts, TheFormListsEachParameterItsValuesInOrder) {
  for (ReaderType reader : {R::kOrbx, R::kKvr}) {
    std::map<uint8_t, Listed> shown;
    for (const ReaderParameter& p : ParameterCatalogue::Parameters(reader)) {
      if (p.kind != ParameterKind::kList) continue;
      Listed& values = shown[p.orderCode];
      for (const ParameterValue& v : p.values) values.emplace_back(v.byte, v.text);
    }
    EXPECT_EQ(shown, FixtureLists(reader)) << ParameterCatalogue::TypeName(reader);
  }
}

// Every byte of every listed parameter, by its read and its write code.
TEST(ParameterValueTexts, TheDecodersExplainEveryValueOfBothCodes) {
  // Every listed code is tried with all 256 bytes, once by its read code and once by its write
  // code, code + 1, which makes 512 answers per parameter. A byte missing from the fixture must
  // give the reader's unknown text.
  for (ReaderType reader : {R::kOrbx, R::kKvr}) {
    for (const auto& [code, values] : FixtureLists(reader)) {
      std::map<unsigned, std::string_view> answers;
      for (const ValueTexts& row : kValueTexts)
        if (row.reader == reader && row.code == code) answers[row.byte] = row.answer;
      // Adding 0u and 1u gives both list elements the same unsigned type, as a braced list
      // requires.
      for (unsigned readOrWrite : {code + 0u, code + 1u}) {
        for (unsigned value = 0; value < 256; ++value) {
          const auto known = answers.find(value);
          const std::string_view text = known != answers.end() ? known->second : OtherText(reader, code);
          // ASSERT stops at the first wrong byte rather than reporting hundreds of failures.
          ASSERT_EQ(AnswerValue(reader, readOrWrite, value), "(" + std::string(text) + ")")
              << ParameterCatalogue::TypeName(reader) << Format(" code %02X value %02X", readOrWrite, value);
        }
      }
    }
  }
}

// The form's bits must match the fixture's mask and tooltip in order. The answer text is rebuilt
// from the fixture for the values 00, FF and 15.
TEST(ParameterValueTexts, ConfigurationFlagsInTheFormAndInTheAnswer) {
  auto bits = ParameterCatalogue::ConfigurationFlagBits();
  ASSERT_EQ(bits.size(), std::size(kFlagTexts));
  for (size_t i = 0; i < bits.size(); ++i) {
    EXPECT_EQ(bits[i].mask, kFlagTexts[i].mask);
    EXPECT_EQ(bits[i].tooltip, kFlagTexts[i].tooltip);
  }
  for (unsigned value : {0x00u, 0xFFu, 0x15u}) {
    std::string expected;
    for (const FlagTexts& flag : kFlagTexts) {
      if (flag.label.empty()) continue;
      if (!expected.empty()) expected += "  \"  \"  ";
      // For 15, bits 01, 04 and 10 are set, so the lines read Fast, 8 bits, OK Order And Stack
      // Content, Disabled, Enabled, Disabled. Each line after the first starts with the ditto
      // prefix, and the label-less bits add no line.
      expected += std::string(flag.label) + std::string(value & flag.mask ? flag.set : flag.clear) + "\n";
    }
    // Read code 22 and write code 23 must both report that they printed, and must explain the byte
    // identically.
    for (const char* code : {"22", "23"}) {
      PieceRecorder out;
      EXPECT_TRUE(DecodeOrbxAnswer(Format("%s%02X00", code, value), Context(), out));
      EXPECT_EQ(out.Text(), expected) << code << Format(" %02X", value);
    }
  }
}

}  // namespace
}  // namespace koru::test
