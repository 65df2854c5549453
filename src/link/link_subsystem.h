#pragma once
// LinkSubsystem: the session's connection layer. It owns the serial port and the TCP
// socket, is the session's Transport, and handles the Connect check box (1001) and the
// connection "Config" button (1040).
//
// Connecting opens the chosen link, starts the connection clock (timer 108) and the enabled
// periodic slots; a TCP connect that is still under way counts as connected and fails later
// (refused, unreachable, or no answer within kConnectTimeoutMs, timer kConnectTimeoutTimer)
// through the disconnect steps. A link that dies while connected (the peer closes, the
// serial device goes away) is disconnected and a dark grey console line says so.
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
#include "session.h"

namespace koru {

class LinkSubsystem : public Transport, private SerialReceiver {
 public:
  static constexpr int kConnectTimeoutTimer = 1400;
  static constexpr int kConnectTimeoutMs = 5000;
  // Added to the time the bytes need on the line before a serial write is abandoned.
  static constexpr int kWriteSlackMs = 3000;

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

  // The present serial ports for the connection dialog (replaceable by tests).
  std::function<std::vector<std::string>()> listPorts;

  CSerialMFC& Serial() { return serial_; }
  CKORUSocket& Socket() { return socket_; }

  // The console line printed when a connection is lost.
  std::string LostLine() const;

 private:
  void ConnectSequence();
  void DisconnectSequence();
  void ConnectSucceeded();
  void ConnectFailed();
  void ShowDisconnected();  // links closed, controls and status back to disconnected
  void AbandonConnect();
  bool OpenSerial();
  bool OpenTcp();
  void CloseLinks();
  void LinkLost();
  void OnConnectTimeout();
  int SerialWriteTimeoutMs(size_t bytes) const;

  // SerialReceiver
  void OnSerialData(const SerialDataRecord& record) override;
  void OnSerialLost(long error) override;

  CKORUDlg& session_;
  EventLoop& loop_;
  CSerialMFC serial_;
  CKORUSocket socket_;
};

}  // namespace koru
