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
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reader_channel.h"
#include "session.h"

namespace koru {

class LinkSubsystem : public Transport, private ChannelObserver {
 public:
  // The channel's timers: the connect limit, then the retries.
  static constexpr int kConnectTimeoutTimer = 1400;
  static constexpr int kReconnectTimer = 1401;

  LinkSubsystem(CKORUDlg& session, EventLoop& loop);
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
  std::string Refusal(size_t bytes) const override;

  // The present serial ports for the connection dialog (replaceable by tests).
  std::function<std::vector<std::string>()> listPorts;

  CKORUDlg& Session() { return session_; }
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
  void ShowLineSettings();

  // ChannelObserver
  void OnUp(bool afterRetry, bool restored) override;
  void OnAttemptFailed(const Status& why, bool retrying) override;
  void OnLost(const Status& why, bool retrying) override;
  void OnDropped(size_t bytes) override;
  void BeforeReceive() override;

  CKORUDlg& session_;
  ReaderChannel channel_;
};

}  // namespace koru
