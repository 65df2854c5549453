#include "mqtt_payload.h"

#include <ctime>

#include "text.h"

namespace koru {

std::string IsoUtc(UtcTime t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  time_t secs = time_t(ms / 1000);
  long rest = long(ms % 1000);
  if (rest < 0) {
    rest += 1000;
    --secs;
  }
  struct tm tm {};
  gmtime_r(&secs, &tm);
  return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, rest);
}

OwnedReading OwnedReading::From(const TagReading& r, std::string_view frame, UtcTime readAt, uint64_t seq) {
  OwnedReading o;
  o.kind = r.kind;
  o.id.assign(r.id);
  o.idNumber = r.idNumber;
  o.readerNumber = r.reader;
  o.level = r.level;
  o.hasValue = !std::isnan(r.value);
  o.value = o.hasValue ? r.value : 0;
  o.detail = r.detail;
  o.state = r.state;
  o.frame.assign(frame);
  o.readAt = readAt;
  o.seq = seq;
  return o;
}

nlohmann::json ReadingJson(std::string_view reader, const OwnedReading& r) {
  using nlohmann::json;
  json flags = json::array();
  static constexpr std::pair<uint32_t, const char*> kFlags[] = {
      {tag_state::kEntry, "entry"},
      {tag_state::kLowBattery, "lowBattery"},
      {tag_state::kInfoFlag, "infoFlag"},
      {tag_state::kManualAlarm, "manualAlarm"},
      {tag_state::kUnplugAlarm, "unplugAlarm"},
      {tag_state::kManDownAlarm, "manDownAlarm"},
      {tag_state::kImmobilityAlarm, "immobilityAlarm"},
  };
  for (const auto& [bit, name] : kFlags)
    if (r.state & bit) flags.push_back(name);
  json j = {
      {"reader", Cp1252ToUtf8(reader)},
      {"seq", r.seq},
      {"time", IsoUtc(r.readAt)},
      {"kind", std::string(TagKindName(r.kind))},
      {"id", Cp1252ToUtf8(r.id)},
      {"idHex", Format("%X", r.idNumber)},
      {"idDecimal", r.idNumber},
      {"readerNumber", r.readerNumber < 0 ? json(nullptr) : json(r.readerNumber)},
      {"level", r.level < 0 ? json(nullptr) : json(r.level)},
      {"value", r.hasValue && std::isfinite(r.value) ? json(r.value) : json(nullptr)},
      {"unit", Cp1252ToUtf8(MainValueUnit(r.kind))},
      {"state", r.state},
      {"flags", std::move(flags)},
      {"detail", r.detail},
      {"frame", Cp1252ToUtf8(r.frame)},
  };
  return j;
}

nlohmann::json ReaderStatusJson(std::string_view reader, const ReaderStatusView& v, uint64_t spoolDropped, UtcTime now) {
  using nlohmann::json;
  auto rate = [](double x) { return std::isfinite(x) && x >= 0 ? x : 0.0; };
  return {
      {"reader", Cp1252ToUtf8(reader)},
      {"state", std::string(v.state)},
      {"since", IsoUtc(v.since)},
      {"lastFrame", v.lastFrame ? json(IsoUtc(*v.lastFrame)) : json(nullptr)},
      {"framesPerSecond", rate(v.framesPerSecond)},
      {"readingsPerSecond", rate(v.readingsPerSecond)},
      {"frames", v.frames},
      {"readings", v.readings},
      {"reconnects", v.reconnects},
      {"bytesDropped", v.bytesDropped},
      {"framesDropped", v.framesDropped},
      {"readingsDroppedFromSpool", spoolDropped},
      {"time", IsoUtc(now)},
  };
}

}  // namespace koru
