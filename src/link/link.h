#pragma once
// Link: an open line to a device, serial or TCP, as everything above it sees it. A link opens
// at once (serial) or completes later (a TCP connect under way), sends through its write queue,
// and reports what befalls it through LinkEvents, always on the event loop's thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "line_end.h"
#include "link_state.h"
#include "ports.h"
#include "serial_record.h"
#include "status.h"

namespace koru {

struct LinkSettings {
  LinkKind kind = LinkKind::kSerial;
  // Serial: the port as the settings name it ("COM3", "/dev/ttyUSB0"), and the device path
  // when it differs (empty: the port).
  std::string port, device;
  int speed = 9600;
  int parity = 0;     // 0 none, 1 odd, 2 even
  int stopBits = 0;   // 0 one, 1 one and a half, 2 two
  int handshake = 0;  // 0 off, 1 RTS/CTS, 2 XON/XOFF
  uint8_t readLength = 12;
  bool setDtr = false, setRts = false;
  // TCP.
  std::string host;
  int tcpPort = 0;
  int readsPerWake = 1;  // see CKORUSocket::SetReadsPerWake

  // "Connection to COM3", "Connection to 10.0.0.5:10001".
  std::string Name() const;
};

// The serial line as the driver runs it, when it refused some of the settings asked for.
struct LineInEffect {
  std::vector<std::string> refused;  // "speed 7, parity Odd (invalid argument)", "control RTS/CTS"
  int speed = 0, parity = 0, stopBits = 0, handshake = 0;
};

class LinkEvents {
 public:
  virtual ~LinkEvents() = default;
  // A TCP read (at most 1024 bytes).
  virtual void OnLinkBytes(std::string_view bytes) = 0;
  // The serial listener's records since the last delivery, in order; the receiver may take them.
  virtual void OnLinkRecords(std::vector<SerialDataRecord>& records) = 0;
  // An open under way completed.
  virtual void OnLinkUp() = 0;
  // An open under way failed; `retryable` false for settings that can never work.
  virtual void OnLinkFailed(const Status& why, bool retryable) = 0;
  // The link died while up (the device went away, the peer closed, a write failed).
  virtual void OnLinkLost(const Status& why) = 0;
};

class Link {
 public:
  virtual ~Link() = default;
  // Opens the link: on success it is up at once unless Pending() (OnLinkUp or OnLinkFailed
  // follow). A failure says why; Retryable() tells whether trying again can help.
  virtual Status Open() = 0;
  virtual bool Pending() const = 0;
  virtual bool Up() const = 0;
  // Closes the link; gives the number of queued bytes that were never written.
  virtual size_t Close() = 0;
  // Writes or queues the order. A failure means the link died (OnLinkLost is not called
  // for it: the caller handles it); an order the queue cannot take is dropped with a trace.
  virtual Status Send(std::string_view bytes) = 0;
  virtual size_t Queued() const = 0;
  // The descriptor written to (-1 when closed).
  virtual int Descriptor() const = 0;
  virtual bool CanTake(size_t bytes) const = 0;
  // Serial: what the driver refused at the last Open (empty refused list: all taken).
  virtual const LineInEffect& LineSettingsInEffect() const = 0;
  // Why an open still pending when its time is up failed: no answer from the peer, unless the
  // link says better (a name lookup still waiting on the name server).
  virtual Status TimedOut() const;
  const LinkSettings& Settings() const { return settings_; }

 protected:
  explicit Link(LinkSettings settings) : settings_(std::move(settings)) {}
  LinkSettings settings_;
};

// Settings that can never open (an address that is not one): a retry cannot help.
bool Retryable(const Status& failure);

// A serial or TCP link for the settings; the serial listener reads with `listener`'s cutting
// settings (the session's, so that the window's check boxes act at the next byte), or with its
// own when none is given.
std::unique_ptr<Link> MakeLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events,
                               ListenerSettings* listener = nullptr);

// The operator's words for why a serial device did not open, or a TCP connect failed.
// The device path names the owner and mode when permission is denied.
std::string SerialOpenReason(long error, const std::string& device = {});
std::string ConnectReason(int error);
inline constexpr int kConnectTimeoutMs = 5000;

}  // namespace koru
