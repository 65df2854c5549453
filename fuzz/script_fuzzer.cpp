// Script files: the parser and a whole run on a connected session.
//
// Input: one byte giving a split point (as a fraction of the rest), then the script bytes.
//
// Properties:
// - at most 1000 steps, each of a known kind; B steps are never empty;
// - a last line without its line feed changes nothing;
// - what a complete first part of the file stores is the start of what the whole file stores
//   (when the whole file loads without error);
// - a run sends exactly the non-empty A and B steps, in order, and ends idle; a load error
//   sends nothing.
#include <string>
#include <vector>

#include "fakes.h"
#include "fuzz_common.h"
#include "ids.h"
#include "script.h"
#include "session.h"

namespace {

using namespace koru;

bool SameSteps(const std::vector<ScriptStep>& a, const std::vector<ScriptStep>& b, size_t n) {
  if (a.size() < n || b.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t splitByte = in.Byte();
  const std::string bytes(in.Rest());

  const ParsedScript parsed = ParseScript(bytes);
  KORU_FUZZ_CHECK(parsed.steps.size() <= kMaxScriptSteps);
  for (const ScriptStep& step : parsed.steps) {
    KORU_FUZZ_CHECK(step.kind != ScriptStepKind::kNone);
    if (step.kind == ScriptStepKind::kBinary) KORU_FUZZ_CHECK(!step.text.empty());
    if (step.kind == ScriptStepKind::kPause) KORU_FUZZ_CHECK(step.text.empty());
    if (step.kind != ScriptStepKind::kPause) KORU_FUZZ_CHECK(step.number == 0);
  }

  // An unterminated last line stores nothing.
  const size_t lastFeed = bytes.rfind('\n');
  const std::string complete = lastFeed == std::string::npos ? std::string() : bytes.substr(0, lastFeed + 1);
  const ParsedScript head = ParseScript(complete);
  KORU_FUZZ_CHECK(head.error == parsed.error);
  if (!parsed.error) {
    KORU_FUZZ_CHECK(head.steps == parsed.steps);
    KORU_FUZZ_CHECK(head.variableX == parsed.variableX && head.variableY == parsed.variableY &&
                    head.variableZ == parsed.variableZ);
  }

  // A first part made of whole lines stores the first steps of the whole.
  size_t split = complete.size() * splitByte / 255;
  split = complete.rfind('\n', split == 0 ? 0 : split - 1);
  if (split != std::string::npos && !parsed.error) {
    const ParsedScript part = ParseScript(complete.substr(0, split + 1));
    KORU_FUZZ_CHECK(!part.error);
    KORU_FUZZ_CHECK(SameSteps(part.steps, parsed.steps, part.steps.size()));
  }

  // A run on a connected session.
  test::FakeSession fake("/nonexistent/koru-fuzz");
  CKORUDlg& s = fake.session;
  test::RecordingTransport link;
  s.transport = &link;
  s.connected = 1;
  ScriptRunner runner(SendView::Of(s));
  s.RegisterTimer(ids::kTimerScriptResume, [&runner](int) { runner.OnResumeTimer(); });
  runner.LoadScript(bytes);

  std::vector<std::string> expected;
  if (!parsed.error)
    for (const ScriptStep& step : parsed.steps)
      if ((step.kind == ScriptStepKind::kAscii || step.kind == ScriptStepKind::kBinary) && !step.text.empty())
        expected.push_back(step.text);

  size_t pauses = 0;
  for (const ScriptStep& step : parsed.steps) pauses += step.kind == ScriptStepKind::kPause;
  // Each pause needs one expiry of the resume timer; the fake time jumps to it.
  for (size_t i = 0; i <= pauses && runner.Running(); ++i) {
    const int period = fake.timers.Period(ids::kTimerScriptResume);
    KORU_FUZZ_CHECK(period >= 0);
    fake.Advance(period);
  }
  KORU_FUZZ_CHECK(!runner.Running());
  KORU_FUZZ_CHECK(s.operationState == 0);
  KORU_FUZZ_CHECK(link.sent == expected);
  if (parsed.error) {
    KORU_FUZZ_CHECK(fake.dialogs.boxes.size() == 1);
    KORU_FUZZ_CHECK(fake.dialogs.boxes[0].text == *parsed.error);
  }
  return 0;
}
