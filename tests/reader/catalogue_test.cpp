/*
 * Tests the reader parameter catalogue and the rule that turns a parameter's order code into the
 * code sent on the link. A parameterised table checks OrderCodeFor for each direction and session
 * mode. The other tests query ParameterCatalogue for the type names, the parameter lists, the
 * value bytes, the kinds and defaults, uniqueness, exact lookup and the eight configuration-flag
 * bits. Get wraps Find so that a missing name fails the test and still yields a reference to read.
 */
#include <gtest/gtest.h>

#include <set>

#include "parameter_catalogue.h"
#include "session.h"

namespace koru {
namespace {

// One OrderCodeFor case: the stored code, whether it is read or written, the session mode and the
// code expected on the link.
struct CodeCase {
  uint8_t orderCode;
  bool read;
  int sessionMode;
  uint8_t expected;
};

// gtest uses this to print a failing parameter; the code is shown in hex.
void PrintTo(const CodeCase& c, std::ostream* os) {
  *os << std::hex << int(c.orderCode) << (c.read ? " read" : " write") << " mode " << c.sessionMode;
}

class ReaderOrderCode : public ::testing::TestWithParam<CodeCase> {};

// A read returns the code unchanged and a write adds one, so 0xC8 becomes 0xC9. The exception is
// 0x09 written in a KVR session, which becomes 0x19. The same code written in an ORBX or ZOLT
// session follows the general rule and gives 0x0A.
TEST_P(ReaderOrderCode, ReadKeepsTheCodeWriteAddsOneExceptKvrIdentifier) {
  const CodeCase& c = GetParam();
  EXPECT_EQ(OrderCodeFor(c.orderCode, c.read, c.sessionMode), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderOrderCode,
    ::testing::Values(CodeCase{0xC8, true, kOrbx, 0xC8},   // ORBX Attenuation read
                      CodeCase{0xC8, false, kOrbx, 0xC9},  // ... written
                      CodeCase{0x01, false, kOrbx, 0x02}, CodeCase{0x10, false, kKvr, 0x11},
                      CodeCase{0x09, false, kKvr, 0x19},   // KVR identifier change order
                      CodeCase{0x09, false, kOrbx, 0x0A},  // the general rule elsewhere
                      CodeCase{0x09, false, kZolt, 0x0A}, CodeCase{0x09, true, kKvr, 0x09}));

// A missing name is reported together with the name. The function then returns a static
// default-constructed parameter, so the caller's field checks run against empty values instead of
// dereferencing null.
const ReaderParameter& Get(ReaderType type, std::string_view name) {
  const ReaderParameter* p = ParameterCatalogue::Find(type, name);
  EXPECT_NE(p, nullptr) << name;
  static const ReaderParameter none{};
  return p ? *p : none;
}

TEST(ReaderCatalogue, TypesAndParameterCountsInListOrder) {
  auto names = ParameterCatalogue::TypeNames();
  // ASSERT rather than EXPECT, so the indexing below stays in range.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "ORBX");
  EXPECT_EQ(names[1], "KVR");
  auto orbx = ParameterCatalogue::Parameters(ReaderType::kOrbx);
  auto kvr = ParameterCatalogue::Parameters(ReaderType::kKvr);
  // Both sizes are asserted before front, back and the indexes are read.
  ASSERT_EQ(orbx.size(), 20u);
  ASSERT_EQ(kvr.size(), 28u);
  EXPECT_EQ(orbx.front().name, "Operating Mode");
  EXPECT_EQ(orbx.back().name, "Attenuation");
  EXPECT_EQ(orbx[17].name, "Configuration Flags");
  EXPECT_EQ(kvr[4].name, "Reader ID");
  EXPECT_EQ(kvr.back().name, "Reader ID When Receiving Calibration Tag On Channel 2");
}

// Each list value carries its own byte, which is not its position. Radio Reception Method's second
// value is 0x10, the seventh value of Send Stack Content Format is 0xFF, and KVR Operating Mode
// starts at 0x02 where ORBX starts at 0x01.
TEST(ReaderCatalogue, ValueBytesThatDoNotFollowTheListPosition) {
  const auto& method = Get(ReaderType::kOrbx, "Radio Reception Method");
  ASSERT_EQ(method.values.size(), 2u);
  EXPECT_EQ(method.values[0].byte, 0x00);
  EXPECT_EQ(method.values[1].byte, 0x10);

  const auto& format = Get(ReaderType::kOrbx, "Send Stack Content Format");
  ASSERT_EQ(format.values.size(), 7u);
  EXPECT_EQ(format.values[5].byte, 0x05);
  EXPECT_EQ(format.values[6].text, "Total Number Of Tags");
  EXPECT_EQ(format.values[6].byte, 0xFF);

  const auto& kvrMode = Get(ReaderType::kKvr, "Operating Mode");
  ASSERT_EQ(kvrMode.values.size(), 2u);
  EXPECT_EQ(kvrMode.values[0].text, "On Line");
  EXPECT_EQ(kvrMode.values[0].byte, 0x02);
  EXPECT_EQ(kvrMode.values[1].byte, 0x04);
  EXPECT_EQ(Get(ReaderType::kOrbx, "Operating Mode").values[0].byte, 0x01);
}

// Configuration Flags is a bit field with default 0x02, and Software Reception Level is a plain
// number with default 0xFE.
TEST(ReaderCatalogue, KindsAndDefaults) {
  const auto& flags = Get(ReaderType::kOrbx, "Configuration Flags");
  EXPECT_EQ(flags.kind, ParameterKind::kBits);
  EXPECT_EQ(flags.defaultValue, 0x02);
  const auto& level = Get(ReaderType::kOrbx, "Software Reception Level");
  EXPECT_EQ(level.kind, ParameterKind::kNumber);
  EXPECT_EQ(level.defaultValue, 0xFE);
  EXPECT_EQ(Get(ReaderType::kKvr, "Calibration Tag's Delta Checksum").defaultValue, 0x7F);
  EXPECT_EQ(Get(ReaderType::kKvr, "UART1 RS232 Speed").values.size(), 8u);
}

// Rules checked for each reader type: order codes and names are unique, list parameters hold from
// 1 to kMaxValues values, other kinds hold none, and kBits occurs only in ORBX.
TEST(ReaderCatalogue, EveryListFitsTheFormAndCodesAreUniquePerType) {
  for (auto type : {ReaderType::kOrbx, ReaderType::kKvr}) {
    std::set<int> codes;
    std::set<std::string_view> names;
    for (const auto& p : ParameterCatalogue::Parameters(type)) {
      // The second member of set::insert's result is false when the code is already present, which
      // marks a duplicate.
      EXPECT_TRUE(codes.insert(p.orderCode).second) << p.name;
      EXPECT_TRUE(names.insert(p.name).second) << p.name;
      if (p.kind == ParameterKind::kList) {
        EXPECT_GE(p.values.size(), 1u) << p.name;
        EXPECT_LE(p.values.size(), ParameterCatalogue::kMaxValues) << p.name;
      } else {
        EXPECT_TRUE(p.values.empty()) << p.name;
      }
      EXPECT_TRUE(type == ReaderType::kOrbx || p.kind != ParameterKind::kBits) << p.name;
    }
  }
}

TEST(ReaderCatalogue, LookupIsExactAndCaseSensitive) {
  // Names are matched letter for letter. The KVR entry is stored under the spelling "Lentgh", so
  // the other spelling finds nothing. A change of case fails too, and Reader ID exists only in the
  // KVR list.
  EXPECT_NE(ParameterCatalogue::Find(ReaderType::kKvr, "Radio Frame Lentgh"), nullptr);
  EXPECT_EQ(ParameterCatalogue::Find(ReaderType::kKvr, "Radio Frame Length"), nullptr);
  EXPECT_EQ(ParameterCatalogue::Find(ReaderType::kOrbx, "operating mode"), nullptr);
  EXPECT_EQ(ParameterCatalogue::Find(ReaderType::kOrbx, "Reader ID"), nullptr);
}

TEST(ReaderCatalogue, ConfigurationFlagBits) {
  auto bits = ParameterCatalogue::ConfigurationFlagBits();
  // Bit i has mask 1 << i. Bits 0 to 5 carry tooltip text and bits 6 and 7 have empty tooltips.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bits[i].mask, 1u << i);
    EXPECT_EQ(bits[i].tooltip.empty(), i >= 6) << i;
  }
  EXPECT_EQ(bits[0].tooltip, "Enable Fast RW Protocol Speed");
  EXPECT_EQ(bits[5].tooltip, "Enable Weakest Tag Replacement");
}

}  // namespace
}  // namespace koru
