#pragma once
// koru-decode: feeds a capture through the terminal's receive pipeline and decoders and writes
// what the CSV log would receive.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace koru::tool {

struct DecodeToolOptions {
  int readerMode = 0;  // 0: Analyze off
  bool framing = false;
  bool binary = false;
  bool hexInput = false;
  std::optional<std::string> timeOfDay;  // TimeStamp on with this text
  bool lineFeed = false;
  std::string model;
  float luxFactor = 0.53f;
  std::optional<int> lineLimit;  // default: 162 with framing, else 64
  bool raw = false;
  bool color = false;
  std::string file;  // empty or "-": standard input
};

struct ParsedArgs {
  std::optional<DecodeToolOptions> options;  // empty on error, help or version
  bool help = false;
  bool version = false;
  std::string error;  // one line, without the program name
};

ParsedArgs ParseDecodeToolArgs(const std::vector<std::string>& args);
const char* DecodeToolUsage();
// Whether RECZOLT and ZOLT can be decoded (their consumers come from the reader subsystem).
bool ReaderModesAvailable();

// The whole program: 0 when the input was decoded (or help shown), 2 on a bad option, mode,
// file or input line.
int RunDecodeTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                  std::ostream& err);

}  // namespace koru::tool
