#pragma once

namespace koru {

// Where a link stands: closed (nobody asked for it), a connect under way, up, or retried after
// a loss or a failed first connect.
enum class LinkState { kClosed, kConnecting, kUp, kRetrying };

}  // namespace koru

namespace koru {

// The kind of link chosen: KORU.cfg's CONNECTION "SERIAL" or "IP".
enum class LinkKind { kSerial = 0, kTcp = 1 };

}  // namespace koru
