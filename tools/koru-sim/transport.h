#pragma once
// Where the terminal reaches the simulated device: a TCP listener or a pseudo-terminal.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace koru::sim {

// Serves one peer at a time; all descriptors are non-blocking.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // What to tell the operator once the endpoint is ready (printed on stdout).
  virtual std::string Announcement() const = 0;
  // Descriptor to read and write the connected peer, -1 while none is connected.
  virtual int PeerFd() const = 0;
  // While no peer is connected: the descriptor that becomes readable when one arrives, -1
  // when there is none to watch (TakePeer is then tried every PeerCheckIntervalMs).
  virtual int ArrivalFd() const = 0;
  virtual int PeerCheckIntervalMs() const = 0;
  // Connects a waiting peer and describes it, or returns nothing.
  virtual std::optional<std::string> TakePeer() = 0;
  // The peer went away or failed: forget it and its unread and unsent bytes.
  virtual void DropPeer() = 0;
  // Unplugs the device: the peer is dropped and the port closed, or the pseudo-terminal and
  // its link removed. Restore brings it back: the same port, or a new pseudo-terminal behind
  // the same link (its path may change: see Announcement).
  virtual void Cut() = 0;
  virtual bool Restore(std::string* error) = 0;
  virtual bool IsCut() const = 0;
};

// Listens on `address`:`port` (port 0: a free one).
std::unique_ptr<Endpoint> OpenTcpEndpoint(const std::string& address, uint16_t port, std::string* error);
// Creates a pseudo-terminal pair; `link`, when not empty, becomes a symbolic link to the
// device the terminal opens, removed again when the endpoint is destroyed.
std::unique_ptr<Endpoint> OpenPtyEndpoint(const std::string& link, std::string* error);

}  // namespace koru::sim
