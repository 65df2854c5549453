// Hostile KORU.cfg files: the terminal (every subsystem, a real headless loop, the real clock)
// must start from them, connect to koru-sim and decode what it receives, and Save Config must
// write them back so that they load again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "e2e_support.h"
#include "ids.h"
#include "ini_store.h"

namespace koru {
namespace {

using e2e::CountOf;

constexpr const char* kNotFound = "File KORU.cfg not found. Using the default values.";
constexpr size_t kMegabyte = 1 << 20;
constexpr int kSections = 100000;

// Every byte value, lines of random length, brackets and equal signs among them.
std::string BinaryGarbage() {
  std::string out;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  while (out.size() < 256 * 1024) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    out.push_back(char(state >> 56));
  }
  return out;
}

// A key line, a section header and a value of the send text, a megabyte each.
std::string MegabyteLines() {
  return "[CONNECTION]\r\n" + std::string(kMegabyte, 'k') + "\r\n[" + std::string(kMegabyte, 's') +
         "]\r\nx=1\r\n[ASCII SEND]\r\nASCII SEND 1=" + std::string(kMegabyte, 'v') + "\r\n";
}

// The program's sections at the end, behind a hundred thousand others.
std::string HundredThousandSections() {
  std::string out;
  for (int i = 0; i < kSections; ++i) out += "[S" + std::to_string(i) + "]\r\nKEY=" + std::to_string(i) + "\r\n";
  return out + "[DISPLAY]\r\nTIMESTAMP=ENABLED\r\n";
}

struct HostileFile {
  const char* name;
  std::function<std::string()> content;
  // What the loaded session and the file saved from it must show.
  std::function<void(const CKORUDlg&)> checkLoaded;
  std::function<void(const CIniEx&)> checkSaved;
};

void PrintTo(const HostileFile& file, std::ostream* os) { *os << file.name; }

const HostileFile kFiles[] = {
    {"BinaryGarbage", BinaryGarbage, [](const CKORUDlg&) {}, [](const CIniEx&) {}},
    {"MegabyteLines", MegabyteLines,
     [](const CKORUDlg& s) { EXPECT_EQ(s.asciiSend[0], std::string(kMegabyte, 'v')); },
     [](const CIniEx& saved) {
       EXPECT_EQ(saved.GetValue("CONNECTION", std::string(kMegabyte, 'k'), "missing"), "");
       EXPECT_EQ(saved.GetValue(std::string(kMegabyte, 's'), "x", "missing"), "1");
     }},
    {"HundredThousandSections", HundredThousandSections,
     [](const CKORUDlg& s) { EXPECT_EQ(s.timeStamp, 1); },
     [](const CIniEx& saved) {
       EXPECT_GE(saved.Sections().size(), size_t(kSections));
       EXPECT_EQ(saved.GetValue("S99999", "KEY", "missing"), "99999");
     }},
};

// The terminal started in a folder that already holds its settings file.
class StartedTerminal {
 public:
  explicit StartedTerminal(const std::string& folder) {
    terminal = std::make_unique<Terminal>(Ports{clock, timers, dialogs, controls}, loop, folder);
    loop.SetTimerHandler([this](int id) { terminal->session.OnTimer(id); });
    terminal->session.OnInitDialog();
  }
  ~StartedTerminal() {
    terminal.reset();
    loop.SetTimerHandler({});
  }
  CKORUDlg& session() { return terminal->session; }
  void Check(int id, bool& field, bool value) {
    field = value;
    session().Command(id);
  }

  PollEventLoop loop;
  SystemClock clock;
  e2e::LoopTimers timers{loop};
  test::FakeDialogs dialogs;
  test::FakeControls controls;
  std::unique_ptr<Terminal> terminal;
};

class HostileSettingsFile : public ::testing::TestWithParam<HostileFile> {
 protected:
  void TearDown() override { test::RemoveFolder(folder_); }
  std::string folder_ = test::MakeTempFolder();
};

TEST_P(HostileSettingsFile, TerminalStartsDecodesTrafficAndSavesTheFileBack) {
  const HostileFile& file = GetParam();
  const std::string path = folder_ + "/KORU.cfg";
  test::WriteFile(path, file.content());

  StartedTerminal t(folder_);
  CKORUDlg& s = t.session();
  EXPECT_THAT(t.dialogs.Texts(), ::testing::Not(::testing::Contains(kNotFound)));
  file.checkLoaded(s);

  // The operator sets up the ORBX display and connects to a simulated reader.
  e2e::Simulator sim({"--device", "ORBX", "--tcp", "0", "--rate", "200", "--seed", "11"});
  const uint16_t port = sim.Port();
  ASSERT_NE(port, 0) << sim.Errors();
  t.Check(ids::kAnalyze, s.analyze, 1);
  s.SelectReaderMode("ORBX");
  t.Check(ids::kReaderModeFraming, s.readerModeFraming, 1);
  t.Check(ids::kBinaryMode, s.binaryMode, 0);
  s.connectionType = LinkKind::kTcp;
  s.ipAddress = "127.0.0.1";
  s.ipPort = port;
  t.Check(ids::kConnect, s.connected, 1);
  ASSERT_EQ(s.connected, 1);
  EXPECT_TRUE(t.loop.RunUntil([&] { return CountOf(s.console.Text(), " -> Nv=") >= 10; }, e2e::kPatience))
      << s.console.Text();
  t.Check(ids::kConnect, s.connected, 0);

  // Save Config writes the file; a terminal started from it reads the same settings.
  t.dialogs.boxes.clear();
  s.Command(ids::kSaveConfig);
  EXPECT_THAT(t.dialogs.Texts(), ::testing::IsEmpty());
  CIniEx saved;
  ASSERT_TRUE(saved.Open(path));
  file.checkSaved(saved);
  StartedTerminal again(folder_);
  CKORUDlg& r = again.session();
  EXPECT_EQ(r.analyze, 1);
  EXPECT_EQ(r.readerMode, kOrbx);
  EXPECT_EQ(r.readerModeFraming, 1);
  EXPECT_EQ(r.connectionType, LinkKind::kTcp);
  EXPECT_EQ(r.ipPort, port);
  EXPECT_EQ(r.serialPort, s.serialPort);
  EXPECT_EQ(r.asciiSend, s.asciiSend);
  EXPECT_EQ(r.binarySend, s.binarySend);
  EXPECT_EQ(r.timeStamp, s.timeStamp);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSettingsFile, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace koru
