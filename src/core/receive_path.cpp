#include "receive_path.h"

#include "byte_scan.h"
#include "text.h"

namespace koru {

void ReceivePath::Stamp(const LocalDateTime& at) {
  if (timeOfDay.empty()) return;  // no connection yet: the stamp stays empty
  const int second = at.SecondsOfDay();
  if (second == stampedSecond_ && timeOfDay == stampedText_) return;  // most records
  stampedSecond_ = second;
  timeOfDay = stampedText_ = FormatSecondsOfDay(second);
}

void ReceivePath::Receive(std::string_view bytes, const LocalDateTime& readAt, Source source) {
  Stamp(readAt);
  if (source == Source::kSocketReads) {
    if (options_.binary) {
      buffer_.Append(BytesToHex(bytes));
    } else {
      // Text display takes a socket read as a zero-terminated string.
      buffer_.Append(bytes.substr(0, byte_scan::FindByte(bytes, '\0')));
    }
    if (!buffer_.Empty()) Process();
    return;
  }
  if (options_.binary)
    buffer_.Append(BytesToHex(bytes));
  else
    buffer_.Append(bytes);
  Process();
}

void ReceivePath::Receive(const std::vector<SerialDataRecord>& records) {
  Batch batch(*this);
  for (const SerialDataRecord& r : records) Receive(r.bytes, r.time);
}

void ReceivePath::Deliver(const std::string& text) {
  if (options_.analyze) {
    delivery_.Decode(text);
    return;
  }
  if (options_.timeStamp) {
    std::string line;
    line.reserve(timeOfDay.size() + 1 + text.size());
    line.append(timeOfDay).append(";").append(text);
    delivery_.Print(line, options_.lineFeed);
  } else {
    delivery_.Print(text, options_.lineFeed);
  }
}

void ReceivePath::Process() {
  // A modal box opened by an automatic response or a decoder runs the event loop, and data
  // received meanwhile lands here again. The running pass handles it: it searches the buffer
  // anew for every frame.
  if (processing_) return;
  processing_ = true;
  struct Done {
    ReceivePath& p;
    ~Done() {
      p.processing_ = false;
      if (p.batchDepth_ == 0) p.delivery_.EndPass();
    }
  } done{*this};

  if (!options_.framing) {
    delivery_.BeforeFrame();
    std::string text(buffer_.View());
    buffer_.Clear();  // before delivery: a delivery may feed the path again
    Deliver(text);
    return;
  }

  using std::string_view;  // each literal's own view: its length is known, not counted
  const bool binary = options_.binary;
  const string_view start = binary ? string_view("5B") : string_view("[");
  const string_view end = binary ? string_view("5D") : string_view("]");
  const bool alternates = !binary && options_.readerMode == kKvr;
  const string_view altStart = alternates ? string_view("(") : string_view();
  const string_view altEnd = alternates ? string_view(")") : string_view();

  bool first = true;
  while (!buffer_.Empty()) {
    constexpr size_t none = ReceiveBuffer::npos;
    size_t s = buffer_.Find(start, 0);
    size_t endLength = end.size();
    if (s == none && first && alternates) s = buffer_.Find(altStart, 0);
    if (s == none) break;
    size_t e = buffer_.Find(end, s + 1);
    if (e == none && first && alternates) {
      e = buffer_.Find(altEnd, s + 1);
      endLength = altEnd.size();
    }
    if (e == none) break;
    first = false;
    const size_t stop = e + endLength;
    std::string frame(buffer_.View().substr(s, stop - s));
    delivery_.BeforeFrame();
    buffer_.Erase(stop);  // before delivery: a delivery may feed the path again
    Deliver(frame);
  }
  buffer_.EnforceCap(start, altStart);
}

}  // namespace koru
