#pragma once
// The parameters a simulated reader keeps, with the factory defaults of each reader family.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace koru::sim {

struct SimParameter {
  std::string_view name;
  uint8_t readCode;   // 0: cannot be read
  uint8_t writeCode;
  int size;           // value bytes: 1 or 3
  uint32_t defaultValue;
};

std::span<const SimParameter> OrbxParameters();
std::span<const SimParameter> KvrParameters();

// Live values of one reader, found by read or write code.
class ParameterTable {
 public:
  explicit ParameterTable(std::span<const SimParameter> parameters);

  struct Hit {
    size_t index;
    bool write;
  };
  std::optional<Hit> Find(uint8_t code) const;

  const SimParameter& Parameter(size_t index) const { return parameters_[index]; }
  uint32_t Value(size_t index) const { return values_[index]; }
  void Set(size_t index, uint32_t value);
  // Value of the parameter read with `readCode` (0 for a code not in the table).
  uint32_t ValueOf(uint8_t readCode) const;

 private:
  std::span<const SimParameter> parameters_;
  std::vector<uint32_t> values_;
};

}  // namespace koru::sim
