// The terminal as the window runs it (session and every subsystem, real links, real time)
// against koru-sim processes on loopback TCP ports and pseudo-terminals.

// GCC 12 reports a false -Wmaybe-uninitialized inside libstdc++'s <regex> (std::function in
// the compiled automaton) when optimising; the location is the library header, so the pragma
// has to come before anything includes <functional>.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "ids.h"
#include "send_order.h"
#include "text.h"

namespace koru::e2e {
namespace {

namespace fs = std::filesystem;

enum class LinkKind { kTcp, kPty };

std::string LinkName(const testing::TestParamInfo<LinkKind>& info) {
  return info.param == LinkKind::kTcp ? "Tcp" : "Pty";
}

// Starts a simulator with these arguments, listening on a free TCP port or a new pty.
std::unique_ptr<Simulator> StartSimulator(LinkKind link, std::vector<std::string> args) {
  std::vector<std::string> all = args;
  if (link == LinkKind::kTcp) {
    all.insert(all.end(), {"--tcp", "0"});
  } else {
    all.push_back("--pty");
  }
  return std::make_unique<Simulator>(all);
}

void ConnectTo(TerminalRig& rig, Simulator& sim, LinkKind link) {
  if (link == LinkKind::kTcp) {
    const uint16_t port = sim.Port();
    ASSERT_NE(port, 0) << sim.Errors();
    rig.ConnectTcp(port);
  } else {
    const std::string device = sim.DevicePath();
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device << sim.Errors();
    rig.ConnectSerial(device);
  }
  ASSERT_EQ(rig.session().connected, 1);
  // A TCP connect completes on the loop: "Connected" only once the link is really up.
  EXPECT_TRUE(rig.RunUntil([&] { return rig.controls.panes[ids::kPaneStatus] == "Status: Connected"; }))
      << rig.controls.panes[ids::kPaneStatus];
}

// The display an operator sets up for ORBX readers.
void ChooseOrbxDisplay(TerminalRig& rig, int timeStamp) {
  CKORUDlg& s = rig.session();
  rig.Check(ids::kTimeStamp, s.timeStamp, timeStamp);
  rig.Check(ids::kAnalyze, s.analyze, 1);
  s.SelectReaderMode("ORBX");
  rig.Check(ids::kReaderModeFraming, s.readerModeFraming, 1);
  ASSERT_EQ(s.readerMode, kOrbx);
  ASSERT_EQ(s.binaryMode, 0);
}

unsigned Hex(const std::string& digits) { return static_cast<unsigned>(std::stoul(digits, nullptr, 16)); }

Colour ColourAt(const ConsoleLine& line, size_t offset) {
  Colour colour{};
  for (const ConsoleRun& run : line.runs)
    if (run.start <= offset) colour = run.colour;
  return colour;
}

// Frames of ORBX lines as the terminal shows them, checked field by field.
const std::regex kOrbxDetection(
    R"(^(?:(\d\d:\d\d:\d\d);)?(\[([0-9A-F]{2})([0-9A-F]{4}|[0-9A-F]{6})([0-9A-F]{2})\]) -> Nv=(\d+)  ID=(\d{8,}) \(([0-9A-F]+)h\)  IR=(\d+) \(([0-9A-F]{2})h\)$)");
const std::regex kOrbxStackCount(
    R"(^(?:(\d\d:\d\d:\d\d);)?(\[([0-9A-F]{2})([0-9A-F]{2})\])-> Reader=(\d+) \(([0-9A-F]{2})h\): Nb of Tags In The Stack = (\d+)$)");

// The console breaks a run of pieces that passes its line limit; a decoded frame may so span
// several console lines. Joins them back into one line per frame (colour runs included).
std::vector<ConsoleLine> FrameLines(const ConsoleModel& console, size_t from = 0) {
  std::vector<ConsoleLine> joined;
  ConsoleLine current;
  for (size_t i = from; i + 1 < console.LineCount(); ++i) {
    const ConsoleLine& part = console.Line(i);
    for (const ConsoleRun& run : part.runs)
      current.runs.push_back({uint32_t(current.text.size() + run.start), run.colour});
    current.text += part.text;
    if (std::regex_match(current.text, kOrbxDetection) || std::regex_match(current.text, kOrbxStackCount) ||
        current.text.size() > 200) {
      joined.push_back(std::move(current));
      current = ConsoleLine{};
    }
  }
  if (!current.text.empty()) joined.push_back(std::move(current));
  return joined;
}

// Checks one decoded ORBX frame line; returns the frame text ("" when not a frame line).
std::string CheckOrbxLine(const ConsoleLine& line, bool timeStamped) {
  std::smatch m;
  const std::string& text = line.text;
  if (std::regex_match(text, m, kOrbxDetection)) {
    EXPECT_EQ(m[1].matched, timeStamped) << text;
    EXPECT_EQ(std::stoul(m[6].str()), Hex(m[3])) << text;
    EXPECT_EQ(std::stoul(m[7].str()), Hex(m[4])) << text;
    EXPECT_EQ(m[8].str(), m[4].str()) << text;
    EXPECT_EQ(std::stoul(m[9].str()), Hex(m[5])) << text;
    EXPECT_EQ(m[10].str(), m[5].str()) << text;
    // The frame line, the labels and the values each in their colour.
    const size_t label = text.find(" -> Nv=");
    EXPECT_EQ(ColourAt(line, 0), colours::kFrame) << text;
    EXPECT_EQ(ColourAt(line, label), colours::kLabel) << text;
    EXPECT_EQ(ColourAt(line, label + 7), colours::kValue) << text;
    EXPECT_EQ(ColourAt(line, text.find(" (") + 2), colours::kValue) << text;
    EXPECT_EQ(ColourAt(line, text.find("  IR=")), colours::kLabel) << text;
    return m[2];
  }
  if (std::regex_match(text, m, kOrbxStackCount)) {
    EXPECT_EQ(m[1].matched, timeStamped) << text;
    EXPECT_EQ(std::stoul(m[5].str()), Hex(m[4])) << text;
    EXPECT_EQ(m[6].str(), m[4].str()) << text;
    EXPECT_EQ(std::stoul(m[7].str()), Hex(m[3])) << text;
    EXPECT_EQ(ColourAt(line, 0), colours::kFrame) << text;
    return m[2];
  }
  ADD_FAILURE() << "not an ORBX frame line: \"" << text << "\"";
  return {};
}

// ---------------------------------------------------------------------------------------------
// ORBX detections over TCP and over a pseudo-terminal: decoded on the console, copied to the log.

class TerminalOrbxReception : public testing::TestWithParam<LinkKind> {};

TEST_P(TerminalOrbxReception, DecodesEveryFrameAndLogsTheConsole) {
  TerminalRig rig;
  const std::string simLog = rig.folder + "/sim.log";
  auto sim = StartSimulator(GetParam(), {"--device", "ORBX", "--rate", "40", "--seed", "7", "--log", simLog});
  CKORUDlg& s = rig.session();
  ChooseOrbxDisplay(rig, 1);
  if (GetParam() == LinkKind::kPty) {
    ASSERT_EQ(s.listener.frameMode.load(), 1);
  }

  rig.Check(ids::kWriteToFile, s.writeToFile, 1);
  ASSERT_TRUE(s.csvLog.IsOpen()) << (rig.dialogs.boxes.empty() ? "" : rig.dialogs.boxes.back().text);
  const fs::path logPath = s.csvLog.Path();
  EXPECT_EQ(logPath.parent_path(), fs::path(rig.folder));
  EXPECT_TRUE(std::regex_match(logPath.filename().string(), std::regex(R"(KORU_\d{8}_\d\dh\d\d\.csv)")))
      << logPath;

  ConnectTo(rig, *sim, GetParam());
  ASSERT_TRUE(rig.WaitForText("[", 24)) << rig.Text();  // each frame shows its bracket once

  rig.Check(ids::kWriteToFile, s.writeToFile, 0);
  EXPECT_FALSE(s.csvLog.IsOpen());
  const std::string shown = rig.Text();
  // The log is a byte copy of the console after the grey line that names it.
  EXPECT_EQ("Logging to " + logPath.string() + "\n" + test::ReadFile(logPath.string()), shown);

  // Every line is one decoded frame, time-stamped with the connection clock's time of day.
  std::vector<std::string> frames;
  const ConsoleModel& console = s.console;
  ASSERT_EQ(console.RemovedLines(), 0u);
  ASSERT_EQ(console.Line(0).text, "Logging to " + logPath.string());
  std::vector<std::string> stamps;
  for (const ConsoleLine& line : FrameLines(console, 1)) {
    const std::string frame = CheckOrbxLine(line, true);
    if (!frame.empty()) frames.push_back(frame);
    stamps.push_back(line.text.substr(0, 8));
  }
  ASSERT_GE(frames.size(), 24u);
  // The stamps follow the connection clock: from the connection's start to its last tick.
  const std::string first = FormatSecondsOfDay(s.connectionStart);
  if (first <= s.receivePath.timeOfDay) {  // not across midnight
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    EXPECT_GE(stamps.front(), first);
    EXPECT_LE(stamps.back(), s.receivePath.timeOfDay);
  }

  // What the device sent, in order, nothing lost, doubled or merged.
  std::vector<std::string> sent;
  ASSERT_TRUE(rig.RunUntil([&] {
    sent = SimLogLines(simLog, "TX");
    return sent.size() >= frames.size();
  }));
  sent.resize(frames.size());
  EXPECT_EQ(frames, sent);
}

INSTANTIATE_TEST_SUITE_P(Links, TerminalOrbxReception, testing::Values(LinkKind::kTcp, LinkKind::kPty), LinkName);

// ---------------------------------------------------------------------------------------------
// The device going away: the terminal shows itself disconnected and says why.

enum class Ending {
  kEndsItself,          // --duration: the simulator closes the link and exits
  kKilled,              // the process dies with the link open
  kKilledWhileSending,  // ... while the terminal keeps writing orders
};

struct GoneCase {
  const char* name;
  LinkKind link;
  Ending ending;
};

class TerminalDeviceGone : public testing::TestWithParam<GoneCase> {};

TEST_P(TerminalDeviceGone, LeavesTheTerminalDisconnected) {
  const GoneCase& c = GetParam();
  TerminalRig rig;
  std::vector<std::string> args = {"--device", "ORBX", "--rate", "20"};
  if (c.ending == Ending::kEndsItself) args.insert(args.end(), {"--duration", "1"});
  auto sim = StartSimulator(c.link, args);
  CKORUDlg& s = rig.session();
  ChooseOrbxDisplay(rig, 0);
  ConnectTo(rig, *sim, c.link);
  const std::string lost = c.link == LinkKind::kTcp ? "Connection to 127.0.0.1:" + std::to_string(s.ipPort) + " lost"
                                                    : "Connection to " + s.serialPort + " lost";
  ASSERT_TRUE(rig.WaitForText(" -> Nv=")) << "the link carried frames before it went away";

  if (c.ending != Ending::kEndsItself) {
    sim->Signal(SIGKILL);
    ASSERT_NE(sim->Wait(), -1);
  }
  if (c.ending == Ending::kKilledWhileSending) {
    // The failed write and the closed link may both report the loss: it is handled once.
    for (int i = 0; i < 200 && s.connected; ++i) {
      s.SendAsciiOrder("[120001]");
      rig.loop.RunOnce(1);
    }
  }
  ASSERT_TRUE(rig.RunUntil([&] { return s.connected == 0; })) << rig.Text();
  if (c.ending == Ending::kEndsItself) {
    EXPECT_EQ(sim->Wait(), 0);
  }
  rig.loop.RunFor(std::chrono::milliseconds(50));  // a late second report would show now

  EXPECT_EQ(rig.controls.panes[ids::kPaneStatus], "Status: Disconnected");
  EXPECT_EQ(rig.controls.texts[ids::kConnect], "&Connect");
  EXPECT_TRUE(rig.controls.IsEnabled(ids::kConnectionConfig));
  EXPECT_TRUE(rig.controls.IsEnabled(ids::kSaveConfig));
  const std::vector<std::string> lines = rig.Lines();
  ASSERT_FALSE(lines.empty());
  // The event line begins with the local time, whatever TimeStamp says.
  ASSERT_EQ(lines.back().size(), 9 + lost.size()) << lines.back();
  EXPECT_EQ(lines.back().substr(8), ";" + lost);
  const std::string stamp = lines.back().substr(0, 8);
  const int stampSeconds = CAtoi(stamp.substr(0, 2)) * 3600 + CAtoi(stamp.substr(3, 2)) * 60 + CAtoi(stamp.substr(6, 2));
  const int late = (rig.clock.Now().SecondsOfDay() - stampSeconds + 86400) % 86400;
  EXPECT_EQ(FormatSecondsOfDay(stampSeconds), stamp);
  EXPECT_LE(late, 10) << "not the local time of the loss: " << lines.back();
  EXPECT_EQ(rig.Count(" lost"), 1u);

  // Orders now meet the disconnected state, not a dead link.
  rig.session().Command(ids::kCmdSendOrder);
  ASSERT_FALSE(rig.dialogs.boxes.empty());
  EXPECT_EQ(rig.dialogs.boxes.back().text, "Sending Impossible: Reader Disconnected!");
  EXPECT_TRUE(rig.dialogs.modalKinds.empty());
}

INSTANTIATE_TEST_SUITE_P(Links, TerminalDeviceGone,
                         testing::Values(GoneCase{"TcpEndsItself", LinkKind::kTcp, Ending::kEndsItself},
                                         GoneCase{"PtyEndsItself", LinkKind::kPty, Ending::kEndsItself},
                                         GoneCase{"PtyKilled", LinkKind::kPty, Ending::kKilled},
                                         GoneCase{"TcpKilledWhileSending", LinkKind::kTcp,
                                                  Ending::kKilledWhileSending}),
                         [](const testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Send Order: the form builds read and write orders, the reader answers, the answers are decoded.

struct OrderCase {
  const char* parameter;
  bool read;
  const char* valueText;  // list entry to choose, null for none
  std::vector<int> bitsToSet;
  const char* order;                       // what goes out; null: the operator cancels
  std::vector<std::string> answerLines;    // consecutive console lines of the decoded answer
};

// Plays the operator in the Send Order form.
std::function<bool(FormModel&)> FillSendOrder(const OrderCase& c) {
  return [c](FormModel& model) {
    auto* form = dynamic_cast<CEnvoiCommande*>(&model);
    if (!form || !c.order) return false;
    const auto& params = form->parameters;
    const auto p = std::find(params.begin(), params.end(), c.parameter);
    if (p == params.end()) return false;
    form->OnParameterSelected(int(p - params.begin()));
    if (!c.read) form->OnReadClicked(false);
    if (c.valueText) {
      const auto v = std::find(form->values.begin(), form->values.end(), c.valueText);
      if (v == form->values.end()) return false;
      form->OnValueSelected(int(v - form->values.begin()));
    }
    for (int bit : c.bitsToSet) {
      form->bits[size_t(bit)] = true;
      form->OnBitClicked(bit, true);
    }
    form->OnSend();
    return true;
  };
}

TEST(TerminalSendOrder, ReadAndWriteOrdersAreAnsweredAndDecoded) {
  TerminalRig rig;
  const std::string simLog = rig.folder + "/sim.log";
  // A little tag traffic runs between the answers, as on a live reader.
  Simulator sim({"--device", "ORBX", "--tcp", "0", "--rate", "5", "--seed", "3", "--log", simLog});
  ChooseOrbxDisplay(rig, 0);
  ConnectTo(rig, sim, LinkKind::kTcp);

  const std::string ditto = "  \"  \"  ";
  const OrderCase cases[] = {
      {"RS232 Speed", true, nullptr, {}, "[120001]", {"[120001]-> RS232 Serial Speed = 00h (9600 bauds)"}},
      {"RS232 Speed", false, "57600 bauds", {}, "[130301]",
       {"[OK130301]-> RS232 Serial Speed = 03h (57600 bauds)"}},
      // Read back: the reader kept the new speed.
      {"RS232 Speed", true, nullptr, {}, "[120001]", {"[120301]-> RS232 Serial Speed = 03h (57600 bauds)"}},
      {"Software Reception Level", true, nullptr, {}, "[0BFE01]", {"[0BFE01]-> Reading Threshold = FEh (254)"}},
      // Cancel: nothing is sent or shown (the reader's log below has no order for it).
      {"RS232 Speed", false, "9600 bauds", {}, nullptr, {}},
      {"Configuration Flags", false, nullptr, {0, 5}, "[232301]",
       {"[OK232301]-> RW Protocol Speed = 1 (Fast, IR Tag)",
        ditto + "-> Checksum Length = 1 (16 bits)",
        ditto + "-> Relay Controlled By = 0 (OK Order Only)",
        ditto + "-> Temperature Filtering = 0 (Disabled)",
        ditto + "-> Erasing The Stack After Reading = 0 (Disabled)",
        ditto + "-> Weakest Tag Replacement = 1 (Enabled)"}},
  };

  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.order ? c.order : "cancel");
    const size_t before = rig.session().console.LineCount() - 1;
    const std::string textBefore = rig.Text();
    rig.dialogs.modalAnswers.push_back(FillSendOrder(c));
    rig.session().Command(ids::kCmdSendOrder);
    ASSERT_EQ(rig.dialogs.modalKinds.back(), "CEnvoiCommande");
    ASSERT_TRUE(rig.dialogs.modalAnswers.empty());
    if (!c.order) {
      EXPECT_EQ(rig.Text(), textBefore);
      continue;
    }

    // The echo in red, then the decoded answer once the reader has answered.
    const ConsoleModel& console = rig.session().console;
    ASSERT_GT(console.LineCount(), before + 1);
    EXPECT_EQ(console.Line(before).text, c.order);
    EXPECT_EQ(ColourAt(console.Line(before), 0), colours::kSendOrder);
    const auto answered = [&] {
      const std::vector<std::string> lines = rig.Lines();
      for (size_t i = before + 1; i + c.answerLines.size() <= lines.size(); ++i)
        if (std::equal(c.answerLines.begin(), c.answerLines.end(), lines.begin() + long(i))) return true;
      return false;
    };
    EXPECT_TRUE(rig.RunUntil(answered)) << rig.Text();
  }

  // The reader received exactly the orders shown.
  std::vector<std::string> expected;
  for (const OrderCase& c : cases)
    if (c.order) expected.push_back(c.order);
  std::vector<std::string> received;
  EXPECT_TRUE(rig.RunUntil([&] {
    received = SimLogLines(simLog, "RX");
    return received.size() >= expected.size();
  }));
  EXPECT_EQ(received, expected);
}

// ---------------------------------------------------------------------------------------------
// KVR parameter duplication from one simulated reader to another.

// Sends a KVR read order and returns the two value digits of its answer "[CCVV]".
std::string AskKvr(TerminalRig& rig, const std::string& code) {
  const std::string prefix = "[" + code;
  const std::regex answer("\\[" + code + "([0-9A-F]{2})\\]");
  const auto answers = [&] {
    const std::string text = rig.Text();
    return std::vector<std::string>(std::sregex_token_iterator(text.begin(), text.end(), answer, 1),
                                    std::sregex_token_iterator());
  };
  const size_t before = answers().size();
  rig.session().SendAsciiOrder(prefix + "0001]");
  std::vector<std::string> now;
  if (!rig.RunUntil([&] { return (now = answers()).size() > before; })) return "no answer";
  return now.back();
}

// The values a read left in the duplication table, by parameter name.
std::map<std::string, uint32_t> ReadValues(const DuplicationTable& table) {
  std::map<std::string, uint32_t> values;
  for (const DuplicationEntry& e : table.entries) {
    if (e.readCode == 0 || !e.included) continue;
    values[e.name] = e.size == 3 ? e.value3 : e.value1;
  }
  return values;
}

TEST(TerminalKvrDuplication, CopiesTheParametersOfOneReaderOntoAnother) {
  TerminalRig rig;
  // The 100 ms step only paces the orders; halved, the three passes fit a short test.
  rig.timers.speedUp[ids::kTimerDuplication] = 2;
  const std::string targetLog = rig.folder + "/target.log";
  Simulator source({"--device", "KVR", "--tcp", "0", "--rate", "5", "--seed", "11"});
  Simulator target({"--device", "KVR", "--tcp", "0", "--rate", "5", "--seed", "12", "--log", targetLog});
  CKORUDlg& s = rig.session();
  rig.Check(ids::kAnalyze, s.analyze, 1);
  s.SelectReaderMode("KVR");
  rig.Check(ids::kReaderModeFraming, s.readerModeFraming, 1);
  KvrDuplication& dup = rig.terminal->reader.duplication();

  // The target's own identifier and speed, which the copy must leave alone.
  ConnectTo(rig, target, LinkKind::kTcp);
  const std::string targetId = AskKvr(rig, "09"), targetSpeed = AskKvr(rig, "12");
  ASSERT_EQ(targetId.size(), 2u) << rig.Text();
  ASSERT_EQ(targetSpeed.size(), 2u) << rig.Text();
  rig.Disconnect();

  // The source is set away from the factory values, identifier and speed included.
  ConnectTo(rig, source, LinkKind::kTcp);
  const struct {
    std::string order, name;
    uint32_t value;
  } writes[] = {
      {"[020401]", "Operating Mode", 0x04},     {"[0C5501]", "Reception Level ch 1", 0x55},
      {"[2D0901]", "Event Send Time", 0x09},    {"[9F0101]", "Language", 0x01},
      {"[CD0101]", "Parking Frames", 0x01},     {"[F112345601]", "Test Tag ID", 0x123456},
      {"[F5ABCDEF01]", "ID Filtering Low", 0xABCDEF},
      // The identifier and the speed, which a copy leaves alone.
      {"[193C01]", "", 0x3C},                   {"[130501]", "", 0x05},
  };
  for (const auto& w : writes) rig.session().SendAsciiOrder(w.order);
  ASSERT_TRUE(rig.WaitForText("[OK1305]")) << rig.Text();  // answers come in order: the last one
  ASSERT_EQ(AskKvr(rig, "09"), "3C");
  ASSERT_NE(targetId, "3C");
  ASSERT_NE(targetSpeed, "05");

  // Alt+R on the source.
  s.Command(ids::kCmdKvrRead);
  ASSERT_TRUE(rig.WaitForText("KVR Parameters Read Successfully.")) << rig.Text();
  EXPECT_EQ(rig.Count("Aborted"), 0u);
  EXPECT_TRUE(dup.parametersRead());
  const auto fromSource = ReadValues(dup.table());
  EXPECT_EQ(fromSource.size(), 28u);
  for (const auto& w : writes) {
    if (!w.name.empty()) {
      EXPECT_EQ(fromSource.at(w.name), w.value) << w.name;
    }
  }
  EXPECT_EQ(fromSource.count("Receiver ID"), 0u);
  EXPECT_EQ(fromSource.count("UART RS232 Speed"), 0u);
  EXPECT_EQ(rig.Count("Test Tag ID (123456)"), 1u);
  EXPECT_EQ(rig.Count("Operating Mode (04)"), 1u);

  // Alt+W on the target.
  rig.Disconnect();
  ConnectTo(rig, target, LinkKind::kTcp);
  s.Command(ids::kCmdKvrWrite);
  ASSERT_TRUE(rig.WaitForText("KVR Parameters Write Successfully.")) << rig.Text();
  EXPECT_EQ(rig.Count("Aborted"), 0u);
  // The commit goes last, with the value the reader takes (retried orders repeat on their line).
  const std::vector<std::string> lines = rig.Lines();
  const auto done = std::find(lines.begin(), lines.end(), "KVR Parameters Write Successfully.");
  ASSERT_NE(done, lines.begin());
  EXPECT_TRUE(std::regex_match(*(done - 1), std::regex(R"(^(\[9B)" + s.commitValue + R"(01\] )+Register Changes \()" +
                                                         s.commitValue + R"(\)$)")))
      << *(done - 1);
  const auto stats = target.StatsUntil([](const auto& st) { return st.at("commits") >= 1; });
  EXPECT_GE(stats.at("commits"), 1u);
  EXPECT_EQ(stats.at("ignored"), 0u);

  // Alt+R on the target gives back the source's values.
  s.Command(ids::kCmdKvrRead);
  ASSERT_TRUE(rig.WaitForText("KVR Parameters Read Successfully.", 2)) << rig.Text();
  EXPECT_EQ(ReadValues(dup.table()), fromSource);

  // The identifier and the speed are the target's own.
  EXPECT_EQ(AskKvr(rig, "09"), targetId);
  EXPECT_EQ(AskKvr(rig, "12"), targetSpeed);
  for (const std::string& note : SimLogLines(targetLog, "--")) {
    EXPECT_EQ(note.find("write Reader ID = "), std::string::npos) << note;
    EXPECT_EQ(note.find("write UART1 RS232 Speed"), std::string::npos) << note;
  }
}

// ---------------------------------------------------------------------------------------------
// ZOLT: radio link tests acknowledged, tags listed with Alt+L.

TEST(TerminalZolt, AcknowledgesRadioLinkTestsAndListsTheTags) {
  TerminalRig rig;
  const std::string simLog = rig.folder + "/sim.log";
  constexpr int kFrames = 40;
  Simulator sim({"--device", "ZOLT", "--tcp", "0", "--rate", "50", "--count", std::to_string(kFrames), "--seed",
                 "5", "--log", simLog});
  CKORUDlg& s = rig.session();
  rig.Check(ids::kAnalyze, s.analyze, 1);
  s.SelectReaderMode("ZOLT");
  ASSERT_EQ(s.binaryMode, 1) << "ZOLT frames are shown in hexadecimal";
  ASSERT_EQ(s.readerModeFraming, 1);
  ASSERT_EQ(rig.Count("Alt+L --> Get received tag list"), 1u) << "the ZOLT help";
  const size_t helpLines = s.console.LineCount() - 1;

  ConnectTo(rig, sim, LinkKind::kTcp);
  ASSERT_TRUE(rig.WaitForText("ZOLT;[", kFrames)) << rig.Text();
  EXPECT_EQ(rig.Count("Wrong Frame Format."), 0u);
  EXPECT_EQ(rig.Count("Received Frame"), 0u);

  // Each keep-alive with a radio link test answer is followed by its acknowledgement.
  const std::regex radioTest(R"(^ZOLT;\[0802([0-9A-F]{2})\]$)");
  const std::regex ackLine(R"(^ACK RADIO \(\[0803([0-9A-F]{2})\]\) sent\.$)");
  const std::regex tagLine(R"(^-> Lev=(\d+)   ID=([0-9A-F]{4})h$)");
  std::vector<std::string> tests, acks;
  std::vector<std::pair<std::string, int>> readings;
  const std::vector<std::string> lines = rig.Lines();
  for (size_t i = helpLines; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, radioTest)) tests.push_back(m[1]);
    if (std::regex_match(lines[i], m, ackLine)) {
      acks.push_back(m[1]);
      ASSERT_FALSE(tests.empty());
      EXPECT_EQ(m[1].str(), tests.back());
      EXPECT_EQ(lines[i - 1], "") << "the status lines end with an empty line before the acknowledgement";
    }
    if (std::regex_match(lines[i], m, tagLine)) readings.emplace_back(m[2], std::stoi(m[1]));
  }
  ASSERT_GE(tests.size(), 1u) << rig.Text();
  EXPECT_EQ(acks, tests);
  ASSERT_FALSE(readings.empty());

  // The device received each acknowledgement for a pending test.
  const auto stats = sim.StatsUntil([&](const auto& st) { return st.at("acks") >= acks.size(); });
  EXPECT_EQ(stats.at("acks"), acks.size());
  EXPECT_EQ(stats.at("radio_tests"), tests.size());
  EXPECT_EQ(stats.at("ignored"), 0u);
  std::vector<std::string> expectedOrders, received;
  for (const std::string& ee : acks) expectedOrders.push_back("[0803" + ee + "]");
  EXPECT_TRUE(rig.RunUntil([&] {  // the log may lag the counters by one turn of the simulator
    received = SimLogLines(simLog, "RX");
    return received.size() >= expectedOrders.size();
  }));
  EXPECT_EQ(received, expectedOrders);
  for (const std::string& note : SimLogLines(simLog, "--"))
    EXPECT_EQ(note.find("no radio link test pending"), std::string::npos) << note;

  // Alt+L: every tag seen since the connection, first-seen order, average level and count.
  std::vector<std::string> order;
  std::map<std::string, std::pair<int, int>> expected;  // id -> average, count
  for (const auto& [id, level] : readings) {
    auto it = expected.find(id);
    if (it == expected.end()) {
      order.push_back(id);
      expected[id] = {level, 1};
    } else {
      auto& [average, count] = it->second;
      average = (average * count + level) / (count + 1);
      ++count;
    }
  }
  const size_t listStart = rig.Text().size();
  s.Command(ids::kCmdZoltTagList);
  const std::string list = rig.Text().substr(listStart);
  const size_t head = list.find("---------- Tag List ----------\n");
  const size_t tail = list.find("\n------------------------------\n");
  ASSERT_NE(head, std::string::npos) << list;
  ASSERT_NE(tail, std::string::npos) << list;
  const std::string entries = list.substr(head, tail - head);
  const std::regex entry(R"(\((-?\d+)/(\d+)\)\n?([0-9A-F]{4})  )");
  std::vector<std::string> listed;
  for (auto it = std::sregex_iterator(entries.begin(), entries.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[3];
    listed.push_back(id);
    ASSERT_TRUE(expected.count(id)) << id;
    EXPECT_EQ(std::stoi((*it)[1]), expected[id].first) << id;
    EXPECT_EQ(std::stoi((*it)[2]), expected[id].second) << id;
  }
  EXPECT_EQ(listed, order);

  // Alt+L needs the link.
  rig.Disconnect();
  s.Command(ids::kCmdZoltTagList);
  ASSERT_FALSE(rig.dialogs.boxes.empty());
  EXPECT_EQ(rig.dialogs.boxes.back().text, "Error: Reader Disconnected!");
}

// ---------------------------------------------------------------------------------------------
// koru-decode over a recorded capture prints what the terminal showed, the lines the terminal
// adds of its own (a ZOLT unit's radio acknowledgement) included.

struct ReplayCase {
  const char* device;
  int frames, rate, seed;
  const char* frameMark;  // one per frame on the console
  std::vector<std::string> decodeArgs;
  const char* mustShow;  // a line of the terminal's own the capture must have drawn
};

std::string ReplayName(const testing::TestParamInfo<ReplayCase>& info) { return info.param.device; }
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.device; }

class TerminalKoruDecode : public testing::TestWithParam<ReplayCase> {};

TEST_P(TerminalKoruDecode, ReplaysACaptureAsTheTerminalShowedIt) {
  const ReplayCase& c = GetParam();
  TerminalRig rig;
  const std::string simLog = rig.folder + "/sim.log";
  Simulator sim({"--device", c.device, "--tcp", "0", "--rate", std::to_string(c.rate), "--count",
                 std::to_string(c.frames), "--seed", std::to_string(c.seed), "--log", simLog});
  CKORUDlg& s = rig.session();
  rig.Check(ids::kAnalyze, s.analyze, 1);
  s.SelectReaderMode(c.device);
  rig.Check(ids::kReaderModeFraming, s.readerModeFraming, 1);
  ASSERT_EQ(s.console.runningLength, 0);
  rig.Check(ids::kWriteToFile, s.writeToFile, 1);
  ASSERT_TRUE(s.csvLog.IsOpen());
  const std::string csvPath = s.csvLog.Path();

  ConnectTo(rig, sim, LinkKind::kTcp);
  ASSERT_TRUE(rig.WaitForText(c.frameMark, size_t(c.frames))) << rig.Text();
  rig.Check(ids::kWriteToFile, s.writeToFile, 0);
  EXPECT_EQ(rig.Count(c.frameMark), size_t(c.frames));

  // The capture: each chunk the device sent, as hexadecimal text, one chunk per line.
  std::vector<std::string> sent;
  ASSERT_TRUE(rig.RunUntil([&] {
    sent = SimLogLines(simLog, "TX");
    return sent.size() >= size_t(c.frames);
  }));
  ASSERT_EQ(sent.size(), size_t(c.frames));
  std::string capture;
  for (const std::string& line : sent) capture += BytesToHex(UnescapeSimLog(line)) + "\n";
  const std::string capturePath = rig.folder + "/capture.txt";
  test::WriteFile(capturePath, capture);

  // Ticking Reader Mode changed the console's line limit from its start value: say which.
  const std::string outPath = rig.folder + "/decoded.txt";
  std::vector<std::string> args = c.decodeArgs;
  args.insert(args.end(), {"--hex-input", "--raw", "--line-limit", std::to_string(s.console.lineLimit), capturePath});
  ChildProcess decode(KORU_DECODE_PATH, args, outPath);
  ASSERT_EQ(decode.Wait(), 0) << decode.Errors();
  const std::string logged = test::ReadFile(csvPath);
  EXPECT_FALSE(logged.empty());
  if (*c.mustShow) {
    EXPECT_NE(logged.find(c.mustShow), std::string::npos) << logged;
  }
  EXPECT_EQ(test::ReadFile(outPath), logged);
}

// ORBX fast enough that the terminal's socket reads cut frames apart, which the capture does
// not; ZOLT with the radio link tests its keep-alives answer.
INSTANTIATE_TEST_SUITE_P(
    Devices, TerminalKoruDecode,
    testing::Values(ReplayCase{"ORBX", 600, 3000, 21, "[", {"--mode", "ORBX", "--framing"}, ""},
                    ReplayCase{"ZOLT", 40, 50, 5, "ZOLT;[", {"--mode", "ZOLT", "--framing", "--binary"}, "ACK RADIO ("}),
    ReplayName);

}  // namespace
}  // namespace koru::e2e
