// The receive pipeline with the decoders of every reader mode, in both display modes.
//
// Input: four option bytes, the model text, then items: a chunk of received data (a length
// byte up to 254, then its bytes) or a switch (the byte 255, then one byte of flags).
//   byte 0  reader mode: value % 14 (0 and 13 name no mode)
//   byte 1  0x01 Binary Mode, 0x02 bracket framing, 0x04 Analyze, 0x08 TimeStamp,
//           0x10 Add Line Feed, 0x20 TCP path (else serial records), 0x40 serial bytes cut by
//           the listener's frame cutter, 0x80 a KVR parameter read runs (Alt+R first)
//   byte 2  low 5 bits: length of the model text that follows; 0x20 automatic responses armed
//           with the model text as pattern; 0x40 binary responses; 0x80 time of day known
//   byte 3  the listener's read chunk length
//   switch  0x01 toggles Binary Mode, 0x02 bracket framing, 0x04 the reader mode between KVR
//           and ORBX: the text waiting in the buffer is then processed under the new setting
//
// Two sessions receive the same data. The first has the real subsystems plugged in and is
// there to crash. The second records what its pipeline delivers, which must match a plain
// rendering of the framing rules (no search memo, no cap): the frames, what the automatic
// responses see before each, and what stays in the buffer after each chunk.
#include <string>
#include <vector>

#include "decode_subsystem.h"
#include "decoders.h"
#include "fakes.h"
#include "fuzz_common.h"
#include "ids.h"
#include "reader_subsystem.h"
#include "session.h"
#include "tag_table.h"
#ifdef KORU_FUZZ_HAVE_SEND
#include "send_subsystem.h"
#endif
#ifdef KORU_FUZZ_HAVE_LINK
#include "frame_cutter.h"
#endif

namespace {

using namespace koru;

constexpr const char* kNoFolder = "/nonexistent/koru-fuzz";

struct Options {
  int mode = 0;
  bool binary = false, framing = false, analyze = false, timeStamp = false, lineFeed = false;
  bool socket = false, cutter = false, kvrRead = false;
  bool responses = false, responsesBinary = false, clockKnown = false;
  uint8_t chunkLength = 0;
  std::string model;
};

struct Record {
  std::string text, bytes;
};

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The framing rules as they are told, searched afresh every time.
class ReferencePipeline {
 public:
  std::string buffer;
  std::vector<std::string> delivered;
  std::vector<std::string> seenByResponses;

  void Receive(const Options& o, const Record& r) {
    if (o.socket) {
      buffer += o.binary ? Hex(r.bytes) : r.bytes.substr(0, r.bytes.find('\0'));
      if (!buffer.empty()) Process(o);
    } else {
      buffer += o.binary ? Hex(r.bytes) : r.text;
      Process(o);
    }
  }

 private:
  void Process(const Options& o) {
    if (!o.framing) {
      seenByResponses.push_back(buffer);
      delivered.push_back(buffer);
      buffer.clear();
      return;
    }
    const std::string start = o.binary ? "5B" : "[", end = o.binary ? "5D" : "]";
    const bool alternates = !o.binary && o.mode == kKvr;
    bool first = true;
    while (!buffer.empty()) {
      size_t s = buffer.find(start);
      if (s == std::string::npos && first && alternates) s = buffer.find('(');
      if (s == std::string::npos) return;
      size_t e = buffer.find(end, s + 1);
      size_t endLength = end.size();
      if (e == std::string::npos && first && alternates) {
        e = buffer.find(')', s + 1);
        endLength = 1;
      }
      if (e == std::string::npos) return;
      first = false;
      seenByResponses.push_back(buffer);
      delivered.push_back(buffer.substr(s, e + endLength - s));
      buffer.erase(0, e + endLength);
    }
  }
};

void Configure(CKORUDlg& s, const Options& o) {
  s.readerMode = o.mode;
  s.binaryMode = o.binary;
  s.readerModeFraming = o.framing;
  s.analyze = o.analyze;
  s.timeStamp = o.timeStamp;
  s.addLineFeed = o.lineFeed;
  s.connected = 1;
  s.listener.frameMode = o.framing;
  s.listener.parenthesisFrames = o.mode == kKvr;
  s.listener.readChunkLength = o.chunkLength;
  s.console.lineLimit = o.framing ? 162 : 64;
  if (o.clockKnown) s.receivePath.timeOfDay = "12:34:56";
}

void Feed(CKORUDlg& s, const Options& o, const Record& r) {
  if (o.socket)
    s.ReceiveSocketRead(r.bytes);
  else
    s.Receive(r.bytes);
}

void CheckConsole(const ConsoleModel& console) {
  KORU_FUZZ_CHECK(console.LineCount() >= 1);
  for (size_t i = 0; i < console.LineCount(); ++i) {
    const ConsoleLine& line = console.Line(i);
    KORU_FUZZ_CHECK(line.text.find('\n') == std::string::npos);
    for (size_t k = 0; k < line.runs.size(); ++k) {
      KORU_FUZZ_CHECK(line.runs[k].start < line.text.size());
      KORU_FUZZ_CHECK(k == 0 ? line.runs[k].start == 0 : line.runs[k].start > line.runs[k - 1].start);
    }
    KORU_FUZZ_CHECK(line.text.empty() || !line.runs.empty());
  }
}

// Turns each chunk into the records the session gets: as it is, or as the serial listener cuts
// it (its partial frame carries over from one chunk to the next).
class Receiver {
 public:
  explicit Receiver(const Options& o) { Apply(o); }

  // The listener reads its settings at every byte: a switch takes effect at once.
  void Apply(const Options& o) {
    settings_.frameMode = o.framing;
    settings_.parenthesisFrames = o.mode == kKvr;
    settings_.readChunkLength = o.chunkLength;
  }

  std::vector<Record> Records(const Options& o, std::string_view chunk) {
    std::vector<Record> records;
#ifdef KORU_FUZZ_HAVE_LINK
    if (!o.socket && o.cutter) {
      cutter_.Feed(chunk);
      cutter_.EndOfRead();
      records.swap(cut_);
      return records;
    }
#endif
    records.push_back({std::string(chunk), std::string(chunk)});
    return records;
  }

 private:
  ListenerSettings settings_;
#ifdef KORU_FUZZ_HAVE_LINK
  std::vector<Record> cut_;
  FrameCutter cutter_{settings_, [this](std::string bytes) {
                        KORU_FUZZ_CHECK(bytes.size() <= 256);
                        cut_.push_back({bytes, std::move(bytes)});
                      }};
#endif
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Options o;
  o.mode = in.Byte() % 14;
  const uint8_t flags = in.Byte();
  o.binary = flags & 0x01;
  o.framing = flags & 0x02;
  o.analyze = flags & 0x04;
  o.timeStamp = flags & 0x08;
  o.lineFeed = flags & 0x10;
  o.socket = flags & 0x20;
  o.cutter = flags & 0x40;
  o.kvrRead = flags & 0x80;
  const uint8_t more = in.Byte();
  o.responses = more & 0x20;
  o.responsesBinary = more & 0x40;
  o.clockKnown = more & 0x80;
  o.chunkLength = in.Byte();
  o.model = std::string(in.Take(more & 0x1F));

  // ---- the session with every subsystem that decodes
  test::FakeSession a(kNoFolder);
  CKORUDlg& s = a.session;
  DecodeSubsystem decode(DecodeView::Of(s));
  ReaderSubsystem reader(ReaderView::Of(s), [&s](const std::string& frame) {
    DecodeKvrFrame(frame, s.DecodeContextNow(), s.console);
  });
#ifdef KORU_FUZZ_HAVE_SEND
  SendSubsystem send(SendView::Of(s));
#endif
  test::RecordingTransport link;
  s.transport = &link;
  Configure(s, o);
  s.analysisModelText = o.model;
  s.Command(ids::kModelEdit);
  if (o.responses) {
    for (int n = 0; n < 2; ++n) {
      ResponseSlot& r = s.responses[n];
      r.enabled = 1;
      r.pattern = o.model;
      r.binary = o.responsesBinary;
      r.response = o.responsesBinary ? "0D0A" : "ACK";
      r.delayMs = n == 0 ? 0 : 100;
    }
  }
  if (o.kvrRead) s.Command(ids::kCmdKvrRead);
  // The decoders' tag readings go to a small table, so that its eviction runs too.
  tags::Millis tagClock = 0;
  tags::TagTable tagTable([&tagClock] { return tagClock += 700; }, 8);
  s.tagReadings = &tagTable;

  // ---- the session that only records, and the reference
  test::FakeSession b(kNoFolder);
  CKORUDlg& r = b.session;
  Configure(r, o);
  r.analyze = 1;
  std::vector<std::string> delivered, seenByResponses;
  for (int m = 1; m <= 12; ++m)
    r.SetConsumer(m, [&delivered](const std::string& frame) { delivered.push_back(frame); });
  r.checkAutomaticResponses = [&] { seenByResponses.push_back(r.receivePath.Buffer().Text()); };
  ReferencePipeline reference;

  auto apply = [&] {
    s.readerMode = o.mode;
    s.binaryMode = o.binary;
    s.readerModeFraming = o.framing;
    r.readerMode = o.mode == kKvr ? kKvr : kOrbx;  // only KVR frames differently
    r.binaryMode = o.binary;
    r.readerModeFraming = o.framing;
  };
  apply();
  Receiver receiver(o);

  while (!in.Empty()) {
    const uint8_t length = in.Byte();
    if (length == 255) {
      const uint8_t toggle = in.Byte();
      if (toggle & 0x01) o.binary = !o.binary;
      if (toggle & 0x02) o.framing = !o.framing;
      if (toggle & 0x04) o.mode = o.mode == kKvr ? kOrbx : kKvr;
      apply();
      receiver.Apply(o);
      continue;
    }
    for (const Record& record : receiver.Records(o, in.Take(length))) {
      Feed(s, o, record);
      a.Advance(100);  // duplication steps, delayed responses

      Feed(r, o, record);
      reference.Receive(o, record);
      KORU_FUZZ_CHECK_EQ(r.receivePath.Buffer().Text(), reference.buffer);
      KORU_FUZZ_CHECK(delivered.size() == reference.delivered.size());
    }
  }
  for (size_t i = 0; i < delivered.size(); ++i) KORU_FUZZ_CHECK_EQ(delivered[i], reference.delivered[i]);
  KORU_FUZZ_CHECK(seenByResponses.size() == reference.seenByResponses.size());
  for (size_t i = 0; i < seenByResponses.size(); ++i)
    KORU_FUZZ_CHECK_EQ(seenByResponses[i], reference.seenByResponses[i]);

  KORU_FUZZ_CHECK(s.receivePath.Buffer().Size() <= ReceiveBuffer::kCap);
  CheckConsole(s.console);
  uint64_t counted = 0;
  const std::vector<tags::TagView> views = tagTable.View();
  for (const tags::TagView& v : views) counted += v.row->count;
  KORU_FUZZ_CHECK(views.size() == tagTable.Size() && tagTable.Size() <= tagTable.Capacity());
  KORU_FUZZ_CHECK(counted <= tagTable.Readings());
  KORU_FUZZ_CHECK(tags::CsvText(views).size() > 0);
  s.tagReadings = nullptr;
  return 0;
}
