// KVR parameter duplication driven through every state: the input is a list of operations.
//
// Each operation is one byte (value % 9) and, for some, a chunk (length byte, bytes):
//   0 Alt+R   1 Alt+W   2 100 ms pass (the step timer)
//   3 chunk given straight to HandleDuplicationAnswer, whatever the state
//   4 two bytes, then the answer a well-behaved KVR gives to the pending order (a read gets
//     its value digits from the two bytes), received through the pipeline
//   5 a connection opens   6 the link goes down or comes back
//   7 chunk received through the pipeline   8 reader mode switched between KVR and ORBX
//
// Properties: the current entry stays inside the table; a read and a write never run together;
// every order sent is the pending order in one of the four order forms; a table entry's codes
// never change; a completed read leaves every included parameter answered.
#include <string>

#include "fakes.h"
#include "fuzz_common.h"
#include "ids.h"
#include "reader_subsystem.h"
#include "session.h"
#include "text.h"

namespace {

using namespace koru;

bool IsOrderForm(const std::string& order) {
  // [CC00ID], [CC000000ID], [CCVVID], [CCVVVVVVID]: 6 or 10 hex digits between brackets.
  if (order.size() != 8 && order.size() != 12) return false;
  if (order.front() != '[' || order.back() != ']') return false;
  for (size_t i = 1; i + 1 < order.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(order[i])) || std::islower(static_cast<unsigned char>(order[i])))
      return false;
  return order.substr(order.size() - 3, 2) == "01";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  test::FakeSession fake("/nonexistent/koru-fuzz");
  CKORUDlg& s = fake.session;
  ReaderSubsystem reader(ReaderView::Of(s));
  KvrDuplication& dup = reader.duplication();
  test::RecordingTransport link;
  s.transport = &link;
  s.connected = 1;
  s.readerMode = kKvr;
  s.readerModeFraming = 1;
  s.analyze = 1;

  bool built = false;
  DuplicationTable codes;
  size_t sentBefore = 0;
  int steps = 0;
  while (!in.Empty() && steps++ < 4096) {
    const bool wasReading = dup.Reading();
    switch (in.Byte() % 9) {
      case 0: s.Command(ids::kCmdKvrRead); break;
      case 1: s.Command(ids::kCmdKvrWrite); break;
      case 2: fake.Advance(KvrDuplication::kStepMs); break;
      case 3: dup.HandleDuplicationAnswer(in.Chunk()); break;
      case 4: {
        const DuplicationEntry& e = dup.table().entries[size_t(dup.currentIndex())];
        std::string answer = dup.expectedAnswer();
        const uint8_t hi = in.Byte(), lo = in.Byte();  // read either way: the parse stays put
        if (dup.Reading()) {
          answer += e.size == 3 ? Format("%02X%02X%02X", hi, lo, hi ^ lo) : Format("%02X", hi);
        } else {
          answer += e.size == 3 ? Format("%06X", unsigned(e.value3)) : Format("%02X", e.value1);
        }
        answer += "01]";
        s.ReceiveSocketRead(answer);
        break;
      }
      case 5:
        for (auto& opened : s.onConnectionOpened) opened();
        break;
      case 6: s.connected = !s.connected; break;
      case 7: s.ReceiveSocketRead(in.Chunk()); break;
      case 8: s.readerMode = in.Byte() % 2 ? kKvr : kOrbx; break;
    }

    KORU_FUZZ_CHECK(dup.currentIndex() >= 0 && dup.currentIndex() < DuplicationTable::kEntries);
    KORU_FUZZ_CHECK(!(dup.Reading() && dup.Writing()));
    KORU_FUZZ_CHECK(dup.InProgress() == (dup.Reading() || dup.Writing()));
    for (size_t i = sentBefore; i < link.sent.size(); ++i) {
      KORU_FUZZ_CHECK(IsOrderForm(link.sent[i]));
      if (i + 1 == link.sent.size()) KORU_FUZZ_CHECK_EQ(link.sent[i], dup.pendingOrder());
    }
    sentBefore = link.sent.size();

    if (!built && dup.table().count == DuplicationTable::kDefined) {
      codes = dup.table();
      built = true;
    }
    if (built && (steps % 64 == 0 || in.Empty())) {  // cheap enough to run on most inputs
      for (int i = 0; i < DuplicationTable::kEntries; ++i) {
        const DuplicationEntry &e = dup.table().entries[size_t(i)], &c = codes.entries[size_t(i)];
        KORU_FUZZ_CHECK(e.readCode == c.readCode && e.writeCode == c.writeCode && e.size == c.size &&
                        e.included == c.included);
      }
    }
    // A read that has just succeeded got an answer for every parameter it reads.
    if (wasReading && !dup.Reading() && dup.parametersRead()) {
      for (int i = 0; i < DuplicationTable::kDefined; ++i) {
        const DuplicationEntry& e = dup.table().entries[size_t(i)];
        if (e.included && e.readCode != 0) KORU_FUZZ_CHECK(e.answered);
      }
    }
  }
  if (built)
    for (int i = 0; i < DuplicationTable::kEntries; ++i)
      KORU_FUZZ_CHECK_EQ(dup.table().entries[size_t(i)].name, codes.entries[size_t(i)].name);
  if (std::getenv("KORU_FUZZ_DEBUG")) std::fprintf(stderr, "%s\n", fake.ConsoleText().c_str());
  return 0;
}
