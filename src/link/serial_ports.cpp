/*
 * Finds the serial ports from the tty class directory: entries are kept only when they have a
 * device link, that link is not virtual and the port type is not 0, and each becomes a path under
 * devRoot. The dialog's list adds the by-id links after them, each group sorted on its own.
 * LinuxSerialDevice maps COM names to ttyS paths.
 */
#include "serial_ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "text.h"

namespace koru {

namespace fs = std::filesystem;

namespace {

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Only ASCII letters fold. Bytes compare unsigned, so "ttyS0" sorts before "ttyUSB0" ('s' <
    // 'u').
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
  });
}

bool IsPhantomSerialCorePort(const fs::path& entry) {
  std::ifstream type(entry / "type");
  int value = -1;
  // A missing or unreadable type file gives false, and the port stays in the list.
  return type && (type >> value) && value == 0;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::string& ttyRoot, const std::string& devRoot) {
  std::vector<std::string> ports;
  std::error_code ec;
  // A root that cannot be opened gives an empty list; an error part way through ends the scan with
  // what was gathered.
  for (fs::directory_iterator it(ttyRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code linkError;
    fs::path device = fs::canonical(entry / "device", linkError);
    if (linkError) continue;
    if (device.string().find("/virtual/") != std::string::npos) continue;
    if (IsPhantomSerialCorePort(entry)) continue;
    // The path uses the entry's name, not the link's target.
    ports.push_back(devRoot + "/" + entry.filename().string());
  }
  std::sort(ports.begin(), ports.end(), LessNoCase);
  return ports;
}

std::vector<std::string> ListSerialPortChoices(const std::string& ttyRoot,
                                               const std::string& devRoot,
                                               const std::string& byIdRoot) {
  std::vector<std::string> ports = ListSerialPorts(ttyRoot, devRoot);
  std::vector<std::string> stable;
  std::error_code ec;
  for (fs::directory_iterator it(byIdRoot, ec), end; !ec && it != end; it.increment(ec))
    stable.push_back(it->path().string());
  std::sort(stable.begin(), stable.end(), LessNoCase);
  // A device can appear twice, once under /dev and once under its by-id link.
  ports.insert(ports.end(), stable.begin(), stable.end());
  return ports;
}

std::string LinuxSerialDevice(std::string_view devicePath) {
  std::string_view name = devicePath;
  // The C++ literal is the four characters \\.\; it is dropped from any name, not only COM names.
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  // More than three characters are needed, so a bare "COM" is opened as given.
  if (name.size() > 3 && EqualsNoCase(name.substr(0, 3), "COM")) {
    std::string_view digits = name.substr(3);
    // At most six digits keep stoi inside int range: "COM3" gives /dev/ttyS2, while "COM0" and
    // "COM1a" stay as they are.
    bool allDigits = digits.size() <= 6 && std::all_of(digits.begin(), digits.end(), [](char c) {
                       return c >= '0' && c <= '9';
                     });
    if (allDigits) {
      int n = std::stoi(std::string(digits));
      if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return std::string(name);
}

}  // namespace koru
