#pragma once
// A reader's health as the gateway keeps it and shows it.
#include <cstdint>
#include <string>
#include <string_view>

namespace koru::gateway {

enum class ReaderState { kConnecting, kUp, kDown, kSilent };
std::string_view ReaderStateName(ReaderState state);  // "connecting", "up", "down", "silent"

struct ReaderHealth {
  ReaderState state = ReaderState::kConnecting;
  int64_t sinceMs = 0;          // UTC ms the state began
  double framesPerS = 0;        // over the last second
  double readingsPerS = 0;
  int64_t lastFrameMs = 0;      // UTC ms of the last frame; 0: none yet
  uint64_t reconnects = 0;
  uint64_t bytes = 0, frames = 0, readings = 0;
  uint64_t droppedOrderBytes = 0;  // orders queued for a link that closed before writing them
  uint64_t linesNotLogged = 0;     // log lines a full disk or a missing folder kept out
  uint64_t droppedShareClients = 0;
  std::string lastFailure;         // why the link last failed or was lost
};

}  // namespace koru::gateway
