/*
 * Builds a connected session on fakes whose transport records every send, and reads the console
 * back as non-empty lines, each with the colour it starts in.
 */
#pragma once
// A connected session on fakes with the sending features plugged in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour.h"
#include "fakes.h"
#include "send_subsystem.h"

namespace koru::test {

struct EchoLine {
  std::string text;
  Colour colour;
  bool operator==(const EchoLine&) const = default;
};

inline void PrintTo(const EchoLine& l, std::ostream* os) {
  *os << "\"" << l.text << "\" rgb(" << int(l.colour.r) << "," << int(l.colour.g) << ","
      << int(l.colour.b) << ")";
}

// The console's non-empty lines with the colour each starts in.
inline std::vector<EchoLine> ConsoleLines(const ConsoleModel& console) {
  std::vector<EchoLine> lines;
  for (size_t i = 0; i < console.LineCount(); ++i) {
    const ConsoleLine& line = console.Line(i);
    if (line.text.empty()) continue;
    // A line with no colour runs gets a default Colour.
    lines.push_back({line.text, line.runs.empty() ? Colour{} : line.runs.front().colour});
  }
  return lines;
}

class SendTest : public ::testing::Test {
 protected:
  SendTest() {
    s.transport = &rec;
    s.connected = 1;
  }
  std::vector<EchoLine> Lines() const { return ConsoleLines(s.console); }

  FakeSession fs;
  // Members initialize in declaration order: fs makes the session, rec exists before the
  // constructor points the transport at it, and view is built from s before send uses it.
  CKORUDlg& s = fs.session;
  RecordingTransport rec;
  const SendView view = SendView::Of(s);
  SendSubsystem send{view};
};

}  // namespace koru::test
