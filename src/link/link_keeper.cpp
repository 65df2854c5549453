/*
 * Keeps one Link open: Start makes it through MakeLink with the keeper as its LinkEvents, then
 * calls Attempt. An open that answers at once, or later through OnLinkUp, OnLinkFailed or
 * OnLinkLost, ends in Up, Failed or Lost. These move state_ among kConnecting, kUp, kRetrying and
 * kClosed and tell the owner. The owner must route both timers to OnTimer: the connect timer ends
 * a pending open, and the retry timer calls Attempt again while retrying.
 */
#include "link_keeper.h"

#include <algorithm>
#include <cerrno>

#include "text.h"
#include "trace.h"

namespace koru {

LinkKeeper::LinkKeeper(EventLoop& loop, Timers& timers, int timerBase, KeeperEvents& events,
                       ListenerSettings* listener)
    : loop_(loop), timers_(timers), connectTimer_(timerBase), retryTimer_(timerBase + 1), events_(events),
      listener_(listener) {}

// The link is destroyed without Close, so no OnDropped is raised here.
LinkKeeper::~LinkKeeper() {
  StopTimers();
  link_.reset();
}

// Stop closes any previous link and its timers first; everUp_ is reset so that `restored` only
// counts ups since this Start.
void LinkKeeper::Start(const LinkSettings& settings, const KeepPolicy& policy) {
  Stop();
  settings_ = settings;
  policy_ = policy;
  everUp_ = false;
  link_ = MakeLink(settings_, loop_, *this, listener_);
  state_ = LinkState::kConnecting;
  Attempt();
}

void LinkKeeper::Stop() {
  StopTimers();
  CloseLink();
  state_ = LinkState::kClosed;
}

void LinkKeeper::StopTimers() {
  timers_.StopTimer(connectTimer_);
  timers_.StopTimer(retryTimer_);
}

void LinkKeeper::CloseLink() {
  if (!link_) return;
  const size_t dropped = link_->Close();
  if (dropped != 0) events_.OnDropped(dropped);
}

void LinkKeeper::Attempt() {
  Status opened = link_->Open();
  if (!opened) {
    Failed(opened, Retryable(opened));
    return;
  }
  if (link_->Pending()) {
    timers_.StartTimer(connectTimer_, kConnectTimeoutMs);
    return;  // the connect completes (or fails) later
  }
  Up();
}

void LinkKeeper::OnLinkUp() {
  timers_.StopTimer(connectTimer_);
  Up();
}

void LinkKeeper::OnLinkFailed(const Status& why, bool retryable) {
  timers_.StopTimer(connectTimer_);
  Failed(why, retryable);
}

// Only an up reached from kRetrying counts as a reconnect; shortage_ is reset so that a shortage
// in a later outage is reported again.
void LinkKeeper::Up() {
  const bool afterRetry = state_ == LinkState::kRetrying;
  if (afterRetry) {
    timers_.StopTimer(retryTimer_);
    ++reconnects_;
  }
  const bool restored = everUp_;
  everUp_ = true;
  shortage_ = 0;
  state_ = LinkState::kUp;
  events_.OnUp(afterRetry, restored);
}

void LinkKeeper::Failed(const Status& why, bool retryable) {
  if (state_ == LinkState::kRetrying) {  // one more failed try: the next tick tries again, silently
    const int e = why.Error();
    // Each shortage errno is reported once in a row: EMFILE, EMFILE, ENOMEM gives two
    // OnRetryFailed calls.
    if ((e == EMFILE || e == ENFILE || e == ENOMEM || e == ENOBUFS) && e != shortage_) {
      shortage_ = e;
      events_.OnRetryFailed(why);
    }
    CloseLink();
    // The wait doubles up to maxRetryMs, e.g. waits of 1000, 2000, 4000, 8000, 8000 with a maximum
    // of 8000; once it stops changing, the retry timer is left running as it is.
    const int next = std::min(retryMs_ * 2, policy_.maxRetryMs);
    if (next != retryMs_) {
      retryMs_ = next;
      timers_.StartTimer(retryTimer_, retryMs_);
    }
    return;
  }
  const bool retry = retryable && policy_.retry;
  events_.OnAttemptFailed(why, retry);
  CloseLink();
  if (retry) {
    StartRetrying();
    return;
  }
  state_ = LinkState::kClosed;
}

void LinkKeeper::Lost(const Status& why) {
  if (state_ != LinkState::kUp) {
    // A late notice of a link already given up, or one failing while it is retried.
    if (state_ == LinkState::kRetrying || state_ == LinkState::kConnecting) Failed(why, true);
    return;
  }
  CloseLink();
  // StartRetrying runs before OnLost so that the owner already sees kRetrying when told.
  if (policy_.retry) {
    StartRetrying();
    events_.OnLost(why, true);
    return;
  }
  state_ = LinkState::kClosed;
  events_.OnLost(why, false);
}

void LinkKeeper::StartRetrying() {
  state_ = LinkState::kRetrying;
  retryMs_ = policy_.firstRetryMs;
  timers_.StartTimer(retryTimer_, retryMs_);
}

bool LinkKeeper::OnTimer(int id) {
  if (id == connectTimer_) {
    timers_.StopTimer(connectTimer_);
    // A connect that completed or failed meanwhile needs nothing; otherwise the link's own
    // TimedOut reason is reported as a retryable failure.
    if (link_ && link_->Pending()) {
      Trace(Format("CKORUSocket::Connect - No answer from %s:%d, connection abandoned\n",
                   settings_.host.c_str(), settings_.tcpPort));
      const Status why = link_->TimedOut();
      link_->Close();
      Failed(why, true);
    }
    return true;
  }
  if (id == retryTimer_) {
    if (state_ != LinkState::kRetrying) {
      timers_.StopTimer(retryTimer_);
      return true;
    }
    if (link_->Pending()) return true;  // it has its own time limit
    Attempt();
    return true;
  }
  return false;
}

void LinkKeeper::Send(std::string_view bytes) {
  if (!link_) return;
  Status sent = link_->Send(bytes);
  if (!sent) Lost(sent);
}

Status LinkKeeper::Refusal(size_t bytes) const {
  if (state_ != LinkState::kUp)
    return Status::Failure(state_ == LinkState::kConnecting ? "the link is not up yet" : "the link is down");
  if (!link_->CanTake(bytes))
    return Status::Failure(Format("the send queue is full (%zu bytes wait)", link_->Queued()));
  return {};
}

}  // namespace koru
