#pragma once
// Demo mode: a simulated device on a free loopback port, and the session pointed at it.
#include <QProcess>
#include <string>

namespace koru::app {

class Application;

class Demo {
 public:
  ~Demo();
  // Starts koru-sim for the device and connects the session to it; false with an error text
  // when the simulator cannot be started. KORU.cfg is left alone.
  bool Start(Application& app, const std::string& device, std::string& error);
  // The simulator program: beside koru, in the build tree, or on PATH.
  static std::string FindSimulator();

 private:
  QProcess process_;
};

}  // namespace koru::app
