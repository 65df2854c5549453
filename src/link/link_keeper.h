#pragma once
// LinkKeeper: one link kept up. It opens the link, gives a connect under way kConnectTimeoutMs,
// and, when its policy says so, tries again after a failed first connect or a loss: after
// firstRetryMs, the wait doubling after each failed try up to maxRetryMs. Retries are silent;
// the owner hears of the first failure, the loss, the link coming up, and a retry failing for
// want of descriptors or memory. Reconnection is
// written here once, for the window and the gateway alike.
//
// Timers: the connect limit runs on `timerBase`, the retries on `timerBase + 1`; the owner
// routes their expiry to OnTimer. Everything runs on the event loop's thread.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link.h"
#include "link_state.h"
#include "ports.h"
#include "status.h"

namespace koru {

struct KeepPolicy {
  bool retry = false;  // retry a failed first connect and a lost link
  int firstRetryMs = 1000;
  int maxRetryMs = 1000;
};

class KeeperEvents {
 public:
  virtual ~KeeperEvents() = default;
  // The link is up; `afterRetry`: after a failed first try or a loss, `restored`: it had been
  // up before in this connection.
  virtual void OnUp(bool afterRetry, bool restored) = 0;
  // The first try failed; `retrying`: tries go on.
  virtual void OnAttemptFailed(const Status& why, bool retrying) = 0;
  // The link died while up; `retrying`: tries go on, else the keeper has stopped.
  virtual void OnLost(const Status& why, bool retrying) = 0;
  // A retry failed for want of descriptors or memory: once per such reason until the link is
  // up again, as nothing else would say why it stays down.
  virtual void OnRetryFailed(const Status& /*why*/) {}
  // Queued bytes that the closing link never wrote.
  virtual void OnDropped(size_t /*bytes*/) {}
  virtual void OnBytes(std::string_view bytes) = 0;
  virtual void OnRecords(std::vector<SerialDataRecord>& records) = 0;
};

class LinkKeeper : private LinkEvents {
 public:
  LinkKeeper(EventLoop& loop, Timers& timers, int timerBase, KeeperEvents& events,
             ListenerSettings* listener = nullptr);
  ~LinkKeeper() override;
  LinkKeeper(const LinkKeeper&) = delete;
  LinkKeeper& operator=(const LinkKeeper&) = delete;

  // Opens a link with these settings (closing any other first).
  void Start(const LinkSettings& settings, const KeepPolicy& policy);
  // Closes the link and stops retrying.
  void Stop();
  // True when the id is one of this keeper's timers (and it was handled).
  bool OnTimer(int id);

  LinkState State() const { return state_; }
  bool IsUp() const { return state_ == LinkState::kUp; }
  const LinkSettings& Settings() const { return settings_; }
  const Link* Current() const { return link_.get(); }
  // Writes the order; a failure is a loss (OnLost follows at once).
  void Send(std::string_view bytes);
  // Whether an order of that many bytes can be taken now; a failure says why not.
  Status Refusal(size_t bytes) const;
  // Times the link came back after a loss or a failed first try.
  uint64_t Reconnects() const { return reconnects_; }

 private:
  void Attempt();
  void Up();
  void Failed(const Status& why, bool retryable);
  void Lost(const Status& why);
  void CloseLink();
  void StartRetrying();
  void StopTimers();

  // LinkEvents
  void OnLinkBytes(std::string_view bytes) override { events_.OnBytes(bytes); }
  void OnLinkRecords(std::vector<SerialDataRecord>& records) override { events_.OnRecords(records); }
  void OnLinkUp() override;
  void OnLinkFailed(const Status& why, bool retryable) override;
  void OnLinkLost(const Status& why) override { Lost(why); }

  EventLoop& loop_;
  Timers& timers_;
  const int connectTimer_, retryTimer_;
  KeeperEvents& events_;
  ListenerSettings* listener_;
  LinkSettings settings_;
  KeepPolicy policy_;
  std::unique_ptr<Link> link_;
  LinkState state_ = LinkState::kClosed;
  bool everUp_ = false;
  int retryMs_ = 0;
  uint64_t reconnects_ = 0;
  int shortage_ = 0;  // the shortage a retry last failed for (0: none said)
};

}  // namespace koru
