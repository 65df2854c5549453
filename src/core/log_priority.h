#pragma once
// How much an event line matters, in syslog's levels, which systemd's journal takes as the
// "<N>" before a line on standard error. The code that writes a line says its priority; no one
// reads it back from the words.
namespace koru {

enum class Priority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

}  // namespace koru
