/*
 * Holds the constant ORBX and KVR parameter tables the Send Order form offers, and maps a reader
 * type to its table, its name or one parameter by name. List parameters take their choices from
 * their type's value lists by order code; number and bits parameters carry a default byte instead.
 * OrderCodeFor turns an order code into the code byte actually sent, which for writes depends on
 * the session's reader mode.
 */
#include "parameter_catalogue.h"

#include "reader_mode.h"

namespace koru {
namespace {

using K = ParameterKind;

// A parameter whose value is chosen from the value list of its order code.
constexpr ReaderParameter List(std::span<const ParameterValueList> lists, std::string_view name,
                               uint8_t code) {
  // The trailing 0 is the default byte, unused for list parameters.
  return {name, code, K::kList, ValuesOf(lists, code), 0};
}
constexpr ReaderParameter OrbxList(std::string_view name, uint8_t code) {
  return List(kOrbxValueLists, name, code);
}
constexpr ReaderParameter KvrList(std::string_view name, uint8_t code) {
  return List(kKvrValueLists, name, code);
}

// Entries appear in the form's list in this order; the static_asserts below pin the sizes and keep
// both tables within the form's limits.
constexpr ReaderParameter kOrbxParameters[] = {
    OrbxList("Operating Mode", 0x01),
    OrbxList("Output Type", 0x03),
    OrbxList("Radio Length", 0x10),
    OrbxList("RS232 Speed", 0x12),
    OrbxList("RS232 Format", 0x14),
    OrbxList("Send Alarmes (DataClock Only)", 0x1A),
    OrbxList("Redundancy", 0x1C),
    OrbxList("Radio Reception Method", 0x1E),
    OrbxList("Sort strongest Tag (Contextual Only)", 0x20),
    {"Delay Before Signaling The Tag Is Out Of Range", 0x05, K::kNumber, {}, 0x00},
    {"Stack Content Sending Periodicity", 0x07, K::kNumber, {}, 0x3C},
    {"Software Reception Level", 0x0B, K::kNumber, {}, 0xFE},
    {"Checksum", 0xC0, K::kNumber, {}, 0x00},
    {"RS232 Delay Before Answering", 0x16, K::kNumber, {}, 0x00},
    OrbxList("Send Stack Content Format", 0x2E),
    {"RW Protocol Bit Width", 0x24, K::kNumber, {}, 0xA5},
    {"Min Number Of Tag In The Stack", 0x26, K::kNumber, {}, 0x01},
    {"Configuration Flags", 0x22, K::kBits, {}, 0x02},
    {"Hardware Reception Level", 0xB0, K::kNumber, {}, 0x00},
    {"Attenuation", 0xC8, K::kNumber, {}, 0x00},
};

// "Reader ID" (0x09) is the one parameter here whose write code is not the order code + 1.
constexpr ReaderParameter kKvrParameters[] = {
    KvrList("Operating Mode", 0x01),
    KvrList("Output Type", 0x03),
    {"Delay Before Signaling The Tag Is Out Of Range (sec)", 0x05, K::kNumber, {}, 0x0A},
    {"Stack Content Sending Periodicity (sec)", 0x07, K::kNumber, {}, 0x3C},
    {"Reader ID", 0x09, K::kNumber, {}, 0x01},
    {"Channel 1 Sensibility", 0x0B, K::kNumber, {}, 0xA0},
    {"Channel 2 Sensibility", 0xC4, K::kNumber, {}, 0xA0},
    KvrList("Radio Frame Lentgh", 0x10),
    KvrList("UART1 RS232 Speed", 0x12),
    KvrList("UART1 RS232 Parity", 0xCA),
    KvrList("ASCII or Binary Format", 0x14),
    {"Delay Befor Answering (msec)", 0x16, K::kNumber, {}, 0x00},
    KvrList("Send DataClock Alarms", 0x1A),
    KvrList("Redundancy Level", 0x1C),
    {"Delta Checksum", 0xC0, K::kNumber, {}, 0x00},
    KvrList("Checksum Length", 0xC2),
    KvrList("Differential Mode", 0x24),
    {"Differential Mode Threshold", 0x26, K::kNumber, {}, 0x0A},
    {"Channel 1 Attenuation", 0x28, K::kNumber, {}, 0x00},
    {"Channel 2 Attenuation", 0x2A, K::kNumber, {}, 0x00},
    {"Time Between Sendings (EnvoiEv in 100msec)", 0x2C, K::kNumber, {}, 0x05},
    {"Timeout GPRSOK (x10min)", 0xC8, K::kNumber, {}, 0x00},
    KvrList("Report Event Presence.", 0x2E),
    KvrList("Debug Mode", 0xC6),
    KvrList("Parking Frames Info", 0xCC),
    {"Calibration Tag's Delta Checksum", 0x82, K::kNumber, {}, 0x7F},
    {"Reader ID When Receiving Calibration Tag On Channel 1", 0x84, K::kNumber, {}, 0x01},
    {"Reader ID When Receiving Calibration Tag On Channel 2", 0x86, K::kNumber, {}, 0x02},
};

constexpr std::string_view kTypeNames[] = {"ORBX", "KVR"};

// Checked at compile time, so a table past 30 parameters or a list past 8 values stops the build
// instead of being cut short by the form's fixed arrays.
template <size_t N>
constexpr bool ListsFit(const ReaderParameter (&params)[N]) {
  if (N > ParameterCatalogue::kMaxParameters) return false;
  for (const auto& p : params)
    if (p.values.size() > ParameterCatalogue::kMaxValues) return false;
  return true;
}
static_assert(ListsFit(kOrbxParameters) && ListsFit(kKvrParameters), "the Send Order form holds 30 parameters, 8 values");
static_assert(std::size(kOrbxParameters) == 20 && std::size(kKvrParameters) == 28);

// Writing the KVR "Reader ID" uses the identifier change order instead of code + 1.
constexpr uint8_t kKvrReaderIdCode = 0x09;
constexpr uint8_t kKvrReaderIdChange = 0x19;

}  // namespace

std::span<const std::string_view> ParameterCatalogue::TypeNames() { return kTypeNames; }

// Indexes by the enum value, kOrbx 0 and kKvr 1, matching the order of kTypeNames.
std::string_view ParameterCatalogue::TypeName(ReaderType type) {
  return kTypeNames[static_cast<int>(type)];
}

// Any type other than kKvr gets the ORBX table.
std::span<const ReaderParameter> ParameterCatalogue::Parameters(ReaderType type) {
  return type == ReaderType::kKvr ? std::span<const ReaderParameter>(kKvrParameters)
                                  : std::span<const ReaderParameter>(kOrbxParameters);
}

// Linear scan; with duplicate names the first one wins.
const ReaderParameter* ParameterCatalogue::Find(ReaderType type, std::string_view name) {
  for (const auto& p : Parameters(type))
    if (p.name == name) return &p;
  return nullptr;
}

std::span<const ParameterFlagBit, 8> ParameterCatalogue::ConfigurationFlagBits() {
  return kOrbxConfigurationFlagBits;
}

// Reading 0x09 sends 0x09; writing 0x09 sends 0x19 when the session is in KVR mode and 0x0A
// otherwise; writing 0x01 sends 0x02. The mode is the session's, not the reader type picked in the
// form.
uint8_t OrderCodeFor(uint8_t orderCode, bool read, int sessionReaderMode) {
  if (read) return orderCode;
  if (orderCode == kKvrReaderIdCode && sessionReaderMode == kKvr) return kKvrReaderIdChange;
  return static_cast<uint8_t>(orderCode + 1);
}

}  // namespace koru
