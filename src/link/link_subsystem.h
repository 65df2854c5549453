#pragma once
// LinkSubsystem: the session's connection layer. It owns the serial port and the TCP
// socket, is the session's Transport, and handles the Connect check box (1001) and the
// connection "Config" button (1040).
//
// Connecting opens the chosen link. A TCP connect under way shows "Connecting"; orders are
// refused meanwhile. Once the link is really up the connection clock (timer 108) starts and so
// do the enabled periodic slots. A connect that fails (refused, unreachable, no answer within
// kConnectTimeoutMs, timer kConnectTimeoutTimer; a serial device that does not open) leaves
// every switch as it was and says why in a timed grey line; with autoReconnect it is retried
// every second (timer kReconnectTimer) until it succeeds or the operator disconnects. A link
// that dies while up is disconnected with a timed grey line, or retried the same way, and the
// enabled periodic slots start again once it is back. Retries are silent: one line when they
// start, one when the link is up.
//
// Serial orders go through a queue written as the line accepts it (SerialWriter); TCP
// orders through the socket's own. Closing a link drops what waits, with a grey line.
//
// Everything runs on the UI thread; the serial listener reaches it through the EventLoop.
// The session (with its timers) and the loop outlive it; the commands it registers stay in
// the session's table, so it lives as long as the session does.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "koru_socket.h"
#include "ports.h"
#include "serial_wnd.h"
#include "serial_writer.h"
#include "status.h"
#include "session.h"

namespace koru {

class LinkSubsystem : public Transport, private SerialReceiver {
 public:
  static constexpr int kConnectTimeoutTimer = 1400;
  static constexpr int kConnectTimeoutMs = 5000;
  static constexpr int kReconnectTimer = 1401;
  static constexpr int kReconnectMs = 1000;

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

  CSerialMFC& Serial() { return serial_; }
  CKORUDlg& Session() { return session_; }
  CKORUSocket& Socket() { return socket_; }
  const SerialWriter& SerialQueue() const { return writer_; }
  bool LinkUp() const { return linkUp_; }
  bool Reconnecting() const { return reconnecting_; }

  // "Connection to <port or address:port>".
  std::string LinkName() const;
  // The console line printed when a connection is lost.
  std::string LostLine() const;

 private:
  void ConnectSequence();
  void DisconnectSequence();
  // One try at opening the chosen link: up at once (serial, a TCP connect that completed), under
  // way (TCP), or failed.
  void Attempt();
  void BeginConnect();  // the controls of a connection under way
  void LinkIsUp();
  // A try that failed: the first one is said (and retried with autoReconnect), a retry is not.
  void AttemptFailed(const std::string& reason, bool retryable);
  void StartRetrying();
  void ShowDisconnected();  // links closed, controls and status back to disconnected
  Status OpenSerial();
  void CheckLineSettings();
  int OpenTcp();  // 0 or errno
  void CloseLinks();
  void LinkLost();
  void OnConnectTimeout();
  void OnReconnectTimer();
  void StopReconnecting();

  // SerialReceiver
  void OnSerialRecords(std::vector<SerialDataRecord>& records) override;
  void OnSerialLost(long error) override;

  CKORUDlg& session_;
  EventLoop& loop_;
  CSerialMFC serial_;
  SerialWriter writer_;
  CKORUSocket socket_;
  bool linkUp_ = false;
  bool reconnecting_ = false;
  bool everUp_ = false;  // this connection has been up: a later up is a restore
};

// The operator's words for why a serial device did not open, or a TCP connect failed.
// The device path names the owner and mode when permission is denied.
std::string SerialOpenReason(long error, const std::string& device = {});
std::string ConnectReason(int error);

}  // namespace koru
