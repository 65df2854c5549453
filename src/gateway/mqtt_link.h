#pragma once
// MqttLink: the gateway's readers on an MQTT broker. An output of the gateway that hands each
// reading, frame and health change of every reader to MqttOutput, and brings the broker's
// orders to the readers' send queues on the event loop's thread.
//
// The loop never waits on the output:
//   - An order arrives on the output's network thread, which posts it to the loop with its
//     ticket and returns; the loop settles the ticket (the order queued, or why not) and the
//     output publishes the reply from its own thread.
//   - A reload that changes [MQTT] hands the running output to the link's own thread, which
//     stops it (batches spooled, a grace to deliver, the disconnect) and then starts the new
//     one on the spool the old one has let go of. Readings given meanwhile wait in memory
//     (kMaxHeldReadings at most) and reach the new output in order once it runs; those beyond
//     are counted as dropped and leave a gap in their reader's sequence numbers.
// Only the first Apply (the program's start, before any reader runs) and the final Stop wait for
// the output on the caller's thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gateway.h"
#include "journal.h"
#include "mqtt_output.h"
#include "mqtt_settings.h"
#include "poll_event_loop.h"
#include "reader_output.h"

namespace koru::gateway {

// A reader's retained status between changes of its state: its rates this often.
inline constexpr int64_t kStatusEveryMs = 5000;
// Readings kept in memory while a reload restarts the output (a site's full load for seconds).
inline constexpr size_t kMaxHeldReadings = 100000;

class MqttLink : public ReaderOutput {
 public:
  MqttLink(PollEventLoop& loop, Gateway& gateway, const Journal& journal);
  ~MqttLink() override;
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Connects to the broker the configuration names, keeps the connection when its [MQTT]
  // settings and site are those running, or closes it and opens the new one. Without [MQTT]
  // (no HOST) nothing connects. The first call starts the output at once: refused when it
  // cannot start (its spool). Later calls return at once; the change is made on the link's own
  // thread and a failure to start is journalled.
  Status Apply(const GatewayConfig& config);
  // What waits is spooled, what the broker takes in a short grace delivered, the connection
  // closed; a restart under way is finished first. Call after the readers stopped, so that
  // their last readings go too.
  void Stop();
  bool Running() const { return output_ != nullptr; }
  MqttOutput* Output() { return output_.get(); }

  // ReaderOutput
  void* Attach(const std::string& reader) override;
  void OnReading(const std::string& reader, void* attached, const TagReading& reading, std::string_view frame,
                 int64_t utcMs) override;
  void OnFrame(const std::string& reader, std::string_view frame, int64_t utcMs) override;
  void OnHealth(const std::string& reader, const ReaderHealth& health, bool stateChanged) override;
  void OnStopped(const std::string& reader) override;
  // Why the configured output does not run; success when it runs, or MQTT is off.
  const Status& Down() const { return down_; }
  // An output is being started in place of another (a reload changed [MQTT]).
  bool Switching() const { return switching_; }

 private:
  // What the configuration asks of the output.
  struct Target {
    MqttSettings settings;
    std::string site, stateFolder;
    bool operator==(const Target&) const = default;
  };
  // A reading given while the output restarts, with its own copies of the texts.
  struct Held {
    std::string reader, id, timeOfDay, frame;
    TagReading reading;
    int64_t utcMs = 0;
  };
  // A job of the link's thread: stop an output, or start one.
  struct Job {
    std::unique_ptr<MqttOutput> output;
    bool start = false;
  };
  struct Started {
    std::unique_ptr<MqttOutput> output;
    Status started;
  };

  std::unique_ptr<MqttOutput> MakeOutput(const Target& target);
  // The readers of the configuration last applied, as their statuses stand now.
  std::vector<std::pair<std::string, ReaderStatusView>> Expected() const;
  void Publish(const std::string& reader, const ReaderHealth& health);
  void Retire();      // the running output to be stopped off the loop
  void StartLater();  // the target's output to be started off the loop
  void TakeStarted(bool final);
  void Adopt(std::unique_ptr<MqttOutput> output);
  void RunLater(Job job);
  void FinishWork();
  void Work();  // the link's thread
  // On the network thread.
  void OnOrder(std::string_view reader, std::string_view bytes, MqttOutput::OrderTicket ticket);
  void Say(Priority priority, std::string_view line) const;

  PollEventLoop& loop_;
  Gateway& gateway_;
  const Journal& journal_;
  std::unique_ptr<MqttOutput> output_;
  Target target_, startingFor_;
  Status down_;  // why the configured output does not run (success: it runs, or MQTT is off)
  bool applied_ = false;
  bool switching_ = false;  // an output is being started: readings are held
  std::vector<Held> held_;
  std::map<std::string, uint64_t, std::less<>> heldLost_;  // readings beyond the bound, per reader
  std::map<std::string, ReaderHealth> stoppedWhileSwitching_;
  // A reader's slot in the output, taken at its first reading under each output (Apply may
  // replace it). Never removed: readers hold pointers to these nodes.
  struct Attached {
    uint64_t generation = 0;
    MqttOutput::ReaderOut* slot = nullptr;
  };
  std::map<std::string, Attached, std::less<>> attached_;
  uint64_t generation_ = 0;  // of output_
  std::map<std::string, ReaderHealth> lastHealth_;
  std::map<std::string, int64_t> lastStatusMs_;
  std::vector<std::string> configured_;  // the readers of the configuration last applied
  // Readers back from silence whose status waits for the frame that ended it (its lastFrame).
  std::set<std::string, std::less<>> awaitingFrame_;
  // Posted callbacks run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // The link's thread and its jobs, done in order.
  std::thread worker_;
  std::mutex workMu_;
  std::condition_variable workCv_;
  std::deque<Job> jobs_;
  bool workEnd_ = false;
  std::optional<Started> started_;  // under workMu_: for the loop to take
};

// The health of a reader as its retained status shows it; silenceLimitS: when a silent one
// became so.
ReaderStatusView StatusView(const ReaderHealth& health, int silenceLimitS = 0);

}  // namespace koru::gateway
