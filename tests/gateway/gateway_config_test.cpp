// The configuration file: every fault is named with its file, line and key; a good file gives
// the readers as written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "fakes.h"
#include "gateway_config.h"
#include "reader_mode.h"
#include "text.h"

namespace koru::gateway {
namespace {

// The path is only used as the name the parser reports: each expected error must carry it in its
// file field and at the start of Text(). The parsing tests hand the content over as a string.
constexpr const char* kFile = "/etc/koru/site.ini";

using namespace std::string_view_literals;

// One configuration text that must give exactly one error. Its line, section and key are compared
// with the error's fields. The explanation is checked only for containing the `what` fragment.
struct BadCase {
  const char* name;
  // A string_view rather than a const char* so a case can hold an embedded NUL. The "site with a
  // NUL" case builds it with the sv literal; a C string would end at that byte.
  std::string_view content;
  int line;
  const char* section;  // "" for none
  const char* key;      // "" for none
  // This is matched with find, starting after the head, so any fragment of the explanation will
  // do. Quoted bytes must be written as Text() escapes them, for example \\x1B for an escape byte.
  const char* what;     // a part of the explanation, as Text() shows it
};

// Line 1 is always [GATEWAY]; the faulty line is given by number.
const BadCase kBadCases[] = {
    {"unknown reader key", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nSERIAL SPED=9600\nREADER MODE=ORBX\n", 4,
     "READER a", "SERIAL SPED", "unknown key"},
    {"speed not a number", "[GATEWAY]\n[READER a]\nSERIAL PORT=/dev/ttyS0\nSERIAL SPEED=fast\nREADER MODE=ORBX\n", 4,
     "READER a", "SERIAL SPEED", "'fast' is not a speed"},
    // TCP takes an address or a name; what is neither is named.
    {"mistyped address", "[GATEWAY]\n[READER a]\nTCP=999.1.2.3:10001\nREADER MODE=ORBX\n", 3, "READER a", "TCP",
     "'999.1.2.3' is neither an IPv4 address nor a host name"},
    {"name with a space", "[GATEWAY]\n[READER a]\nTCP=reader 7:10001\nREADER MODE=ORBX\n", 3, "READER a", "TCP",
     "'reader 7' is neither"},
    {"IPv6 address without brackets", "[GATEWAY]\n[READER a]\nTCP=::1:10001\nREADER MODE=ORBX\n", 3, "READER a", "TCP",
     "an IPv6 address goes in brackets, [::1]:10001"},
    {"name in brackets", "[GATEWAY]\n[READER a]\nTCP=[reader]:10001\nREADER MODE=ORBX\n", 3, "READER a", "TCP",
     "'reader' is not an IPv6 address"},
    {"IPv6 address without port", "[GATEWAY]\n[READER a]\nTCP=[::1]\nREADER MODE=ORBX\n", 3, "READER a", "TCP",
     "'[::1]' is not [IPV6]:PORT"},
    {"name without port", "[GATEWAY]\n[READER a]\nTCP=reader-7.site.lan\nREADER MODE=ORBX\n", 3, "READER a", "TCP",
     "is not HOST:PORT"},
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
    // A reader's name is a file name and a topic level.
    {"reader name unfit for a file", "[GATEWAY]\n[READER dock/1]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n", 2,
     "READER dock/1", "", "not a reader name"},
    {"reader name with a plus", "[GATEWAY]\n[READER a+b]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n", 2, "READER a+b", "",
     "not a reader name"},
    {"reader name with a hash", "[GATEWAY]\n[READER a#b]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n", 2, "READER a#b", "",
     "not a reader name"},
    {"reader name with a space", "[GATEWAY]\n[READER dock 1]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n", 2,
     "READER dock 1", "", "not a reader name"},
    {"unknown section", "[GATEWAY]\n[READERS a]\nTCP=127.0.0.1:1\n", 2, "READERS a", "", "unknown section"},
    {"key before any section", "SITE=x\n[GATEWAY]\n", 1, "", "SITE", "before any section"},
    {"line without equals sign", "[GATEWAY]\nSITE\n", 2, "GATEWAY", "SITE", "without '='"},
    {"unknown gateway key", "[GATEWAY]\nSTATE DIR=/tmp\n", 2, "GATEWAY", "STATE DIR", "unknown key"},
    {"kept days zero", "[GATEWAY]\nKEEP DAYS=0\n", 2, "GATEWAY", "KEEP DAYS", "not a number of days"},
    // A port listens on an address of this machine, not on a name.
    {"share address a name", "[GATEWAY]\nSHARE ADDRESS=everywhere\n", 2, "GATEWAY", "SHARE ADDRESS",
     "'everywhere' is not an IPv4 or IPv6 address (a port listens on an address of this machine, not on a name"},
    {"reader's share address not an address",
     "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE ADDRESS=::1::2\n", 5, "READER a",
     "SHARE ADDRESS", "'::1::2' is not an IPv4 or IPv6 address"},
    // Two readers on one device or one share port: the later one is named, with the line of the other.
    {"one share port for two readers",
     "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE PORT=9000\n[READER b]\nTCP=127.0.0.1:2\n"
     "READER MODE=ORBX\nSHARE PORT=9000\n",
     9, "READER b", "SHARE PORT", "port 9000 on 127.0.0.1 is shared by reader a already (line 5)"},
    {"one share port on every address and on one",
     "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE PORT=9000\nSHARE ADDRESS=::\n[READER b]\n"
     "TCP=127.0.0.1:2\nREADER MODE=ORBX\nSHARE PORT=9000\n",
     10, "READER b", "SHARE PORT", "shared by reader a already (line 5)"},
    {"one share port on every IPv4 address and on one",
     "[GATEWAY]\nSHARE ADDRESS=0.0.0.0\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE PORT=9000\n[READER b]\n"
     "TCP=127.0.0.1:2\nREADER MODE=ORBX\nSHARE PORT=9000\nSHARE ADDRESS=10.0.0.1\n",
     10, "READER b", "SHARE PORT", "port 9000 on 10.0.0.1 is shared by reader a already (line 6)"},
    {"one share port on one IPv6 address written twice",
     "[GATEWAY]\nSHARE ADDRESS=::1\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE PORT=9000\n[READER b]\n"
     "TCP=127.0.0.1:2\nREADER MODE=ORBX\nSHARE PORT=9000\nSHARE ADDRESS=0:0::1\n",
     10, "READER b", "SHARE PORT", "shared by reader a already"},
    {"two readers on one address",
     "[GATEWAY]\n[READER a]\nTCP=10.0.0.5:10001\nREADER MODE=ORBX\n[READER b]\nREADER MODE=KVR\nTCP=10.0.0.5:10001\n", 7,
     "READER b", "TCP", "10.0.0.5:10001 is reader a's already (line 3): a device takes one connection"},
    {"two readers on one name written differently",
     "[GATEWAY]\n[READER a]\nTCP=reader-7.site.lan:10001\nREADER MODE=ORBX\n[READER b]\nTCP=Reader-7.Site.LAN.:10001\n"
     "READER MODE=ORBX\n",
     6, "READER b", "TCP", "is reader a's already (line 3)"},
    {"two readers on one IPv6 address written differently",
     "[GATEWAY]\n[READER a]\nTCP=[::1]:10001\nREADER MODE=ORBX\n[READER b]\nTCP=[0:0::1]:10001\nREADER MODE=ORBX\n", 6,
     "READER b", "TCP", "[0:0::1]:10001 is reader a's already (line 3)"},
    {"two readers on one serial port",
     "[GATEWAY]\n[READER a]\nSERIAL PORT=/dev/ttyUSB0\nREADER MODE=ORBX\n[READER b]\nSERIAL PORT=/dev/ttyUSB0\n"
     "READER MODE=ORBX\n",
     6, "READER b", "SERIAL PORT", "/dev/ttyUSB0 is reader a's already (line 3)"},
    {"silence limit negative", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSILENCE LIMIT=-5\n", 5,
     "READER a", "SILENCE LIMIT", "not a number of seconds"},
    // A value echoed in the explanation is shown escaped.
    {"control bytes in an echoed value", "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=\x1b[2J\x7f\x9b\n", 4,
     "READER a", "READER MODE", "'\\x1B[2J\\x7F\\x9B' is not a reader mode"},
    // The site is a level of every MQTT topic and part of the client identifier.
    {"site with a slash", "[GATEWAY]\nSITE=north/dock\n", 2, "GATEWAY", "SITE", "\"/\" cannot stand in a topic level"},
    {"site with a hash", "[GATEWAY]\nSITE=dock#1\n", 2, "GATEWAY", "SITE", "\"#\""},
    {"site with a plus", "[GATEWAY]\nSITE=a+b\n", 2, "GATEWAY", "SITE", "\"+\""},
    {"site with a tab", "[GATEWAY]\nSITE=a\tb\n", 2, "GATEWAY", "SITE", "control character (\\x09)"},
    {"site with an escape", "[GATEWAY]\nSITE=a\x1b[31mb\n", 2, "GATEWAY", "SITE", "control character (\\x1B)"},
    {"site with a delete", "[GATEWAY]\nSITE=a\x7f\n", 2, "GATEWAY", "SITE", "control character (\\x7F)"},
    {"site with a NUL", "[GATEWAY]\nSITE=a\0b\n"sv, 2, "GATEWAY", "SITE", "'a\\x00b' cannot name the site"},
    {"site with a byte of no character", "[GATEWAY]\nSITE=a\x81\n", 2, "GATEWAY", "SITE", "no character"},
    {"site too long",
     "[GATEWAY]\nSITE=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n",
     2, "GATEWAY", "SITE", "longer than 128 bytes"},
    // The client identifier is a UTF-8 string the broker takes.
    {"client id not UTF-8", "[GATEWAY]\n[MQTT]\nHOST=b\nCLIENT ID=gw\xff\n", 4, "MQTT", "CLIENT ID",
     "byte \\xFF at 2 is not UTF-8"},
    {"client id cut UTF-8", "[GATEWAY]\n[MQTT]\nHOST=b\nCLIENT ID=gw\xc3\n", 4, "MQTT", "CLIENT ID", "not UTF-8"},
    {"client id overlong NUL", "[GATEWAY]\n[MQTT]\nHOST=b\nCLIENT ID=a\xc0\x80\n", 4, "MQTT", "CLIENT ID", "not UTF-8"},
    {"client id surrogate", "[GATEWAY]\n[MQTT]\nHOST=b\nCLIENT ID=a\xed\xa0\x80\n", 4, "MQTT", "CLIENT ID",
     "surrogate"},
    {"client id non-character", "[GATEWAY]\n[MQTT]\nHOST=b\nCLIENT ID=a\xef\xbf\xbf\n", 4, "MQTT", "CLIENT ID",
     "non-character (U+FFFF)"},
    {"client id control character", "[GATEWAY]\n[MQTT]\nHOST=b\nCLIENT ID=a\x1b" "b\n", 4, "MQTT", "CLIENT ID",
     "control character (U+001B)"},
    {"client id C1 control", "[GATEWAY]\n[MQTT]\nHOST=b\nCLIENT ID=a\xc2\x9b" "b\n", 4, "MQTT", "CLIENT ID",
     "control character (U+009B)"},
    {"client id empty", "[GATEWAY]\n[MQTT]\nHOST=b\nCLIENT ID=\n", 4, "MQTT", "CLIENT ID", "empty"},
    // A port in HOST would make every lookup of the client library fail, for ever.
    {"broker address with a port", "[GATEWAY]\n[MQTT]\nPORT=1883\nHOST=127.0.0.1:24793\n", 4, "MQTT", "HOST",
     "\"127.0.0.1:24793\" holds a port: write HOST=127.0.0.1 and PORT=24793"},
    {"broker name with a port", "[GATEWAY]\n[MQTT]\nHOST=broker.site.lan:1883\n", 3, "MQTT", "HOST",
     "write HOST=broker.site.lan and PORT=1883"},
    {"broker IPv6 address with a port", "[GATEWAY]\n[MQTT]\nHOST=[::1]:1883\n", 3, "MQTT", "HOST",
     "write HOST=::1 and PORT=1883"},
    {"broker URL", "[GATEWAY]\n[MQTT]\nHOST=mqtt://broker.site.lan\n", 3, "MQTT", "HOST", "is a URL"},
    {"broker name with a space", "[GATEWAY]\n[MQTT]\nHOST=broker site\n", 3, "MQTT", "HOST",
     "\"broker site\" is neither a host name nor an IPv4 or IPv6 address"},
    // Share ports: a bounded number of clients, each with a bounded buffer, a bounded whole.
    {"share buffer too large", "[GATEWAY]\nSHARE CLIENT BUFFER=1048576\n", 2, "GATEWAY", "SHARE CLIENT BUFFER",
     "(16 to 16384)"},
    {"share clients none", "[GATEWAY]\nSHARE CLIENTS=0\n", 2, "GATEWAY", "SHARE CLIENTS", "(1 to 64)"},
    {"share clients too many for a reader",
     "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE PORT=9000\nSHARE CLIENTS=65\n", 6, "READER a",
     "SHARE CLIENTS", "(1 to 64)"},
    {"share port could hold too much", "[GATEWAY]\nSHARE CLIENT BUFFER=16384\n", 2, "GATEWAY", "SHARE CLIENT BUFFER",
     "8 clients of 16384 KiB could hold 128 MiB; a share port holds 64 MiB at most"},
    // Lines are read alike in every section: comments and the editor's byte-order mark are no
    // entries, and the faults around them keep their line numbers.
    {"fault after a byte-order mark", "\xEF\xBB\xBF[GATEWAY]\nKEEP DAYS=0\n", 2, "GATEWAY", "KEEP DAYS",
     "not a number of days"},
    {"fault among comments in MQTT", "[GATEWAY]\n[MQTT]\n;CA FILE=/etc/koru/ca.pem\nHOST=b\n# PORT=8883\nPORT=0\n", 6,
     "MQTT", "PORT", "from 1 to 65535"},
    {"MQTT line without equals sign", "[GATEWAY]\n[MQTT]\nHOST=b\nFRAMES\n", 4, "MQTT", "FRAMES", "without '='"},
    {"MQTT key given twice", "[GATEWAY]\n[MQTT]\nHOST=b\nhost=c\n", 4, "MQTT", "host", "given twice"},
    {"unknown section left empty", "[GATEWAY]\n[READERS]\n; to do\n", 2, "READERS", "", "unknown section"},
    {"reader's share port could hold too much",
     "[GATEWAY]\nSHARE CLIENT BUFFER=2048\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE PORT=9000\n"
     "SHARE CLIENTS=64\n",
     7, "READER a", "SHARE CLIENTS", "64 clients of 2048 KiB could hold 128 MiB"},
};

// A value-parameterized fixture: each BadCase in kBadCases becomes a separate test with its own
// name.
class BadConfiguration : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadConfiguration, IsNamedWithFileLineAndKey) {
  const BadCase& c = GetParam();
  const ConfigResult r = ParseGatewayConfig(std::string(c.content), kFile);
  // Exactly one error is required, so a case that trips a second check fails here. The first
  // error's text is streamed only when there is one, because errors[0] on an empty vector would be
  // out of range.
  ASSERT_EQ(r.errors.size(), 1u) << (r.errors.empty() ? "" : r.errors[0].Text());
  const ConfigError& e = r.errors[0];
  EXPECT_EQ(e.file, kFile);
  EXPECT_EQ(e.line, c.line);
  EXPECT_EQ(e.section, c.section);
  EXPECT_EQ(e.key, c.key);
  // The expected head is built the way Text() must begin. For "speed not a number" it is
  // "/etc/koru/site.ini:4: [READER a] SERIAL SPEED: ". For "key before any section" the empty
  // section drops the bracket part, giving "/etc/koru/site.ini:1: SITE: ".
  std::string head = std::string(kFile) + ":" + std::to_string(c.line) + ": ";
  if (*c.section) head += std::string("[") + c.section + "] ";
  if (*c.key) head += std::string(c.key) + ": ";
  // rfind with a start position of 0 can only match at index 0, so comparing its result to 0 is a
  // starts-with test.
  EXPECT_EQ(e.Text().rfind(head, 0), 0u) << e.Text();
  // The search starts after the head so that a fragment also present in the head, such as the key,
  // cannot satisfy the check by itself.
  EXPECT_NE(e.Text().find(c.what, head.size()), std::string::npos) << e.Text();
  // What a terminal or the journal would take as an order never leaves raw.
  for (const unsigned char b : e.Text()) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << int(b) << " in " << e.Text();
}

// GoogleTest names may hold only letters, digits and underscores, so the generator rewrites each
// case name. "unknown reader key" becomes "unknown_reader_key".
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
  // The errors are expected in file order, not grouped by kind or section.
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].line, 2);
  EXPECT_EQ(r.errors[1].line, 6);
  EXPECT_EQ(r.errors[2].line, 9);
}

TEST(GatewayConfiguration, FaultsOfEverySectionAreListedInOneRunInTheFilesOrder) {
  // CR LF lines, a byte-order mark and comments as an editor on another system leaves them.
  const ConfigResult r = ParseGatewayConfig(
      "\xEF\xBB\xBF; site\r\n[GATEWAY]\r\nKEEP DAYS=0\r\n[MQTT]\r\n; broker\r\nHOST=b\r\nPORT=0\r\nFRAMES=maybe\r\n"
      "HOTS=c\r\n[READER a]\r\n# dock\r\nTCP=127.0.0.1:1\r\nREADER MODE=ORBX\r\nLOG=maybe\r\n",
      kFile);
  struct Where {
    int line;
    const char *section, *key;
  };
  // Each expected entry gives a line, section and key. Their order is the order the errors must
  // come back in.
  const Where expected[] = {{3, "GATEWAY", "KEEP DAYS"}, {7, "MQTT", "PORT"},       {8, "MQTT", "FRAMES"},
                            {9, "MQTT", "HOTS"},         {14, "READER a", "LOG"}};
  ASSERT_EQ(r.errors.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Where& w = expected[i];
    // The whole head is compared, so a key or section that kept the CR of its CR LF line ending
    // would fail here.
    EXPECT_EQ(r.errors[i].Text().rfind(std::string(kFile) + ":" + std::to_string(w.line) + ": [" + w.section + "] " +
                                           w.key + ": ",
                                       0),
              0u)
        << r.errors[i].Text();
  }
}

// What a file may hold besides its entries, in every section.
TEST(GatewayConfiguration, CommentsByteOrderMarkAndLineEndsAreReadAlikeInEverySection) {
  // Several commented lines here would be faults if read as entries. "#READER MODE=KVR" would make
  // READER MODE given twice, and "# PORT=8883" would make PORT given twice. Passing with port 1884
  // shows they were skipped, including the indented one and the one led by a tab.
  const std::string withComments =
      "; head\n# head\n[GATEWAY]\n; c\nSITE=north\n# c\n[READER a]\n  ; indented\nTCP=127.0.0.1:1\n"
      "#READER MODE=KVR\nREADER MODE=ORBX\n[MQTT]\n;CA FILE=/etc/koru/ca.pem\nHOST=broker\n# PORT=8883\n\t#x\n"
      "PORT=1884\n[HTTP]\n; the status page\n#ADDRESS=0.0.0.0\nPORT=8080\n";
  std::string crlf;
  // Builds the same text with every \n replaced by \r\n, so both line-ending styles must give the
  // same result.
  for (char c : withComments) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string content;
    const char* read;  // site, readers, broker
  } cases[] = {
      {"comments in every section", withComments, "north a broker:1884 http://127.0.0.1:8080/"},
      {"CR LF lines", crlf, "north a broker:1884 http://127.0.0.1:8080/"},
      {"a byte-order mark", "\xEF\xBB\xBF[GATEWAY]\nSITE=north\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n",
       "north a -"},
      {"a byte-order mark before a comment", "\xEF\xBB\xBF; site\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n",
       "site a -"},
      {"an MQTT section of comments only", "[GATEWAY]\nSITE=north\n[MQTT]\n;HOST=broker\n", "north -"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags every failure inside this pass with the case name, since all cases share
    // one loop.
    SCOPED_TRACE(c.name);
    const ConfigResult r = ParseGatewayConfig(c.content, kFile);
    ASSERT_TRUE(r.Ok()) << r.errors[0].Text();
    // Each part of this line-up mirrors one field of the parsed configuration, so a difference in
    // any field shows as a string mismatch.
    std::string read = r.config.site;
    for (const ReaderConfig& reader : r.config.readers) read += " " + reader.name;
    read += r.config.mqtt.enabled ? Format(" %s:%d", r.config.mqtt.host.c_str(), r.config.mqtt.port) : " -";
    if (r.config.http.enabled) read += " " + r.config.http.Url();
    EXPECT_EQ(read, c.read);
  }
}

// The example an operator starts from passes, also with its MQTT section switched on by
// uncommenting the header and HOST only.
TEST(GatewayConfiguration, TheExampleFilePassesWithItsMqttSectionOnOrOff) {
  const std::string example = test::ReadFile(KORU_GATEWAY_EXAMPLE);
  std::string on = example;
  // Erasing one character at the found position removes the leading ';' from the first ";[MQTT]\n"
  // and the first ";HOST=". This turns them into a live header and a live HOST entry. The ASSERT
  // fails if the example lacks either.
  for (const char* line : {";[MQTT]\n", ";HOST="}) {
    const size_t at = on.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    on.erase(at, 1);
  }
  const std::string folder = test::MakeTempFolder();
  // The untouched example must leave MQTT off, and the edited one must switch it on. Both must
  // keep the same four readers.
  for (const auto& [content, mqtt] : {std::pair{example, false}, {on, true}}) {
    // Each pass overwrites the same file, so LoadGatewayConfig reads the current content from disk
    // rather than from a string.
    test::WriteFile(folder + "/gateway.ini", content);
    const ConfigResult r = LoadGatewayConfig(folder + "/gateway.ini");
    ASSERT_TRUE(r.Ok()) << r.errors[0].Text();
    EXPECT_EQ(r.config.readers.size(), 4u);
    EXPECT_EQ(r.config.mqtt.enabled, mqtt);
  }
  test::RemoveFolder(folder);
}

TEST(GatewayConfiguration, ValuesTheBrokerRefusesAreListedWithTheOtherFaults) {
  const ConfigResult r = ParseGatewayConfig(
      "[GATEWAY]\nSITE=north/dock\n[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nLOG=maybe\n[MQTT]\nHOST=b\n"
      "CLIENT ID=gw\xff\n",
      kFile);
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].key, "SITE");
  EXPECT_EQ(r.errors[1].key, "LOG");
  EXPECT_EQ(r.errors[2].key, "CLIENT ID");
  EXPECT_EQ(r.errors[2].line, 9);
}

TEST(GatewayConfiguration, ACredentialsUserNameTheBrokerRefusesIsAFault) {
  const std::string folder = test::MakeTempFolder();
  const std::string file = folder + "/mqtt.cred";
  // The first pair names std::string explicitly so that every braced element shares one pair type.
  // The later const char* user names then convert to std::string, as an initializer_list needs a
  // single element type.
  for (const auto& [user, ok] : {std::pair{std::string("operator"), true}, {"op\xe9rator", false}, {"op\x1b[2J", false}}) {
    SCOPED_TRACE(user);
    // The credentials file holds a user name on its first line and a secret on its second. Only
    // the user name differs between passes.
    test::WriteFile(file, user + "\nsecret\n");
    // The file is set to owner read/write before every parse. The ASSERT stops the pass if chmod
    // fails.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const ConfigResult r = ParseGatewayConfig("[GATEWAY]\n[MQTT]\nHOST=b\nCREDENTIALS FILE=" + file + "\n", kFile);
    EXPECT_EQ(r.Ok(), ok);
    if (!ok) {
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors[0].line, 4);
      EXPECT_EQ(r.errors[0].key, "CREDENTIALS FILE");
      EXPECT_NE(r.errors[0].what.find("the user name on its first line cannot be sent to a broker"), std::string::npos)
          << r.errors[0].Text();
    }
  }
  test::RemoveFolder(folder);
}

// ShownBytes escapes byte by byte as uppercase \xNN. This covers control bytes, DEL, bytes outside
// valid UTF-8, overlong and surrogate forms, and C1 controls even when correctly encoded.
// Well-formed printable UTF-8 passes unchanged.
TEST(GatewayConfiguration, ShownBytesEscapeWhatATerminalWouldObey) {
  struct Case {
    std::string_view in;
    // With keepLineBreaks false, \n and \r are escaped like any other control byte
    // ("two\nlines\r\n" becomes "two\\x0Alines\\x0D\\x0A"). With it true, \n is left as is.
    bool keepLineBreaks;
    const char* shown;
  } cases[] = {
      {"dock-1 /dev/ttyUSB0", false, "dock-1 /dev/ttyUSB0"},
      {"\x1b]0;title\x07\x1b[2J", false, "\\x1B]0;title\\x07\\x1B[2J"},
      {"a\0b\tc\x7f"sv, false, "a\\x00b\\x09c\\x7F"},
      {"two\nlines\r\n", false, "two\\x0Alines\\x0D\\x0A"},
      {"two\nlines\n", true, "two\nlines\n"},
      {"Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x93\xa1", false, "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x93\xa1"},  // UTF-8 stays
      {"csi \xc2\x9b", false, "csi \\xC2\\x9B"},            // a C1 control in UTF-8
      {"cp1252 \xfc \x9b", false, "cp1252 \\xFC \\x9B"},     // bytes that are not UTF-8
      {"cut \xe2\x82", false, "cut \\xE2\\x82"},
      {"overlong \xc0\xaf \xe0\x80\xaf", false, "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xed\xa0\x80", false, "surrogate \\xED\\xA0\\x80"},
  };
  // The expected text is streamed on failure because the gtest printout of an escaped string is
  // hard to read.
  for (const Case& c : cases) EXPECT_EQ(ShownBytes(c.in, c.keepLineBreaks), c.shown) << c.shown;
}

// The key names are matched regardless of case here ("serial speed"). A blank line and CR LF
// endings sit among entries. Values such as "even", "yes" and "no" are taken alongside the
// ENABLED/DISABLED spellings.
TEST(GatewayConfiguration, AGoodFileGivesItsReadersWithTheGatewayDefaultsFoldedIn) {
  const ConfigResult r = ParseGatewayConfig(
      "; a comment\r\n[GATEWAY]\r\nSITE=north dock\r\nSTATE FOLDER=/var/lib/k/\r\nKEEP DAYS=7\r\n"
      "SHARE ADDRESS=0.0.0.0\r\nSHARE CLIENTS=3\r\nSHARE CLIENT BUFFER=2048\r\n\r\n[READER dock-1]\r\nSERIAL PORT=/dev/ttyUSB0\r\nserial speed=115200\r\n"
      "SERIAL PARITY=even\r\nSERIAL STOP BITS=2\r\nSERIAL FLOW CONTROL=RTS/CTS\r\nREADER MODE=KVR\r\nFRAMING=DISABLED\r\n"
      "SHARE PORT=7001\r\nSILENCE LIMIT=0\r\n"
      "[READER gate.2]\r\nTCP=10.0.0.5:10001\r\nREADER MODE=ZOLT\r\nBINARY=yes\r\nLOG=no\r\nSHARE PORT=7002\r\n"
      "SHARE ADDRESS=127.0.0.1\r\nSHARE CLIENTS=32\r\n",
      kFile);
  ASSERT_TRUE(r.Ok()) << r.errors[0].Text();
  const GatewayConfig& g = r.config;
  EXPECT_EQ(g.site, "north dock");
  // The trailing slash written in STATE FOLDER=/var/lib/k/ is dropped. The reader's logFolder
  // below receives the same trimmed path.
  EXPECT_EQ(g.stateFolder, "/var/lib/k");
  EXPECT_EQ(g.keepDays, 7);
  ASSERT_EQ(g.readers.size(), 2u);
  const ReaderConfig& a = g.readers[0];
  EXPECT_EQ(a.name, "dock-1");
  EXPECT_EQ(a.link.kind, LinkKind::kSerial);
  EXPECT_EQ(a.link.port, "/dev/ttyUSB0");
  EXPECT_EQ(a.link.speed, 115200);
  // SERIAL PARITY=even is read as 2, SERIAL STOP BITS=2 as 2 and RTS/CTS flow control as 1.
  EXPECT_EQ(a.link.parity, 2);
  EXPECT_EQ(a.link.stopBits, 2);
  EXPECT_EQ(a.link.handshake, 1);
  EXPECT_EQ(a.pipeline.display.readerMode, kKvr);
  EXPECT_FALSE(a.pipeline.display.framing);
  // ANALYZE is not set for dock-1, yet analyze reads true.
  EXPECT_TRUE(a.pipeline.display.analyze);
  // SILENCE LIMIT=0 is kept as 0. Reader gate.2, which gives no limit, gets 60 instead.
  EXPECT_EQ(a.silenceLimitS, 0);
  EXPECT_EQ(a.shareAddress, "0.0.0.0");  // the gateway's
  EXPECT_EQ(a.shareClients, 3);           // the gateway's
  // SHARE CLIENT BUFFER is given in KiB and stored in bytes: 2048 << 10 = 2,097,152.
  EXPECT_EQ(a.shareClientBufferBytes, size_t(2048) << 10);
  EXPECT_EQ(a.logFolder, "/var/lib/k");
  const ReaderConfig& b = g.readers[1];
  EXPECT_EQ(b.link.kind, LinkKind::kTcp);
  EXPECT_EQ(b.link.host, "10.0.0.5");
  EXPECT_EQ(b.link.tcpPort, 10001);
  EXPECT_TRUE(b.pipeline.display.binary);
  EXPECT_FALSE(b.log);
  EXPECT_EQ(b.shareAddress, "127.0.0.1");
  // The last bad case shows the limit from the other side: 64 clients of 2048 KiB is 128 MiB and
  // is refused.
  EXPECT_EQ(b.shareClients, 32);  // its own: 32 x 2 MiB, the most a port may hold
  EXPECT_EQ(b.silenceLimitS, 60);
  // Describe() packs link, speed, line format, flow control, mode and framing into one line. Only
  // this substring is pinned, not the whole text.
  EXPECT_NE(a.Describe().find("serial /dev/ttyUSB0 115200 8E2 RTS/CTS, KVR, no framing"), std::string::npos)
      << a.Describe();
}

// Names and IPv6 addresses are taken as written: a name is resolved at each connect, never here,
// so two texts that may be one device (an address and a name of it) pass.
TEST(GatewayConfiguration, NamesAndIpv6AddressesAreTakenForReadersSharePortsAndTheBroker) {
  struct Case {
    // The lines follow READER MODE, so they supply the link and any share settings.
    const char* lines;  // of [READER a], after its mode
    const char* host;
    int port;
    const char* shareAddress;
  } cases[] = {
      {"TCP=localhost:10001\n", "localhost", 10001, "127.0.0.1"},
      {"TCP=[::1]:10001\n", "::1", 10001, "127.0.0.1"},
      {"TCP=reader-7.site.lan:10001\n", "reader-7.site.lan", 10001, "127.0.0.1"},
      {"TCP=[fe80::1%eth0]:10001\n", "fe80::1%eth0", 10001, "127.0.0.1"},
      {"TCP=10.0.0.5:1\nSHARE PORT=9000\nSHARE ADDRESS=::\n", "10.0.0.5", 1, "::"},
      {"TCP=10.0.0.5:1\nSHARE PORT=9000\nSHARE ADDRESS=::1\n", "10.0.0.5", 1, "::1"},
      {"TCP=10.0.0.5:1\nSHARE PORT=9000\nSHARE ADDRESS=0.0.0.0\n", "10.0.0.5", 1, "0.0.0.0"},
  };
  // With no SHARE ADDRESS given, each reader falls back to 127.0.0.1. Bracketed IPv6, including
  // one with a zone suffix, is stored without its brackets. The host is kept exactly as written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const ConfigResult r = ParseGatewayConfig(std::string("[GATEWAY]\n[READER a]\nREADER MODE=ORBX\n") + c.lines, kFile);
    ASSERT_TRUE(r.Ok()) << r.errors[0].Text();
    // None of these forms, names or bare IPv6 share addresses, may raise a warning.
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.config.readers.at(0).link.host, c.host);
    EXPECT_EQ(r.config.readers.at(0).link.tcpPort, c.port);
    EXPECT_EQ(r.config.readers.at(0).shareAddress, c.shareAddress);
  }
  const ConfigResult apart = ParseGatewayConfig(
      "[GATEWAY]\n[READER a]\nTCP=127.0.0.1:10001\nREADER MODE=ORBX\nSHARE PORT=9000\nSHARE ADDRESS=127.0.0.1\n"
      "[READER b]\nTCP=localhost:10001\nREADER MODE=ORBX\nSHARE PORT=9000\nSHARE ADDRESS=::1\n"
      "[READER c]\nTCP=localhost:10002\nREADER MODE=ORBX\nSHARE PORT=9001\nSHARE ADDRESS=0.0.0.0\n"
      "[READER d]\nTCP=[::1]:10001\nREADER MODE=ORBX\nSHARE PORT=9001\nSHARE ADDRESS=::1\n",
      kFile);
  EXPECT_TRUE(apart.Ok()) << apart.errors[0].Text();
  // Describe writes an IPv6 reader address back in brackets, "[::1]:10001", even though link.host
  // holds it bare.
  EXPECT_EQ(apart.config.readers.at(3).Describe().find("d: tcp [::1]:10001,"), 0u) << apart.config.readers.at(3).Describe();
  EXPECT_NE(apart.config.readers.at(3).Describe().find("shared on [::1]:9001"), std::string::npos);

  // The broker HOST takes an IPv6 address bare or in brackets and stores it bare. Names and IPv4
  // addresses are stored unchanged.
  for (auto [host, taken] : {std::pair{"::1", "::1"}, {"[::1]", "::1"}, {"broker.site.lan", "broker.site.lan"},
                             {"10.0.0.2", "10.0.0.2"}}) {
    const ConfigResult r = ParseGatewayConfig(std::string("[GATEWAY]\n[MQTT]\nHOST=") + host + "\n", kFile);
    ASSERT_TRUE(r.Ok()) << r.errors[0].Text();
    EXPECT_EQ(r.config.mqtt.host, taken);
  }
}

// A space in the site's name is legal in MQTT but a trap for every subscriber: a warning with
// its line, the file still good.
TEST(GatewayConfiguration, ASpaceInTheSiteIsAWarningNamingItsLine) {
  const ConfigResult r = ParseGatewayConfig("[GATEWAY]\nKEEP DAYS=3\nSITE=north warehouse\n", kFile);
  ASSERT_TRUE(r.Ok()) << r.errors[0].Text();
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].Text().rfind(std::string(kFile) + ":3: warning: [GATEWAY] SITE: 'north warehouse' holds a space", 0),
            0u)
      << r.warnings[0].Text();
  EXPECT_EQ(r.config.site, "north warehouse");
  // A hyphen in place of the space raises no warning.
  EXPECT_TRUE(ParseGatewayConfig("[GATEWAY]\nSITE=north-warehouse\n", kFile).warnings.empty());
}

TEST(GatewayConfiguration, ReadersDifferWhenAnythingThatShapesThemDiffers) {
  const std::string base = "[GATEWAY]\nSTATE FOLDER=/a\n[READER r]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n";
  // A baseline reader is compared with the same text parsed again to show that == holds for equal
  // input before any difference is tried.
  const ReaderConfig r = ParseGatewayConfig(base, kFile).config.readers.at(0);
  EXPECT_TRUE(r == ParseGatewayConfig(base, kFile).config.readers.at(0));
  // Each change line is appended inside [READER r], after READER MODE. Each must both parse
  // cleanly and make the reader compare unequal to the baseline.
  for (const char* change : {"SILENCE LIMIT=5\n", "BINARY=ENABLED\n", "SHARE PORT=9\n", "LOG=DISABLED\n",
                             "LUX FACTOR=2\n", "FIELD MODEL=AABB\n", "ANALYZE=no\n", "SHARE CLIENTS=2\n"}) {
    SCOPED_TRACE(change);
    const ConfigResult other = ParseGatewayConfig(base + change, kFile);
    ASSERT_TRUE(other.Ok());
    EXPECT_FALSE(r == other.config.readers.at(0));
  }
  // A gateway setting that the reader takes (its log folder) restarts it as well.
  const std::string moved = "[GATEWAY]\nSTATE FOLDER=/b\n[READER r]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n";
  // The reader lines are identical, but STATE FOLDER changes the reader's logFolder, so the
  // readers still compare unequal.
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
  // The temporary folder, with site.ini inside, is removed at the end of the test.
  test::RemoveFolder(folder);
}

}  // namespace
}  // namespace koru::gateway
