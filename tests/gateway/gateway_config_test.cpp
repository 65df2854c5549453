// The configuration file: every fault is named with its file, line and key; a good file gives
// the readers as written.
#include <gtest/gtest.h>

#include <string>

#include "fakes.h"
#include "gateway_config.h"
#include "reader_mode.h"

namespace koru::gateway {
namespace {

constexpr const char* kFile = "/etc/koru/site.ini";

struct BadCase {
  const char* name;
  const char* content;
  int line;
  const char* section;  // "" for none
  const char* key;      // "" for none
  const char* what;     // a part of the explanation
};

// Line 1 is always [GATEWAY]; the faulty line is given by number.
const BadCase kBadCases[] = {
    {"unknown reader key", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nSERIAL SPED=9600\nREADER MODE=ORBX\n", 4,
     "READER a", "SERIAL SPED", "unknown key"},
    {"speed not a number", "[GATEWAY]\n[READER a]\nSERIAL PORT=/dev/ttyS0\nSERIAL SPEED=fast\nREADER MODE=ORBX\n", 4,
     "READER a", "SERIAL SPEED", "'fast' is not a speed"},
    {"host name instead of address", "[GATEWAY]\n[READER a]\nTCP=localhost:10001\nREADER MODE=ORBX\n", 3, "READER a",
     "TCP", "'localhost' is not an IPv4 address"},
    {"port out of range", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:70000\nREADER MODE=ORBX\n", 3, "READER a", "TCP",
     "'70000' is not a port"},
    {"unknown reader mode", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBIX\n", 4, "READER a",
     "READER MODE", "'ORBIX' is not a reader mode"},
    {"switch neither on nor off", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=KVR\n\nLOG=maybe\n", 6,
     "READER a", "LOG", "'maybe' is neither ENABLED nor DISABLED"},
    {"parity unknown", "[GATEWAY]\n[READER a]\nSERIAL PORT=/dev/ttyS0\nSERIAL PARITY=MARK\nREADER MODE=ORBX\n", 4,
     "READER a", "SERIAL PARITY", "NONE, ODD, EVEN"},
    {"negative lux factor", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=LUX\nLUX FACTOR=-1\n", 5, "READER a",
     "LUX FACTOR", "not a factor"},
    {"reader without link", "[GATEWAY]\nSITE=x\n[READER a]\nREADER MODE=ORBX\n", 3, "READER a", "SERIAL PORT",
     "no link"},
    {"reader with two links", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nSERIAL PORT=/dev/ttyS0\nREADER MODE=ORBX\n", 2,
     "READER a", "TCP", "not both"},
    {"reader without mode", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\n", 2, "READER a", "READER MODE",
     "no reader mode"},
    {"key given twice", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nTCP=127.0.0.1:2\n", 5, "READER a",
     "TCP", "given twice"},
    {"reader given twice",
     "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n[READER A]\nTCP=127.0.0.1:2\nREADER MODE=ORBX\n", 5,
     "READER A", "", "given twice"},
    {"reader name unfit for a file", "[GATEWAY]\n[READER dock/1]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n", 2,
     "READER dock/1", "", "not a reader name"},
    {"unknown section", "[GATEWAY]\n[READERS a]\nTCP=127.0.0.1:1\n", 2, "READERS a", "", "unknown section"},
    {"key before any section", "SITE=x\n[GATEWAY]\n", 1, "", "SITE", "before any section"},
    {"line without equals sign", "[GATEWAY]\nSITE\n", 2, "GATEWAY", "SITE", "without '='"},
    {"unknown gateway key", "[GATEWAY]\nSTATE DIR=/tmp\n", 2, "GATEWAY", "STATE DIR", "unknown key"},
    {"kept days zero", "[GATEWAY]\nKEEP DAYS=0\n", 2, "GATEWAY", "KEEP DAYS", "not a number of days"},
    {"share address not an address", "[GATEWAY]\nSHARE ADDRESS=everywhere\n", 2, "GATEWAY", "SHARE ADDRESS",
     "not an IPv4 address"},
    {"one share port for two readers",
     "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE PORT=9000\n[READER b]\nTCP=127.0.0.1:2\n"
     "READER MODE=ORBX\nSHARE PORT=9000\n",
     6, "READER b", "SHARE PORT", "shared by another reader"},
    {"silence limit negative", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSILENCE LIMIT=-5\n", 5,
     "READER a", "SILENCE LIMIT", "not a number of seconds"},
};

class BadConfiguration : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadConfiguration, IsNamedWithFileLineAndKey) {
  const BadCase& c = GetParam();
  const ConfigResult r = ParseGatewayConfig(c.content, kFile);
  ASSERT_EQ(r.errors.size(), 1u) << (r.errors.empty() ? "" : r.errors[0].Text());
  const ConfigError& e = r.errors[0];
  EXPECT_EQ(e.file, kFile);
  EXPECT_EQ(e.line, c.line);
  EXPECT_EQ(e.section, c.section);
  EXPECT_EQ(e.key, c.key);
  EXPECT_NE(e.what.find(c.what), std::string::npos) << e.what;
  std::string head = std::string(kFile) + ":" + std::to_string(c.line) + ": ";
  if (*c.section) head += std::string("[") + c.section + "] ";
  if (*c.key) head += std::string(c.key) + ": ";
  EXPECT_EQ(e.Text().rfind(head, 0), 0u) << e.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadConfiguration, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(GatewayConfiguration, EveryFaultOfAFileIsReportedNotOnlyTheFirst) {
  const ConfigResult r = ParseGatewayConfig(
      "[GATEWAY]\nKEEP DAYS=x\n[READER a]\nTCP=1.2.3.4:5\nREADER MODE=ORBX\nBINARY=perhaps\n[READER b]\n"
      "SERIAL PORT=/dev/ttyUSB0\nSERIAL SPEED=0\nREADER MODE=KVR\n",
      kFile);
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].line, 2);
  EXPECT_EQ(r.errors[1].line, 6);
  EXPECT_EQ(r.errors[2].line, 9);
}

TEST(GatewayConfiguration, AGoodFileGivesItsReadersWithTheGatewayDefaultsFoldedIn) {
  const ConfigResult r = ParseGatewayConfig(
      "; a comment\r\n[GATEWAY]\r\nSITE=north dock\r\nSTATE FOLDER=/var/lib/k/\r\nKEEP DAYS=7\r\n"
      "SHARE ADDRESS=0.0.0.0\r\n\r\n[READER dock-1]\r\nSERIAL PORT=/dev/ttyUSB0\r\nserial speed=115200\r\n"
      "SERIAL PARITY=even\r\nSERIAL STOP BITS=2\r\nSERIAL FLOW CONTROL=RTS/CTS\r\nREADER MODE=KVR\r\nFRAMING=DISABLED\r\n"
      "SHARE PORT=7001\r\nSILENCE LIMIT=0\r\n"
      "[READER gate.2]\r\nTCP=10.0.0.5:10001\r\nREADER MODE=ZOLT\r\nBINARY=yes\r\nLOG=no\r\nSHARE PORT=7002\r\n"
      "SHARE ADDRESS=127.0.0.1\r\n",
      kFile);
  ASSERT_TRUE(r.Ok()) << r.errors[0].Text();
  const GatewayConfig& g = r.config;
  EXPECT_EQ(g.site, "north dock");
  EXPECT_EQ(g.stateFolder, "/var/lib/k");
  EXPECT_EQ(g.keepDays, 7);
  ASSERT_EQ(g.readers.size(), 2u);
  const ReaderConfig& a = g.readers[0];
  EXPECT_EQ(a.name, "dock-1");
  EXPECT_EQ(a.link.kind, LinkKind::kSerial);
  EXPECT_EQ(a.link.port, "/dev/ttyUSB0");
  EXPECT_EQ(a.link.speed, 115200);
  EXPECT_EQ(a.link.parity, 2);
  EXPECT_EQ(a.link.stopBits, 2);
  EXPECT_EQ(a.link.handshake, 1);
  EXPECT_EQ(a.pipeline.display.readerMode, kKvr);
  EXPECT_FALSE(a.pipeline.display.framing);
  EXPECT_TRUE(a.pipeline.display.analyze);
  EXPECT_EQ(a.silenceLimitS, 0);
  EXPECT_EQ(a.shareAddress, "0.0.0.0");  // the gateway's
  EXPECT_EQ(a.logFolder, "/var/lib/k");
  const ReaderConfig& b = g.readers[1];
  EXPECT_EQ(b.link.kind, LinkKind::kTcp);
  EXPECT_EQ(b.link.host, "10.0.0.5");
  EXPECT_EQ(b.link.tcpPort, 10001);
  EXPECT_TRUE(b.pipeline.display.binary);
  EXPECT_FALSE(b.log);
  EXPECT_EQ(b.shareAddress, "127.0.0.1");
  EXPECT_EQ(b.silenceLimitS, 60);
  EXPECT_NE(a.Describe().find("serial /dev/ttyUSB0 115200 8E2 RTS/CTS, KVR, no framing"), std::string::npos)
      << a.Describe();
}

TEST(GatewayConfiguration, ReadersDifferWhenAnythingThatShapesThemDiffers) {
  const std::string base = "[GATEWAY]\nSTATE FOLDER=/a\n[READER r]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n";
  const ReaderConfig r = ParseGatewayConfig(base, kFile).config.readers.at(0);
  EXPECT_TRUE(r == ParseGatewayConfig(base, kFile).config.readers.at(0));
  for (const char* change : {"SILENCE LIMIT=5\n", "BINARY=ENABLED\n", "SHARE PORT=9\n", "LOG=DISABLED\n",
                             "LUX FACTOR=2\n", "FIELD MODEL=AABB\n", "ANALYZE=no\n"}) {
    SCOPED_TRACE(change);
    const ConfigResult other = ParseGatewayConfig(base + change, kFile);
    ASSERT_TRUE(other.Ok());
    EXPECT_FALSE(r == other.config.readers.at(0));
  }
  // A gateway setting that the reader takes (its log folder) restarts it as well.
  const std::string moved = "[GATEWAY]\nSTATE FOLDER=/b\n[READER r]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n";
  EXPECT_FALSE(r == ParseGatewayConfig(moved, kFile).config.readers.at(0));
}

TEST(GatewayConfiguration, AFileThatCannotBeReadIsOneErrorNamingIt) {
  const std::string folder = test::MakeTempFolder();
  for (const std::string& path : {folder + "/missing.ini", folder}) {
    const ConfigResult r = LoadGatewayConfig(path);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].file, path);
    EXPECT_EQ(r.errors[0].line, 0);
    EXPECT_FALSE(r.errors[0].what.empty());
  }
  // Blank lines and comments count in the line numbers of a file read from disk.
  test::WriteFile(folder + "/site.ini", "[GATEWAY]\n\n; note\n\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=NONE\n");
  const ConfigResult r = LoadGatewayConfig(folder + "/site.ini");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].line, 7);
  test::RemoveFolder(folder);
}

}  // namespace
}  // namespace koru::gateway
