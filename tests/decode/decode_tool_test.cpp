// koru-decode run in-process: options, input lines to received chunks, output bytes.
#include <gtest/gtest.h>

#include <sstream>

#include "decode_tool.h"
#include "fakes.h"

namespace koru::test {
namespace {

using tool::ParseDecodeToolArgs;
using tool::RunDecodeTool;

// One in-process run of the tool: its exit code and everything it wrote to standard output and to
// standard error.
struct ToolRun {
  int rc;
  std::string out, err;
};

// Feeds the input text as standard input and collects both output streams as strings, so tests can
// compare exact bytes.
ToolRun Decode(const std::vector<std::string>& args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  int rc = RunDecodeTool(args, in, out, err);
  return {rc, out.str(), err.str()};
}

// Each case must be refused with no options and a one-line error. They cover mode names that are
// unknown or in lower case, a mode without its value, unknown options, a value given to a plain
// flag, and a time that is not in-range two-digit HH:MM:SS. They also cover a lux factor that is
// not a finite number or has trailing text, a negative or non-numeric line limit, and two file
// names.
TEST(DecodeToolArgs, Refused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--mode", "FOO"},       {"--mode", "orbx"},          {"--mode"},
      {"--bogus"},             {"-x"},                      {"--framing=1"},
      {"--timestamp", "25:00:00"}, {"--timestamp", "1:02:03"}, {"--timestamp", "12:60:00"},
      {"--lux-factor", "abc"}, {"--lux-factor", "0.5x"},    {"--lux-factor", "inf"},
      {"--line-limit", "-1"},  {"--line-limit", "12a"},     {"a.txt", "b.txt"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    tool::ParsedArgs p = ParseDecodeToolArgs(args);
    EXPECT_FALSE(p.options.has_value());
    EXPECT_FALSE(p.error.empty());
    // The error must fit on one line of standard error, so it may hold no line break.
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
  }
}

// Accepts both the "--mode=KVR" form and the form with a separate value, and allows a zero line
// limit; "--" ends the options, so the following "--file" is taken as the file name.
TEST(DecodeToolArgs, Accepted) {
  tool::ParsedArgs p = ParseDecodeToolArgs({"--mode=KVR", "--framing", "--timestamp", "01:02:03", "--lux-factor",
                                            "1.5", "--line-limit", "0", "--model", "[AB]", "--", "--file"});
  ASSERT_TRUE(p.options.has_value()) << p.error;
  // The name KVR maps to reader mode 2.
  EXPECT_EQ(p.options->readerMode, 2);
  EXPECT_TRUE(p.options->framing);
  EXPECT_EQ(p.options->timeOfDay, "01:02:03");
  EXPECT_EQ(p.options->luxFactor, 1.5f);
  EXPECT_EQ(p.options->lineLimit, 0);
  EXPECT_EQ(p.options->model, "[AB]");
  EXPECT_EQ(p.options->file, "--file");
}

// These two modes parse only when the build reports the reader subsystem available, and are
// refused otherwise.
TEST(DecodeToolArgs, ReaderSubsystemModesNeedTheReaderSubsystem) {
  for (const char* mode : {"RECZOLT", "ZOLT"}) {
    tool::ParsedArgs p = ParseDecodeToolArgs({"--mode", mode});
    EXPECT_EQ(p.options.has_value(), tool::ReaderModesAvailable()) << mode;
  }
}

// Help exits with 0 and puts the usage line first; rfind at position 0 tests for a prefix. A bad
// option or an unopenable file exits with 2 and writes a "koru-decode: " message to standard
// error.
TEST(DecodeTool, HelpAndErrorsExit) {
  ToolRun help = Decode({"--help"}, "");
  EXPECT_EQ(help.rc, 0);
  EXPECT_EQ(help.out.rfind("Usage: koru-decode [OPTIONS] [FILE]\n", 0), 0u);

  ToolRun bad = Decode({"--mode", "NOPE"}, "[0105FF12]\n");
  EXPECT_EQ(bad.rc, 2);
  // A refused option stops the run before any input is decoded, so nothing reaches standard
  // output.
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "koru-decode: unknown reader mode: NOPE (see --help)\n");

  ToolRun missing = Decode({"/nonexistent/capture.txt"}, "");
  EXPECT_EQ(missing.rc, 2);
  EXPECT_EQ(missing.err, "koru-decode: cannot open /nonexistent/capture.txt\n");
}

// With framing, a frame split over two lines is joined, and a last frame without a line feed still
// decodes. Without a mode, text passes through, a timestamp is prefixed with ';', and blank lines
// vanish. With a limit of 10, "abcdef" then "ghijkl" reach 12 and the break follows that chunk. A
// zero byte ends the text, and "--raw" writes the degree sign as byte B0 where the default writes
// UTF-8 C2 B0. A lux factor of 4 turns Lux 64 into 16.
TEST(DecodeTool, Cases) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string expected;
  } cases[] = {
      {"FramesAcrossLines", {"--mode", "ORBX", "--framing"}, "[0105\nFF12]\r\n[OK0A01]",
       "[0105FF12] -> Nv=1  ID=00001535 (05FFh)  IR=18 (12h)\n"
       "[OK0A01]-> Reader=1 (01h): Nb of Tags In The Stack = 10\n"},
      {"UndecodedGreyWithTimeStamp", {"--timestamp", "08:00:00", "--line-feed"}, "hello\n\nworld\n",
       "08:00:00;hello\n08:00:00;world\n"},
      {"UndecodedWrapsAtTheLimit", {"--line-limit", "10"}, "abcdef\nghijkl\nmn\n", "abcdefghijkl\nmn"},
      {"ZeroByteEndsTheText", {"--line-feed"}, std::string("AB\0CD\n", 6), "AB\n"},
      {"KvrAcceptsParentheses", {"--mode", "KVR", "--framing"}, "(0102)\n",
       "(0102)-> Operating Mode = 02h (On Line)\n"},
      {"HexInputBinaryDisplay", {"--mode", "CUSTOM", "--framing", "--binary", "--hex-input", "--model", "5BAABB5D"},
       "5B 0A0B\t5D\n",
       "5B0A0B5D\n-> AA = 0A (hex) = 10 (d\xC3\xA9" "c)\n-> BB = 0B (hex) = 11 (d\xC3\xA9" "c)\n\n"},
      {"ZoltRadioTestAcknowledged", {"--mode", "ZOLT", "--framing", "--binary", "--hex-input"}, "5B08020F5D\n",
       "ZOLT;[08020F]\nALARM/STATUS INFO (DDD)=802: \n-> Keep Alive Message\n-> Radio Link Test Answer\n"
       "READER INFO (EE)=0F\n\nACK RADIO ([08030F]) sent.\n"},
      {"RawBytes", {"--mode", "TEMPERATURE", "--framing", "--raw"}, "[0A12319101]\n",
       "[0A12319101] -> Lev/Reader=10/01  ID=123h    Temperature= 25.06\xB0" "C\n"},
      {"Utf8ByDefault", {"--mode", "TEMPERATURE", "--framing"}, "[0A12319101]\n",
       "[0A12319101] -> Lev/Reader=10/01  ID=123h    Temperature= 25.06\xC2\xB0" "C\n"},
      {"LuxFactor", {"--mode", "LUX", "--framing", "--lux-factor", "4"}, "[0A01241903]",
       "[0A01241903] -> RSSI HF=010 (0Ah)\n                ID TAG=0018 (012h)\n                Lux=64.000000\n"
       "                Lux(corrected)=16.000000\n                IR=3 (03h)\n\n"},
      {"Colour", {"--mode", "KVR", "--framing", "--color"}, "[1905]\n",
       "\x1b[38;2;157;135;105m[1905]\x1b[0m\x1b[38;2;157;135;105m-> Reader ID = 05h \x1b[0m"
       "\x1b[38;2;72;84;107m(5)\x1b[0m\n"},
      {"ColourEndsBeforeTheLineBreak", {"--mode", "TIV", "--framing", "--color"}, "[5A12]\n[5A12]\n",
       "\x1b[38;2;48;175;48mReceived Frame: [5A12]\x1b[0m\n\x1b[38;2;48;175;48mReceived Frame: [5A12]\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun r = Decode(c.args, c.input);
    // Every case must succeed silently: exit code 0 and nothing on standard error.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.expected);
  }
}

// The expected output splits the single 1500-byte line into 1024 and 476 bytes, each ending its
// own line.
TEST(DecodeTool, ReadsAtMost1024BytesAtATime) {
  // Each read of the socket is delivered on its own when framing is off.
  ToolRun r = Decode({"--line-feed"}, std::string(1500, 'A') + "\n");
  EXPECT_EQ(r.out, std::string(1024, 'A') + "\n" + std::string(476, 'A') + "\n");
}

// Input is read in blocks: lines across block boundaries, one longer than several blocks,
// CR LF endings and a last line without its LF all arrive whole.
TEST(DecodeTool, LinesOfAnyLengthAcrossReadBlocks) {
  // Builds 400 lines from a repeatable pseudo-random sequence, together with the exact output each
  // should produce.
  std::string input, expected;
  uint32_t x = 11;
  for (int i = 0; i < 400; ++i) {
    // A linear congruential step from seed 11, so every run sees the same input.
    x = x * 1103515245u + 12345u;
    const size_t length = i == 150 ? 700000 : (x >> 16) % 3000;
    const std::string line(length, char('a' + i % 26));
    // About one line in four ends with CR LF; the expected text shows the CR dropped.
    input += line + ((x >> 3) % 4 == 0 ? "\r\n" : "\n");
    // Each line is expected as 1024-byte pieces, each with its own line feed: 2500 bytes gives
    // 1024, 1024 and 452. An empty line adds nothing because the loop never runs.
    for (size_t at = 0; at < length; at += 1024) expected += line.substr(at, 1024) + "\n";
  }
  // The last line has no LF and must still be printed, followed by a line feed.
  input += "tail";
  expected += "tail\n";
  ToolRun r = Decode({"--line-feed"}, input);
  EXPECT_EQ(r.rc, 0);
  // Uses == rather than EXPECT_EQ, so a failure reports the two sizes instead of printing
  // megabytes of text.
  EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes, expected " << expected.size();
}

// The earlier line "41 42" is already printed as "AB" when "4 1" is refused. The third line is
// never decoded, and the error counts lines from 1.
TEST(DecodeTool, BadHexLineStopsWithItsNumber) {
  ToolRun r = Decode({"--hex-input", "--line-feed"}, "41 42\n4 1\n43\n");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.out, "AB\n");
  EXPECT_EQ(r.err, "koru-decode: line 2: not hexadecimal bytes\n");
}

// A malformed model does not stop the run: the frame is printed undecoded, the message goes to
// standard error, and the exit code stays 0.
TEST(DecodeTool, ModelErrorGoesToStandardError) {
  ToolRun r = Decode({"--mode", "CUSTOM", "--framing", "--model", "[BA]"}, "[0A]\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "[0A]\n");
  EXPECT_EQ(r.err, "koru-decode: Error On The Format Of The Analysis Model.\n");
}

// When a file is named, standard input is not read, so "ignored" never shows. The folder is
// removed before the checks, so cleanup does not depend on their outcome.
TEST(DecodeTool, ReadsTheNamedFile) {
  std::string folder = MakeTempFolder();
  WriteFile(folder + "/capture.txt", "[0105FF12]\n");
  ToolRun r = Decode({"--mode", "ORBX", "--framing", folder + "/capture.txt"}, "ignored");
  RemoveFolder(folder);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "[0105FF12] -> Nv=1  ID=00001535 (05FFh)  IR=18 (12h)\n");
}

// "--tags" appends the tag table after the decoded text, while "--tags-only" prints the table
// alone.
TEST(DecodeToolTags, TableAfterTheTextOrAlone) {
  // Every row fills these thirteen columns, leaving fields empty where nothing is known.
  const std::string header = "Kind,ID,Decimal,Reader,Level,Value,Unit,State,Count,PerMinute,FirstSeen,LastSeen,Gone\n";
  struct {
    std::vector<std::string> args;
    std::string input, out;
  } cases[] = {
      // The unknown frame leaves its line open: the table starts on a line of its own.
      {{"--mode", "ORBX", "--framing", "--tags"},
       "[0105FF12][0105ff12]\n[OKOK]\n",
       "[0105FF12] -> Nv=1  ID=00001535 (05FFh)  IR=18 (12h)\n[0105ff12] -> Nv=1  ID=00001535 (05ffh)  IR=18 "
       "(12h)\nReceived Frame: [OKOK]\n" + header + "ORBX,05FF,1535,18,1,,,,2,,,,\n"},
      {{"--mode", "KVR", "--framing", "--tags-only", "--timestamp", "10:00:00"},
       "[01ABCDEF41]\n[01ABCDEF40]\n[3012345681]\n",
       header + "KVR,ABCDEF,11259375,0,1,,,Contextual Stack Exit,2,,10:00:00,10:00:00,\n"
                "KVR,123456,1193046,1,48,,,parking Entry,1,,10:00:00,10:00:00,\n"},
      {{"--mode", "ZOLT", "--framing", "--binary", "--hex-input", "--tags-only"},
       "5B200A0F0AAB120FCD345D\n",
       header + "ZOLT,AB12,43794,15,10,,,,1,,,,\nZOLT,CD34,52532,15,15,,,,1,,,,\n"},
      {{"--mode", "LUX", "--framing", "--tags-only", "--lux-factor", "2"},
       "[0A01241903]\n",
       header + "LUX,012,18,3,10,32,lux,,1,,,,\n"},
      // Sensor values whole, in one form: the shortest text that reads back to the same number.
      {{"--mode", "HUMIDITY", "--framing", "--tags-only"},
       "[0A1236A41F]\n",
       header + "HUMIDITY,123,291,31,10,55.73220443725586,%RH,,1,,,,\n"},
      {{"--mode", "TEMPERATURE", "--framing", "--tags-only"},
       "[0A12319101]\n[0A45605001]\n[0A789FF801]\n",
       header + "TEMPERATURE,123,291,1,10,25.0625,\u00B0C,,1,,,,\n"
                "TEMPERATURE,456,1110,1,10,5,\u00B0C,,1,,,,\n"
                "TEMPERATURE,789,1929,1,10,-0.5,\u00B0C,,1,,,,\n"},
      // Analyze off: nothing decoded, an empty table.
      {{"--tags-only"}, "[0105FF12]\n", header},
  };
  // Upper- and lower-case spellings of one ORBX tag form a single row with Count 2, written in the
  // first spelling. A KVR tag keeps the reader and state of its last event, and takes FirstSeen
  // and LastSeen from the timestamp. One ZOLT frame carrying two tags gives two rows. The LUX
  // value is divided by the factor, so 64 over 2 gives 32, and an unknown frame adds no row.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ToolRun run = Decode(c.args, c.input);
    // Standard error is printed on failure to show why the run failed.
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

}  // namespace
}  // namespace koru::test
