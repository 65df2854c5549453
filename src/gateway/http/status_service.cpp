/*
 * Runs the status page as the [HTTP] settings ask: Apply restarts or stops the server when they
 * change, Tick publishes a snapshot each second and retries a failed listen, and the server reads
 * the board's Current snapshot.
 */
#include "status_service.h"

#include "text.h"

namespace koru::gateway {

namespace {
constexpr const char* kWho = "koru-gateway";
}

StatusService::StatusService(EventLoop& loop, Gateway& gateway, MqttLink& mqtt, const GatewayClock& clock,
                             const Journal& journal)
    : journal_(journal), board_(loop, gateway, mqtt, clock), server_([this] { return board_.Current(); }) {}

StatusService::~StatusService() { Stop(); }

void StatusService::Apply(const HttpSettings& settings) {
  // Settings that failed to listen are left to Tick's retries rather than tried again here.
  if (settings == settings_ && (server_.Running() || trouble_)) return;
  if (server_.Running()) journal_.Say(Priority::kNotice, kWho, "http: " + settings_.Url() + " closed");
  server_.Stop();
  settings_ = settings;
  trouble_ = false;
  board_.SetPublishing(settings_.enabled);
  if (!settings_.enabled) return;
  // Published before listening, so the first request finds a snapshot.
  board_.Publish();
  Listen();
}

void StatusService::Listen() {
  const Status listening = server_.Start(settings_);
  if (listening) {
    journal_.Say(trouble_ ? Priority::kNotice : Priority::kInfo, kWho,
                 Format("http: status page on %s, metrics on %smetrics", settings_.Url().c_str(), settings_.Url().c_str()));
    trouble_ = false;
    return;
  }
  // The failure is journalled once per spell; the later success comes at notice.
  if (!trouble_)
    journal_.Say(Priority::kError, kWho,
                 "http: cannot listen on " + settings_.Url() + ": " + listening.Reason() +
                     Format("; trying again every %d s", kRetryTicks));
  trouble_ = true;
}

void StatusService::Tick() {
  if (!settings_.enabled) return;
  board_.Publish();
  // ticks_ counts only while in trouble and is never reset, so the first retry may come before
  // five ticks.
  if (trouble_ && ++ticks_ % kRetryTicks == 0) Listen();
}

void StatusService::Stop() {
  server_.Stop();
  board_.SetPublishing(false);
  settings_ = HttpSettings{};
  trouble_ = false;
}

}  // namespace koru::gateway
