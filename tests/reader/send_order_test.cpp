/*
 * Tests the send-order form CEnvoiCommande on its own and through the session's send-order
 * command. Opened sets the session's reader mode and runs OnInit, and the tests then call handlers
 * and check the public fields the dialog shows. OnSend returns the assembled order text. The
 * command fixture scripts the operator's actions through queued modal answers that receive the
 * form, then checks what reached the transport and the console.
 */
#include <gtest/gtest.h>

#include "colour.h"
#include "fakes.h"
#include "ids.h"
#include "reader_subsystem.h"
#include "send_order.h"

namespace koru {
namespace {

using test::FakeSession;
using test::RecordingTransport;

// The form on its own, as the dialog drives it.
CEnvoiCommande Opened(int sessionMode) {
  CEnvoiCommande f;
  f.sessionReaderMode = sessionMode;
  // OnInit must run before any handler. It fills the lists and picks the reader type from
  // sessionReaderMode.
  f.OnInit();
  return f;
}

// Returns the position of a parameter name in the form's list, or -1 after recording a failure.
int IndexOf(const CEnvoiCommande& f, std::string_view name) {
  for (size_t i = 0; i < f.parameters.size(); ++i)
    if (f.parameters[i] == name) return int(i);
  ADD_FAILURE() << name;
  return -1;
}

// ORBX opens on its first parameter as a read. The order is '[' plus code 01, value 01 (the On
// Line byte), identifier 01 and ']'.
TEST(ReaderSendOrderForm, OrbxOpeningReadsOperatingMode) {
  auto f = Opened(kOrbx);
  EXPECT_EQ(f.readerTypes, (std::vector<std::string>{"ORBX", "KVR"}));
  EXPECT_EQ(f.readerTypeSelection, 0);
  EXPECT_EQ(f.parameterSelection, 0);
  EXPECT_EQ(f.parameters.size(), 20u);
  EXPECT_EQ(f.values.front(), "On Line");
  EXPECT_TRUE(f.read);
  EXPECT_EQ(f.openingText, "[");
  EXPECT_EQ(f.closingText, "]");
  EXPECT_TRUE(f.identifierShown && f.closingShown);
  EXPECT_FALSE(f.shortClosingShown || f.shortFormatShown || f.shortFormat);
  EXPECT_EQ(f.OnSend(), "[010101]");
}

// Unticking Read switches the code to the write code 02 while the value and identifier stay the
// same.
TEST(ReaderSendOrderForm, OrbxWriteUsesTheWriteCode) {
  auto f = Opened(kOrbx);
  f.OnReadClicked(false);
  EXPECT_EQ(f.OnSend(), "[020101]");
}

// KVR opens in short format: parentheses around code and value with no identifier. Here that is
// code 01 and value 02, KVR's On Line byte. Turning the short format off restores the bracketed
// form with the identifier.
TEST(ReaderSendOrderForm, KvrShortFormatAndLongFormat) {
  auto f = Opened(kKvr);
  EXPECT_EQ(f.readerTypeSelection, 1);
  EXPECT_TRUE(f.shortFormat && f.shortFormatShown);
  EXPECT_EQ(f.openingText, "(");
  EXPECT_TRUE(f.shortClosingShown);
  EXPECT_FALSE(f.identifierShown || f.closingShown);
  EXPECT_EQ(f.OnSend(), "(0102)");

  f.OnShortFormatClicked(false);
  EXPECT_EQ(f.openingText, "[");
  EXPECT_EQ(f.closingText, "]");
  EXPECT_TRUE(f.identifierShown && f.closingShown);
  EXPECT_FALSE(f.shortClosingShown);
  EXPECT_EQ(f.OnSend(), "[010201]");
}

// The identifier-change code 19 is used only while the session itself is in KVR mode, and ticking
// Read again restores 09.
TEST(ReaderSendOrderForm, KvrReaderIdWritesWithTheIdentifierChangeCode) {
  auto f = Opened(kKvr);
  f.OnParameterSelected(IndexOf(f, "Reader ID"));
  EXPECT_EQ(f.codeField, "09");
  EXPECT_EQ(f.valueEntryText, "01");
  f.OnReadClicked(false);
  EXPECT_EQ(f.codeField, "19");
  f.OnReadClicked(true);
  EXPECT_EQ(f.codeField, "09");
  f.OnReadClicked(false);
  EXPECT_EQ(f.codeField, "19");

  // The KVR type chosen by hand while the session is not in KVR mode: general rule.
  auto g = Opened(kOrbx);
  // With the session in ORBX mode, choosing the KVR type by hand still gives the general write
  // code 0A.
  g.OnReaderTypeSelected(1);
  g.OnParameterSelected(IndexOf(g, "Reader ID"));
  g.OnReadClicked(false);
  EXPECT_EQ(g.codeField, "0A");
}

// The default 0x02 ticks bit 1 only. Ticking bits 0 and 5 gives 0x02 | 0x01 | 0x20 = 0x23. Bit 7
// is disabled and is ignored. Unticking bit 1 leaves 0x21, sent with write code 22.
TEST(ReaderSendOrderForm, ConfigurationFlagBits) {
  auto f = Opened(kOrbx);
  f.OnParameterSelected(IndexOf(f, "Configuration Flags"));
  EXPECT_EQ(f.valueField, "02");
  EXPECT_EQ(f.valueLabel, "Bits:");
  EXPECT_TRUE(f.bitsShown);
  EXPECT_FALSE(f.valueListShown || f.valueEntryShown);
  EXPECT_EQ(f.bits, (std::array<bool, 8>{false, true, false, false, false, false, false, false}));
  EXPECT_FALSE(f.bitEnabled[6] || f.bitEnabled[7]);
  EXPECT_EQ(f.bitTooltips[2], "Enable Relay Controlled By OK Order And Stack Content");

  f.OnBitClicked(0, true);
  f.OnBitClicked(5, true);
  EXPECT_EQ(f.valueField, "23");
  f.OnBitClicked(7, true);  // disabled box: no effect
  EXPECT_EQ(f.valueField, "23");
  f.OnBitClicked(1, false);
  EXPECT_EQ(f.valueField, "21");
  EXPECT_EQ(f.OnSend(), "[222101]");

  // Another parameter hides the boxes again.
  f.OnParameterSelected(0);
  EXPECT_FALSE(f.bitsShown);
  EXPECT_EQ(f.valueLabel, "Value:");
}

// Choosing a list value puts its own byte in the value field, here 0x10 for the second value. A
// number parameter replaces the list with a text entry holding its default, 3C.
TEST(ReaderSendOrderForm, ValueListAndNumberEntry) {
  auto f = Opened(kOrbx);
  f.OnParameterSelected(IndexOf(f, "Radio Reception Method"));
  EXPECT_EQ(f.codeField, "1E");
  f.OnValueSelected(1);
  EXPECT_EQ(f.valueField, "10");

  f.OnParameterSelected(IndexOf(f, "Stack Content Sending Periodicity"));
  EXPECT_TRUE(f.valueEntryShown);
  EXPECT_FALSE(f.valueListShown);
  EXPECT_TRUE(f.values.empty());
  EXPECT_EQ(f.valueEntryText, "3C");
  EXPECT_EQ(f.valueField, "3C");
}

// Text typed into the value entry and the value field expected after it.
struct EntryCase {
  const char* typed;
  const char* field;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class ReaderSendOrderEntry : public ::testing::TestWithParam<EntryCase> {};

// The text is read as hex up to the first non-hex character ("7g3" gives 7), and text with no
// digits gives 00. Only the low byte is kept, so 0x1234 gives 34. The low byte of 0x123456789
// would be 89, yet FF is expected, so text beyond 32 bits gives FF.
TEST_P(ReaderSendOrderEntry, ValueFieldIsTheLowByteOfTheHexText) {
  auto f = Opened(kOrbx);
  f.OnParameterSelected(IndexOf(f, "Checksum"));
  f.OnValueEntryChanged(GetParam().typed);
  EXPECT_EQ(f.valueField, GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderSendOrderEntry,
                         ::testing::Values(EntryCase{"", "00"}, EntryCase{"zz", "00"},
                                           EntryCase{"a", "0A"}, EntryCase{"7g3", "07"},
                                           EntryCase{"1234", "34"},
                                           EntryCase{"123456789", "FF"}));  // beyond 32 bits

// Each keystroke updates the value field from the whole text typed so far, so "1FF" gives FF.
// Leaving the entry trims its text to the last two characters. Checksum is sent with code C0.
TEST(ReaderSendOrderForm, TypingThreeDigitsKeepsTheLastTwoOnLeaving) {
  auto f = Opened(kOrbx);
  f.OnParameterSelected(IndexOf(f, "Checksum"));
  const char* expected[] = {"01", "1F", "FF"};
  std::string typed;
  for (int i = 0; i < 3; ++i) {
    typed += "1FF"[i];
    f.OnValueEntryChanged(typed);
    EXPECT_EQ(f.valueField, expected[i]);
  }
  f.OnValueEntryFocusLost();
  EXPECT_EQ(f.valueEntryText, "FF");
  EXPECT_EQ(f.valueField, "FF");
  EXPECT_EQ(f.OnSend(), "[C0FF01]");
}

// The code and identifier fields are sent exactly as they stand, without checking, so "zz" and "7"
// appear unchanged in the order.
TEST(ReaderSendOrderForm, TypedFieldsAreSentAsTyped) {
  auto f = Opened(kOrbx);
  f.codeField = "zz";
  f.identifierField = "7";
  EXPECT_EQ(f.OnSend(), "[zz017]");
}

// A ZOLT session has no type of its own in the form, so the form opens on ORBX and hides the short
// format.
TEST(ReaderSendOrderForm, ZoltSessionOpensOnOrbx) {
  auto f = Opened(kZolt);
  EXPECT_EQ(f.readerTypeSelection, 0);
  EXPECT_FALSE(f.shortFormatShown);
}

// ---- command 32784 on the session

class ReaderSendOrderCommand : public ::testing::Test {
 protected:
  // The recording transport captures what is sent, and the connected flag lets the command open
  // the dialog.
  void SetUp() override {
    s.transport = &link;
    s.connected = 1;
  }
  // Queues one operator script for the next modal dialog; scripts are used in order. The script's
  // return value says whether the dialog was accepted. The reference dynamic_cast throws if the
  // modal form is not a CEnvoiCommande.
  void Answer(std::function<bool(CEnvoiCommande&)> operatorActs) {
    fs.dialogs.modalAnswers.push_back([operatorActs](FormModel& form) {
      return operatorActs(dynamic_cast<CEnvoiCommande&>(form));
    });
  }
  FakeSession fs;
  CKORUDlg& s = fs.session;
  RecordingTransport link;
  ReaderSubsystem reader{ReaderView::Of(s)};
};

// On acceptance the order is echoed in the send-order colour and then sent on the link.
TEST_F(ReaderSendOrderCommand, SendEchoesInRedThenSends) {
  s.readerMode = kKvr;
  Answer([](CEnvoiCommande& f) {
    f.OnSend();
    return true;
  });
  ASSERT_TRUE(s.Command(ids::kCmdSendOrder));
  EXPECT_EQ(fs.dialogs.modalKinds, (std::vector<std::string>{"CEnvoiCommande"}));
  EXPECT_EQ(link.sent, (std::vector<std::string>{"(0102)"}));
  ASSERT_GE(s.console.LineCount(), 2u);
  EXPECT_EQ(s.console.Line(0).text, "(0102)");
  EXPECT_EQ(s.console.Line(0).runs.front().colour, colours::kSendOrder);
}

// OnSend alone sends nothing; the order leaves only when the dialog is accepted.
TEST_F(ReaderSendOrderCommand, CancelSendsNothing) {
  Answer([](CEnvoiCommande& f) {
    f.OnSend();
    return false;
  });
  s.Command(ids::kCmdSendOrder);
  EXPECT_EQ(fs.dialogs.modalKinds.size(), 1u);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(fs.ConsoleText(), "");
}

// Accepting without OnSend leaves no order to send.
TEST_F(ReaderSendOrderCommand, AcceptedWithoutOrderSendsNothing) {
  Answer([](CEnvoiCommande&) { return true; });
  s.Command(ids::kCmdSendOrder);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(fs.ConsoleText(), "");
}

// When disconnected, the command shows an error box and never opens the dialog.
TEST_F(ReaderSendOrderCommand, RefusedWhileDisconnected) {
  s.connected = 0;
  Answer([](CEnvoiCommande& f) {
    f.OnSend();
    return true;
  });
  s.Command(ids::kCmdSendOrder);
  EXPECT_EQ(fs.dialogs.Texts(), (std::vector<std::string>{"Sending Impossible: Reader Disconnected!"}));
  EXPECT_TRUE(fs.dialogs.modalKinds.empty());
  EXPECT_TRUE(link.sent.empty());
}

// In the first opening, parameter 19 is the last ORBX parameter (Attenuation, read code C8).
// Written it becomes C9, with value 00 and identifier 05. The second opening starts again from the
// defaults, so nothing carries over between openings.
TEST_F(ReaderSendOrderCommand, EachOpeningStartsAfresh) {
  s.readerMode = kOrbx;
  Answer([](CEnvoiCommande& f) {
    f.OnParameterSelected(19);
    f.OnReadClicked(false);
    f.identifierField = "05";
    f.OnSend();
    return true;
  });
  Answer([](CEnvoiCommande& f) {
    f.OnSend();
    return true;
  });
  s.Command(ids::kCmdSendOrder);
  s.Command(ids::kCmdSendOrder);
  EXPECT_EQ(link.sent, (std::vector<std::string>{"[C90005]", "[010101]"}));
}

}  // namespace
}  // namespace koru
