#pragma once
// Fakes of the ports: a clock and timers that the test advances, dialogs that the test
// answers, controls that record what the session showed.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ports.h"
#include "session.h"

namespace koru::test {

class FakeClock : public Clock {
 public:
  LocalDateTime now{2026, 2, 3, 2, 9, 5, 7, 0};
  LocalDateTime Now() const override { return now; }
  void Set(int h, int m, int s) { now.hour = h; now.minute = m; now.second = s; }
  // Moves the time of day forward, wrapping at midnight (the date moves too).
  void AdvanceMs(long long ms) {
    long long total = ((now.hour * 3600LL + now.minute * 60 + now.second) * 1000 + now.millisecond) + ms;
    long long day = 86400000LL;
    while (total >= day) { total -= day; ++now.day; now.dayOfWeek = (now.dayOfWeek + 1) % 7; }
    now.millisecond = int(total % 1000); total /= 1000;
    now.second = int(total % 60); total /= 60;
    now.minute = int(total % 60); total /= 60;
    now.hour = int(total);
  }
};

// Timers advanced by the test; expiries run in time order, each restarting its period.
class FakeTimers : public Timers {
 public:
  explicit FakeTimers(FakeClock* clock = nullptr) : clock_(clock) {}
  std::function<void(int)> onExpiry;
  void StartTimer(int id, int periodMs) override { running_[id] = {periodMs, nowMs_ + periodMs}; starts.push_back({id, periodMs}); }
  void StopTimer(int id) override { running_.erase(id); stops.push_back(id); }
  bool Running(int id) const { return running_.count(id) != 0; }
  int Period(int id) const { auto it = running_.find(id); return it == running_.end() ? -1 : it->second.period; }
  // Advances the time, firing due timers in order (the clock follows).
  void Advance(long long ms) {
    long long target = nowMs_ + ms;
    for (;;) {
      int best = -1; long long due = 0;
      for (auto& [id, t] : running_) if (t.due <= target && (best < 0 || t.due < due)) { best = id; due = t.due; }
      if (best < 0) break;
      Step(due);
      running_[best].due = due + std::max(1, running_[best].period);
      if (onExpiry) onExpiry(best);
    }
    Step(target);
  }
  long long NowMs() const { return nowMs_; }
  std::vector<std::pair<int, int>> starts;
  std::vector<int> stops;

 private:
  void Step(long long to) { if (clock_) clock_->AdvanceMs(to - nowMs_); nowMs_ = to; }
  struct T { int period; long long due; };
  std::map<int, T> running_;
  long long nowMs_ = 0;
  FakeClock* clock_;
};

class FakeDialogs : public Dialogs {
 public:
  struct Box { std::string text, caption; };
  std::vector<Box> boxes;
  std::function<void(const std::string&)> onMessageBox;  // runs while the box is "open"
  std::deque<std::optional<std::string>> saveAnswers, openAnswers;
  std::vector<FileChoice> saveChoices, openChoices;
  // Answers of RunModal, in order: each gets the form and returns OK or Cancel. Without an
  // answer the dialog is cancelled.
  std::deque<std::function<bool(FormModel&)>> modalAnswers;
  std::vector<std::string> modalKinds;

  void MessageBox(const std::string& text, const std::string& caption) override {
    boxes.push_back({text, caption});
    if (onMessageBox) onMessageBox(text);
  }
  std::optional<std::string> ChooseSaveFile(const FileChoice& c) override {
    saveChoices.push_back(c);
    if (saveAnswers.empty()) return std::nullopt;
    auto a = saveAnswers.front(); saveAnswers.pop_front(); return a;
  }
  std::optional<std::string> ChooseOpenFile(const FileChoice& c) override {
    openChoices.push_back(c);
    if (openAnswers.empty()) return std::nullopt;
    auto a = openAnswers.front(); openAnswers.pop_front(); return a;
  }
  bool RunModal(FormModel& form) override {
    modalKinds.push_back(form.Kind());
    if (modalAnswers.empty()) return false;
    auto a = std::move(modalAnswers.front()); modalAnswers.pop_front(); return a(form);
  }
  std::vector<std::string> Texts() const { std::vector<std::string> t; for (auto& b : boxes) t.push_back(b.text); return t; }
};

// Controls: the session's fields are the truth; the fake records what was shown.
class FakeControls : public Controls {
 public:
  int reads = 0, writes = 0;
  std::function<void()> onRead;  // lets a test play the operator changing a control
  std::map<int, bool> shown, enabled;
  std::map<int, std::string> texts;
  std::map<int, std::string> panes;
  std::string title;
  void ReadControls() override { ++reads; if (onRead) onRead(); }
  void WriteControls() override { ++writes; }
  void ShowControl(int id, bool s) override { shown[id] = s; }
  void EnableControl(int id, bool e) override { enabled[id] = e; }
  void SetControlText(int id, const std::string& t) override { texts[id] = t; }
  void SetStatusPane(int pane, const std::string& t) override { panes[pane] = t; }
  void SetWindowTitle(const std::string& t) override { title = t; }
  std::optional<WindowPlacement> placement;  // what the window reports; none: no window placement
  std::vector<WindowPlacement> applied;
  bool ReadWindowPlacement(WindowPlacement& p) override {
    if (placement) p = *placement;
    return placement.has_value();
  }
  void ApplyWindowPlacement(const WindowPlacement& p) override { applied.push_back(p); }
  bool IsShown(int id) const { auto it = shown.find(id); return it != shown.end() && it->second; }
  bool IsEnabled(int id) const { auto it = enabled.find(id); return it == enabled.end() || it->second; }
};

// A session on fakes, with its program folder (a fresh temporary folder unless given).
struct FakeSession {
  explicit FakeSession(std::string folder = {});
  ~FakeSession();
  FakeClock clock;
  FakeTimers timers{&clock};
  FakeDialogs dialogs;
  FakeControls controls;
  std::string folder;
  bool ownFolder = false;
  CKORUDlg session;
  // Advances the fake time, dispatching timer expiries to the session.
  void Advance(long long ms) { timers.Advance(ms); }
  std::string ConsoleText() const { return session.console.Text(); }
};

// Records what the transmit path wrote.
class RecordingTransport : public Transport {
 public:
  std::vector<std::string> sent;
  void SendBytes(std::string_view bytes) override { sent.emplace_back(bytes); }
};

std::string MakeTempFolder();
void RemoveFolder(const std::string& folder);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace koru::test
