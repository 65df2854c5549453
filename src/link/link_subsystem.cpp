/*
 * Runs the session's connection from the session's own fields: it opens a serial port or a TCP
 * socket, keeps linkUp_, reconnecting_ and everUp_ in step with session_.linkState, and shows each
 * change in controls, status panes and timed lines. ConnectSequence leads to Attempt, which ends
 * in LinkIsUp, in AttemptFailed, or in a TCP connect under way that onConnectDone or
 * OnConnectTimeout finishes. A link that dies goes through LinkLost, which either starts the
 * one-second reconnect timer or disconnects.
 */
#include "link_subsystem.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "config_connexion.h"
#include "ids.h"
#include "ip_address.h"
#include "serial_ports.h"
#include "status.h"
#include "text.h"
#include "trace.h"

namespace koru {

namespace {

// Traced whenever raising DTR or RTS fails, both at open and before a serial write.
constexpr const char* kLineTrace = "Failed in call to EscapeCommFunction\n";

const char* ParityName(int p) { return p == 1 ? "Odd" : p == 2 ? "Even" : "None"; }
const char* HandshakeName(int h) { return h == 1 ? "RTS/CTS" : h == 2 ? "XON/XOFF" : "Off"; }

}  // namespace

// Unknown errors fall back to strerror with a lowered first letter.
std::string SerialOpenReason(long error, const std::string& device) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    case EACCES:
    case EPERM: {
      // The dialout hint only helps where the device belongs to that group.
      struct stat st {};
      // Without a device path, or when stat fails, only the bare reason is given.
      if (device.empty() || ::stat(device.c_str(), &st) != 0) return "permission denied";
      const group* g = ::getgrgid(st.st_gid);
      const std::string groupName = g ? g->gr_name : std::to_string(st.st_gid);
      if (groupName == "dialout") return "permission denied (the user needs to be in the dialout group)";
      const passwd* owner = ::getpwuid(st.st_uid);
      // The group shows by number when it has no entry, and the mode keeps only permission bits,
      // e.g. "permission denied (owner root:uucp, mode 0660)".
      return Format("permission denied (owner %s:%s, mode %04o)",
                    owner ? owner->pw_name : std::to_string(st.st_uid).c_str(), groupName.c_str(),
                    unsigned(st.st_mode & 07777));
    }
    case EBUSY:
      return "busy: locked by another program";
    case ENOTTY:
      return "not a serial device";
    default:
      return LowerFirst(std::strerror(int(error)));
  }
}

std::string ConnectReason(int error) {
  switch (error) {
    // The same two errors that Retryable and Attempt treat as final.
    case EINVAL:
    case EADDRNOTAVAIL:
      return "unusable address";
    case ETIMEDOUT:
      return Format("no answer within %d s", LinkSubsystem::kConnectTimeoutMs / 1000);
    default:
      return LowerFirst(std::strerror(error));
  }
}

// Registers the two commands and two timers with the session and makes itself the session's
// transport; the destructor undoes the transport only if it still points here.
LinkSubsystem::LinkSubsystem(CKORUDlg& session, EventLoop& loop)
    : session_(session), loop_(loop), writer_(loop), socket_(loop) {
  listPorts = [] { return ListSerialPortChoices(); };
  serial_.SetListenerSettings(&session_.listener);
  session_.transport = this;
  session_.RegisterCommand(ids::kConnect, [this] { OnConnectCheck(); });
  session_.RegisterCommand(ids::kConnectionConfig, [this] { OnConfig(); });
  session_.RegisterTimer(kConnectTimeoutTimer, [this](int) { OnConnectTimeout(); });
  session_.RegisterTimer(kReconnectTimer, [this](int) { OnReconnectTimer(); });

  socket_.onReceive = [this](std::string_view bytes) { session_.OnSocketData(bytes); };
  socket_.onConnectDone = [this](int error) {
    // Stopped first so that OnConnectTimeout cannot report the same connect again.
    session_.timers.StopTimer(kConnectTimeoutTimer);
    if (error == 0) {
      LinkIsUp();
      return;
    }
    Trace(Format("CKORUSocket::Connect - Connection to %s:%d failed (%d)\n",
                 session_.ipAddress.c_str(), session_.ipPort, error));
    // Any connect error reported here is retryable, unlike an address rejected in Attempt.
    AttemptFailed(ConnectReason(error), true);
  };
  // Both a closed socket and a failing serial writer go through LinkLost, which tells a failed
  // connect from a lost link.
  socket_.onClosed = [this](int) { LinkLost(); };
  writer_.onError = [this](int) { LinkLost(); };
}

LinkSubsystem::~LinkSubsystem() {
  if (session_.transport == this) session_.transport = nullptr;
  session_.timers.StopTimer(kConnectTimeoutTimer);
  session_.timers.StopTimer(kReconnectTimer);
  // Closing the port hands over (and so logs) what it had read.
  writer_.Detach();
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
  // Any type other than 1 shows as serial, and an address text that does not parse shows as 0.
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
  form.reconnect = session_.autoReconnect != 0;
  form.lineEnd = session_.lineEnd;
  form.OnInit(listPorts ? listPorts() : std::vector<std::string>{});
  if (!session_.dialogs.RunModal(form)) return;

  session_.connectionType = form.connectionType;
  session_.parity = form.parity;
  session_.stopBits = form.stopBits;
  session_.handshake = form.handshake;
  session_.serialSpeed = form.speed;
  session_.serialPort = form.portName;
  // Recomputed right after the port changes, as OpenSerial opens the device path when it is set.
  session_.RecomputeDevicePath();
  session_.ipPort = form.ipPort;
  session_.ipAddress = FormatIpAddressText(form.ipAddress);
  session_.readLength = uint8_t(form.readLength);
  session_.UpdateStatusPane(ids::kPaneParameters);
  session_.setDtr = form.setDtr ? 1 : 0;
  session_.setRts = form.setRts ? 1 : 0;
  session_.autoReconnect = form.reconnect ? 1 : 0;
  session_.lineEnd = form.lineEnd;
}

std::string LinkSubsystem::LinkName() const {
  if (session_.connectionType == 1)
    return Format("Connection to %s:%d", session_.ipAddress.c_str(), session_.ipPort);
  return Format("Connection to %s", session_.serialPort.c_str());
}

std::string LinkSubsystem::LostLine() const { return LinkName() + " lost"; }

void LinkSubsystem::ConnectSequence() {
  // An earlier retry is stopped so that its tick cannot start a second attempt; everUp_ is reset
  // so that the first up after retries reads "established".
  StopReconnecting();
  everUp_ = false;
  // Nothing of an earlier link may be glued to the first frame of this one.
  session_.receiveBuffer.Clear();
  BeginConnect();
  Attempt();
}

void LinkSubsystem::Attempt() {
  if (session_.connectionType == 1) {
    int error = OpenTcp();
    if (error != 0) {
      // An address rejected with EINVAL or EADDRNOTAVAIL is final; every serial failure is
      // retryable.
      AttemptFailed(ConnectReason(error), error != EINVAL && error != EADDRNOTAVAIL);
      return;
    }
    if (socket_.IsConnected()) LinkIsUp();
    return;  // else the connect completes (or fails) later
  }
  Status opened = OpenSerial();
  if (!opened) {
    AttemptFailed(opened.Reason(), true);
    return;
  }
  LinkIsUp();
}

Status LinkSubsystem::OpenSerial() {
  // The writer lets go of the old descriptor before the port it belongs to is closed and reopened.
  writer_.Detach();
  if (serial_.IsOpen()) serial_.Close();
  // Copied before the listener starts, so that it never cuts with a stale length.
  session_.listener.readChunkLength = session_.readLength;
  const std::string& path = session_.devicePath.empty() ? session_.serialPort : session_.devicePath;
  const std::string device = LinuxSerialDevice(path);
  long error = serial_.Open(device, loop_, *this, 0, 0);
  if (error != 0) return Status::Failure(SerialOpenReason(error, device), int(error));
  writer_.Attach(serial_.Descriptor());
  CheckLineSettings();
  return {};
}

void LinkSubsystem::CheckLineSettings() {
  // Session codes are narrowed first: a parity or handshake other than 1 or 2 becomes 0, and stop
  // bits other than 0 or 1 become two; data bits are always 8.
  const int parity = (session_.parity == 1 || session_.parity == 2) ? session_.parity : 0;
  const int stop = session_.stopBits == 0   ? CSerial::EStop1
                   : session_.stopBits == 1 ? CSerial::EStop1_5
                                            : CSerial::EStop2;
  const int mode = (session_.handshake == 1 || session_.handshake == 2) ? session_.handshake : 0;
  std::vector<std::string> refused;
  long setupError = serial_.Setup(session_.serialSpeed, 8, parity, stop);
  if (setupError != 0) {
    // Nothing of this setup took: the line keeps what it had.
    refused.push_back(Format("speed %d, parity %s (%s)", session_.serialSpeed, ParityName(parity),
                             LowerFirst(std::strerror(int(setupError))).c_str()));
  }
  long handshakeError = serial_.SetupHandshaking(mode);
  // DTR and RTS are raised only when no handshake is asked for.
  if (mode == CSerial::EHandshakeOff) {
    if (session_.setDtr && serial_.RaiseDtr() != 0) Trace(kLineTrace);
    if (session_.setRts && serial_.RaiseRts() != 0) Trace(kLineTrace);
  }
  // What took, read back from the driver: a pseudo-terminal, for one, keeps no parity.
  const int speedNow = serial_.GetBaudrate();
  const int parityNow = serial_.GetParity();
  const int stopNow = serial_.GetStopBits();
  const int modeNow = serial_.GetHandshaking();
  // A failed setup already gave one entry and changed nothing, so the read-back is compared only
  // after a setup that succeeded.
  if (setupError == 0) {
    if (speedNow != session_.serialSpeed) refused.push_back(Format("speed %d", session_.serialSpeed));
    if (parityNow != parity) refused.push_back(Format("parity %s", ParityName(parity)));
    // Stop bits are compared only as one against more than one: asking for 1.5 and getting 2 is
    // not a refusal.
    if ((stopNow == CSerial::EStop1) != (stop == CSerial::EStop1))
      refused.push_back(stop == CSerial::EStop1 ? "1 stop bit" : "2 stop bits");
  }
  if (handshakeError != 0 || modeNow != mode)
    refused.push_back(Format("control %s", HandshakeName(mode)));
  // Cleared first so that an open with nothing refused shows nothing from an earlier one.
  session_.lineSettingsInEffect.clear();
  if (refused.empty()) return;
  std::string list;
  for (const std::string& r : refused) list += (list.empty() ? "" : ", ") + r;
  session_.TimedLine(Format("%s: the device refused %s", LinkName().c_str(), list.c_str()));
  session_.lineSettingsInEffect = session_.SerialParametersText(
      speedNow, parityNow, stopNow == CSerial::EStop1 ? 0 : 2, modeNow);
}

int LinkSubsystem::OpenTcp() {
  session_.timers.StopTimer(kConnectTimeoutTimer);
  if (int error = socket_.Create(); error != 0) return error;
  if (session_.ipAddress.empty()) {
    Trace("CKORUSocket::Connect - No IP address\n");
    socket_.Close();
    // An empty address is reported as EINVAL, which Attempt treats as final; the socket made above
    // is closed first.
    return EINVAL;
  }
  int error = socket_.Connect(session_.ipAddress, session_.ipPort);
  if (error != 0) {
    Trace(Format("CKORUSocket::Connect - Unable to connect to %s:%d (%d)\n",
                 session_.ipAddress.c_str(), session_.ipPort, error));
    socket_.Close();
    return error;
  }
  // The connect limit runs only while the connect is still under way.
  if (socket_.IsConnecting()) session_.timers.StartTimer(kConnectTimeoutTimer, kConnectTimeoutMs);
  return 0;
}

void LinkSubsystem::BeginConnect() {
  Controls& controls = session_.controls;
  controls.SetControlText(ids::kConnect, "&Disconnect");
  // Config and save stay disabled until ShowDisconnected, so the settings cannot change under a
  // connection; empty hooks are skipped.
  controls.EnableControl(ids::kConnectionConfig, false);
  controls.EnableControl(ids::kSaveConfig, false);
  session_.linkState = LinkState::kConnecting;
  for (auto& hook : session_.onConnectionOpened)
    if (hook) hook();
  session_.WriteControls();
  session_.UpdateStatusPane(ids::kPaneStatus);
  session_.UpdateStatusPane(ids::kPaneParameters);
}

void LinkSubsystem::LinkIsUp() {
  // Only an up reached through retries gets a line: "restored" if this connection was up before,
  // else "established"; the buffer is cleared again so that nothing received earlier joins the
  // first frame.
  if (reconnecting_) {
    StopReconnecting();
    session_.receiveBuffer.Clear();
    session_.TimedLine(LinkName() + (everUp_ ? " restored" : " established"));
  }
  everUp_ = true;
  linkUp_ = true;
  session_.linkState = LinkState::kUp;
  // The connection's time counts from now: a connect under way or an outage is not part of it.
  session_.timers.StartTimer(ids::kTimerConnectionClock, 1000);
  session_.connectionStart = session_.clock.Now().SecondsOfDay();
  session_.elapsedTimeText = FormatSecondsOfDay(0);
  session_.timeOfDayText = FormatSecondsOfDay(session_.connectionStart);
  session_.UpdateStatusPane(ids::kPaneConnectionTime);
  session_.UpdateStatusPane(ids::kPaneStatus);
  session_.UpdateStatusPane(ids::kPaneParameters);
  // Started only now: a connect that fails must leave every switch as it was.
  for (int slot = 0; slot < 4; ++slot) {
    if (!session_.connected || !linkUp_) break;  // a send that found the link dead
    if (session_.periodic[size_t(slot)].enabled && session_.startPeriodicSlot)
      session_.startPeriodicSlot(slot);
  }
}

void LinkSubsystem::AttemptFailed(const std::string& reason, bool retryable) {
  // The reconnect timer is not restarted; its next tick makes the next try.
  if (reconnecting_) {  // one more failed try: the next tick tries again, silently
    CloseLinks();
    return;
  }
  const bool retry = retryable && session_.autoReconnect;
  session_.TimedLine(Format("%s failed: %s%s", LinkName().c_str(), reason.c_str(), retry ? ", retrying" : ""));
  // The message box appears only for serial, when no retry follows and the start is not
  // unattended.
  if (session_.connectionType != 1 && !retry && !session_.unattendedStart)
    session_.dialogs.MessageBox(
        Format("Error opening %s serial port. Check KORU.cfg file", session_.serialPort.c_str()) + "\n" + reason);
  if (retry) {
    CloseLinks();
    StartRetrying();
    return;
  }
  session_.connected = 0;
  ShowDisconnected();
}

void LinkSubsystem::StartRetrying() {
  // The interval is fixed at kReconnectMs; the connection clock timer runs on during the outage,
  // and downSince records when the outage began.
  reconnecting_ = true;
  session_.linkState = LinkState::kRetrying;
  session_.downSince = session_.clock.Now().SecondsOfDay();
  session_.timers.StartTimer(ids::kTimerConnectionClock, 1000);
  session_.UpdateStatusPane(ids::kPaneStatus);
  session_.UpdateStatusPane(ids::kPaneConnectionTime);
  session_.timers.StartTimer(kReconnectTimer, kReconnectMs);
}

void LinkSubsystem::DisconnectSequence() {
  StopReconnecting();
  session_.StopAllSending();
  ShowDisconnected();
}

void LinkSubsystem::ShowDisconnected() {
  CloseLinks();
  session_.linkState = LinkState::kClosed;
  session_.lineSettingsInEffect.clear();
  Controls& controls = session_.controls;
  controls.SetControlText(ids::kConnect, "&Connect");
  controls.EnableControl(ids::kConnectionConfig, true);
  controls.EnableControl(ids::kSaveConfig, true);
  session_.timers.StopTimer(ids::kTimerConnectionClock);
  session_.WriteControls();
  session_.UpdateStatusPane(ids::kPaneStatus);
  session_.UpdateStatusPane(ids::kPaneConnectionTime);
  session_.UpdateStatusPane(ids::kPaneParameters);
}

void LinkSubsystem::CloseLinks() {
  // linkUp_ is cleared first so that Refusal turns orders away at once; dropped bytes from both
  // queues are summed, e.g. 12 in the serial writer and 30 in the socket give "42 bytes not sent".
  linkUp_ = false;
  session_.timers.StopTimer(kConnectTimeoutTimer);
  size_t dropped = writer_.Detach();
  if (socket_.IsOpen()) {
    dropped += socket_.Queued();
    socket_.ShutDown();
    socket_.Close();
  }
  if (serial_.IsOpen()) serial_.Close();
  if (dropped != 0) session_.TimedLine(Format("%zu bytes not sent", dropped));
  session_.console.Commit();  // the CSV log holds everything shown up to the close
}

void LinkSubsystem::LinkLost() {
  // When not connected, already retrying, or never up: a connect under way that closes counts as a
  // failed first attempt, and any other notice only closes the links.
  if (!session_.connected || reconnecting_ || !linkUp_) {
    // A connect still under way that dies is a failed attempt, not a lost link.
    if (session_.connected && !reconnecting_ && session_.linkState == LinkState::kConnecting) {
      AttemptFailed("connection closed by the peer", true);
      return;
    }
    CloseLinks();
    return;
  }
  if (session_.autoReconnect) {
    CloseLinks();
    session_.TimedLine(LostLine() + ", reconnecting");
    // The switches stay as they are: the enabled slots start again once the link is back.
    for (int id : ids::kTimerPeriodic) session_.timers.StopTimer(id);
    for (int id : ids::kTimerResponse) session_.timers.StopTimer(id);
    for (ResponseSlot& r : session_.responses) r.pending = 0;
    StartRetrying();
    return;
  }
  session_.connected = 0;
  // The lost line is printed after DisconnectSequence, so any "bytes not sent" line from
  // CloseLinks comes before it.
  DisconnectSequence();
  session_.TimedLine(LostLine());
}

void LinkSubsystem::OnReconnectTimer() {
  if (!reconnecting_ || !session_.connected) {
    StopReconnecting();
    return;
  }
  if (session_.connectionType == 1 && socket_.IsConnecting()) return;  // it has its own time limit
  Attempt();
}

void LinkSubsystem::StopReconnecting() {
  session_.timers.StopTimer(kReconnectTimer);
  reconnecting_ = false;
  if (session_.linkState == LinkState::kRetrying) session_.linkState = LinkState::kClosed;
}

void LinkSubsystem::OnConnectTimeout() {
  session_.timers.StopTimer(kConnectTimeoutTimer);
  if (!socket_.IsConnecting()) return;
  Trace(Format("CKORUSocket::Connect - No answer from %s:%d, connection abandoned\n",
               session_.ipAddress.c_str(), session_.ipPort));
  // Treated like any refused connect: it is retryable, and CloseLinks in AttemptFailed closes the
  // socket.
  AttemptFailed(ConnectReason(ETIMEDOUT), true);
}

void LinkSubsystem::OnSerialRecords(std::vector<SerialDataRecord>& records) {
  session_.OnSerialRecords(records);
}

void LinkSubsystem::OnSerialLost(long error) {
  Trace(Format("CSerialEx::ThreadProc - Serial device lost (%ld)\n", error));
  // With TCP chosen, a serial loss only closes the port and leaves the TCP link alone.
  if (session_.connectionType == 1) {
    writer_.Detach();
    serial_.Close();
    return;
  }
  LinkLost();
}

std::string LinkSubsystem::Refusal(size_t bytes) const {
  // "Not up yet" is given only while connecting; retrying or closed reads as down.
  if (!linkUp_) return session_.linkState == LinkState::kConnecting ? "the link is not up yet" : "the link is down";
  const size_t queued = session_.connectionType == 1 ? socket_.Queued() : writer_.Queued();
  // The socket's queue limit is used for the serial writer too: the queued bytes plus the new
  // order must not exceed it.
  if (queued + bytes > CKORUSocket::kQueueLimit)
    return Format("the send queue is full (%zu bytes wait)", queued);
  return {};
}

void LinkSubsystem::SendBytes(std::string_view bytes) {
  if (session_.connectionType == 1) {
    int error = socket_.Send(bytes);
    if (error == 0) return;
    // These errors drop the order with a trace and are not a loss; any other send error is a loss.
    if (error == EBADF || error == ENOTCONN || error == ENOBUFS) {
      Trace(Format("CKORUSocket::Send - Order not sent (%d)\n", error));
      return;
    }
    LinkLost();
    return;
  }
  if (!serial_.IsOpen()) {
    Trace("CSerial::Write - Device is not opened\n");
    return;
  }
  // DTR is raised again before each serial write when no handshake is set and setDtr asks for it.
  if (session_.handshake == CSerial::EHandshakeOff && session_.setDtr &&
      serial_.RaiseDtr() != 0)
    Trace(kLineTrace);
  int error = writer_.Send(bytes);
  // ENOBUFS from the writer drops this order without ending the link.
  if (error == 0 || error == ENOBUFS) return;
  LinkLost();
}

}  // namespace koru
