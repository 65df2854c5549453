/*
 * Tests the ZOLT and RecZOLT frame decoders, the ZOLT tag list and how both are wired into the
 * session. The decoders write coloured pieces to a PieceSink, add tag records to a ZoltTagList,
 * pass readings to the optional consumer in DecodeContext and call the acknowledgement sender for
 * some frames. Sink keeps every piece and rebuilds the console text, so the tests compare whole
 * outputs and single colours. The session fixtures feed raw bytes through ReceiveSocketRead and
 * check the link, the console, the tag-list command and the clearing on a new connection.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "ids.h"
#include "reader_subsystem.h"
#include "reading_recorder.h"
#include "text.h"
#include "zolt.h"

namespace koru {
namespace {

using test::FakeSession;
using test::RecordingTransport;

const Colour kRec = zolt_colours::kRecZolt;
const Colour kLabel = zolt_colours::kLabel;
const Colour kValue = zolt_colours::kValue;

// One piece as the decoder emitted it, kept so tests can check text, colour and line ends
// separately.
struct Piece {
  std::string text;
  Colour colour;
  bool lineFeed;
};

class Sink : public PieceSink {
 public:
  std::vector<Piece> pieces;
  void Put(std::string_view text, Colour colour, bool lineFeed) override {
    pieces.push_back({std::string(text), colour, lineFeed});
  }
  // The console text: pieces joined, a line break after each piece that ends its line.
  std::string Text() const {
    std::string t;
    for (const auto& p : pieces) t += p.text + (p.lineFeed ? "\n" : "");
    return t;
  }
};

class ReaderZolt : public ::testing::Test {
 protected:
  // Sets the mode and decodes into the shared sink. The sink keeps growing across calls, so tests
  // clear out.pieces between frames.
  std::string RecZolt(std::string_view frame) {
    ctx.readerMode = kRecZolt;
    DecodeRecZoltFrame(frame, ctx, out, tags, ack);
    return out.Text();
  }
  std::string Zolt(std::string_view frame) {
    ctx.readerMode = kZolt;
    DecodeZoltFrame(frame, ctx, out, tags, ack);
    return out.Text();
  }
  // Time stamps are off unless a test turns them on.
  DecodeContext ctx;
  Sink out;
  ZoltTagList tags;
  std::vector<std::string> acks;
  // The value returned by the acknowledgement sender. False tells the decoder that the
  // acknowledgement could not be sent.
  bool linkOpen = true;
  // Records every acknowledgement the decoder asks to send.
  ZoltAckSender ack = [this](const std::string& a) {
    acks.push_back(a);
    return linkOpen;
  };
};

// Channel 0A and command F1 are followed by the ID and two status lines, both taken from the last
// two characters. Every piece of a RecZOLT frame uses the RecZOLT colour.
TEST_F(ReaderZolt, RecZoltOwnStatusF1) {
  EXPECT_EQ(RecZolt("[0AF1xx95]"),
            "RecZOLT;[0AF1xx95]\n"
            "-> RecZOLT Channel = 0A\n"
            "-> RecZOLT command = F1\n"
            "-> ID RecZOLT = 05\n"
            "     -> Soft OK\n"
            "     -> 220v Power Present\n"
            "\n");
  for (const auto& p : out.pieces) EXPECT_EQ(p.colour, kRec);
}

// With time stamps on, the time sits between the prefix and the frame on the header line.
TEST_F(ReaderZolt, RecZoltChargeStateF5WithTimeStamp) {
  ctx.timeStamp = true;
  ctx.timeOfDay = "12:00:01";
  EXPECT_EQ(RecZolt("[0AF5xx45]"),
            "RecZOLT;12:00:01;[0AF5xx45]\n"
            "-> RecZOLT Channel = 0A\n"
            "-> RecZOLT command = F5\n"
            "-> ID RecZOLT = 05\n"
            "     -> Rec ZOLT Not Charging\n"
            "     -> RecZOLT Channel Reset\n"
            "\n");
}

// A RecZOLT command other than F1 or F5 prints only the channel and the command.
TEST_F(ReaderZolt, RecZoltOtherCommandShowsOnlyTheCommand) {
  EXPECT_EQ(RecZolt("[0AF2xx45]"),
            "RecZOLT;[0AF2xx45]\n-> RecZOLT Channel = 0A\n-> RecZOLT command = F2\n\n");
}

// A frame that is not a RecZOLT command shows the channel and the relaying RecZOLT number (03).
// The rest, "180A0F2AAB12", is decoded as an indented ZOLT status: tag count C=1, status DDD=80A,
// reader EE=0F, then one record of level 2A (42) and ID AB12. The relayed status goes into the tag
// list but sends no acknowledgement.
TEST_F(ReaderZolt, RelayedStatusIsIndentedUnderTheRelayedHeader) {
  ctx.timeStamp = true;  // the relayed header has no time
  ctx.timeOfDay = "12:00:01";
  EXPECT_EQ(RecZolt("[0A03180A0F2AAB12]"),
            "RecZOLT;12:00:01;[0A03180A0F2AAB12]\n"
            "-> RecZOLT Channel = 0A\n"
            "-> Zolt Received By RecZOLT n\xB0 = 03\n"
            "\n"
            "     ZOLT: [180A0F2AAB12]\n"
            "     ALARM/STATUS INFO (DDD)=80A: \n"
            "     -> Keep Alive Message\n"
            "     -> ZOLT Charging\n"
            "     -> Radio Link Test Answer\n"
            "     READER INFO (EE)=0F\n"
            "     TAG INFO (C)=1: \n"
            "     -> Lev=42   ID=AB12h\n"
            "\n");
  ASSERT_EQ(tags.Count(), 1);
  EXPECT_EQ(tags.Entry(0).id, "AB12");
  EXPECT_EQ(tags.Entry(0).averageLevel, 42);
  EXPECT_TRUE(acks.empty());
}

// ZOLT frames arrive as hex text wrapped in 5B and 5D and are shown in brackets. A keep-alive
// carrying a radio-link test answer is acknowledged with "[08030F]". Each "->" is a label piece of
// its own, followed by the value piece.
TEST_F(ReaderZolt, KeepAliveWithRadioTestAnswerIsAcknowledged) {
  EXPECT_EQ(Zolt("5B08020F5D"),
            "ZOLT;[08020F]\n"
            "ALARM/STATUS INFO (DDD)=802: \n"
            "-> Keep Alive Message\n"
            "-> Radio Link Test Answer\n"
            "READER INFO (EE)=0F\n"
            "\n"
            "ACK RADIO ([08030F]) sent.\n");
  EXPECT_EQ(acks, (std::vector<std::string>{"[08030F]"}));
  // Labels and values in their own colours.
  EXPECT_EQ(out.pieces[1].colour, kLabel);
  EXPECT_EQ(out.pieces[2].colour, kLabel);
  EXPECT_EQ(out.pieces[3].text, "Keep Alive Message");
  EXPECT_EQ(out.pieces[3].colour, kValue);
}

// The acknowledgement is still attempted. Only the "sent" line is left out when the sender returns
// false.
TEST_F(ReaderZolt, NoAcknowledgementLineWithoutALink) {
  linkOpen = false;
  std::string text = Zolt("5B08020F5D");
  EXPECT_EQ(text.find("ACK RADIO"), std::string::npos);
  EXPECT_EQ(acks.size(), 1u);
}

// The OK prefix is stripped, and the rest is decoded as a setting answer.
TEST_F(ReaderZolt, SettingAnswerAfterOkPrefix) {
  EXPECT_EQ(Zolt("5BOK6001xx5D"),
            "ZOLT;[6001xx]\n-> Lone Worker Protection Function = 01h (Enabled)\n");
}

// A setting body and the single line it should print.
struct SettingCase {
  const char* body;
  const char* line;  // nullptr: not a setting
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.body; }

class ReaderZoltSetting : public ::testing::TestWithParam<SettingCase> {};

// DecodeZoltSetting returns whether the body is a known setting and writes exactly one line when
// it is. A value outside the named options prints "Unknown", periodicities print in decimal
// seconds, and 70 and 71 choose the orientation by code. 84 prints without a value. 85, 72 and a
// status body are not settings.
TEST_P(ReaderZoltSetting, Line) {
  Sink out;
  const SettingCase& c = GetParam();
  EXPECT_EQ(DecodeZoltSetting(c.body, out), c.line != nullptr);
  EXPECT_EQ(out.Text(), c.line ? std::string(c.line) + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderZoltSetting,
    ::testing::Values(
        SettingCase{"6100xx", "-> Lone Worker Protection Function = 00h (Disabled)"},
        SettingCase{"620200", "-> Beep When Detecting A Tag = 02h (Unknown)"},
        SettingCase{"651E00", "-> Sending Alarm Periodicity = 1Eh (30 sec)"},
        SettingCase{"67FF00", "-> Signaling Lone Worker Protection Periodicity = FFh (255 sec)"},
        SettingCase{"690100", "-> localization Function = 01h (Enabled)"},
        SettingCase{"700000", "-> Reader Orientation = 00h (Push Button Facing Down)"},
        SettingCase{"710100", "-> Reader Orientation = 01h (Push Button Facing Up)"},
        SettingCase{"751400", "-> Loss Of Verticality Threshold Angle = 14h"},
        SettingCase{"770A00", "-> Immobility Threshold = 0Ah"},
        SettingCase{"841200", "-> Beep Activation"},
        SettingCase{"863300", "-> Filtered Accelerometer Output = 33h"},
        SettingCase{"88FF00", "-> Filtered Differential Mouvement Output = FFh"},
        SettingCase{"850100", nullptr}, SettingCase{"720100", nullptr},
        SettingCase{"08020F", nullptr}));

// The whole body is shown as the version. Each option letter after the last dot (b and j here)
// adds one line.
TEST_F(ReaderZolt, VersionAndOptionLetters) {
  EXPECT_EQ(Zolt("5BVE1.02.bj5D"),
            "ZOLT;[VE1.02.bj]\n"
            "-> Software Version = VE1.02.bj\n"
            "-> Alarms Blocking Activated\n"
            "-> Unplug Alarm Enabled\n");
}

// With no dot, every letter after VE is scanned. The lines come out in a fixed order rather than
// the order of the letters, so blocking comes first although b is typed last.
TEST_F(ReaderZolt, VersionWithoutDotIsScannedWhole) {
  EXPECT_EQ(Zolt("5BVEimpb5D"),
            "ZOLT;[VEimpb]\n"
            "-> Software Version = VEimpb\n"
            "-> Alarms Blocking Activated\n"
            "-> No localization In Case Of Alarm\n"
            "-> Manual Alarm Enabled\n"
            "-> Inhibit Keep Alive Messages When In Alarm\n");
}

// Status FFF sets every flag, so every alarm and status line is printed in its fixed order.
TEST_F(ReaderZolt, StatusWithTimeStampAndAllFlags) {
  ctx.timeStamp = true;
  ctx.timeOfDay = "09:05:07";
  EXPECT_EQ(Zolt("5B0FFF0E5D"),
            "ZOLT;09:05:07;[0FFF0E]\n"
            "ALARM/STATUS INFO (DDD)=FFF: \n"
            "-> Keep Alive Message\n-> Low Battery\n-> Unplug Alarm\n-> Manual Alarm\n"
            "-> ManDown Pre-alarm\n-> Immobility Pre-alarm\n-> ManDown Alarme\n"
            "-> Immobility Alarme\n-> ZOLT Charging\n-> Charging Failure\n"
            "-> Radio Link Test Response\n"
            "READER INFO (EE)=0E\n\n");
}

// The count 2 with only one six-character record prints the wrong-format line and adds no tag. A
// count of 0 prints no tag section at all.
TEST_F(ReaderZolt, WrongTagCountAndZeroTagCount) {
  std::string text = Zolt("5B280A0F2AAB125D");
  EXPECT_NE(text.find("\nTAG INFO (C)=?: Wrong Frame Format.\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 1), "\n");  // not a candidate: an empty line before the header
  EXPECT_EQ(tags.Count(), 0);

  out.pieces.clear();
  text = Zolt("5B000A0F2AAB125D");
  EXPECT_EQ(text.find("TAG INFO"), std::string::npos);
  EXPECT_EQ(tags.Count(), 0);

  out.pieces.clear();  // six characters with a tag count cannot hold the records
  EXPECT_NE(Zolt("5B100A0F5D").find("Wrong Frame Format."), std::string::npos);
}

// Two records of six characters each (level, then ID) are listed in order and both are added to
// the tag list.
TEST_F(ReaderZolt, TwoTagRecordsAreListed) {
  std::string text = Zolt("5B200A0F0AAB120FCD345D");
  EXPECT_NE(text.find("TAG INFO (C)=2: \n-> Lev=10   ID=AB12h\n-> Lev=15   ID=CD34h\n\n"),
            std::string::npos)
      << text;
  ASSERT_EQ(tags.Count(), 2);
  EXPECT_EQ(tags.Entry(1).id, "CD34");
}

// Each tag record of a status frame becomes a tag reading with the unit's alarm states; the
// text is the same with and without a consumer.
struct ReadingCase {
  const char* name;
  int mode;
  const char* frame;
  const char* readings;
};

class ReaderZoltReadings : public ::testing::TestWithParam<ReadingCase> {};

// Each frame is decoded once without a consumer and once with a recorder, and the texts must
// match. A reading shows the ID, its decimal value (AB12 is 43794), r with the reader byte, L with
// the level, an s field only when an alarm state applies, and the time. Several readings are
// joined by "; ".
TEST_P(ReaderZoltReadings, BesideTheSameText) {
  const ReadingCase& c = GetParam();
  auto decode = [&](const DecodeContext& ctx) {
    Sink out;
    ZoltTagList tags;
    // No acknowledgement sender is given, since only text and readings are compared here.
    if (c.mode == kRecZolt)
      DecodeRecZoltFrame(c.frame, ctx, out, tags, nullptr);
    else
      DecodeZoltFrame(c.frame, ctx, out, tags, nullptr);
    return out.Text();
  };
  DecodeContext ctx;
  ctx.readerMode = c.mode;
  ctx.timeOfDay = "10:11:12";
  const std::string plain = decode(ctx);
  test::ReadingRecorder readings;
  ctx.readings = &readings;
  EXPECT_EQ(decode(ctx), plain);
  EXPECT_EQ(readings.text, c.readings);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReaderZoltReadings,
    ::testing::Values(
        ReadingCase{"TwoTags", kZolt, "5B200A0F0AAB120FCD345D",
                    "ZOLT AB12 #43794 r15 L10 @10:11:12; ZOLT CD34 #52532 r15 L15 @10:11:12"},
        ReadingCase{"AlarmsAndLowBattery", kZolt, "5B1F600EC8AB125D", "ZOLT AB12 #43794 r14 L200 sF2 @10:11:12"},
        ReadingCase{"PreAlarmsOnly", kZolt, "5B10C00E01000A5D", "ZOLT 000A #10 r14 L1 sC0 @10:11:12"},
        ReadingCase{"Relayed", kRecZolt, "[0A03180A0F2AAB12]", "ZOLT AB12 #43794 r15 L42 @10:11:12"},
        ReadingCase{"KeepAliveWithoutTags", kZolt, "5B08020F5D", ""},
        ReadingCase{"WrongTagCount", kZolt, "5B280A0F2AAB125D", ""},
        ReadingCase{"Setting", kZolt, "5B6100xx5D", "",}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) { return std::string(info.param.name); });

struct BodyCase {
  const char* frame;
  bool timeStamp;
  const char* text;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << '"' << c.frame << '"' << (c.timeStamp ? " ts" : ""); }

class ReaderZoltBody : public ReaderZolt, public ::testing::WithParamInterface<BodyCase> {};

// Bodies of six characters or more that are not a status, setting or version print as "Received
// Frame", with the time when stamps are on. Shorter bodies print nothing. The six-character
// minimum is counted before the OK prefix is removed.
TEST_P(ReaderZoltBody, OtherAndShortBodies) {
  ctx.timeStamp = GetParam().timeStamp;
  ctx.timeOfDay = "01:02:03";
  EXPECT_EQ(Zolt(GetParam().frame), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderZoltBody,
    ::testing::Values(BodyCase{"5B12345675D", false, "Received Frame;[1234567]\n"},
                      BodyCase{"5B12345675D", true, "Received Frame;01:02:03;[1234567]\n"},
                      BodyCase{"5B123455D", true, ""},  // under six characters
                      BodyCase{"", false, ""},
                      // six characters before the prefix is removed, four after
                      BodyCase{"5BOK12345D", false, "Received Frame;[1234]\n"}));

// A lone "[" still prints the header and both field lines, with empty values.
TEST_F(ReaderZolt, RecZoltFrameWithoutBody) {
  EXPECT_EQ(RecZolt("["), "RecZOLT;[]\n-> RecZOLT Channel = \n-> Zolt Received By RecZOLT n\xB0 = \n");
}

// ---- tag list

TEST(ReaderZoltTagList, AveragesWithIntegerDivision) {
  ZoltTagList list;
  // The second reading gives (10 + 15) / 2 = 12 with integer division.
  EXPECT_TRUE(list.AddZoltTagReading("AB12", 10));
  EXPECT_TRUE(list.AddZoltTagReading("AB12", 15));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Entry(0).averageLevel, 12);
  EXPECT_EQ(list.Entry(0).count, 2);
  EXPECT_TRUE(list.AddZoltTagReading("AB12", 0));
  EXPECT_EQ(list.Entry(0).averageLevel, 8);  // (12*2+0)/3
}

// The list holds at most 100 distinct tags, and AddZoltTagReading returns false for the 101st. A
// known tag is still averaged: 0063 was added with 99, and 99 with 1 gives (99 + 1) / 2 = 50.
TEST(ReaderZoltTagList, HundredAndFirstTagIsDropped) {
  ZoltTagList list;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(list.AddZoltTagReading(Format("%04X", i), i));
  EXPECT_FALSE(list.AddZoltTagReading("FFFF", 1));
  EXPECT_EQ(list.Count(), 100);
  EXPECT_TRUE(list.AddZoltTagReading("0063", 1));  // known tags are still averaged
  EXPECT_EQ(list.Entry(99).count, 2);
  EXPECT_EQ(list.Entry(99).averageLevel, 50);

  Sink out;
  PrintZoltTagList(list, out);
  int entries = 0;
  // Each entry prints as exactly one value-coloured piece.
  for (const auto& p : out.pieces) entries += p.colour == kValue;
  EXPECT_EQ(entries, 100);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Entry(0) on an empty list returns an entry with an empty ID.
  EXPECT_EQ(list.Entry(0).id, "");
}

TEST(ReaderZoltTagList, LongRunsDoNotOverflow) {
  // 255 × count passes the 32-bit range after about 8.4 million readings of one tag.
  ZoltTagList list;
  constexpr int kReadings = 8'500'000;
  for (int i = 0; i < kReadings; ++i) list.AddZoltTagReading("AAAA", 255);
  EXPECT_EQ(list.Entry(0).averageLevel, 255);
  EXPECT_EQ(list.Entry(0).count, kReadings);
}

// Entries print as "(average/count)ID". T001 read 1 and then 4 gives (1 + 4) / 2 = 2 over 2
// readings. The first line ends after the fourth entry and later lines after every third. An empty
// list still prints the header, an empty line and the footer.
TEST(ReaderZoltTagList, LayoutBreaksAfterFourthThenEveryThird) {
  ZoltTagList list;
  for (int i = 1; i <= 8; ++i) list.AddZoltTagReading(Format("T%03d", i), i);
  list.AddZoltTagReading("T001", 4);
  Sink out;
  PrintZoltTagList(list, out);
  EXPECT_EQ(out.Text(),
            "---------- Tag List ----------\n"
            "(2/2)T001  (2/1)T002  (3/1)T003  (4/1)T004  \n"
            "(5/1)T005  (6/1)T006  (7/1)T007  \n"
            "(8/1)T008  \n"
            "------------------------------\n\n");
  EXPECT_EQ(out.pieces[0].colour, kLabel);
  EXPECT_FALSE(out.pieces[0].lineFeed);
  EXPECT_EQ(out.pieces[1].colour, kLabel);
  EXPECT_EQ(out.pieces[2].colour, kValue);

  Sink empty;
  PrintZoltTagList(ZoltTagList{}, empty);
  EXPECT_EQ(empty.Text(), "---------- Tag List ----------\n\n------------------------------\n\n");
}

TEST(ReaderZoltTagList, LineEndsFallOnEntriesFourSevenTen) {
  ZoltTagList list;
  for (int i = 1; i <= 11; ++i) list.AddZoltTagReading(Format("%04d", i), 1);
  Sink out;
  PrintZoltTagList(list, out);
  std::vector<int> ends;
  int entry = 0;
  // The comma expression counts every value piece and keeps only those that end a line.
  for (const auto& p : out.pieces)
    if (p.colour == kValue && (++entry, p.lineFeed)) ends.push_back(entry);
  EXPECT_EQ(ends, (std::vector<int>{4, 7, 10}));
}

// ---- on the session

class ReaderZoltSession : public ::testing::Test {
 protected:
  // Binary mode is on, so frames arrive as raw bytes instead of hex text.
  void SetUp() override {
    s.transport = &link;
    s.connected = 1;
    s.readerMode = kZolt;
    s.binaryMode = 1;
    s.readerModeFraming = 1;
    s.analyze = 1;
    s.console.lineLimit = 1 << 20;
  }
  FakeSession fs;
  CKORUDlg& s = fs.session;
  RecordingTransport link;
  ReaderSubsystem reader{ReaderView::Of(s)};
};

// The five raw bytes are the binary form of 5B08020F5D. The acknowledgement reaches the link, but
// no sent-order echo line is written for it.
TEST_F(ReaderZoltSession, AcknowledgementGoesOnTheLinkWithoutEcho) {
  s.ReceiveSocketRead(std::string("\x5B\x08\x02\x0F\x5D", 5));
  EXPECT_EQ(link.sent, (std::vector<std::string>{"[08030F]"}));
  std::string text = fs.ConsoleText();
  EXPECT_NE(text.find("ZOLT;[08020F]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nACK RADIO ([08030F]) sent."), std::string::npos) << text;
  EXPECT_EQ(text.find("[08030F]\n"), std::string::npos) << "no echo line";
}

// AB12 is read at levels 0A and 0F, giving an average of 12 over two readings. The tag-list
// command prints the list, and the connection-opened hooks clear it.
TEST_F(ReaderZoltSession, TagsFromFramesAndAltL) {
  s.ReceiveSocketRead(std::string("\x5B\x10\x0A\x0F\x0A\xAB\x12\x5D", 8));
  s.ReceiveSocketRead(std::string("\x5B\x10\x0A\x0F\x0F\xAB\x12\x5D", 8));
  ASSERT_EQ(reader.tagList().Count(), 1);
  s.console.Clear();
  ASSERT_TRUE(s.Command(ids::kCmdZoltTagList));
  EXPECT_EQ(fs.ConsoleText(), "---------- Tag List ----------\n(12/2)AB12  \n------------------------------\n\n");

  // A new connection empties the list.
  for (auto& hook : s.onConnectionOpened) hook();
  EXPECT_EQ(reader.tagList().Count(), 0);
}

// Outside ZOLT mode the command does nothing. In ZOLT mode without a connection it shows an error
// box and prints nothing.
TEST_F(ReaderZoltSession, AltLNeedsZoltModeAndAConnection) {
  s.readerMode = kRecZolt;
  s.Command(ids::kCmdZoltTagList);
  EXPECT_EQ(fs.ConsoleText(), "");
  EXPECT_TRUE(fs.dialogs.boxes.empty());

  s.readerMode = kZolt;
  s.connected = 0;
  s.Command(ids::kCmdZoltTagList);
  EXPECT_EQ(fs.dialogs.Texts(), (std::vector<std::string>{"Error: Reader Disconnected!"}));
  EXPECT_EQ(fs.ConsoleText(), "");
}

// With binary mode off, RecZOLT frames are decoded from ASCII text.
TEST_F(ReaderZoltSession, RecZoltFramesInAscii) {
  s.readerMode = kRecZolt;
  s.binaryMode = 0;
  s.ReceiveSocketRead("[0AF1xx95]");
  EXPECT_EQ(fs.ConsoleText().substr(0, 42), "RecZOLT;[0AF1xx95]\n-> RecZOLT Channel = 0A");
}

// RegisterReaderDecoders on its own adds relayed tags to the list it is given and does not
// register the tag-list command.
TEST(ReaderZoltDecoders, RegisterReaderDecodersAloneFeedsTheGivenList) {
  FakeSession fs;
  CKORUDlg& s = fs.session;
  ZoltTagList list;
  RegisterReaderDecoders(ReaderView::Of(s), list);
  s.readerMode = kRecZolt;
  s.readerModeFraming = 1;
  s.analyze = 1;
  s.connected = 1;
  s.ReceiveSocketRead("[0A03100A0F2AAB12]");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(s.HasCommand(ids::kCmdZoltTagList));
}

}  // namespace
}  // namespace koru
