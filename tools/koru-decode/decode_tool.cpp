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
#include <functional>

#include <getopt.h>

#include "byte_scan.h"
#include "channel_pipeline.h"
#include "console.h"
#include "ports.h"
#include "tag_table.h"
#include "text.h"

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

constexpr size_t kSocketReadLimit = 1024;  // one read of the TCP client
// A --hex-input line is converted whole; longer ones are refused rather than held in memory.
constexpr size_t kMaxHexLine = size_t(32) << 20;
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

// Hands the input over as the TCP client would have read it: each line (its LF or CR LF
// removed) in reads of at most kSocketReadLimit bytes, an empty line as one empty read. A line
// is never held whole: a read is handed over as soon as it is known to be one, so memory stays
// bounded whatever the length of a line. With --hex-input each line is converted whole first
// (up to kMaxHexLine).
class LineFeeder {
 public:
  using Read = std::function<void(std::string_view)>;
  LineFeeder(std::istream& in, Read read) : in_(in), read_(std::move(read)) {}

  // Plain lines, to the end of the input.
  void FeedPlain() {
    std::unique_ptr<char[]> block(new char[kBlock]);
    for (;;) {
      in_.read(block.get(), std::streamsize(kBlock));
      const size_t got = size_t(in_.gcount());
      std::string_view data(block.get(), got);
      while (!data.empty()) {
        const size_t n = byte_scan::FindByte(data, '\n');
        if (n == byte_scan::npos) {
          Take(data);
          break;
        }
        if (!lineStarted_ && n <= kSocketReadLimit) {
          // A whole line in the block: handed over from there, as Take and EndLine would.
          std::string_view line = data.substr(0, n);
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          read_(line);
        } else {
          Take(data.substr(0, n));
          EndLine();
        }
        data.remove_prefix(n + 1);
      }
      if (got == 0 || !in_) break;
    }
    if (pending_.size() != 0 || lineStarted_) EndLine();
  }

  // The next whole line (for --hex-input); false at the end of the input or for a line longer
  // than `limit` (then `tooLong`).
  bool NextLine(std::string& line, size_t limit, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* buffer = in_.rdbuf();
    bool any = false;
    for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
      any = true;
      if (c == '\n') return true;
      if (line.size() < limit)
        line.push_back(char(c));
      else
        tooLong = true;
    }
    return any;
  }

 private:
  static constexpr size_t kBlock = 1 << 18;
  // Bytes of the current line: whole reads go out as soon as one more byte of the line follows
  // them (until then the last byte may be the CR of a CR LF).
  void Take(std::string_view bytes) {
    lineStarted_ = true;
    while (!bytes.empty()) {
      const size_t room = kSocketReadLimit + 1 - pending_.size();
      const size_t n = std::min(room, bytes.size());
      pending_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (pending_.size() == kSocketReadLimit + 1) {
        read_(std::string_view(pending_).substr(0, kSocketReadLimit));
        pending_.erase(0, kSocketReadLimit);
        handedOver_ = true;
      }
    }
  }
  void EndLine() {
    std::string_view rest(pending_);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    // A line that had no read yet and is empty now is one empty read; else what is left.
    if (!rest.empty() || !handedOver_) read_(rest);
    pending_.clear();
    handedOver_ = false;
    lineStarted_ = false;
  }

  std::istream& in_;
  Read read_;
  std::string pending_;
  bool handedOver_ = false;  // a read of this line has gone out
  bool lineStarted_ = false;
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
bool ReaderModesAvailable() { return true; }

ParsedArgs ParseDecodeToolArgs(const std::vector<std::string>& args) {
  ParsedArgs result;
  DecodeToolOptions o;
  auto error = [&](std::string text) {
    result.error = std::move(text);
    return result;
  };

  enum : int {
    kMode = 256, kFraming, kBinary, kTimestamp, kLineFeed, kHexInput, kModel, kLuxFactor, kLineLimit,
    kRaw, kColor, kTags, kTagsOnly, kVersion,
  };
  static const option kLong[] = {
      {"mode", required_argument, nullptr, kMode},
      {"framing", no_argument, nullptr, kFraming},
      {"binary", no_argument, nullptr, kBinary},
      {"timestamp", required_argument, nullptr, kTimestamp},
      {"line-feed", no_argument, nullptr, kLineFeed},
      {"hex-input", no_argument, nullptr, kHexInput},
      {"model", required_argument, nullptr, kModel},
      {"lux-factor", required_argument, nullptr, kLuxFactor},
      {"line-limit", required_argument, nullptr, kLineLimit},
      {"raw", no_argument, nullptr, kRaw},
      {"color", no_argument, nullptr, kColor},
      {"tags", no_argument, nullptr, kTags},
      {"tags-only", no_argument, nullptr, kTagsOnly},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back("koru-decode");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = int(storage.size());

  optind = 0;  // a fresh scan (glibc)
  opterr = 0;  // errors are said here, once
  for (;;) {
    const int c = getopt_long(argc, argv.data(), ":h", kLong, nullptr);
    if (c == -1) break;
    const std::string given = optind - 1 < argc ? storage[size_t(optind - 1)] : std::string();
    const std::string value = optarg ? optarg : "";
    switch (c) {
      case 'h':
        result.help = true;
        return result;
      case kVersion:
        result.version = true;
        return result;
      case kMode:
        o.readerMode = ReaderModeFromName(value);
        if (o.readerMode == 0) return error("unknown reader mode: " + value);
        break;
      case kFraming: o.framing = true; break;
      case kBinary: o.binary = true; break;
      case kHexInput: o.hexInput = true; break;
      case kTimestamp:
        if (!IsTimeOfDay(value)) return error("time stamp must be HH:MM:SS: " + value);
        o.timeOfDay = value;
        break;
      case kLineFeed: o.lineFeed = true; break;
      case kModel: o.model = value; break;
      case kLuxFactor: {
        std::optional<float> f = ParseFactor(value);
        if (!f) return error("bad LUX division factor: " + value);
        o.luxFactor = *f;
        break;
      }
      case kLineLimit: {
        std::optional<int> n = ParseCount(value);
        if (!n) return error("bad line limit: " + value);
        o.lineLimit = *n;
        break;
      }
      case kRaw: o.raw = true; break;
      case kColor: o.color = true; break;
      case kTags: o.tags = true; break;
      case kTagsOnly: o.tags = o.tagsOnly = true; break;
      case ':':
        return error("option " + given.substr(0, given.find('=')) + " needs a value");
      default: {  // '?'
        if (optopt != 0 && optopt < 256) return error(std::string("unknown option: -") + char(optopt));
        const size_t eq = given.find('=');
        if (eq != std::string::npos) {
          for (const option* l = kLong; l->name; ++l)
            if (given.compare(2, eq - 2, l->name) == 0 && l->has_arg == no_argument)
              return error("option " + given.substr(0, eq) + " takes no value");
        }
        return error("unknown option: " + given.substr(0, eq));
      }
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (!o.file.empty()) return error("more than one input file: " + storage[size_t(i)]);
    o.file = storage[size_t(i)];
    if (o.file.empty()) o.file = "-";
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

  // The state the settings and the check boxes would give.
  PipelineSettings settings;
  settings.display.binary = o.binary;
  settings.display.framing = o.framing;
  settings.display.analyze = o.readerMode != 0;
  if (o.readerMode != 0) settings.display.readerMode = o.readerMode;
  settings.display.timeStamp = o.timeOfDay.has_value();
  settings.display.lineFeed = o.lineFeed;
  settings.luxDivisionFactor = o.luxFactor;
  settings.fieldModel = o.model;
  settings.lineLimit = o.lineLimit;
  // A malformed model is reported once, as when the edit is left.
  if (!o.model.empty() && ParseAnalysisModel(o.model, o.binary).formatError)
    err << "koru-decode: " << kModelFormatError << '\n';

  // A capture has no clock: the table counts, and leaves the rates and gone states out.
  tags::TagTable tagTable([] { return tags::Millis(0); }, kTagCapacity);
  ChannelPipeline pipeline(settings, o.tags ? &tagTable : nullptr);
  pipeline.SetTimeOfDay(o.timeOfDay.value_or(""));
  // A capture was read on an open link, where the terminal sends a ZOLT unit its radio
  // acknowledgement and says so: the replay says it too.
  pipeline.Decoder().ack = [](const std::string&) { return true; };
  ConsoleModel& console = pipeline.Console();
  if (!o.color) console.KeepNoText();  // only the composed bytes are written

  OutputTap tap(out, o.raw, o.color);
  if (!o.tagsOnly) console.SetTap(&tap);
  struct TapGuard {
    ConsoleModel& console;
    ~TapGuard() { console.SetTap(nullptr); }
  } tapGuard{console};

  // The --timestamp time stands for every read.
  LocalDateTime readAt;
  if (o.timeOfDay) {
    readAt.hour = std::atoi(o.timeOfDay->substr(0, 2).c_str());
    readAt.minute = std::atoi(o.timeOfDay->substr(3, 2).c_str());
    readAt.second = std::atoi(o.timeOfDay->substr(6, 2).c_str());
  }
  ReceivePath& path = pipeline.Path();
  auto receive = [&](std::string_view read) { path.Receive(read, readAt, ReceivePath::Source::kSocketReads); };

  LineFeeder feeder(*input, receive);
  if (!o.hexInput) {
    feeder.FeedPlain();
  } else {
    std::string line;
    bool tooLong = false;
    for (long lineNumber = 1; feeder.NextLine(line, kMaxHexLine, tooLong); ++lineNumber) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::optional<std::string> bytes;
      if (!tooLong) bytes = HexLineToBytes(line);
      if (!bytes) {
        console.Flush();
        tap.Flush();
        out.flush();
        return Fail(err, "line " + std::to_string(lineNumber) +
                             (tooLong ? ": longer than 32 MB of hexadecimal text" : ": not hexadecimal bytes"));
      }
      std::string_view chunk = *bytes;
      if (chunk.empty()) receive({});
      for (size_t at = 0; at < chunk.size(); at += kSocketReadLimit) receive(chunk.substr(at, kSocketReadLimit));
    }
  }
  console.Flush();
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
