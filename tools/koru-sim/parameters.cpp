#include "parameters.h"

#include "parameter_catalogue.h"
#include "reader_mode.h"

namespace koru::sim {
namespace {

// The catalogue's parameters, each read with its order code and written with the code the
// terminal's order builder uses in that reader mode. Defaults: the first value of a list,
// the proposed value of the others.
std::vector<SimParameter> FromCatalogue(ReaderType type, int readerMode) {
  std::vector<SimParameter> table;
  for (const ReaderParameter& p : ParameterCatalogue::Parameters(type)) {
    const uint8_t value =
        p.kind == ParameterKind::kList && !p.values.empty() ? p.values.front().byte : p.defaultValue;
    table.push_back({p.name, p.orderCode, OrderCodeFor(p.orderCode, false, readerMode), 1, value});
  }
  return table;
}

// What a KVR keeps beyond the catalogue: the entries only the parameter duplication copies
// (three 3-byte values and the language) and the write-only Register Changes.
constexpr SimParameter kKvrExtras[] = {
    {"Test Tag ID", 0xF0, 0xF1, 3, 0x000000},
    {"ID Filtering High", 0xF2, 0xF3, 3, 0xFFFFFF},
    {"ID Filtering Low", 0xF4, 0xF5, 3, 0x000000},
    {"Language", 0x9E, 0x9F, 1, 0x00},
    {"Register Changes", 0x00, 0x9B, 1, 0x00},
};

}  // namespace

std::span<const SimParameter> OrbxParameters() {
  static const std::vector<SimParameter> table = FromCatalogue(ReaderType::kOrbx, kOrbx);
  return table;
}

std::span<const SimParameter> KvrParameters() {
  static const std::vector<SimParameter> table = [] {
    std::vector<SimParameter> t = FromCatalogue(ReaderType::kKvr, kKvr);
    t.insert(t.end(), std::begin(kKvrExtras), std::end(kKvrExtras));
    return t;
  }();
  return table;
}

ParameterTable::ParameterTable(std::span<const SimParameter> parameters)
    : parameters_(parameters) {
  values_.reserve(parameters.size());
  for (const SimParameter& p : parameters) values_.push_back(p.defaultValue);
}

std::optional<ParameterTable::Hit> ParameterTable::Find(uint8_t code) const {
  if (code == 0) return std::nullopt;  // "cannot be read", never a code on the link
  for (size_t i = 0; i < parameters_.size(); ++i) {
    if (parameters_[i].readCode == code) return Hit{i, false};
    if (parameters_[i].writeCode == code) return Hit{i, true};
  }
  return std::nullopt;
}

void ParameterTable::Set(size_t index, uint32_t value) {
  values_[index] = parameters_[index].size == 3 ? (value & 0xFFFFFF) : (value & 0xFF);
}

uint32_t ParameterTable::ValueOf(uint8_t readCode) const {
  const auto hit = Find(readCode);
  return hit ? values_[hit->index] : 0;
}

}  // namespace koru::sim
