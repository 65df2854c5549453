#pragma once
// The parameters of the ORBX and KVR readers that parameter orders address: names, order
// codes, value kinds and value texts (those of the parameter value table the decoders print
// too). Constant data; the Send Order form reads it.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "parameter_values.h"

namespace koru {

enum class ParameterKind { kList, kNumber, kBits };

struct ReaderParameter {
  std::string_view name;
  uint8_t orderCode;  // reads the parameter; OrderCodeFor gives the writing code
  ParameterKind kind;
  std::span<const ParameterValue> values;  // kind list: display order, first is the default
  uint8_t defaultValue;                    // kind number and bits
};

enum class ReaderType { kOrbx = 0, kKvr = 1 };

class ParameterCatalogue {
 public:
  static constexpr int kTypeCount = 2;
  static constexpr size_t kMaxValues = 8;
  static constexpr size_t kMaxParameters = 30;

  // "ORBX", "KVR", in list order.
  static std::span<const std::string_view> TypeNames();
  static std::string_view TypeName(ReaderType type);
  static std::span<const ReaderParameter> Parameters(ReaderType type);
  // Exact, case-sensitive lookup; nullptr when the type has no parameter of that name.
  static const ReaderParameter* Find(ReaderType type, std::string_view name);
  // The bits of ORBX "Configuration Flags", bit 0 first.
  static std::span<const ParameterFlagBit, 8> ConfigurationFlagBits();
};

// The code byte of an order that reads (or writes) the parameter with this order code, in the
// session's reader mode. Writing is the order code + 1, except the KVR identifier change.
uint8_t OrderCodeFor(uint8_t orderCode, bool read, int sessionReaderMode);

}  // namespace koru
