#pragma once
// The serial ports of this machine and the device a stored port name opens.
#include <string>
#include <string_view>
#include <vector>

namespace koru {

// The present serial ports as device paths ("/dev/ttyUSB0"), sorted as the port list shows
// them (case-insensitive). Entries of ttyRoot without a device link, or whose device is
// virtual (consoles, pseudo-terminals), are skipped, and so are ports the serial core
// registered without hardware behind them (port type 0).
std::vector<std::string> ListSerialPorts(const std::string& ttyRoot = "/sys/class/tty",
                                         const std::string& devRoot = "/dev");

// The port list of the connection dialog: the present ports, then the stable names under
// byIdRoot (links that name the same device whatever order it was plugged in).
std::vector<std::string> ListSerialPortChoices(const std::string& ttyRoot = "/sys/class/tty",
                                               const std::string& devRoot = "/dev",
                                               const std::string& byIdRoot = "/dev/serial/by-id");

// The path to open for a DevicePath: the "\\.\" prefix of long Windows names is dropped,
// "COMn" (n >= 1, any letter case) becomes "/dev/ttyS(n-1)", anything else is opened as it
// is.
std::string LinuxSerialDevice(std::string_view devicePath);

}  // namespace koru
