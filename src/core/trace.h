#pragma once
#include <string_view>

namespace koru {

// One-line diagnostic traces of the connection layer and the stores. Off unless the
// environment variable KORU_TRACE is set: "1" or "stderr" writes to standard error, any other
// value is a file that the traces are appended to.
void Trace(std::string_view line);
bool TraceEnabled();

}  // namespace koru
