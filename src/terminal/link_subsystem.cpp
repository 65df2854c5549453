/*
 * Drives the session's connection. The constructor registers the Connect and Config commands and
 * the channel's two timers in the session's tables, and makes itself the session's transport. The
 * command handlers read the controls and then run either the connect sequence or the disconnect
 * sequence. Connecting sets the controls and status first, then hands the channel a LinkSettings
 * built from TerminalSettings, with a one-second retry policy. The channel answers through the
 * observer callbacks, which update the panes, the console and the periodic slots. A close from the
 * window goes through ShowDisconnected, which closes the channel before it commits the console.
 */
#include "link_subsystem.h"

#include "config_connexion.h"
#include "ids.h"
#include "ip_address.h"
#include "serial_ports.h"
#include "text.h"

namespace koru {

// The channel gets this subsystem as its observer and the session's receive path as the place it
// delivers to. Both timer ids are routed back to the channel's OnTimer, so the channel decides
// what each expiry means.
LinkSubsystem::LinkSubsystem(const LinkView& view, EventLoop& loop)
    : v_(view),
      channel_(loop, view.timers, kConnectTimeoutTimer, view.clock, view.receivePath, *this, &view.listener) {
  // The default lists the machine's serial ports. Tests may replace listPorts, and OnConfig copes
  // with it being emptied.
  listPorts = [] { return ListSerialPortChoices(); };
  // The session sends its orders through this pointer. The destructor clears it only while it
  // still points here.
  v_.transport = this;
  v_.tables.RegisterCommand(ids::kConnect, [this] { OnConnectCheck(); });
  v_.tables.RegisterCommand(ids::kConnectionConfig, [this] { OnConfig(); });
  v_.tables.RegisterTimer(kConnectTimeoutTimer, [this](int id) { channel_.OnTimer(id); });
  v_.tables.RegisterTimer(kReconnectTimer, [this](int id) { channel_.OnTimer(id); });
}

LinkSubsystem::~LinkSubsystem() {
  // If another object has taken the transport slot since, the slot is left as it is.
  if (v_.transport == this) v_.transport = nullptr;
  // Closing the port hands over (and so logs) what it had read.
  channel_.Disconnect();
}

// Sets the flag the check box would have set, then runs the same sequence as OnConnectCheck.
void LinkSubsystem::Connect() {
  // Clears the Enter key's target button, as the session's check-box handlers also do.
  v_.enterTargetButton = -1;
  v_.display.connected = true;
  ConnectSequence();
}

void LinkSubsystem::Disconnect() {
  v_.enterTargetButton = -1;
  v_.display.connected = false;
  DisconnectSequence();
}

void LinkSubsystem::OnConnectCheck() {
  v_.enterTargetButton = -1;
  v_.window.ReadControls();  // the check box's new state becomes the connected flag
  if (v_.display.connected)
    ConnectSequence();
  else
    DisconnectSequence();
}

void LinkSubsystem::OnConfig() {
  v_.enterTargetButton = -1;
  v_.window.ReadControls();
  if (v_.display.connected) return;  // the settings never change under an open link

  // The form is filled from the settings and shown modally. The settings are copied back only when
  // RunModal returns true, so cancelling leaves every setting as it was.
  CConfigConnexion form;
  // The form codes TCP as 1 and serial as 0; the same mapping is applied when the values are
  // copied back.
  form.connectionType = v_.settings.connectionType == LinkKind::kTcp ? 1 : 0;
  form.parity = v_.settings.parity;
  form.stopBits = v_.settings.stopBits;
  form.handshake = v_.settings.handshake;
  form.speed = v_.settings.serialSpeed;
  form.portName = v_.settings.serialPort;
  form.ipPort = v_.settings.ipPort;
  // An address text that does not parse enters the form as 0.
  form.ipAddress = ParseIpAddressText(v_.settings.ipAddress).value_or(0);
  form.readLength = v_.settings.readLength;
  form.setDtr = v_.settings.setDtr;
  form.setRts = v_.settings.setRts;
  form.reconnect = v_.settings.autoReconnect;
  form.lineEnd = v_.settings.lineEnd;
  // With listPorts emptied, the form gets an empty port list instead of calling an empty function.
  form.OnInit(listPorts ? listPorts() : std::vector<std::string>{});
  if (!v_.dialogs.RunModal(form)) return;

  v_.settings.connectionType = form.connectionType == 1 ? LinkKind::kTcp : LinkKind::kSerial;
  v_.settings.parity = form.parity;
  v_.settings.stopBits = form.stopBits;
  v_.settings.handshake = form.handshake;
  v_.settings.serialSpeed = form.speed;
  v_.settings.serialPort = form.portName;
  // The device path depends on the port name, so it is recomputed as soon as the name changes.
  v_.settings.RecomputeDevicePath();
  v_.settings.ipPort = form.ipPort;
  v_.settings.ipAddress = FormatIpAddressText(form.ipAddress);
  // The conversion to uint8_t keeps the low 8 bits, so a form value of 260 would be stored as 4.
  v_.settings.readLength = uint8_t(form.readLength);
  // The parameters pane reads only the link kind, the address, the port and the serial line
  // values, and all of these are set above this call.
  v_.window.UpdateStatusPane(ids::kPaneParameters);
  v_.settings.setDtr = form.setDtr;
  v_.settings.setRts = form.setRts;
  v_.settings.autoReconnect = form.reconnect;
  v_.settings.lineEnd = form.lineEnd;
}

// The device path travels with the port, so the channel opens the path that RecomputeDevicePath
// produced.
LinkSettings LinkSubsystem::SettingsOfSession() const {
  LinkSettings l;
  l.kind = v_.settings.connectionType;
  l.port = v_.settings.serialPort;
  l.device = v_.settings.devicePath;
  l.speed = v_.settings.serialSpeed;
  l.parity = v_.settings.parity;
  l.stopBits = v_.settings.stopBits;
  l.handshake = v_.settings.handshake;
  l.readLength = v_.settings.readLength;
  l.setDtr = v_.settings.setDtr;
  l.setRts = v_.settings.setRts;
  l.host = v_.settings.ipAddress;
  l.tcpPort = v_.settings.ipPort;
  return l;
}

std::string LinkSubsystem::LinkName() const { return SettingsOfSession().Name(); }

std::string LinkSubsystem::LostLine() const { return LinkName() + " lost"; }

// A link whose connect is still pending counts as open: a TCP connect under way is open but not
// up.
bool LinkSubsystem::LinkOpen() const {
  const Link* link = channel_.Keeper().Current();
  return link && (link->Up() || link->Pending());
}

bool LinkSubsystem::Connecting() const {
  const Link* link = channel_.Keeper().Current();
  return link && link->Pending();
}

// Without a current link the result is -1 here and 0 for Queued.
int LinkSubsystem::Descriptor() const {
  const Link* link = channel_.Keeper().Current();
  return link ? link->Descriptor() : -1;
}

size_t LinkSubsystem::Queued() const {
  const Link* link = channel_.Keeper().Current();
  return link ? link->Queued() : 0;
}

LineInEffect LinkSubsystem::LineSettings() const {
  const Link* link = channel_.Keeper().Current();
  return link ? link->LineSettingsInEffect() : LineInEffect{};
}

void LinkSubsystem::ConnectSequence() {
  // The controls and status switch to connecting before the channel is asked to connect. A
  // callback that follows then finds that state and can set it back.
  BeginConnect();
  KeepPolicy keep;
  keep.retry = v_.settings.autoReconnect;
  // The retry delay starts at one second and never grows past it, so with autoReconnect an attempt
  // is made every second.
  keep.firstRetryMs = keep.maxRetryMs = 1000;
  channel_.Connect(SettingsOfSession(), keep);
}

void LinkSubsystem::BeginConnect() {
  Controls& controls = v_.controls;
  controls.SetControlText(ids::kConnect, "&Disconnect");
  controls.EnableControl(ids::kConnectionConfig, false);
  controls.EnableControl(ids::kSaveConfig, false);
  v_.status.linkState = LinkState::kConnecting;
  // Empty hooks are skipped.
  for (auto& hook : v_.onConnectionOpened)
    if (hook) hook();
  v_.window.WriteControls();
  v_.window.UpdateStatusPane(ids::kPaneStatus);
  v_.window.UpdateStatusPane(ids::kPaneParameters);
}

// Acts only on a serial link whose driver refused some settings. It prints one timed line naming
// them and keeps the values in effect for the parameters pane. In every other case the text stays
// cleared, and the pane shows the configured values.
void LinkSubsystem::ShowLineSettings() {
  v_.status.lineSettingsInEffect.clear();
  if (v_.settings.connectionType != LinkKind::kSerial) return;
  const LineInEffect line = LineSettings();
  if (line.refused.empty()) return;
  std::string list;
  // Joins the names with commas, so refused entries "parity" and "stop bits" give "parity, stop
  // bits".
  for (const std::string& r : line.refused) list += (list.empty() ? "" : ", ") + r;
  v_.window.TimedLine(Format("%s: the device refused %s", LinkName().c_str(), list.c_str()));
  v_.status.lineSettingsInEffect =
      v_.settings.SerialParametersText(line.speed, line.parity, line.stopBits, line.handshake);
}

void LinkSubsystem::OnUp(bool afterRetry, bool restored) {
  ShowLineSettings();
  // The line appears only after a retry; restored picks the word "restored" instead of
  // "established".
  if (afterRetry) v_.window.TimedLine(LinkName() + (restored ? " restored" : " established"));
  v_.status.linkState = LinkState::kUp;
  // The connection's time counts from now: a connect under way or an outage is not part of it.
  v_.timers.StartTimer(ids::kTimerConnectionClock, 1000);
  v_.status.connectionStart = v_.clock.Now().SecondsOfDay();
  // Shows zero elapsed time at once instead of waiting for the first tick.
  v_.status.elapsedTimeText = FormatSecondsOfDay(0);
  v_.receivePath.timeOfDay = FormatSecondsOfDay(v_.status.connectionStart);
  v_.window.UpdateStatusPane(ids::kPaneConnectionTime);
  v_.window.UpdateStatusPane(ids::kPaneStatus);
  v_.window.UpdateStatusPane(ids::kPaneParameters);
  // Started only now: a connect that fails must leave every switch as it was.
  for (int slot = 0; slot < 4; ++slot) {
    if (!v_.display.connected || !LinkUp()) break;  // a send that found the link dead
    // Only slots still enabled are started, and only if a start function is set.
    if (v_.periodic[size_t(slot)].enabled && v_.startPeriodicSlot) v_.startPeriodicSlot(slot);
  }
}

// The connection clock keeps ticking, so the pane can show the down time every second. UpdateClock
// leaves the elapsed text alone while the link is retried.
void LinkSubsystem::ShowRetrying() {
  v_.status.linkState = LinkState::kRetrying;
  v_.status.downSince = v_.clock.Now().SecondsOfDay();  // the pane counts the outage from now
  v_.timers.StartTimer(ids::kTimerConnectionClock, 1000);
  v_.window.UpdateStatusPane(ids::kPaneStatus);
  v_.window.UpdateStatusPane(ids::kPaneConnectionTime);
  v_.console.Commit();
}

// Every failure gets the timed line. The message box appears only for a serial link, only when no
// retry follows, and only outside an unattended start.
void LinkSubsystem::OnAttemptFailed(const Status& why, bool retrying) {
  v_.window.TimedLine(
      Format("%s failed: %s%s", LinkName().c_str(), why.Reason().c_str(), retrying ? ", retrying" : ""));
  if (v_.settings.connectionType == LinkKind::kSerial && !retrying && !v_.unattendedStart)
    v_.dialogs.MessageBox(
        Format("Error opening %s serial port. Check KORU.cfg file", v_.settings.serialPort.c_str()) + "\n" +
        why.Reason());
  if (retrying) {
    ShowRetrying();
    return;
  }
  // Clears the connected flag before ShowDisconnected, so the status pane it refreshes reads
  // Disconnected.
  v_.display.connected = false;
  ShowDisconnected();
}

void LinkSubsystem::OnLost(const Status&, bool retrying) {
  if (retrying) {
    v_.window.TimedLine(LostLine() + ", reconnecting");
    // The switches stay as they are: the enabled slots start again once the link is back.
    for (int id : ids::kTimerPeriodic) v_.timers.StopTimer(id);
    for (int id : ids::kTimerResponse) v_.timers.StopTimer(id);
    // The response timers were just stopped, so a pending response would never fire; it is
    // dropped.
    for (ResponseSlot& r : v_.responses) r.pending = false;
    ShowRetrying();
    return;
  }
  // Without a retry this is a full disconnection, which also clears every sending slot. The lost
  // line is printed after the close.
  v_.display.connected = false;
  DisconnectSequence();
  v_.window.TimedLine(LostLine());
}

void LinkSubsystem::OnDropped(size_t bytes) {
  v_.window.TimedLine(Format("%zu bytes not sent", bytes));
  v_.console.Commit();  // the CSV log holds everything shown up to the close
}

// Refreshes the receive path's display options from the check boxes just before the channel
// delivers.
void LinkSubsystem::BeforeReceive() { v_.receivePath.SetOptions(v_.display.DisplayOptionsOf()); }

void LinkSubsystem::DisconnectSequence() {
  // Sending stops before the channel closes.
  v_.orders.StopAllSending();
  ShowDisconnected();
}

void LinkSubsystem::ShowDisconnected() {
  // The channel closes before the commit, so whatever it hands over while closing is already in
  // the console when the console is committed.
  channel_.Disconnect();
  v_.console.Commit();  // the CSV log holds everything shown up to the close
  v_.status.linkState = LinkState::kClosed;
  v_.status.lineSettingsInEffect.clear();
  Controls& controls = v_.controls;
  controls.SetControlText(ids::kConnect, "&Connect");
  controls.EnableControl(ids::kConnectionConfig, true);
  controls.EnableControl(ids::kSaveConfig, true);
  v_.timers.StopTimer(ids::kTimerConnectionClock);
  v_.window.WriteControls();
  v_.window.UpdateStatusPane(ids::kPaneStatus);
  v_.window.UpdateStatusPane(ids::kPaneConnectionTime);
  v_.window.UpdateStatusPane(ids::kPaneParameters);
}

// Asks the channel whether it would take an order of this many bytes; SendOrder prints the reason
// and sends nothing when the answer is not Ok.
Status LinkSubsystem::Refusal(size_t bytes) const { return channel_.Refusal(bytes); }

void LinkSubsystem::SendBytes(std::string_view bytes) { channel_.Send(bytes); }

}  // namespace koru
