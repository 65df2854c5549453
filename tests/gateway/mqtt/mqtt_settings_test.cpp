// The [MQTT] section and the JSON payloads, without a broker.
#include <cmath>
#include <ctime>

#include "mqtt_payload.h"
#include "mqtt_settings.h"
#include "mqtt_test_support.h"
#include "text.h"

namespace koru::test {
namespace {

// Holds what one read of the [MQTT] section gave: whether ReadMqttSettings succeeded, the settings
// it filled and its reason text, which the error tests match against.
struct Loaded {
  bool ok;
  MqttSettings s;
  std::string error;
};

Loaded Load(const TempDir& dir, const std::string& body) {
  const std::string path = dir / "gateway.ini";
  WriteText(path, "[GATEWAY]\nSITE=north\n\n[MQTT]\n" + body + "[READER dock1]\nLINK=tcp\n");
  CIniEx store;
  EXPECT_TRUE(store.Open(path));
  Loaded l;
  const Status read = ReadMqttSettings(store, l.s);
  l.ok = read.Ok();
  l.error = read.Reason();
  return l;
}

// With only HOST given, the section is enabled on port 1883 with frames off and no reader taking
// orders. Adding a CA file moves the default port to 8883.
TEST(MqttSettings, DefaultsAndValues) {
  TempDir dir;
  const std::string ca = dir / "ca.pem";
  WriteText(ca, "x");
  Loaded l = Load(dir, "HOST=broker.site\n");
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_TRUE(l.s.enabled);
  EXPECT_EQ(l.s.port, 1883);
  EXPECT_FALSE(l.s.frames);
  EXPECT_TRUE(l.s.orderReaders.empty());
  EXPECT_FALSE(l.s.OrdersEnabled("dock1"));

  // The CA file must exist, since a missing one is an error (see ErrorsNameFileLineAndKey). ORDERS
  // entries are trimmed around the commas but keep inner spaces, so " dock1 , gate 2" yields
  // "dock1" and "gate 2".
  l = Load(dir, "HOST=b\nCA FILE=" + ca + "\nSPOOL MESSAGES=500\nSPOOL MB=3\nBATCH READINGS=7\nBATCH MS=0\n"
                "KEEPALIVE=12\nFRAMES=on\nORDERS= dock1 , gate 2\nCLIENT ID=gw-7\n");
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ(l.s.port, 8883);  // TLS changes the default port
  EXPECT_EQ(l.s.caFile, ca);
  EXPECT_EQ(l.s.spoolMessages, 500u);
  EXPECT_EQ(l.s.spoolMb, 3u);
  EXPECT_EQ(l.s.batchReadings, 7);
  EXPECT_EQ(l.s.batchMs, 0);
  EXPECT_EQ(l.s.keepAlive, 12);
  EXPECT_TRUE(l.s.frames);
  EXPECT_EQ(l.s.clientId, "gw-7");
  EXPECT_TRUE(l.s.OrdersEnabled("dock1"));
  EXPECT_TRUE(l.s.OrdersEnabled("gate 2"));
  // Names match whole: "gate" is not enabled by "gate 2".
  EXPECT_FALSE(l.s.OrdersEnabled("gate"));
}

// Home Assistant discovery: off unless asked, ON means its usual prefix.
TEST(MqttSettings, DiscoveryIsOffByDefaultAndTakesOnOffOrAPrefix) {
  // An absent line, OFF or no leave the prefix empty; ON or 1 give "homeassistant"; any other text
  // is the prefix itself. The lone byte 0xE9 comes back as the two UTF-8 bytes C3 A9.
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"DISCOVERY=OFF\n", ""}, {"DISCOVERY=no\n", ""}, {"DISCOVERY=ON\n", "homeassistant"},
      {"DISCOVERY=1\n", "homeassistant"}, {"DISCOVERY=site/ha\n", "site/ha"}, {"DISCOVERY=h\xE9\n", "h\xC3\xA9"},
  };
  for (const auto& [line, prefix] : cases) {
    const Loaded l = Load(dir, "HOST=b\n" + line);
    ASSERT_TRUE(l.ok) << line << l.error;
    EXPECT_EQ(l.s.discoveryPrefix, prefix) << line;
  }
}

// A file without an [MQTT] section reads successfully, with an empty reason and the output
// disabled: absence is not an error.
TEST(MqttSettings, NoSectionMeansOff) {
  TempDir dir;
  WriteText(dir / "g.ini", "[GATEWAY]\nSITE=x\n");
  CIniEx store;
  EXPECT_TRUE(store.Open(dir / "g.ini"));
  MqttSettings s;
  const Status read = ReadMqttSettings(store, s);
  EXPECT_TRUE(read.Ok());
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(read.Reason().empty());
}

TEST(MqttSettings, ErrorsNameFileLineAndKey) {
  TempDir dir;
  const std::string cert = dir / "c.pem";
  WriteText(cert, "x");
  // The section starts on line 5 of the file Load writes; the body's first line is line 5.
  struct Case {
    std::string body;
    int line;
    std::string key, says;
  } cases[] = {
      {"HOST=b\nPORT=0\n", 6, "PORT", "from 1 to 65535"},
      {"HOST=b\nPORT=80a\n", 6, "PORT", "\"80a\""},
      {"HOST=b\n\nBATCH MS=10001\n", 7, "BATCH MS", "0 to 10000"},
      {"HOST=b\nSPOOL MESSAGES=5\n", 6, "SPOOL MESSAGES", "from 10"},
      {"HOST=b\nSPOOL MESSAGES=10000001\n", 6, "SPOOL MESSAGES", "to 10000000: each message spooled holds"},
      {"HOST=b\nSPOOL MB=16385\n", 6, "SPOOL MB", "to 16384: the spool is read back whole"},
      {"HOST=b\nSPOOL MB=1000000\n", 6, "SPOOL MB", "to 16384"},
      {"HOST=b\nFRAMES=maybe\n", 6, "FRAMES", "neither ON nor OFF"},
      {"HOST=b\nHOTS=c\n", 6, "HOTS", "not a key"},
      {"PORT=1883\n", 5, "HOST", "missing"},
      {"HOST=b\nCA FILE=/nonexistent/ca.pem\n", 6, "CA FILE", "No such file"},
      {"HOST=b\nCA FILE=" + cert + "\nCERT FILE=" + cert + "\n", 7, "KEY FILE", "both CERT FILE and KEY FILE"},
      {"HOST=b\nORDERS=dock1, a/b\n", 6, "ORDERS", "\"/\""},
      {"HOST=b\nORDERS=dock1,,x\n", 6, "ORDERS", "empty name"},
      {"HOST=b\nCREDENTIALS FILE=/nonexistent/pw\n", 6, "CREDENTIALS FILE", "No such file"},
      {"HOST=b\nDISCOVERY=ha/+\n", 6, "DISCOVERY", "\"+\""},
      {"HOST=b\nDISCOVERY=/ha\n", 6, "DISCOVERY", "empty topic level"},
      {"HOST=b\nDISCOVERY=ha//x\n", 6, "DISCOVERY", "empty topic level"},
      {"HOST=b\nDISCOVERY=\n", 6, "DISCOVERY", "empty"},
  };
  for (const Case& c : cases) {
    const Loaded l = Load(dir, c.body);
    EXPECT_FALSE(l.ok) << c.body;
    // The reason must begin with "path:line: [MQTT] KEY: " (rfind at 0 returns 0 only for a
    // prefix), and the expected fragment may appear anywhere after it.
    const std::string where = dir / "gateway.ini" + ":" + std::to_string(c.line) + ": [MQTT] " + c.key + ": ";
    EXPECT_EQ(l.error.rfind(where, 0), 0u) << c.body << " gave " << l.error;
    EXPECT_NE(l.error.find(c.says), std::string::npos) << c.body << " gave " << l.error;
  }
}

// The file holds the user on its first line and the password on its second. Only modes with owner
// read or read-write pass; any group or other bit, or owner execute as in 0700, is refused with a
// reason naming the mode. No reason ever contains the password.
TEST(MqttSettings, CredentialsFileOnlyForItsOwner) {
  TempDir dir;
  const std::string pw = dir / "pw";
  const std::string secret = "s3cr3t-Pa55";
  struct Case {
    mode_t mode;
    bool ok;
  } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0644, false}, {0700, false}, {0604, false}};
  for (const Case& c : cases) {
    WriteText(pw, "operator\n" + secret + "\n", c.mode);
    const Loaded l = Load(dir, "HOST=b\nCREDENTIALS FILE=" + pw + "\n");
    EXPECT_EQ(l.ok, c.ok) << std::oct << c.mode << " " << l.error;
    if (c.ok) {
      EXPECT_EQ(l.s.user, "operator");
      EXPECT_EQ(l.s.password, secret);
    } else {
      EXPECT_NE(l.error.find("mode"), std::string::npos) << l.error;
    }
    EXPECT_EQ(l.error.find(secret), std::string::npos);
  }
  // Owned by another user: refused whatever the mode (only root can make such a file here).
  if (::geteuid() == 0) {
    WriteText(pw, "operator\n" + secret + "\n", 0600);
    // 65534 is only some uid other than root's; the reason must name it.
    ASSERT_EQ(::chown(pw.c_str(), 65534, 65534), 0);
    const Loaded l = Load(dir, "HOST=b\nCREDENTIALS FILE=" + pw + "\n");
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.error.find("owned by user 65534"), std::string::npos) << l.error;
  }
  // A symbolic link is not followed to the password.
  WriteText(dir / "real", "u\np\n", 0600);
  ::symlink((dir / "real").c_str(), (dir / "link").c_str());
  // The target is 0600 with valid content, yet the link is refused, so the link itself is judged,
  // not the file it points at.
  EXPECT_FALSE(Load(dir, "HOST=b\nCREDENTIALS FILE=" + (dir / "link") + "\n").ok);
}

// Under systemd with DynamicUser=, LoadCredential= hands the file over in the service's
// credentials folder: owned by root with an access list (mode 0440 shown) or by the dynamic user.
TEST(MqttSettings, CredentialsFileInSystemdsFolderNeedsNoOwnerOrMode) {
  // CREDENTIALS_DIRECTORY is saved here and put back at the end, since the cases set and unset it.
  // A 0440 file directly inside the named folder is accepted. The same file with the variable
  // unset, a file in another folder, and a file in a subfolder of it are all refused on their
  // mode.
  TempDir dir;
  const std::string creds = dir / "credentials", other = dir / "etc", below = creds + "/sub";
  for (const std::string& d : {creds, other, below}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
  const char* before = std::getenv("CREDENTIALS_DIRECTORY");
  const std::string saved = before ? before : "";
  struct Case {
    const char* what;
    std::string file;
    bool inService;  // CREDENTIALS_DIRECTORY names `creds`
    bool ok;
  } cases[] = {{"in the folder", creds + "/mqtt", true, true},
               {"in the folder, outside the service", creds + "/mqtt", false, false},
               {"elsewhere, in the service", other + "/mqtt", true, false},
               {"below the folder", below + "/mqtt", true, false}};
  for (const Case& c : cases) {
    WriteText(c.file, "operator\npw\n", 0440);
    if (c.inService) ::setenv("CREDENTIALS_DIRECTORY", creds.c_str(), 1);
    else ::unsetenv("CREDENTIALS_DIRECTORY");
    const Loaded l = Load(dir, "HOST=b\nCREDENTIALS FILE=" + c.file + "\n");
    EXPECT_EQ(l.ok, c.ok) << c.what << ": " << l.error;
    if (c.ok) EXPECT_EQ(l.s.password, "pw") << c.what;
    else EXPECT_NE(l.error.find("mode 0440"), std::string::npos) << c.what << ": " << l.error;
  }
  ::setenv("CREDENTIALS_DIRECTORY", creds.c_str(), 1);
  // The dynamic user's file (only root can make one here).
  if (::geteuid() == 0) {
    WriteText(creds + "/mqtt", "operator\npw\n", 0400);
    // A file inside the folder owned by another uid is accepted there, unlike outside it.
    ASSERT_EQ(::chown((creds + "/mqtt").c_str(), 61234, 61234), 0);
    const Loaded l = Load(dir, "HOST=b\nCREDENTIALS FILE=" + creds + "/mqtt\n");
    EXPECT_TRUE(l.ok) << l.error;
  }
  // A symbolic link in the folder is not followed to a file elsewhere.
  WriteText(other + "/real", "u\np\n", 0644);
  ::symlink((other + "/real").c_str(), (creds + "/link").c_str());
  // The link sits in the folder but points at a 0644 file outside, and it is refused.
  EXPECT_FALSE(Load(dir, "HOST=b\nCREDENTIALS FILE=" + creds + "/link\n").ok);
  if (before) ::setenv("CREDENTIALS_DIRECTORY", saved.c_str(), 1);
  else ::unsetenv("CREDENTIALS_DIRECTORY");
}

// Spaces, dots, dashes and non-ASCII bytes are valid in a level. Empty text, "/", the wildcards
// "+" and "#", and an embedded NUL are not. The NUL case needs the explicit length 3, or the view
// would end at it.
TEST(MqttSettings, TopicLevels) {
  for (std::string_view good : {"dock1", "gate 2", "Zoné\xE9", "a.b-c_d"})
    EXPECT_TRUE(Took(CheckMqttTopicLevel(good))) << good;
  const std::string_view bads[] = {"", "a/b", "+", "x#", std::string_view("a\0b", 3)};
  for (std::string_view bad : bads) EXPECT_FALSE(CheckMqttTopicLevel(bad).Ok()) << bad;
}

// Times before the epoch round down: -1 ms gives 23:59:59.999 on the day before, not
// 00:00:00.-001.
TEST(MqttPayload, IsoTimeUtcWithMilliseconds) {
  using namespace std::chrono;
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00.000Z"},
               {1714566896789, "2024-05-01T12:34:56.789Z"},
               {951782400001, "2000-02-29T00:00:00.001Z"},
               {-1, "1969-12-31T23:59:59.999Z"}};
  for (const Case& c : cases) EXPECT_EQ(IsoUtc(UtcTime(milliseconds(c.ms))), c.text);
  // Against the C library from 1900 to 2250 (leap days, 2100 not a leap year, 2000 one).
  for (int64_t ms = -2208988800000; ms < 8835984000000; ms += 86400000LL * 13 + 3600000LL * 7 + 61001) {
    // Floor division for negative ms: -1 gives -1/1000 = 0, minus 1 because -1%1000 < 0, so second
    // -1. The millisecond field is then (-1+1000)%1000 = 999.
    const time_t secs = time_t(ms / 1000 - (ms % 1000 < 0));
    struct tm tm {};
    gmtime_r(&secs, &tm);
    const std::string want = Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                    tm.tm_hour, tm.tm_min, tm.tm_sec, int((ms % 1000 + 1000) % 1000));
    ASSERT_EQ(IsoUtc(UtcTime(milliseconds(ms))), want) << ms;
  }
}

// The direct writer gives the very text the JSON library writes for the same reading.
TEST(MqttPayload, DirectWriterMatchesTheJsonLibrary) {
  // 20 values times 9 kinds give 180 readings. The values include NaN, both infinities, -0, the
  // largest and smallest doubles and magnitudes around 1e15 to 1e21, where number formatting can
  // change between plain and exponent forms.
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += char(b);
  const double values[] = {21.5, std::nan(""), HUGE_VAL, -HUGE_VAL, 0.0, -0.0, 100.0, -273.15, 55.73220443725586,
                           1e21, 1e-7, 123456789012345678.0, 1.7976931348623157e308, 5e-324, 0.001234,
                           1e15, 1e16, 0.0001, 12.34, -1.5e-300};
  const TagKind kinds[] = {TagKind::kOrbx, TagKind::kKvr, TagKind::kHumidity, TagKind::kTemperature, TagKind::kTiv,
                           TagKind::kLux, TagKind::kRux, TagKind::kWq, TagKind::kZolt};
  int n = 0;
  for (double value : values) {
    for (TagKind kind : kinds) {
      TagReading r;
      r.kind = kind;
      r.value = value;
      // Fields vary with n by different moduli so that they combine differently. Odd n uses an id
      // holding a high byte, a quote, a backslash and a control byte. idNumber cycles through 0,
      // the largest 32-bit value and a middle value. reader is -1 every fourth reading and level
      // is -1 every fifth.
      r.id = n % 2 ? std::string_view("\x80\"\\id\x01") : std::string_view("0A1B2C");
      r.idNumber = n % 3 == 0 ? 0u : n % 3 == 1 ? 0xFFFFFFFFu : 0xA1B2C3u;
      r.reader = n % 4 == 0 ? -1 : n * 7;
      r.level = n % 5 == 0 ? -1 : n;
      r.state = uint32_t(n) * 0x2F % 0x100;
      r.detail = uint32_t(n) * 3;
      const std::string frame = n % 2 ? everyByte : "[0A1B2C 42]";
      const std::string reader = n % 3 ? "dock\xE9" : "r1";
      const UtcTime at = UtcTime(std::chrono::milliseconds(1714566896789 + n * 1234567));
      // The text starts as "x" and only what follows it is compared, so the writer must append
      // rather than replace.
      std::string text = "x";
      const uint64_t epoch = 1714566896789 + uint64_t(n) * 77, seq = uint64_t(n) * 1000003 + 1;
      AppendReadingJson(text, reader, r, frame, at, epoch, seq);
      EXPECT_EQ(text.substr(1), ReadingJson(reader, OwnedReading::From(r, frame, at, epoch, seq)).dump())
          << "value " << value << " kind " << int(kind);
      ++n;
    }
  }
}

// Every byte a frame can hold comes back from the JSON text, through a JSON parser, as the same
// Windows-1252 byte; a few are checked against their Unicode characters.
TEST(MqttPayload, EveryByteValueSurvivesJson) {
  // A frame of all 256 byte values, with an id and a reader holding high bytes too.
  std::string frame;
  for (int b = 0; b < 256; ++b) frame += char(b);
  TagReading r;
  r.kind = TagKind::kTemperature;
  r.id = "\x80\x01 id";
  r.value = 21.5;
  std::string text;
  AppendReadingJson(text, "r\x9F\xE9", r, frame, UtcTime{}, 1714566896789, 9);
  // Every byte of the text is 0x20 or above, so control bytes must come out escaped.
  for (char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in JSON text";
  const Json j = Json::parse(text);
  const std::string back = j["frame"].get<std::string>();
  EXPECT_EQ(Utf8ToCp1252(back), frame);
  // By code point: the page's upper half, its 0x80-0x9F table and the controls.
  std::u32string points;
  // Decodes the UTF-8 by hand from each lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0
  // three, else four. The lead's payload bits are kept and 6 bits are shifted in from each
  // following byte, e.g. C3 A9 gives (0x03<<6)|0x29 = 0xE9.
  for (size_t i = 0; i < back.size();) {
    const unsigned char c = static_cast<unsigned char>(back[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(back[i + k]) & 0x3F);
    points += cp;
    i += size_t(n);
  }
  // 256 code points means each frame byte became exactly one character.
  ASSERT_EQ(points.size(), 256u);
  // 0x80 maps to the euro sign U+20AC, and 0x81, which the page leaves unassigned, passes through
  // as U+0081. Controls and the upper half map to the same code point.
  const std::pair<int, char32_t> known[] = {{0x00, 0x0000}, {0x0D, 0x000D}, {0x1B, 0x001B}, {0x7F, 0x007F},
                                             {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x99, 0x2122},
                                             {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xB0, 0x00B0}, {0xFF, 0x00FF}};
  for (const auto& [byte, cp] : known) EXPECT_EQ(points[size_t(byte)], cp) << byte;
  // The reader and the id go through the same conversion, and the temperature kind gives the unit
  // "°C".
  EXPECT_EQ(j["reader"], "r\u0178\u00E9");
  EXPECT_EQ(j["id"], "\u20AC\u0001 id");
  EXPECT_EQ(j["unit"], "\u00B0C");
}

}  // namespace
}  // namespace koru::test
