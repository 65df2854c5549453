/*
 * Runs the gateway. Apply reconciles the running readers with a new configuration. The tick timer
 * drives each reader's Tick, daily pruning and the status file, and a PID file lets a later
 * process tell whether this one still runs. Readers are kept by name in readers_ and by timer slot
 * in bySlot_, so the loop's single timer handler can route a timer id to its reader by arithmetic;
 * the two maps change together. State files are written by replacing them whole, and removed on
 * Stop or when the state folder changes.
 */
#include "gateway.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "host_address.h"
#include "text.h"

namespace koru::gateway {
namespace {

// Replaced whole, so that a reader of it never sees half a file.
Status ReplaceFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  // The text is written to a .tmp file beside the target, which rename then puts over it, so the
  // target holds either the old or the new content. O_NOFOLLOW refuses a symbolic link at the .tmp
  // path.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Status::FromErrno(errno);
  const ssize_t n = ::write(fd, text.data(), text.size());
  // There is one write call, and a short write is reported as ENOSPC rather than retried. Errors
  // are taken in order write, close, rename, and rename runs only when the first two succeeded.
  const int writeError = n < 0 ? errno : n == ssize_t(text.size()) ? 0 : ENOSPC;
  const int closeError = ::close(fd) == 0 ? 0 : errno;
  const int error = writeError ? writeError : closeError ? closeError : ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
  if (error) ::unlink(tmp.c_str());  // a part-written file takes no room on a full disk
  return error ? Status::FromErrno(error) : Status();
}

// Field 22 of /proc/PID/stat, after the name in parentheses (which may hold anything); 0 when
// the process cannot be seen.
unsigned long long StartTicks(int pid, char* state = nullptr) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' ends the name, since the name may itself hold ')' or blanks. The fields after it
  // begin at field 3, the state letter, and field 22 is the start time in clock ticks since boot.
  // A missing file gives empty text and so 0.
  const size_t name = text.rfind(')');
  if (name == std::string::npos) return 0;
  std::istringstream fields(text.substr(name + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && state) *state = field.empty() ? '?' : field[0];
    if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  return ticks;
}

}  // namespace

std::optional<Gateway::PidRecord> Gateway::ReadPidFile(const std::string& stateFolder) {
  std::ifstream in(stateFolder + "/" + kPidFileName);
  PidRecord r;
  // The file holds "pid startTicks". An unreadable file, a missing field or a pid of 0 or less
  // gives no record.
  if (!(in >> r.pid >> r.startTicks) || r.pid <= 0) return std::nullopt;
  return r;
}

Gateway::Liveness Gateway::LivenessOf(const PidRecord& record) {
  char state = '?';
  const unsigned long long ticks = StartTicks(record.pid, &state);
  // Signal 0 only checks the pid. Success or EPERM means it exists but could not be read, so the
  // answer is kUnknown rather than kGone.
  if (ticks == 0) {
    // Not in /proc: gone, unless /proc hides other users' processes (hidepid) and it is there.
    return ::kill(record.pid, 0) == 0 || errno == EPERM ? Liveness::kUnknown : Liveness::kGone;
  }
  // A different start time means the pid was reused. Z and X are the zombie and dead states, also
  // treated as gone.
  if (ticks != record.startTicks || state == 'Z' || state == 'X') return Liveness::kGone;
  std::ifstream comm("/proc/" + std::to_string(record.pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  // The comm name must equal koru-gateway exactly. The kernel keeps at most 15 characters there,
  // which this name fits.
  return name == "koru-gateway" ? Liveness::kRunning : Liveness::kGone;
}

Gateway::Gateway(PollEventLoop& loop, GatewayClock& clock, const Journal& journal)
    : loop_(loop), clock_(clock), journal_(journal) {
  // The loop has one timer handler, shared by the tick timer and every reader's timers. The
  // destructor clears it after Stop, so no timer reaches a destroyed Gateway.
  loop_.SetTimerHandler([this](int id) { OnTimer(id); });
}

Gateway::~Gateway() {
  Stop();
  loop_.SetTimerHandler(nullptr);
}

int Gateway::FreeSlot() const {
  // Finds the lowest free slot: with slots 0, 1 and 3 taken it returns 2, reusing a stopped
  // reader's timer ids.
  int slot = 0;
  while (bySlot_.count(slot)) ++slot;
  return slot;
}

void Gateway::StartReader(const ReaderConfig& config) {
  const int slot = FreeSlot();
  // Each slot owns kTimersPerReader ids starting at kReaderTimerBase + kTimersPerReader x slot;
  // OnTimer divides them back.
  auto reader = std::make_unique<GatewayReader>(config, loop_, loop_, kReaderTimerBase + kTimersPerReader * slot,
                                                clock_, journal_, outputs_);
  GatewayReader* r = reader.get();
  bySlot_[slot] = r;
  readers_[config.name] = std::move(reader);
  r->Start();
  // Prune reads config_.keepDays, so Apply stores the new configuration before it starts readers.
  r->Prune(config_.keepDays);
}

Gateway::Changes Gateway::Apply(const GatewayConfig& config) {
  Changes changes;
  // This runs while config_ still holds the old configuration. Clearing statusTrouble_ lets a
  // failure in the new folder be reported again.
  if (started_ && config.stateFolder != config_.stateFolder) {
    RemoveStateFiles();
    statusTrouble_.clear();
  }
  config_ = config;
  std::set<std::string> restarted;
  for (auto it = readers_.begin(); it != readers_.end();) {
    const ReaderConfig* wanted = nullptr;
    for (const ReaderConfig& r : config.readers)
      if (r.name == it->first) wanted = &r;
    // A reader is kept only when its configuration compares equal. Any difference stops it, and
    // the second loop starts it afresh, counted as restarted rather than started.
    if (wanted && *wanted == it->second->Config()) {
      ++it;
      ++changes.kept;
      continue;
    }
    journal_.Say(Priority::kNotice, it->first,
                 wanted ? "changed in the configuration: restarting" : "removed from the configuration: stopping");
    it->second->Stop();
    // The slot is recovered from the reader's timer base, the reverse of StartReader's formula.
    bySlot_.erase((it->second->TimerBase() - kReaderTimerBase) / kTimersPerReader);
    if (wanted) {
      restarted.insert(it->first);
      ++changes.restarted;
    } else {
      ++changes.stopped;
    }
    // erase returns the next iterator, which keeps the loop valid while entries are removed.
    it = readers_.erase(it);
  }
  for (const ReaderConfig& r : config.readers) {
    if (readers_.count(r.name)) continue;
    StartReader(r);
    if (!restarted.count(r.name)) ++changes.started;
  }
  // Only the first Apply records the start time and date and starts the tick timer; later calls
  // leave the timer running.
  if (!started_) {
    started_ = true;
    startedMs_ = clock_.UtcMs();
    today_ = FormatDate(clock_.Now());
    lastTick_ = std::chrono::steady_clock::now();
    loop_.StartTimer(kTickTimer, kTickMs);
  }
  // After a folder change pidWritten_ is false, so this writes the PID file anew.
  WriteStatusFile();
  return changes;
}

void Gateway::Stop() {
  // Stop does nothing before the first Apply or when called a second time.
  if (!started_) return;
  loop_.StopTimer(kTickTimer);
  for (auto& [name, reader] : readers_) reader->Stop();
  readers_.clear();
  bySlot_.clear();
  started_ = false;
  RemoveStateFiles();
}

void Gateway::RemoveStateFiles() {
  ::unlink(StatusPath().c_str());
  // The status file is always unlinked; the PID file only when this process wrote it.
  if (pidWritten_) ::unlink(PidPath().c_str());
  pidWritten_ = false;
}

GatewayReader* Gateway::Reader(const std::string& name) {
  const auto it = readers_.find(name);
  return it == readers_.end() ? nullptr : it->second.get();
}

void Gateway::OnTimer(int id) {
  if (id == kTickTimer) {
    Tick();
    return;
  }
  const auto it = bySlot_.find((id - kReaderTimerBase) / kTimersPerReader);
  // Integer division truncates toward zero, so without the id >= kReaderTimerBase test an id just
  // below the base would map to slot 0.
  if (id >= kReaderTimerBase && it != bySlot_.end()) it->second->OnTimer(id);
}

void Gateway::Tick() {
  const auto now = std::chrono::steady_clock::now();
  // late is the time elapsed beyond kTickMs, so a tick arriving 300 ms later than that gives 300.
  // Only the largest value is kept.
  const int64_t late = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick_).count() - kTickMs;
  if (late > worstLatenessMs_) worstLatenessMs_ = late;
  lastTick_ = now;
  for (auto& [name, reader] : readers_) reader->Tick();
  const std::string today = FormatDate(clock_.Now());
  // The date is compared as formatted text, so pruning runs at the first tick of each new local
  // day. Readers are also pruned when they start.
  if (today != today_) {
    today_ = today;
    for (auto& [name, reader] : readers_) {
      const int deleted = reader->Prune(config_.keepDays);
      if (deleted)
        journal_.Say(Priority::kInfo, name, Format("%d log %s older than %d days deleted", deleted,
                                                   deleted == 1 ? "file" : "files", config_.keepDays));
    }
  }
  WriteStatusFile();
  if (onTick) onTick();
}

std::string Gateway::StatusText() const {
  const int64_t now = clock_.UtcMs();
  int up = 0, down = 0, silent = 0, connecting = 0;
  for (const auto& [name, r] : readers_) {
    switch (r->Health().state) {
      case ReaderState::kUp: ++up; break;
      case ReaderState::kDown: ++down; break;
      case ReaderState::kSilent: ++silent; break;
      case ReaderState::kConnecting: ++connecting; break;
    }
  }
  std::string text = Format("koru-gateway %s, site %s, pid %d, running since %s, configuration %s\n", KORU_VERSION,
                            config_.site.c_str(), int(getpid()), FormatUtc(startedMs_).c_str(), config_.file.c_str());
  text += "SHARE: clients connected / slow clients dropped; NOT SENT: order bytes a closing link never wrote\n";
  text += Format("readers: %zu (%d up, %d silent, %d down, %d connecting); worst loop lateness %lld ms; at %s\n",
                 readers_.size(), up, silent, down, connecting, static_cast<long long>(worstLatenessMs_),
                 FormatUtc(now).c_str());
  text += Format("%-20s %-10s %9s %9s %10s %10s %10s %12s %10s %10s %-9s %s\n", "READER", "STATE", "FOR",
                 "FRAMES/S", "READINGS/S", "LAST FRAME", "RECONNECTS", "FRAMES", "NOT SENT", "NOT LOGGED", "SHARE",
                 "LINK");
  for (const auto& [name, r] : readers_) {
    const ReaderHealth& h = r->Health();
    // Gives the age of the last frame in whole seconds, or "-" when lastFrameMs is 0.
    const std::string last = h.lastFrameMs ? Format("%llds", static_cast<long long>((now - h.lastFrameMs) / 1000)) : "-";
    const LinkSettings& l = r->Config().link;
    std::string link = l.kind == LinkKind::kSerial ? l.port : HostPortText(l.host, l.tcpPort);
    // The last failure is shown only while the reader is not up.
    if (!h.lastFailure.empty() && h.state != ReaderState::kUp) link += " (" + h.lastFailure + ")";
    const SharePort* share = r->Share();
    // The share column shows connected clients / dropped slow clients, or "-" when the reader has
    // no share port.
    const std::string shared =
        share ? Format("%zu/%llu", share->Clients(), static_cast<unsigned long long>(h.droppedShareClients)) : "-";
    text += Format("%-20s %-10s %8llds %9.1f %10.1f %10s %10llu %12llu %10llu %10llu %-9s %s\n", name.c_str(),
                   std::string(ReaderStateName(h.state)).c_str(), static_cast<long long>((now - h.sinceMs) / 1000),
                   h.framesPerS, h.readingsPerS, last.c_str(), static_cast<unsigned long long>(h.reconnects),
                   static_cast<unsigned long long>(h.frames),
                   static_cast<unsigned long long>(h.droppedOrderBytes),
                   static_cast<unsigned long long>(h.linesNotLogged), shared.c_str(), link.c_str());
  }
  // Outputs with an empty status line add nothing.
  for (const ReaderOutput* o : outputs_)
    if (const std::string line = o->StatusLine(); !line.empty()) text += line + "\n";
  return text;
}

void Gateway::WriteStatusFile() {
  std::string failed;
  if (!pidWritten_) {
    // The PID file is retried on each call until one write succeeds. Its line is "pid startTicks",
    // the pair LivenessOf checks.
    const Status s = ReplaceFile(PidPath(), Format("%d %llu\n", int(getpid()), StartTicks(int(getpid()))));
    pidWritten_ = s.Ok();
    if (!s.Ok()) failed = PidPath() + ": " + LowerFirst(s.Reason());
  }
  // A status failure replaces a PID failure in failed, so only the status one is reported when
  // both fail.
  if (const Status s = ReplaceFile(StatusPath(), StatusText()); !s.Ok())
    failed = StatusPath() + ": " + LowerFirst(s.Reason());
  // The journal hears of trouble only on the change from success to failure and on recovery. A
  // different failure while already failing is not reported again.
  if (!failed.empty() && statusTrouble_.empty()) {
    journal_.Say(Priority::kError, "koru-gateway",
                 "cannot write the status: " + failed + "; trying again each second (--status shows the last one written)");
  } else if (failed.empty() && !statusTrouble_.empty()) {
    journal_.Say(Priority::kNotice, "koru-gateway", "status written again in " + config_.stateFolder);
  }
  statusTrouble_ = failed;
}

}  // namespace koru::gateway
