#pragma once
// Helpers shared by the simulated devices.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "rng.h"

namespace koru::sim {

// Upper-case hexadecimal, exactly `digits` wide (higher digits are cut).
std::string Hex(uint32_t value, int digits);
bool IsHexDigits(std::string_view text);  // non-empty and 0-9, A-F, a-f only
uint32_t HexValue(std::string_view digits);
// Bytes as two upper-case digits each.
std::string BytesToHexText(std::string_view bytes);

OrderResult Answer(std::string answer, std::string note);
OrderResult Accept(std::string note);
OrderResult Ignore(std::string note);

// A reader parameter order: "[PPVVID]" or "[PPVVVVVVID]"; with `parentheses` also the short
// forms "(PPVV)" and "(PPVVVVVV)", which carry no reader identifier.
struct ParameterOrder {
  uint8_t code = 0;
  uint32_t value = 0;
  int valueDigits = 0;  // 2 or 6
  std::optional<uint8_t> readerId;
};
std::optional<ParameterOrder> ParseParameterOrder(std::string_view order, bool parentheses,
                                                  std::string* why);

// One tag of a device's small population.
struct SimTag {
  uint32_t id = 0;
  bool present = false;
  int level = 0;    // radio level
  int reading = 0;  // sensor reading, in the device's own unit
  int aux = 0;      // a second field of the device (event kind, beacon, flags)
  bool wide = false;  // sends the long frame layout
};

// `count` tags with distinct identifiers below `idLimit`, levels in [levelLo, levelHi].
std::vector<SimTag> MakeTags(Rng& rng, int count, uint32_t idLimit, int levelLo, int levelHi);
// Once in `oneIn` steps a tag arrives or leaves; at least one stays.
void StepPresence(Rng& rng, std::vector<SimTag>& tags, uint32_t oneIn);
// A present tag (one is made present when none is).
SimTag& PickPresent(Rng& rng, std::vector<SimTag>& tags);
int PresentCount(const std::vector<SimTag>& tags);

std::unique_ptr<Device> MakeOrbxDevice(const DeviceOptions& options);
std::unique_ptr<Device> MakeKvrDevice(const DeviceOptions& options);
std::unique_ptr<Device> MakeZoltDevice(const DeviceOptions& options);
std::unique_ptr<Device> MakeRecZoltDevice(const DeviceOptions& options);
std::unique_ptr<Device> MakeSensorTagDevice(DeviceKind kind, const DeviceOptions& options);
std::unique_ptr<Device> MakeVexaDevice(const DeviceOptions& options);

}  // namespace koru::sim
