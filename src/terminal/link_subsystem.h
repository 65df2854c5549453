#pragma once
// LinkSubsystem: the window's connection layer. It holds the session's reader channel, is the
// session's Transport, and handles the Connect check box (1001) and the connection "Config"
// button (1040).
//
// Connecting opens the chosen link. A TCP connect under way shows "Connecting"; orders are
// refused meanwhile. Once the link is really up the connection clock (timer 108) starts and so
// do the enabled periodic slots. A connect that fails (refused, unreachable, no answer within
// 5 s, a serial device that does not open) leaves every switch as it was and says why in a
// timed grey line; with autoReconnect it is retried every second until it succeeds or the
// operator disconnects. A link that dies while up is disconnected with a timed grey line, or
// retried the same way, and the enabled periodic slots start again once it is back. Retries
// are silent: one line when they start, one when the link is up. Closing a link drops what
// waits in its queue, with a grey line.
//
// Everything runs on the UI thread; the serial listener reaches it through the EventLoop.
// The session (with its timers) and the loop outlive it; the commands it registers stay in
// the session's table, so it lives as long as the session does.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "ports.h"
#include "reader_channel.h"
#include "receive_path.h"
#include "serial_record.h"
#include "session_ports.h"
#include "session_state.h"

namespace koru {

class CKORUDlg;

// What the connection layer reaches of the session: most of it, since connecting and losing
// the link drive the controls, the status bar, the connection clock and the sending slots.
struct LinkView {
  SessionTables& tables;  // Connect, Config, the channel's timers
  SessionWindow& window;  // the controls, the status panes, timed lines
  OrderPath& orders;      // a disconnection stops all sending
  Clock& clock;
  Timers& timers;         // the connection clock, the channel's timers
  Dialogs& dialogs;       // the connection form, a serial port that does not open
  Controls& controls;     // Connect's text, Config and Save Config enabled
  TerminalSettings& settings;  // what the link opens; the connection form's values
  DisplayToggles& display;     // connected; the display options of what is received
  LinkStatus& status;
  int& enterTargetButton;
  const bool& unattendedStart;  // no box for a serial port that does not open
  const std::array<PeriodicSlot, 4>& periodic;  // the enabled slots start once the link is up
  std::array<ResponseSlot, 4>& responses;       // their delays are dropped with a lost link
  ReceivePath& receivePath;     // where the channel delivers
  ListenerSettings& listener;   // the serial listener's settings
  ConsoleModel& console;        // committed, and so logged, when the link closes
  Transport*& transport;        // this subsystem, while it lives
  std::vector<std::function<void()>>& onConnectionOpened;
  const std::function<void(int slot)>& startPeriodicSlot;

  static LinkView Of(CKORUDlg& session);
};

class LinkSubsystem : public Transport, private ChannelObserver {
 public:
  // The channel's timers: the connect limit, then the retries.
  static constexpr int kConnectTimeoutTimer = 1400;
  static constexpr int kReconnectTimer = 1401;

  LinkSubsystem(const LinkView& view, EventLoop& loop);
  ~LinkSubsystem() override;
  LinkSubsystem(const LinkSubsystem&) = delete;
  LinkSubsystem& operator=(const LinkSubsystem&) = delete;

  // As ticking and unticking the Connect check box, without reading the controls.
  void Connect();
  void Disconnect();

  // Command handlers (registered as 1001 and 1040).
  void OnConnectCheck();
  void OnConfig();

  // Transport: writes the order on the open link.
  void SendBytes(std::string_view bytes) override;
  Status Refusal(size_t bytes) const override;

  // The present serial ports for the connection dialog (replaceable by tests).
  std::function<std::vector<std::string>()> listPorts;

  ReaderChannel& Channel() { return channel_; }
  bool LinkUp() const { return channel_.Keeper().IsUp(); }
  bool Reconnecting() const { return channel_.Keeper().State() == LinkState::kRetrying; }
  // The link is open: up, or its connect under way.
  bool LinkOpen() const;
  bool Connecting() const;
  // The open link's descriptor, its queued bytes, the line as the driver runs it.
  int Descriptor() const;
  size_t Queued() const;
  LineInEffect LineSettings() const;

  // "Connection to <port or address:port>".
  std::string LinkName() const;
  // The console line printed when a connection is lost.
  std::string LostLine() const;

 private:
  LinkSettings SettingsOfSession() const;
  void ConnectSequence();
  void DisconnectSequence();
  void BeginConnect();      // the controls of a connection under way
  void ShowDisconnected();  // link closed, controls and status back to disconnected
  void ShowRetrying();      // the link is down and retried: status and down time
  void ShowLineSettings();

  // ChannelObserver
  void OnUp(bool afterRetry, bool restored) override;
  void OnAttemptFailed(const Status& why, bool retrying) override;
  void OnLost(const Status& why, bool retrying) override;
  void OnDropped(size_t bytes) override;
  void BeforeReceive() override;

  LinkView v_;
  ReaderChannel channel_;
};

}  // namespace koru
