#pragma once
#include <string>

#include "ports.h"

namespace koru {

// "KORU Specific Config" (template 153): the LUX compensation factor text.
class CKoruConfig : public FormModel {
 public:
  const char* Kind() const override { return "CKoruConfig"; }
  std::string factorText;  // edit 1127
  // At start and on OK: a text without "." but with "," gets every "," replaced by ".".
  void Normalise();
};

}  // namespace koru
