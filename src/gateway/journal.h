#pragma once
// The gateway's event lines on standard error, one line per event, the reader's name first
// ("dock-1: lost: connection reset by peer; reconnecting"). Under systemd the journal takes
// them with their priority ("<4>" prefix); elsewhere they are plain lines.
#include <string>
#include <string_view>

#include "log_priority.h"

namespace koru::gateway {

class Journal {
 public:
  Journal();
  // `who`: a reader's name, or the gateway's ("koru-gateway").
  void Say(Priority priority, std::string_view who, std::string_view text) const;

 private:
  bool prefixPriority_;
};

}  // namespace koru::gateway
