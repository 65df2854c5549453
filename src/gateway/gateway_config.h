#pragma once
// The gateway's configuration file: an INI file in the store KORU.cfg uses. A [GATEWAY]
// section for the site, one [READER name] section per reader. Every fault found is reported
// with the file, the line and the key, so that a person can mend the file before anything runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channel_pipeline.h"
#include "http/http_settings.h"
#include "link.h"
#include "mqtt_settings.h"

namespace koru::gateway {

struct ReaderConfig {
  std::string name;
  int line = 0;  // the line of its section header
  LinkSettings link;
  PipelineSettings pipeline;
  bool log = true;
  int silenceLimitS = 60;  // 0: never silent
  int sharePort = 0;       // 0: not shared
  std::string shareAddress;
  int shareClients = 0;  // the most clients its share port takes; 0: the gateway's
  // Folded in from [GATEWAY]: a change there restarts the reader too.
  std::string logFolder;
  size_t shareClientBufferBytes = 0;

  bool operator==(const ReaderConfig& o) const;
  // One line for --check and the journal: "dock-1: serial /dev/ttyUSB0 9600 8N1, ORBX, framing, ..."
  std::string Describe() const;
};

// What a share port may hold: SHARE CLIENTS clients of SHARE CLIENT BUFFER each.
inline constexpr int kDefaultShareClients = 8;
inline constexpr int kMaxShareClients = 64;
inline constexpr int kMinShareClientBufferKib = 16;
inline constexpr int kMaxShareClientBufferKib = 16 << 10;
inline constexpr size_t kMaxSharePortBytes = size_t(64) << 20;

struct GatewayConfig {
  std::string file;
  std::string site = "site";
  std::string stateFolder = "/var/lib/koru-gateway";
  int keepDays = 31;
  std::string shareAddress = "127.0.0.1";
  size_t shareClientBufferBytes = size_t(1) << 20;
  int shareClients = kDefaultShareClients;
  std::vector<ReaderConfig> readers;
  // The optional [MQTT] section: without HOST nothing connects to a broker.
  MqttSettings mqtt;
  // The optional [HTTP] section: the status page and metrics, off without PORT.
  HttpSettings http;
};

struct ConfigError {
  std::string file;
  int line = 0;         // 0: the file as a whole
  std::string section;  // "READER dock-1"; empty for the file
  std::string key;      // empty for a section or the file
  std::string what;
  bool warning = false;  // a value that works but may not be what was meant
  // "gateway.ini:12: [READER dock-1] SERIAL SPEED: ...", the file's bytes shown as ShownBytes does;
  // "gateway.ini:2: warning: [GATEWAY] SITE: ..." for a warning.
  std::string Text() const;
};

// Text from a file or a device made safe for a terminal and the journal: control characters,
// DEL and bytes that are not UTF-8 become \xHH (a line break stays when `keepLineBreaks`).
std::string ShownBytes(std::string_view text, bool keepLineBreaks = false);

struct ConfigResult {
  GatewayConfig config;
  std::vector<ConfigError> errors;
  std::vector<ConfigError> warnings;  // shown by --check and journalled at each start and reload
  bool Ok() const { return errors.empty(); }
};

// Reads and checks the file; the config holds what could be read even when errors are found.
ConfigResult LoadGatewayConfig(const std::string& path);
// The same, from text (the file's name only names it in the errors).
ConfigResult ParseGatewayConfig(const std::string& content, const std::string& file);

// Reader names become file names: letters, digits, '.', '_' and '-', not starting with '.'.
bool ValidReaderName(const std::string& name);

}  // namespace koru::gateway
