// The decoders as the terminal runs them: frames arrive through the session's receive pipeline
// and the pieces are composed into console lines.
#include <gtest/gtest.h>

#include "decode_subsystem.h"
#include "fakes.h"
#include "ids.h"

namespace koru::test {
namespace {

// Framing and Analyze are on, so framed text reaches the decoders. Members initialise in
// declaration order, so decode is built on a session that already exists.
class DecodeInSession : public testing::Test {
 protected:
  DecodeInSession() {
    session.readerModeFraming = 1;
    session.analyze = 1;
    session.console.lineLimit = 58;
  }
  void Receive(const std::string& text) { session.Receive(text); }
  std::string Console() const { return fake.ConsoleText(); }

  FakeSession fake;
  CKORUDlg& session = fake.session;
  DecodeSubsystem decode{DecodeView::Of(session)};
};

TEST_F(DecodeInSession, EachModeReachesItsDecoder) {
  struct {
    int mode;
    const char* frame;
    const char* firstLine;
  } cases[] = {
      {kOrbx, "[0105FF12]", "[0105FF12] -> Nv=1  ID=00001535 (05FFh)  IR=18 (12h)"},
      {kKvr, "[01ABCDEF41]", "[01ABCDEF41]; Reader 01: Contextual Stack Entry"},
      {kHumidity, "[0A1236A41F]", "[0A1236A41F] -> Lev/Rec=10/1F  ID=123h    Humid Rel=55.7322%"},
      {kTemperature, "[0A12319101]", "[0A12319101] -> Lev/Reader=10/01  ID=123h    Temperature= 25.06\xB0" "C"},
      {kTiv, "[5A123ABC7F07]", "[5A123ABC7F07] -> RSSI HF=090 (5Ah)"},
      {kLux, "[0A01241903]", "[0A01241903] -> RSSI HF=010 (0Ah)"},
      {kVexa, "[0045D324114935158621870A1400]", "[0045D324114935158621870A1400]"},
      {kRux, "[5A123FFF07]", "[5A123FFF07] -> RSSI HF=090 (5Ah)"},
      {kWq, "[5A2ABCDE07]", "[5A2ABCDE07] -> RSSI HF=090 (5Ah)"},
      {kCustom, "[0A]", "[0A]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The console and its running length are reset, so Line(0) is this case's frame line; at least
    // two lines show the decoder wrote more than the frame.
    session.console.Clear();
    session.console.runningLength = 0;
    session.readerMode = c.mode;
    Receive(c.frame);
    ASSERT_GE(session.console.LineCount(), 2u);
    EXPECT_EQ(session.console.Line(0).text, c.firstLine);
  }
}

TEST_F(DecodeInSession, ReaderSubsystemModesAreLeftAlone) {
  // These two modes produce no output here, whatever the frame.
  for (int mode : {kRecZolt, kZolt}) {
    session.readerMode = mode;
    Receive("[0105FF12]");
  }
  EXPECT_EQ(Console(), "");
}

TEST_F(DecodeInSession, ContextIsTakenWhenTheFrameArrives) {
  session.readerMode = kLux;
  session.timeStamp = 1;
  session.receivePath.timeOfDay = "10:11:11";  // the connection clock ran; the frame is stamped when read
  // The first frame is stamped with the clock's read time, not with timeOfDay. The factor and the
  // stamp are read for each frame: 0.5 then 2.0 give 128 then 32, a ratio of 4, and the second
  // line has no stamp.
  fake.clock.Set(10, 11, 12);
  session.luxDivisionFactor = 0.5f;
  Receive("[0A01241903]");
  session.timeStamp = 0;
  session.luxDivisionFactor = 2.0f;
  Receive("[0A01241903]");
  const std::string& text = Console();
  EXPECT_EQ(text.find("10:11:12;[0A01241903] -> RSSI HF=010 (0Ah)\n"), 0u);
  EXPECT_NE(text.find("Lux(corrected)=128.000000\n"), std::string::npos);
  EXPECT_NE(text.find("\n[0A01241903] -> RSSI HF=010 (0Ah)\n"), std::string::npos);
  EXPECT_NE(text.find("Lux(corrected)=32.000000\n"), std::string::npos);
}

TEST_F(DecodeInSession, UnknownFramesEachEndTheirLine) {
  session.readerMode = kOrbx;
  // Three unknown frames in one read and one in another each get their own "Received Frame:" line
  // ending with a line feed.
  Receive("[OKOK][OKOK][OKOK]");
  Receive("[OKOK]");
  EXPECT_EQ(Console(), "Received Frame: [OKOK]\nReceived Frame: [OKOK]\nReceived Frame: [OKOK]\nReceived Frame: [OKOK]\n");
}

TEST_F(DecodeInSession, UnknownAnswerCodeEndsItsLineBeforeTheNextFrame) {
  // In both modes an unknown answer code's frame line must end before the next frame's output
  // starts.
  for (const auto& [mode, frame] : {std::pair{kOrbx, "[770000]"}, std::pair{kKvr, "[7700]"}}) {
    session.console.Clear();
    session.readerMode = mode;
    Receive(frame);
    Receive("[OK0A01]");
    EXPECT_TRUE(Console().starts_with(std::string(frame) + "\n")) << Console();
  }
}

TEST_F(DecodeInSession, KvrParenthesisFrames) {
  session.readerMode = kKvr;
  // The Kvr decode follows the parenthesised frame with no space: "(0102)-> ...".
  Receive("(0102)");
  EXPECT_EQ(Console(), "(0102)-> Operating Mode = 02h (On Line)\n");
}

TEST_F(DecodeInSession, ModelEditCommandBuildsTheModel) {
  session.readerMode = kCustom;
  session.analysisModelText = "[AABBBBCC]";
  // kModelEdit parses the session text into decode.Model(): three fields give lastField 2. A
  // malformed text later empties the model.
  ASSERT_TRUE(session.Command(ids::kModelEdit));
  EXPECT_EQ(decode.Model().lastField, 2);
  Receive("[0A00FF12]");
  EXPECT_EQ(Console(),
            "[0A00FF12]\n-> AA = 0A (hex) = 10 (d\xE9" "c)\n-> BB" "BB = 00FF (hex) = 255 (d\xE9" "c)\n"
            "-> CC = 12 (hex) = 18 (d\xE9" "c)\n\n");

  session.analysisModelText = "[BA]";
  session.Command(ids::kModelEdit);
  EXPECT_FALSE(decode.Model().HasFields());
}

TEST_F(DecodeInSession, MalformedModelIsSaidOnceWhenTheEditIsLeft) {
  session.readerMode = kCustom;
  const std::vector<std::string> once{"Error On The Format Of The Analysis Model."};
  // Typing "[AB" then "[ABA" then "[ABAB]": nothing is said while typing.
  for (const char* typed : {"[", "[A", "[AB", "[ABA", "[ABAB", "[ABAB]"}) {
    session.analysisModelText = typed;
    session.Command(ids::kModelEdit);
  }
  EXPECT_TRUE(fake.dialogs.boxes.empty());
  EXPECT_FALSE(decode.Model().HasFields());
  // Leaving the edit says it; the box taking the focus (a second leave) does not repeat it.
  ASSERT_TRUE(session.Command(ids::kCmdModelEditDone));
  session.Command(ids::kCmdModelEditDone);
  EXPECT_EQ(fake.dialogs.Texts(), once);
  Receive("[0A0B]");
  EXPECT_EQ(Console(), "[0A0B]\n");  // the malformed model decodes no field
  // Another malformed text is said again; a corrected one is silent and usable.
  session.analysisModelText = "[BA]";
  session.Command(ids::kModelEdit);
  session.Command(ids::kCmdModelEditDone);
  EXPECT_EQ(fake.dialogs.Texts().size(), 2u);
  session.analysisModelText = "[AABB]";
  session.Command(ids::kModelEdit);
  session.Command(ids::kCmdModelEditDone);
  EXPECT_EQ(fake.dialogs.Texts().size(), 2u);
  EXPECT_TRUE(decode.Model().HasFields());
  // The same malformed text after a correct one is said again.
  session.analysisModelText = "[BA]";
  session.Command(ids::kModelEdit);
  session.Command(ids::kCmdModelEditDone);
  EXPECT_EQ(fake.dialogs.Texts().size(), 3u);
}

TEST_F(DecodeInSession, CustomFrameReadsTheControlsFirst) {
  session.readerMode = kCustom;
  // The controls are read when the frame arrives, so a stamp set in onRead appears on the frame
  // line.
  fake.controls.onRead = [&] {
    session.timeStamp = 1;
    session.receivePath.timeOfDay = "01:02:03";
  };
  Receive("[0A]");
  EXPECT_EQ(Console(), "01:02:03;[0A]\n");
}

TEST_F(DecodeInSession, BinaryDisplayFrames) {
  session.readerMode = kCustom;
  // Binary display shows the four received bytes as hex pairs, and the model parsed in binary
  // finds AA and BB in them.
  session.binaryMode = 1;
  session.analysisModelText = "5BAABB5D";
  session.Command(ids::kModelEdit);
  session.Receive(std::string("\x5B\x0A\x0B\x5D", 4));
  EXPECT_EQ(Console(), "5B0A0B5D\n-> AA = 0A (hex) = 10 (d\xE9" "c)\n-> BB = 0B (hex) = 11 (d\xE9" "c)\n\n");
}

}  // namespace
}  // namespace koru::test
