#pragma once
// The eight manual send fields: four binary (hex text) and four ASCII.
#include <cstddef>

namespace koru {

struct SendView;

// The largest binary order one manual send accepts.
inline constexpr size_t kMaxManualBinaryBytes = 4096;

// slot 0..3: the Send buttons 1003, 1005, 1009, 1011.
void SendBinarySlot(const SendView& view, int slot);
// slot 0..3: the Send buttons 1013, 1015, 1017, 1019.
void SendAsciiSlot(const SendView& view, int slot);

}  // namespace koru
