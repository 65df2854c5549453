#include "link_subsystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "config_connexion.h"
#include "ids.h"
#include "ip_address.h"
#include "serial_ports.h"
#include "text.h"
#include "trace.h"

namespace koru {

namespace {

constexpr int kDialogSpeeds[] = {9600, 19200, 38400, 57600, 115200};

// The speeds the connection dialog offers; any other stored value runs the line at 9600.
int LineSpeed(int stored) {
  const bool listed =
      std::find(std::begin(kDialogSpeeds), std::end(kDialogSpeeds), stored) != std::end(kDialogSpeeds);
  return listed ? stored : 9600;
}

constexpr const char* kLineTrace = "Failed in call to EscapeCommFunction\n";

}  // namespace

LinkSubsystem::LinkSubsystem(CKORUDlg& session, EventLoop& loop)
    : session_(session), loop_(loop), socket_(loop) {
  listPorts = [] { return ListSerialPorts(); };
  serial_.SetListenerSettings(&session_.listener);
  session_.transport = this;
  session_.RegisterCommand(ids::kConnect, [this] { OnConnectCheck(); });
  session_.RegisterCommand(ids::kConnectionConfig, [this] { OnConfig(); });
  session_.RegisterTimer(kConnectTimeoutTimer, [this](int) { OnConnectTimeout(); });

  socket_.onReceive = [this](std::string_view bytes) { session_.OnSocketData(bytes); };
  socket_.onConnectDone = [this](int error) {
    session_.timers.StopTimer(kConnectTimeoutTimer);
    if (error == 0) return;
    Trace(Format("CKORUSocket::Connect - Connection to %s:%d failed (%d)\n",
                 session_.ipAddress.c_str(), session_.ipPort, error));
    AbandonConnect();
  };
  socket_.onClosed = [this](int) { LinkLost(); };
}

LinkSubsystem::~LinkSubsystem() {
  if (session_.transport == this) session_.transport = nullptr;
  session_.timers.StopTimer(kConnectTimeoutTimer);
  if (serial_.IsOpen()) serial_.Close();
  socket_.Close();
}

void LinkSubsystem::Connect() {
  session_.enterTargetButton = -1;
  session_.connected = 1;
  ConnectSequence();
}

void LinkSubsystem::Disconnect() {
  session_.enterTargetButton = -1;
  session_.connected = 0;
  DisconnectSequence();
}

void LinkSubsystem::OnConnectCheck() {
  session_.enterTargetButton = -1;
  session_.ReadControls();  // the check box's new state becomes the connected flag
  if (session_.connected)
    ConnectSequence();
  else
    DisconnectSequence();
}

void LinkSubsystem::OnConfig() {
  session_.enterTargetButton = -1;
  session_.ReadControls();
  if (session_.connected) return;  // the settings never change under an open link

  CConfigConnexion form;
  form.connectionType = session_.connectionType == 1 ? 1 : 0;
  form.parity = session_.parity;
  form.stopBits = session_.stopBits;
  form.handshake = session_.handshake;
  form.speed = session_.serialSpeed;
  form.portName = session_.serialPort;
  form.ipPort = session_.ipPort;
  form.ipAddress = ParseIpAddressText(session_.ipAddress).value_or(0);
  form.readLength = session_.readLength;
  form.setDtr = session_.setDtr != 0;
  form.setRts = session_.setRts != 0;
  form.OnInit(listPorts ? listPorts() : std::vector<std::string>{});
  if (!session_.dialogs.RunModal(form)) return;

  session_.connectionType = form.connectionType;
  session_.parity = form.parity;
  session_.stopBits = form.stopBits;
  session_.handshake = form.handshake;
  session_.serialSpeed = form.speed;
  session_.serialPort = form.portName;
  session_.RecomputeDevicePath();
  session_.ipPort = form.ipPort;
  session_.ipAddress = FormatIpAddressText(form.ipAddress);
  session_.readLength = uint8_t(form.readLength);
  session_.UpdateStatusPane(ids::kPaneParameters);
  session_.setDtr = form.setDtr ? 1 : 0;
  session_.setRts = form.setRts ? 1 : 0;
}

void LinkSubsystem::ConnectSequence() {
  bool opened = session_.connectionType == 1 ? OpenTcp() : OpenSerial();
  if (!opened) {
    ConnectFailed();
    return;
  }
  ConnectSucceeded();
}

bool LinkSubsystem::OpenSerial() {
  if (serial_.IsOpen()) serial_.Close();
  // Copied before the listener starts, so that it never cuts with a stale length.
  session_.listener.readChunkLength = session_.readLength;
  const std::string& path = session_.devicePath.empty() ? session_.serialPort : session_.devicePath;
  if (serial_.Open(LinuxSerialDevice(path), loop_, *this, 0, 0) != 0) {
    session_.dialogs.MessageBox(
        Format("Error opening %s serial port. Check QRX.INI file", session_.serialPort.c_str()));
    return false;
  }
  const int parity = (session_.parity == 1 || session_.parity == 2) ? session_.parity : 0;
  const int stop = session_.stopBits == 0   ? CSerial::EStop1
                   : session_.stopBits == 1 ? CSerial::EStop1_5
                                            : CSerial::EStop2;
  serial_.Setup(LineSpeed(session_.serialSpeed), 8, parity, stop);
  const int mode = (session_.handshake == 1 || session_.handshake == 2) ? session_.handshake : 0;
  serial_.SetupHandshaking(mode);
  if (mode == CSerial::EHandshakeOff) {
    if (session_.setDtr && serial_.RaiseDtr() != 0) Trace(kLineTrace);
    if (session_.setRts && serial_.RaiseRts() != 0) Trace(kLineTrace);
  }
  return true;
}

bool LinkSubsystem::OpenTcp() {
  session_.timers.StopTimer(kConnectTimeoutTimer);
  if (socket_.Create() != 0) return false;
  if (session_.ipAddress.empty()) {
    Trace("CKORUSocket::Connect - No IP address\n");
    socket_.Close();
    return false;
  }
  int error = socket_.Connect(session_.ipAddress, session_.ipPort);
  if (error != 0) {
    Trace(Format("CKORUSocket::Connect - Unable to connect to %s:%d (%d)\n",
                 session_.ipAddress.c_str(), session_.ipPort, error));
    socket_.Close();
    return false;
  }
  if (socket_.IsConnecting()) session_.timers.StartTimer(kConnectTimeoutTimer, kConnectTimeoutMs);
  return true;
}

void LinkSubsystem::ConnectSucceeded() {
  Controls& controls = session_.controls;
  controls.SetControlText(ids::kConnect, "&Disconnect");
  controls.EnableControl(ids::kConnectionConfig, false);
  controls.EnableControl(ids::kSaveConfig, false);
  session_.timers.StartTimer(ids::kTimerConnectionClock, 1000);
  session_.connectionStart = session_.clock.Now().SecondsOfDay();
  session_.elapsedTimeText = FormatSecondsOfDay(0);
  session_.timeOfDayText = FormatSecondsOfDay(session_.connectionStart);
  session_.UpdateStatusPane(ids::kPaneConnectionTime);
  for (auto& hook : session_.onConnectionOpened)
    if (hook) hook();
  session_.WriteControls();
  session_.UpdateStatusPane(ids::kPaneStatus);
  // No pause before or after: a TCP order sent while the connect is under way waits in the
  // socket's queue, and the UI thread never sleeps.
  for (int slot = 0; slot < 4; ++slot) {
    if (!session_.connected) break;  // a send that found the link dead disconnected it
    if (session_.periodic[size_t(slot)].enabled && session_.startPeriodicSlot)
      session_.startPeriodicSlot(slot);
  }
}

void LinkSubsystem::ConnectFailed() {
  session_.connected = 0;
  ShowDisconnected();
}

void LinkSubsystem::DisconnectSequence() {
  session_.StopAllSending();
  ShowDisconnected();
}

void LinkSubsystem::ShowDisconnected() {
  CloseLinks();
  Controls& controls = session_.controls;
  controls.SetControlText(ids::kConnect, "&Connect");
  controls.EnableControl(ids::kConnectionConfig, true);
  controls.EnableControl(ids::kSaveConfig, true);
  session_.timers.StopTimer(ids::kTimerConnectionClock);
  session_.WriteControls();
  session_.UpdateStatusPane(ids::kPaneStatus);
}

void LinkSubsystem::CloseLinks() {
  session_.timers.StopTimer(kConnectTimeoutTimer);
  if (socket_.IsOpen()) {
    socket_.ShutDown();
    socket_.Close();
  }
  if (serial_.IsOpen()) serial_.Close();
  session_.console.Commit();  // the CSV log holds everything shown up to the close
}

std::string LinkSubsystem::LostLine() const {
  if (session_.connectionType == 1)
    return Format("Connection to %s:%d lost", session_.ipAddress.c_str(), session_.ipPort);
  return Format("Connection to %s lost", session_.serialPort.c_str());
}

void LinkSubsystem::LinkLost() {
  if (!session_.connected) {
    CloseLinks();
    return;
  }
  session_.connected = 0;
  DisconnectSequence();
  session_.AppendToConsole(LostLine(), colours::kHelpGrey, false, true);
}

void LinkSubsystem::OnConnectTimeout() {
  session_.timers.StopTimer(kConnectTimeoutTimer);
  if (!socket_.IsConnecting()) return;
  Trace(Format("CKORUSocket::Connect - No answer from %s:%d, connection abandoned\n",
               session_.ipAddress.c_str(), session_.ipPort));
  AbandonConnect();
}

void LinkSubsystem::AbandonConnect() {
  // The connect was counted as made: the sending it started stops with the disconnect steps.
  if (!session_.connected) {
    CloseLinks();
    return;
  }
  session_.connected = 0;
  DisconnectSequence();
}

void LinkSubsystem::OnSerialData(const SerialDataRecord& record) {
  session_.OnSerialData(record.text, record.bytes, &record.time);
}

void LinkSubsystem::OnSerialLost(long error) {
  Trace(Format("CSerialEx::ThreadProc - Serial device lost (%ld)\n", error));
  if (session_.connectionType == 1) {
    serial_.Close();
    return;
  }
  LinkLost();
}

int LinkSubsystem::SerialWriteTimeoutMs(size_t bytes) const {
  // 12 bits per character covers start, 8 data, parity and 2 stop bits.
  long long lineMs = (long long)bytes * 12 * 1000 / LineSpeed(session_.serialSpeed);
  return int(std::min<long long>(lineMs + kWriteSlackMs, INT_MAX));
}

void LinkSubsystem::SendBytes(std::string_view bytes) {
  if (session_.connectionType == 1) {
    int error = socket_.Send(bytes);
    if (error == 0) return;
    if (error == EBADF || error == ENOTCONN || error == ENOBUFS) {
      Trace(Format("CKORUSocket::Send - Order not sent (%d)\n", error));
      return;
    }
    LinkLost();
    return;
  }
  if (session_.handshake == CSerial::EHandshakeOff && session_.setDtr &&
      serial_.RaiseDtr() != 0)
    Trace(kLineTrace);
  long error = serial_.Write(bytes.data(), bytes.size(), nullptr, SerialWriteTimeoutMs(bytes.size()));
  if (error == 0) return;
  if (error == CSerial::kErrorTimeout) {
    Trace("CSerial::Write - Order abandoned, the line did not take it in time\n");
    return;
  }
  LinkLost();
}

}  // namespace koru
