#include "decode_tool.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

#include "byte_scan.h"
#include "console.h"
#include "decode_subsystem.h"
#include "ids.h"
#include "ports.h"
#include "session.h"
#include "tag_table.h"
#include "text.h"

#if KORU_DECODE_WITH_READER
#include "reader_subsystem.h"
#endif

namespace koru::tool {

namespace {

constexpr const char* kUsage =
    "Usage: koru-decode [OPTIONS] [FILE]\n"
    "Decodes captured reader traffic as the KORU terminal's console shows it.\n"
    "\n"
    "Reads FILE (or standard input). Each input line, its LF or CR LF removed, is one received\n"
    "chunk, handed to the receive pipeline as received data is. With --hex-input each line is\n"
    "hexadecimal text of the chunk's bytes (blanks between bytes allowed), converted to bytes first.\n"
    "\n"
    "Standard output receives exactly the bytes that the CSV log would receive: every composed\n"
    "piece, with the line breaks the console adds. Exit 0. A bad option, mode or file: a one-line\n"
    "message on standard error, exit 2. Without --mode the received text is printed as the terminal\n"
    "prints undecoded data.\n"
    "\n"
    "Options:\n"
    "  --mode NAME       Analyze on, reader mode NAME (ORBX, KVR, RECZOLT, ZOLT, CUSTOM, HUMIDITY,\n"
    "                    TEMPERATURE, TIV, LUX, VEXA, RUX, WQ); as when the settings select it\n"
    "                    (KVR also turns parenthesis frames on). Without --mode, Analyze is off.\n"
    "  --framing         Reader Mode (bracket framing) on\n"
    "  --binary          Binary Mode on (received bytes become two hex digits each)\n"
    "  --timestamp TIME  TimeStamp on, with TIME (HH:MM:SS) as the time-of-day text\n"
    "  --line-feed       Add Line Feed on\n"
    "  --hex-input       input lines are hexadecimal text of the received bytes\n"
    "  --model TEXT      the field-analysis model for CUSTOM\n"
    "  --lux-factor F    LuxDivisionFactor (default 0.53)\n"
    "  --line-limit N    ConsoleLineLimit (default 162 with --framing, else 64, as at start)\n"
    "  --raw             write Windows-1252 bytes unchanged (default: convert to UTF-8)\n"
    "  --color           colour each piece with 24-bit ANSI escapes (default: none)\n"
    "  --tags            after the decoded text, the table of the tags read, as CSV (one row per\n"
    "                    tag: Kind,ID,Decimal,Reader,Level,Value,Unit,State,Count,PerMinute,\n"
    "                    FirstSeen,LastSeen,Gone; a capture has no clock: PerMinute and Gone empty)\n"
    "  --tags-only       the table alone, without the decoded text\n"
    "  --help            show this text\n"
    "  --version         show the version and exit\n"
    "\n"
    "Examples:\n"
    "  koru-decode --mode ORBX --framing capture.txt\n"
    "                    decode a capture of an ORBX reader, frame by frame\n"
    "  koru-decode --mode CUSTOM --model '[AABBBBCC]' --framing --color < frames.txt\n"
    "                    cut frames of an unknown layout into fields, in colour\n"
    "  koru-decode --mode VEXA --framing --binary --hex-input dump.hex\n"
    "                    decode bytes written as hexadecimal text, shown as the Binary Mode does\n";

// Reader modes whose consumers the reader subsystem provides; without it they are refused.
constexpr int kReaderSubsystemModes[] = {kRecZolt, kZolt};
#if KORU_DECODE_WITH_READER
constexpr bool kReaderSubsystemLinked = true;
#else
constexpr bool kReaderSubsystemLinked = false;
#endif

constexpr size_t kSocketReadLimit = 1024;  // one read of the TCP client
constexpr size_t kTagCapacity = 100'000;    // tags in the --tags table; beyond, the least recent go

bool IsTimeOfDay(const std::string& t) {
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return false;
  for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return std::atoi(t.substr(0, 2).c_str()) < 24 && std::atoi(t.substr(3, 2).c_str()) < 60 &&
         std::atoi(t.substr(6, 2).c_str()) < 60;
}

std::optional<float> ParseFactor(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  float f = std::strtof(text.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(f)) return std::nullopt;
  return f;
}

std::optional<int> ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::atoi(text.c_str());
}

// ---- headless ports: nothing runs on a timer and no control exists; boxes go to stderr.
// The clock shows the --timestamp time (received data is stamped with the clock).
class FixedClock : public Clock {
 public:
  explicit FixedClock(const std::optional<std::string>& timeOfDay) {
    if (!timeOfDay) return;
    now_.hour = std::atoi(timeOfDay->substr(0, 2).c_str());
    now_.minute = std::atoi(timeOfDay->substr(3, 2).c_str());
    now_.second = std::atoi(timeOfDay->substr(6, 2).c_str());
  }
  LocalDateTime Now() const override { return now_; }

 private:
  LocalDateTime now_;
};

class NoTimers : public Timers {
 public:
  void StartTimer(int, int) override {}
  void StopTimer(int) override {}
};

class StderrDialogs : public Dialogs {
 public:
  explicit StderrDialogs(std::ostream& err) : err_(err) {}
  void MessageBox(const std::string& text, const std::string&) override {
    err_ << "koru-decode: " << text << '\n';
  }
  std::optional<std::string> ChooseSaveFile(const FileChoice&) override { return std::nullopt; }
  std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return std::nullopt; }
  bool RunModal(FormModel&) override { return false; }

 private:
  std::ostream& err_;
};

class NoControls : public Controls {
 public:
  void ReadControls() override {}
  void WriteControls() override {}
  void ShowControl(int, bool) override {}
  void EnableControl(int, bool) override {}
  void SetControlText(int, const std::string&) override {}
  void SetStatusPane(int, const std::string&) override {}
  void SetWindowTitle(const std::string&) override {}
};

// Writes each composed piece as the CSV log would get it, optionally converted and coloured,
// gathered into large blocks for the stream. Pieces are mostly a few bytes long: this is the
// hottest path of a decode, hence the flat buffer and the copies without a library call.
class OutputTap : public ConsoleTap {
 public:
  static constexpr size_t kBlock = 1 << 16;

  OutputTap(std::ostream& out, bool raw, bool color)
      : out_(out), raw_(raw), color_(color), buffer_(new char[kCapacity]) {}
  ~OutputTap() override { Flush(); }

  // Without colours, many pieces at once (the conversion works byte by byte, so a block of
  // pieces converts as the pieces would one by one).
  void WritePiece(std::string_view bytes) override { WriteComposed(bytes, Colour{}, false); }
  void WriteComposed(std::string_view text, Colour colour, bool lineBreak) override {
    if (color_) {
      WriteColoured(text, colour, lineBreak);
      return;
    }
    if (!text.empty()) {
      Append(text);
      atLineStart_ = text.back() == '\n';
    }
    if (lineBreak) PutLineBreak();
  }
  void Commit() override {
    if (size_ >= kBlock) Flush();
  }
  void Flush() {
    out_.write(buffer_.get(), std::streamsize(size_));
    size_ = 0;
  }
  bool AtLineStart() const { return atLineStart_; }

 private:
  static constexpr size_t kCapacity = 4 * kBlock;

  // The colour spans the piece's text, not the line breaks that end it.
  [[gnu::noinline]] void WriteColoured(std::string_view text, Colour colour, bool lineBreak) {
    const size_t body = text.find_last_not_of('\n') + 1;  // npos + 1 == 0: only breaks
    if (body > 0) {
      std::string start = "\x1b[38;2;";
      start += std::to_string(int(colour.r)) + ';' + std::to_string(int(colour.g)) + ';' +
               std::to_string(int(colour.b)) + 'm';
      Copy(start);
      Append(text.substr(0, body));
      Copy("\x1b[0m");
    }
    Append(text.substr(body));
    if (!text.empty()) atLineStart_ = text.back() == '\n';
    if (lineBreak) PutLineBreak();
  }
  void PutLineBreak() {
    if (size_ == kCapacity) Flush();
    buffer_[size_++] = '\n';
    atLineStart_ = true;
  }
  void Append(std::string_view bytes) {
    // Copied as they are while they are ASCII (almost always), converted otherwise.
    if (!raw_ && byte_scan::HasNonAscii(bytes))
      AppendConverted(bytes);
    else
      Copy(bytes);
  }
  [[gnu::noinline]] void AppendConverted(std::string_view bytes) { Copy(Cp1252ToUtf8(bytes)); }
  void Copy(std::string_view bytes) {
    const size_t n = bytes.size();
    if (n > kCapacity - size_) {
      Flush();
      if (n > kCapacity) {
        out_.write(bytes.data(), std::streamsize(n));
        return;
      }
    }
    byte_scan::CopyShort(buffer_.get() + size_, bytes);
    size_ += n;
  }

  std::ostream& out_;
  bool raw_, color_;
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;
  bool atLineStart_ = true;
};

// Hands the input over line by line, read in large blocks rather than by getline.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in) {}
  // The next line without its LF; false at the end of the input.
  bool Next(std::string_view& line) {
    for (;;) {
      const char* from = data_.get() + pos_;
      const size_t left = size_ - pos_;
      if (const size_t n = byte_scan::FindByte(std::string_view(from, left), '\n'); n != byte_scan::npos) {
        line = std::string_view(from, n);
        pos_ += n + 1;
        return true;
      }
      if (eof_) {
        if (left == 0) return false;
        line = std::string_view(from, left);
        pos_ = size_;
        return true;
      }
      Refill();
    }
  }

 private:
  static constexpr size_t kBlock = 1 << 18;
  // Keeps the unfinished line and reads a block after it; the buffer grows for a longer line.
  void Refill() {
    const size_t kept = size_ - pos_;
    if (kept + kBlock > capacity_) {
      capacity_ = std::max(2 * capacity_, kept + kBlock);
      std::unique_ptr<char[]> bigger(new char[capacity_]);
      if (kept > 0) std::memcpy(bigger.get(), data_.get() + pos_, kept);
      data_ = std::move(bigger);
    } else if (kept > 0) {
      std::memmove(data_.get(), data_.get() + pos_, kept);
    }
    pos_ = 0;
    size_ = kept;
    in_.read(data_.get() + size_, std::streamsize(kBlock));
    const size_t got = size_t(in_.gcount());
    size_ += got;
    if (got == 0 || !in_) eof_ = true;
  }

  std::istream& in_;
  std::unique_ptr<char[]> data_;  // not zeroed: only [0, size_) is read
  size_t capacity_ = 0, size_ = 0, pos_ = 0;
  bool eof_ = false;
};

// A line of --hex-input: byte groups of hex digits, blanks between them.
std::optional<std::string> HexLineToBytes(std::string_view line) {
  std::string bytes;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    std::string_view group = line.substr(i, end - i);
    if (group.size() % 2 != 0 || !IsHexText(group)) return std::nullopt;
    bytes += HexToBytes(group);
    i = end;
  }
  return bytes;
}

int Fail(std::ostream& err, const std::string& message) {
  err << "koru-decode: " << message << '\n';
  return 2;
}

}  // namespace

const char* DecodeToolUsage() { return kUsage; }
bool ReaderModesAvailable() { return kReaderSubsystemLinked; }

ParsedArgs ParseDecodeToolArgs(const std::vector<std::string>& args) {
  ParsedArgs result;
  DecodeToolOptions o;
  bool haveFile = false, optionsEnded = false;
  auto error = [&](std::string text) {
    result.error = std::move(text);
    return result;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      if (haveFile) return error("more than one input file: " + arg);
      o.file = arg;
      haveFile = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string> inlineValue;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const bool takesValue = arg == "--mode" || arg == "--timestamp" || arg == "--model" ||
                            arg == "--lux-factor" || arg == "--line-limit";
    std::string value;
    if (takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return error("option " + arg + " needs a value");
      }
    } else if (inlineValue) {
      return error("option " + arg + " takes no value");
    }

    if (arg == "--help" || arg == "-h") {
      result.help = true;
      return result;
    } else if (arg == "--version") {
      result.version = true;
      return result;
    } else if (arg == "--mode") {
      o.readerMode = ReaderModeFromName(value);
      if (o.readerMode == 0) return error("unknown reader mode: " + value);
      for (int m : kReaderSubsystemModes)
        if (o.readerMode == m && !kReaderSubsystemLinked)
          return error("reader mode " + value + " is not available in this build");
    } else if (arg == "--framing") {
      o.framing = true;
    } else if (arg == "--binary") {
      o.binary = true;
    } else if (arg == "--hex-input") {
      o.hexInput = true;
    } else if (arg == "--timestamp") {
      if (!IsTimeOfDay(value)) return error("time stamp must be HH:MM:SS: " + value);
      o.timeOfDay = value;
    } else if (arg == "--line-feed") {
      o.lineFeed = true;
    } else if (arg == "--model") {
      o.model = value;
    } else if (arg == "--lux-factor") {
      std::optional<float> f = ParseFactor(value);
      if (!f) return error("bad LUX division factor: " + value);
      o.luxFactor = *f;
    } else if (arg == "--line-limit") {
      std::optional<int> n = ParseCount(value);
      if (!n) return error("bad line limit: " + value);
      o.lineLimit = *n;
    } else if (arg == "--raw") {
      o.raw = true;
    } else if (arg == "--color") {
      o.color = true;
    } else if (arg == "--tags") {
      o.tags = true;
    } else if (arg == "--tags-only") {
      o.tags = o.tagsOnly = true;
    } else {
      return error("unknown option: " + arg);
    }
  }
  result.options = o;
  return result;
}

int RunDecodeTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                  std::ostream& err) {
  const ParsedArgs parsed = ParseDecodeToolArgs(args);
  if (parsed.help) {
    out << kUsage;
    return 0;
  }
  if (parsed.version) {
    out << "koru-decode " << KORU_VERSION << '\n';
    return 0;
  }
  if (!parsed.options) return Fail(err, parsed.error + " (see --help)");
  const DecodeToolOptions& o = *parsed.options;

  std::ifstream file;
  std::istream* input = &in;
  if (!o.file.empty() && o.file != "-") {
    file.open(o.file, std::ios::binary);
    if (!file) return Fail(err, "cannot open " + o.file);
    input = &file;
  }

  FixedClock clock(o.timeOfDay);
  NoTimers timers;
  StderrDialogs dialogs(err);
  NoControls controls;
  CKORUDlg session(Ports{clock, timers, dialogs, controls}, ".", KORU_VERSION);

  // The state the settings and the check boxes would give; received data needs a connection.
  session.connected = 1;
  session.binaryMode = o.binary;
  session.readerModeFraming = o.framing;
  session.listener.frameMode = o.framing;
  session.analyze = o.readerMode != 0;
  if (o.readerMode != 0) session.readerMode = o.readerMode;
  if (o.readerMode == kKvr) session.listener.parenthesisFrames = 1;
  session.timeStamp = o.timeOfDay.has_value();
  session.timeOfDayText = o.timeOfDay.value_or("");
  session.addLineFeed = o.lineFeed;
  session.luxDivisionFactor = o.luxFactor;
  session.analysisModelText = o.model;
  session.console.lineLimit = o.lineLimit.value_or(o.framing ? 162 : 64);
  if (!o.color) session.console.KeepNoText();  // only the composed bytes are written

  OutputTap tap(out, o.raw, o.color);
  if (!o.tagsOnly) session.console.SetTap(&tap);
  // A capture has no clock: the table counts, and leaves the rates and gone states out.
  tags::TagTable tagTable([] { return tags::Millis(0); }, kTagCapacity);
  if (o.tags) session.tagReadings = &tagTable;
  struct TapGuard {
    ConsoleModel& console;
    ~TapGuard() { console.SetTap(nullptr); }
  } tapGuard{session.console};

  DecodeSubsystem decode(session);
#if KORU_DECODE_WITH_READER
  ZoltTagList zoltTags;
  RegisterReaderDecoders(session, zoltTags);
#endif
  if (!o.model.empty()) {
    // As if typed, then the edit left: a malformed model is reported once.
    session.Command(ids::kModelEdit);
    session.Command(ids::kCmdModelEditDone);
  }

  LineReader reader(*input);
  std::string_view line;
  std::string bytes;
  for (long lineNumber = 1; reader.Next(line); ++lineNumber) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view chunk = line;
    if (o.hexInput) {
      std::optional<std::string> converted = HexLineToBytes(line);
      if (!converted) {
        session.console.Flush();
        tap.Flush();
        out.flush();
        return Fail(err, "line " + std::to_string(lineNumber) + ": not hexadecimal bytes");
      }
      bytes = std::move(*converted);
      chunk = bytes;
    }
    if (chunk.empty()) session.OnSocketData({});
    for (size_t at = 0; at < chunk.size(); at += kSocketReadLimit)
      session.OnSocketData(chunk.substr(at, kSocketReadLimit));
  }
  session.console.Flush();
  tap.Flush();
  if (input->bad()) return Fail(err, "cannot read " + (input == &in ? std::string("standard input") : o.file));
  if (o.tags) {
    if (!tap.AtLineStart()) out << '\n';
    const std::string csv = tags::CsvText(tagTable.View(), false);
    out << (o.raw ? csv : Cp1252ToUtf8(csv));
  }
  out.flush();
  return 0;
}

}  // namespace koru::tool
