#pragma once
// The status page's files, built into the program (generated from src/gateway/http/assets/).
#include <string_view>

namespace koru::gateway {

struct StatusAsset {
  std::string_view path;  // "/", "/status.css", "/status.js"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// The asset served at `path`; null for any other path.
const StatusAsset* FindStatusAsset(std::string_view path);

}  // namespace koru::gateway
