// Loading the settings: the input is written as KORU.cfg (and KORU.cfg2) in a folder made once
// per process, then a session starts on it (OnInitDialog) with the sending features plugged in,
// since loading the settings arms their slots.
//
// Properties, when the file writes back as itself (see the INI target): Save Config followed
// by a fresh start gives the same settings; a second Save Config of those settings changes
// nothing.
#include <string>

#include "fakes.h"
#include "fuzz_common.h"
#include "ini_store.h"
#include "session.h"
#ifdef KORU_FUZZ_HAVE_SEND
#include "send_subsystem.h"
#endif

namespace {

using namespace koru;

const std::string& Folder() { return fuzz::ScratchFolder(); }

void WriteFile(const std::string& path, std::string_view content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  KORU_FUZZ_CHECK(f != nullptr);
  KORU_FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), f) == content.size());
  std::fclose(f);
}

bool WritesBackAsItself(const std::vector<CIniEx::Section>& sections) {
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i > 0 && sections[i].name.empty()) return false;
    for (const CIniEx::Entry& e : sections[i].entries) {
      if (e.key.empty()) return false;
      if (e.key.front() == '[' && !e.value.empty() && e.value.back() == ']') return false;
    }
  }
  return true;
}

// A started session on the folder, as the application builds it (without the link).
struct Started {
  test::FakeSession fake{Folder()};
#ifdef KORU_FUZZ_HAVE_SEND
  SendSubsystem send{SendView::Of(fake.session)};
#endif
  Started() { fake.session.OnInitDialog(); }
};

void CheckSameSettings(const CKORUDlg& a, const CKORUDlg& b) {
  KORU_FUZZ_CHECK_EQ(a.serialPort, b.serialPort);
  KORU_FUZZ_CHECK(a.serialSpeed == b.serialSpeed);
  KORU_FUZZ_CHECK(a.parity == b.parity);
  KORU_FUZZ_CHECK(a.stopBits == b.stopBits);
  KORU_FUZZ_CHECK(a.handshake == b.handshake);
  KORU_FUZZ_CHECK(a.readLength == b.readLength);
  KORU_FUZZ_CHECK(a.listener.readChunkLength == b.listener.readChunkLength);
  KORU_FUZZ_CHECK_EQ(a.scriptFolder, b.scriptFolder);
  KORU_FUZZ_CHECK_EQ(a.scriptFileName, b.scriptFileName);
  KORU_FUZZ_CHECK(a.connectionType == b.connectionType);
  KORU_FUZZ_CHECK_EQ(a.ipAddress, b.ipAddress);
  KORU_FUZZ_CHECK(a.ipPort == b.ipPort);
  KORU_FUZZ_CHECK(a.timeStamp == b.timeStamp);
  KORU_FUZZ_CHECK(a.binaryMode == b.binaryMode);
  KORU_FUZZ_CHECK(a.readerModeFraming == b.readerModeFraming);
  KORU_FUZZ_CHECK(a.listener.frameMode == b.listener.frameMode);
  KORU_FUZZ_CHECK(a.listener.parenthesisFrames == b.listener.parenthesisFrames);
  KORU_FUZZ_CHECK(a.analyze == b.analyze);
  KORU_FUZZ_CHECK(a.readerMode == b.readerMode);
  KORU_FUZZ_CHECK(a.addLineFeed == b.addLineFeed);
  KORU_FUZZ_CHECK(a.console.lineLimit == b.console.lineLimit);
  for (int n = 0; n < 4; ++n) {
    KORU_FUZZ_CHECK_EQ(a.binarySend[n], b.binarySend[n]);
    KORU_FUZZ_CHECK_EQ(a.asciiSend[n], b.asciiSend[n]);
    const PeriodicSlot &p = a.periodic[n], &q = b.periodic[n];
    KORU_FUZZ_CHECK(p.enabled == q.enabled && p.binary == q.binary && p.periodMs == q.periodMs &&
                    p.initialDelayMs == q.initialDelayMs);
    KORU_FUZZ_CHECK_EQ(p.data, q.data);
    const ResponseSlot &r = a.responses[n], &t = b.responses[n];
    KORU_FUZZ_CHECK(r.enabled == t.enabled && r.binary == t.binary && r.delayMs == t.delayMs);
    KORU_FUZZ_CHECK_EQ(r.pattern, t.pattern);
    KORU_FUZZ_CHECK_EQ(r.response, t.response);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::string cfg = Folder() + "/KORU.cfg";
  WriteFile(cfg, content);
  WriteFile(Folder() + "/KORU.cfg2", content);

  Started first;
  CKORUDlg& s = first.fake.session;
  KORU_FUZZ_CHECK(!s.settingsFileMissing);
  KORU_FUZZ_CHECK(s.readerMode >= 1 && s.readerMode <= 12);
  KORU_FUZZ_CHECK(s.analyze == 0 || s.analyze == 1);
  KORU_FUZZ_CHECK(s.commitValue.size() == 2);

  if (!WritesBackAsItself(CIniEx::Parse(content))) return 0;

  s.SaveSettings();
  for (const test::FakeDialogs::Box& box : first.fake.dialogs.boxes)
    KORU_FUZZ_CHECK(box.text.rfind("Unable to write", 0) != 0);

  Started second;
  CheckSameSettings(s, second.fake.session);

  // Nothing differs from what the file holds now: saving again leaves it as it is.
  second.fake.session.SaveSettings();
  KORU_FUZZ_CHECK(!second.fake.session.settingsStore.Changed());
  return 0;
}
