#pragma once
// The [MQTT] section of the gateway's INI file. Keys are upper case with spaces, as KORU.cfg's:
//
//   HOST             broker host name, IPv4 or IPv6 address (no port: PORT); without it the
//                    gateway publishes nothing
//   PORT             1883, or 8883 when CA FILE is set
//   CLIENT ID        "koru-gateway-<site>"; UTF-8 as MQTT takes it, at most 128 bytes
//   CREDENTIALS FILE user name on the first line, password on the second; refused unless the
//                    file is owned by the running user and has mode 0600 or 0400, or lies in
//                    systemd's credentials folder of the service ($CREDENTIALS_DIRECTORY)
//   CA FILE          TLS on, the broker's certificate checked against this CA (and its name)
//   CERT FILE, KEY FILE   an optional client certificate (both or neither)
//   SPOOL MESSAGES   bound of the disk spool in messages (100000; 10 to kMaxSpoolMessages)
//   SPOOL MB         bound of the disk spool in MiB (64; 1 to kMaxSpoolMb)
//   BATCH READINGS   readings of one reader put in one message at most (50; 1: one per message)
//   BATCH MS         the longest a reading waits for its batch to fill (100)
//   KEEPALIVE        seconds (30)
//   FRAMES           ON / OFF (OFF): every frame also on koru/<site>/<reader>/frame
//   ORDERS           readers that take orders from the broker, by name, comma separated
//                    (none): koru/<site>/<reader>/order and .../order/hex are subscribed for them
//   DISCOVERY        OFF (default), ON (prefix "homeassistant") or a discovery prefix: each reader
//                    announced to Home Assistant as a device with its sensors
//
// A bad value is an error naming the file, its line and the key.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ini_store.h"
#include "status.h"

namespace koru {

struct MqttSettings {
  bool enabled = false;  // the section has a HOST
  std::string host;
  int port = 1883;
  std::string clientId;  // empty: "koru-gateway-<site>"
  std::string credentialsFile;
  std::string user, password;  // read from credentialsFile; never logged
  std::string caFile, certFile, keyFile;
  size_t spoolMessages = 100000;
  size_t spoolMb = 64;
  int batchReadings = 50;
  int batchMs = 100;
  int keepAlive = 30;
  bool frames = false;
  std::vector<std::string> orderReaders;
  std::string discoveryPrefix;  // empty: no Home Assistant discovery

  bool OrdersEnabled(std::string_view reader) const;
  bool operator==(const MqttSettings&) const = default;
  bool Tls() const { return !caFile.empty(); }
  // "HOST:PORT", an IPv6 address in brackets.
  std::string Broker() const;
};

inline constexpr std::string_view kMqttSection = "MQTT";
// The spool's bounds at most: its index in memory (about 35 bytes a message: 350 MB here) and
// the reading of it at each start (about a second per GiB from the page cache) stay bounded.
inline constexpr long long kMaxSpoolMessages = 10000000;
inline constexpr long long kMaxSpoolMb = 16384;
inline constexpr std::string_view kDefaultDiscoveryPrefix = "homeassistant";

// A bad line of the section: its line in the file, the key as written and why.
struct MqttSettingsFault {
  int line = 0;
  std::string key, why;
};
// Every fault of the section's entries (as the store read them; keys and values are trimmed
// here), none when `out` holds what they say. No entry at all leaves MQTT disabled.
std::vector<MqttSettingsFault> ParseMqttSettings(const std::vector<CIniEx::Entry>& entries, MqttSettings& out);

// Reads the first [MQTT] section of an opened store; without one MQTT stays disabled. Refused
// with every fault, one "FILE:LINE: [MQTT] KEY: why" a line.
Status ReadMqttSettings(const CIniEx& store, MqttSettings& out);

// Whether a name can be one level of a topic, or why not ("/" "+" "#" or a control character in
// it, a byte of no character, longer than kMqttTopicLevelMax, or empty). Names are
// Windows-1252 and become UTF-8 in topics.
inline constexpr size_t kMqttTopicLevelMax = 128;
Status CheckMqttTopicLevel(std::string_view name);

}  // namespace koru
