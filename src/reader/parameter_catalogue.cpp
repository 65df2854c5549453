#include "parameter_catalogue.h"

#include "session.h"

namespace koru {
namespace {

using K = ParameterKind;
using V = ParameterValue;

// ---- ORBX value lists
constexpr V kOrbxOperatingMode[] = {
    {"On Line", 0x01}, {"Contextual", 0x02}, {"Contextuel Repeat Content", 0x03},
    {"Contextuel On Demand", 0x04}};
constexpr V kOrbxOutputType[] = {
    {"RS232", 0x01}, {"RS232 + Wiegand", 0x02}, {"RS232 + DataClock 10 char", 0x03},
    {"RS232 + DataClock 13 char", 0x04}};
constexpr V kOrbxRadioLength[] = {{"16 bits", 0x01}, {"24 bits", 0x02}, {"32 bits", 0x03}};
constexpr V kOrbxSpeed[] = {
    {"9600 bauds", 0x00}, {"19200 bauds", 0x01}, {"38400 bauds", 0x02}, {"57600 bauds", 0x03},
    {"115200 bauds", 0x04}};
constexpr V kAsciiBinary[] = {{"ASCII", 0x00}, {"Binary", 0x01}};
constexpr V kDisabledEnabled[] = {{"Disabled", 0x00}, {"Enabled", 0x01}};
constexpr V kOrbxReceptionMethod[] = {{"HDx1 (188us)", 0x00}, {"HDx4 (47us)", 0x10}};
constexpr V kOrbxStackFormat[] = {
    {"Normal", 0x00}, {"Short", 0x01}, {"Ascending Power", 0x02}, {"Descending Power", 0x03},
    {"Ascending ID", 0x04}, {"Descending ID", 0x05}, {"Total Number Of Tags", 0xFF}};

constexpr ReaderParameter kOrbxParameters[] = {
    {"Operating Mode", 0x01, K::kList, kOrbxOperatingMode, 0},
    {"Output Type", 0x03, K::kList, kOrbxOutputType, 0},
    {"Radio Length", 0x10, K::kList, kOrbxRadioLength, 0},
    {"RS232 Speed", 0x12, K::kList, kOrbxSpeed, 0},
    {"RS232 Format", 0x14, K::kList, kAsciiBinary, 0},
    {"Send Alarmes (DataClock Only)", 0x1A, K::kList, kDisabledEnabled, 0},
    {"Redundancy", 0x1C, K::kList, kDisabledEnabled, 0},
    {"Radio Reception Method", 0x1E, K::kList, kOrbxReceptionMethod, 0},
    {"Sort strongest Tag (Contextual Only)", 0x20, K::kList, kDisabledEnabled, 0},
    {"Delay Before Signaling The Tag Is Out Of Range", 0x05, K::kNumber, {}, 0x00},
    {"Stack Content Sending Periodicity", 0x07, K::kNumber, {}, 0x3C},
    {"Software Reception Level", 0x0B, K::kNumber, {}, 0xFE},
    {"Checksum", 0xC0, K::kNumber, {}, 0x00},
    {"RS232 Delay Before Answering", 0x16, K::kNumber, {}, 0x00},
    {"Send Stack Content Format", 0x2E, K::kList, kOrbxStackFormat, 0},
    {"RW Protocol Bit Width", 0x24, K::kNumber, {}, 0xA5},
    {"Min Number Of Tag In The Stack", 0x26, K::kNumber, {}, 0x01},
    {"Configuration Flags", 0x22, K::kBits, {}, 0x02},
    {"Hardware Reception Level", 0xB0, K::kNumber, {}, 0x00},
    {"Attenuation", 0xC8, K::kNumber, {}, 0x00},
};

// ---- KVR value lists
constexpr V kKvrOperatingMode[] = {{"On Line", 0x02}, {"On Demand", 0x04}};
constexpr V kKvrOutputType[] = {
    {"RS232", 0x01}, {"RS232 + Wiegand", 0x02}, {"RS232 + Data Clock", 0x03},
    {"RS232 + Data Clock 13", 0x04}};
constexpr V kKvrFrameLength[] = {{"16 bits", 0x01}, {"24 bits", 0x02}};
constexpr V kKvrSpeed[] = {
    {"9600 bauds", 0x00}, {"14400 bauds", 0x01}, {"19200 bauds", 0x02}, {"28800 bauds", 0x03},
    {"31250 bauds", 0x04}, {"38400 bauds", 0x05}, {"57600 bauds", 0x06}, {"115200 bauds", 0x07}};
constexpr V kKvrParity[] = {
    {"No Parity, 1 stop", 0x00}, {"Odd Parity, 1 stop", 0x01}, {"Even Parity, 1 stop", 0x02},
    {"No Parity, 2 stop", 0x03}, {"Odd Parity, 2 stop", 0x04}, {"Even Parity, 2 stop", 0x05}};
constexpr V kKvrRedundancy[] = {
    {"No Redundancy", 0x00}, {"1 Tag Reception", 0x01}, {"2 Tag Receptions", 0x02},
    {"3 Tag Receptions", 0x03}};
constexpr V kKvrChecksumLength[] = {{"8 bits", 0x00}, {"16 bits", 0x01}};
constexpr V kKvrDifferentialMode[] = {
    {"Sense of Passage (SDP)", 0x00}, {"SAS Mode", 0x01}, {"Inventory Mode", 0x02}};
constexpr V kKvrEventPresence[] = {{"None", 0x00}, {"Normal", 0x01}, {"Inverted", 0x02}};
constexpr V kKvrDebugMode[] = {
    {"No Debug", 0x00}, {"Contextual Stack Uart 1", 0x01}, {"Contextual Stack Uart 0", 0x02},
    {"On Line Uart 1", 0x03}, {"On Line Uart 0", 0x04}, {"ORBX Differential Uart 1", 0x05},
    {"ORBX Differential Uart 0", 0x06}};

constexpr ReaderParameter kKvrParameters[] = {
    {"Operating Mode", 0x01, K::kList, kKvrOperatingMode, 0},
    {"Output Type", 0x03, K::kList, kKvrOutputType, 0},
    {"Delay Before Signaling The Tag Is Out Of Range (sec)", 0x05, K::kNumber, {}, 0x0A},
    {"Stack Content Sending Periodicity (sec)", 0x07, K::kNumber, {}, 0x3C},
    {"Reader ID", 0x09, K::kNumber, {}, 0x01},
    {"Channel 1 Sensibility", 0x0B, K::kNumber, {}, 0xA0},
    {"Channel 2 Sensibility", 0xC4, K::kNumber, {}, 0xA0},
    {"Radio Frame Lentgh", 0x10, K::kList, kKvrFrameLength, 0},
    {"UART1 RS232 Speed", 0x12, K::kList, kKvrSpeed, 0},
    {"UART1 RS232 Parity", 0xCA, K::kList, kKvrParity, 0},
    {"ASCII or Binary Format", 0x14, K::kList, kAsciiBinary, 0},
    {"Delay Befor Answering (msec)", 0x16, K::kNumber, {}, 0x00},
    {"Send DataClock Alarms", 0x1A, K::kList, kDisabledEnabled, 0},
    {"Redundancy Level", 0x1C, K::kList, kKvrRedundancy, 0},
    {"Delta Checksum", 0xC0, K::kNumber, {}, 0x00},
    {"Checksum Length", 0xC2, K::kList, kKvrChecksumLength, 0},
    {"Differential Mode", 0x24, K::kList, kKvrDifferentialMode, 0},
    {"Differential Mode Threshold", 0x26, K::kNumber, {}, 0x0A},
    {"Channel 1 Attenuation", 0x28, K::kNumber, {}, 0x00},
    {"Channel 2 Attenuation", 0x2A, K::kNumber, {}, 0x00},
    {"Time Between Sendings (EnvoiEv in 100msec)", 0x2C, K::kNumber, {}, 0x05},
    {"Timeout GPRSOK (x10min)", 0xC8, K::kNumber, {}, 0x00},
    {"Report Event Presence.", 0x2E, K::kList, kKvrEventPresence, 0},
    {"Debug Mode", 0xC6, K::kList, kKvrDebugMode, 0},
    {"Parking Frames Info", 0xCC, K::kList, kDisabledEnabled, 0},
    {"Calibration Tag's Delta Checksum", 0x82, K::kNumber, {}, 0x7F},
    {"Reader ID When Receiving Calibration Tag On Channel 1", 0x84, K::kNumber, {}, 0x01},
    {"Reader ID When Receiving Calibration Tag On Channel 2", 0x86, K::kNumber, {}, 0x02},
};

constexpr std::string_view kTypeNames[] = {"ORBX", "KVR"};

constexpr ParameterFlagBit kFlagBits[8] = {
    {0x01, "Enable Fast RW Protocol Speed"},
    {0x02, "Enable 16 bits Checksum Length"},
    {0x04, "Enable Relay Controlled By OK Order And Stack Content"},
    {0x08, "Enable Temperature Filtering"},
    {0x10, "Enable Clear Stack After Reading"},
    {0x20, "Enable Weakest Tag Replacement"},
    {0x40, ""},
    {0x80, ""},
};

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

std::string_view ParameterCatalogue::TypeName(ReaderType type) {
  return kTypeNames[static_cast<int>(type)];
}

std::span<const ReaderParameter> ParameterCatalogue::Parameters(ReaderType type) {
  return type == ReaderType::kKvr ? std::span<const ReaderParameter>(kKvrParameters)
                                  : std::span<const ReaderParameter>(kOrbxParameters);
}

const ReaderParameter* ParameterCatalogue::Find(ReaderType type, std::string_view name) {
  for (const auto& p : Parameters(type))
    if (p.name == name) return &p;
  return nullptr;
}

std::span<const ParameterFlagBit, 8> ParameterCatalogue::ConfigurationFlagBits() {
  return kFlagBits;
}

uint8_t OrderCodeFor(uint8_t orderCode, bool read, int sessionReaderMode) {
  if (read) return orderCode;
  if (orderCode == kKvrReaderIdCode && sessionReaderMode == kKvr) return kKvrReaderIdChange;
  return static_cast<uint8_t>(orderCode + 1);
}

}  // namespace koru
