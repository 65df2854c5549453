// The receive pipeline: received data to text, frames cut out, each offered to the automatic
// responses and then to the consumer of the reader mode.
#include <cstring>

#include "byte_scan.h"
#include "session.h"
#include "text.h"

namespace koru {

void CKORUDlg::StampTimeOfDay(const LocalDateTime& at) {
  if (timeOfDayText.empty()) return;  // no connection yet: the stamp stays empty
  const int second = at.SecondsOfDay();
  if (second == stampedSecond_ && timeOfDayText == stampedText_) return;  // most records
  stampedSecond_ = second;
  timeOfDayText = stampedText_ = FormatSecondsOfDay(second);
}

void CKORUDlg::OnSerialData(std::string_view text, std::string_view bytes, const LocalDateTime* readAt) {
  StampTimeOfDay(readAt ? *readAt : clock.Now());
  if (binaryMode)
    receiveBuffer.Append(BytesToHex(bytes));
  else
    receiveBuffer.Append(text);
  ProcessReceivedData();
}

void CKORUDlg::OnSerialRecords(const std::vector<SerialDataRecord>& records) {
  // Each record keeps its own pass: the frames, their order and the first-frame rules come
  // out exactly as if the records had arrived one by one.
  // The CSV log is committed once for the whole batch.
  ReceiveBatch batch(*this);
  for (const SerialDataRecord& r : records) OnSerialData(r.text, r.bytes, &r.time);
}

void CKORUDlg::OnSocketData(std::string_view bytes) {
  if (connected != 1) return;
  StampTimeOfDay(clock.Now());
  if (binaryMode) {
    receiveBuffer.Append(BytesToHex(bytes));
  } else {
    // Text mode takes the bytes as a zero-terminated string.
    const size_t zero = byte_scan::FindByte(bytes, '\0');
    receiveBuffer.Append(bytes.substr(0, zero));
  }
  if (!receiveBuffer.Empty()) ProcessReceivedData();
}

void CKORUDlg::Deliver(const std::string& text) {
  if (analyze == 1) {
    if (readerMode >= 1 && readerMode <= 12 && consumers_[size_t(readerMode)])
      consumers_[size_t(readerMode)](text);
    return;
  }
  if (timeStamp == 1) {
    std::string line;
    line.reserve(timeOfDayText.size() + 1 + text.size());
    line.append(timeOfDayText).append(";").append(text);
    AppendToConsole(line, colours::kReceivedGrey, false, addLineFeed == 1);
  } else {
    AppendToConsole(text, colours::kReceivedGrey, false, addLineFeed == 1);
  }
}

void CKORUDlg::ProcessReceivedData() {
  // A modal message box opened by an automatic response or a decoder runs the event loop, and
  // data received meanwhile lands here again. The running pass handles it: it searches the
  // buffer anew for every frame.
  if (processing_) return;
  processing_ = true;
  // At the end of the pass the log is committed, unless a batch of records is under way.
  struct Done {
    CKORUDlg& s;
    ~Done() {
      s.processing_ = false;
      if (s.batchDepth_ == 0) s.console.Commit();
    }
  } done{*this};

  if (readerModeFraming != 1) {
    if (checkAutomaticResponses) checkAutomaticResponses();
    std::string text(receiveBuffer.View());
    receiveBuffer.Clear();  // before delivery: a consumer may feed the pipeline again
    Deliver(text);
    return;
  }

  using std::string_view;  // each literal's own view: its length is known, not counted
  const bool binary = binaryMode == 1;
  const string_view start = binary ? string_view("5B") : string_view("[");
  const string_view end = binary ? string_view("5D") : string_view("]");
  const bool alternates = !binary && readerMode == kKvr;
  const string_view altStart = alternates ? string_view("(") : string_view();
  const string_view altEnd = alternates ? string_view(")") : string_view();

  bool first = true;
  while (!receiveBuffer.Empty()) {
    constexpr size_t none = ReceiveBuffer::npos;
    size_t s = receiveBuffer.Find(start, 0);
    size_t endLength = end.size();
    if (s == none && first && alternates) s = receiveBuffer.Find(altStart, 0);
    if (s == none) break;
    size_t e = receiveBuffer.Find(end, s + 1);
    if (e == none && first && alternates) {
      e = receiveBuffer.Find(altEnd, s + 1);
      endLength = altEnd.size();
    }
    if (e == none) break;
    first = false;
    const size_t stop = e + endLength;
    std::string frame(receiveBuffer.View().substr(s, stop - s));
    if (checkAutomaticResponses) checkAutomaticResponses();
    receiveBuffer.Erase(stop);  // before delivery: a consumer may feed the pipeline again
    Deliver(frame);
  }
  receiveBuffer.EnforceCap(start, altStart);
}

}  // namespace koru
