#include "link_subsystem.h"

#include "config_connexion.h"
#include "ids.h"
#include "ip_address.h"
#include "serial_ports.h"
#include "text.h"

namespace koru {

LinkSubsystem::LinkSubsystem(CKORUDlg& session, EventLoop& loop)
    : session_(session),
      channel_(loop, session.timers, kConnectTimeoutTimer, session.clock, session.receivePath, *this,
               &session.listener) {
  listPorts = [] { return ListSerialPortChoices(); };
  session_.transport = this;
  session_.RegisterCommand(ids::kConnect, [this] { OnConnectCheck(); });
  session_.RegisterCommand(ids::kConnectionConfig, [this] { OnConfig(); });
  session_.RegisterTimer(kConnectTimeoutTimer, [this](int id) { channel_.OnTimer(id); });
  session_.RegisterTimer(kReconnectTimer, [this](int id) { channel_.OnTimer(id); });
}

LinkSubsystem::~LinkSubsystem() {
  if (session_.transport == this) session_.transport = nullptr;
  // Closing the port hands over (and so logs) what it had read.
  channel_.Disconnect();
}

void LinkSubsystem::Connect() {
  session_.enterTargetButton = -1;
  session_.connected = true;
  ConnectSequence();
}

void LinkSubsystem::Disconnect() {
  session_.enterTargetButton = -1;
  session_.connected = false;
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
  form.connectionType = session_.connectionType == LinkKind::kTcp ? 1 : 0;
  form.parity = session_.parity;
  form.stopBits = session_.stopBits;
  form.handshake = session_.handshake;
  form.speed = session_.serialSpeed;
  form.portName = session_.serialPort;
  form.ipPort = session_.ipPort;
  form.ipAddress = ParseIpAddressText(session_.ipAddress).value_or(0);
  form.readLength = session_.readLength;
  form.setDtr = session_.setDtr;
  form.setRts = session_.setRts;
  form.reconnect = session_.autoReconnect;
  form.lineEnd = session_.lineEnd;
  form.OnInit(listPorts ? listPorts() : std::vector<std::string>{});
  if (!session_.dialogs.RunModal(form)) return;

  session_.connectionType = form.connectionType == 1 ? LinkKind::kTcp : LinkKind::kSerial;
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
  session_.setDtr = form.setDtr;
  session_.setRts = form.setRts;
  session_.autoReconnect = form.reconnect;
  session_.lineEnd = form.lineEnd;
}

LinkSettings LinkSubsystem::SettingsOfSession() const {
  LinkSettings l;
  l.kind = session_.connectionType;
  l.port = session_.serialPort;
  l.device = session_.devicePath;
  l.speed = session_.serialSpeed;
  l.parity = session_.parity;
  l.stopBits = session_.stopBits;
  l.handshake = session_.handshake;
  l.readLength = session_.readLength;
  l.setDtr = session_.setDtr;
  l.setRts = session_.setRts;
  l.host = session_.ipAddress;
  l.tcpPort = session_.ipPort;
  return l;
}

std::string LinkSubsystem::LinkName() const { return SettingsOfSession().Name(); }

std::string LinkSubsystem::LostLine() const { return LinkName() + " lost"; }

bool LinkSubsystem::LinkOpen() const {
  const Link* link = channel_.Keeper().Current();
  return link && (link->Up() || link->Pending());
}

bool LinkSubsystem::Connecting() const {
  const Link* link = channel_.Keeper().Current();
  return link && link->Pending();
}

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
  BeginConnect();
  KeepPolicy keep;
  keep.retry = session_.autoReconnect;
  keep.firstRetryMs = keep.maxRetryMs = 1000;
  channel_.Connect(SettingsOfSession(), keep);
}

void LinkSubsystem::BeginConnect() {
  Controls& controls = session_.controls;
  controls.SetControlText(ids::kConnect, "&Disconnect");
  controls.EnableControl(ids::kConnectionConfig, false);
  controls.EnableControl(ids::kSaveConfig, false);
  session_.linkState = LinkState::kConnecting;
  for (auto& hook : session_.onConnectionOpened)
    if (hook) hook();
  session_.WriteControls();
  session_.UpdateStatusPane(ids::kPaneStatus);
  session_.UpdateStatusPane(ids::kPaneParameters);
}

void LinkSubsystem::ShowLineSettings() {
  session_.lineSettingsInEffect.clear();
  if (session_.connectionType != LinkKind::kSerial) return;
  const LineInEffect line = LineSettings();
  if (line.refused.empty()) return;
  std::string list;
  for (const std::string& r : line.refused) list += (list.empty() ? "" : ", ") + r;
  session_.TimedLine(Format("%s: the device refused %s", LinkName().c_str(), list.c_str()));
  session_.lineSettingsInEffect =
      session_.SerialParametersText(line.speed, line.parity, line.stopBits, line.handshake);
}

void LinkSubsystem::OnUp(bool afterRetry, bool restored) {
  ShowLineSettings();
  if (afterRetry) session_.TimedLine(LinkName() + (restored ? " restored" : " established"));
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
    if (!session_.connected || !LinkUp()) break;  // a send that found the link dead
    if (session_.periodic[size_t(slot)].enabled && session_.startPeriodicSlot) session_.startPeriodicSlot(slot);
  }
}

void LinkSubsystem::OnAttemptFailed(const Status& why, bool retrying) {
  session_.TimedLine(
      Format("%s failed: %s%s", LinkName().c_str(), why.Reason().c_str(), retrying ? ", retrying" : ""));
  if (session_.connectionType == LinkKind::kSerial && !retrying && !session_.unattendedStart)
    session_.dialogs.MessageBox(
        Format("Error opening %s serial port. Check KORU.cfg file", session_.serialPort.c_str()) + "\n" +
        why.Reason());
  if (retrying) {
    session_.linkState = LinkState::kRetrying;
    session_.downSince = session_.clock.Now().SecondsOfDay();
    session_.timers.StartTimer(ids::kTimerConnectionClock, 1000);
    session_.UpdateStatusPane(ids::kPaneStatus);
    session_.UpdateStatusPane(ids::kPaneConnectionTime);
    session_.console.Commit();
    return;
  }
  session_.connected = false;
  ShowDisconnected();
}

void LinkSubsystem::OnLost(const Status&, bool retrying) {
  if (retrying) {
    session_.TimedLine(LostLine() + ", reconnecting");
    // The switches stay as they are: the enabled slots start again once the link is back.
    for (int id : ids::kTimerPeriodic) session_.timers.StopTimer(id);
    for (int id : ids::kTimerResponse) session_.timers.StopTimer(id);
    for (ResponseSlot& r : session_.responses) r.pending = false;
    session_.linkState = LinkState::kRetrying;
    session_.downSince = session_.clock.Now().SecondsOfDay();
    session_.timers.StartTimer(ids::kTimerConnectionClock, 1000);
    session_.UpdateStatusPane(ids::kPaneStatus);
    session_.UpdateStatusPane(ids::kPaneConnectionTime);
    session_.console.Commit();
    return;
  }
  session_.connected = false;
  DisconnectSequence();
  session_.TimedLine(LostLine());
}

void LinkSubsystem::OnDropped(size_t bytes) {
  session_.TimedLine(Format("%zu bytes not sent", bytes));
  session_.console.Commit();  // the CSV log holds everything shown up to the close
}

void LinkSubsystem::BeforeReceive() { session_.receivePath.SetOptions(session_.DisplayOptionsOf()); }

void LinkSubsystem::DisconnectSequence() {
  session_.StopAllSending();
  ShowDisconnected();
}

void LinkSubsystem::ShowDisconnected() {
  channel_.Disconnect();
  session_.console.Commit();  // the CSV log holds everything shown up to the close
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

std::string LinkSubsystem::Refusal(size_t bytes) const { return channel_.Refusal(bytes); }

void LinkSubsystem::SendBytes(std::string_view bytes) { channel_.Send(bytes); }

}  // namespace koru
