#pragma once
// LinkSubsystem: the session's connection layer. It owns the serial port and the TCP
// socket, is the session's Transport, and handles the Connect check box (1001) and the
// connection "Config" button (1040).
//
// Connecting opens the chosen link and starts the connection clock (timer 108); the enabled
// periodic slots start once the link is really up. A TCP connect still under way counts as
// connected; when it fails (refused, unreachable, no answer within kConnectTimeoutMs, timer
// kConnectTimeoutTimer) the session goes back to disconnected, every switch is left as it
// was and a dark grey console line gives the reason. A link that dies while connected (the
// peer closes, the serial device goes away) is disconnected with a grey line; with
// autoReconnect it is retried every second instead (timer kReconnectTimer), and the enabled
// periodic slots start again when it is back. The operator's Disconnect ends the retries.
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
  void ConnectSucceeded();
  void LinkIsUp();
  void ShowDisconnected();  // links closed, controls and status back to disconnected
  void ConnectFailed(const std::string& reason);
  bool OpenSerial(bool report);
  void CheckLineSettings();
  int OpenTcp();  // 0 or errno
  void CloseLinks();
  void LinkLost();
  void OnConnectTimeout();
  void OnReconnectTimer();
  void Restored();
  void StopReconnecting();
  void Grey(const std::string& line);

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
};

// The operator's words for why a serial device did not open, or a TCP connect failed.
std::string SerialOpenReason(long error);
std::string ConnectReason(int error);

}  // namespace koru
