#pragma once
// A session with no window: ports that do nothing, and the decoding subsystems plugged in as the
// application plugs them (the link is left out; data enters through the pipeline's handlers).
#include <optional>
#include <string>
#include <string_view>

#include "decode_subsystem.h"
#include "decoders.h"
#include "reader_subsystem.h"
#include "session.h"
#ifdef KORU_BENCH_HAVE_SEND
#include "send_subsystem.h"
#endif

namespace koru::bench {

class NoClock : public Clock {
 public:
  LocalDateTime Now() const override { return {}; }
};

class NoTimers : public Timers {
 public:
  void StartTimer(int, int) override {}
  void StopTimer(int) override {}
};

class NoDialogs : public Dialogs {
 public:
  void MessageBox(const std::string&, const std::string&) override {}
  std::optional<std::string> ChooseSaveFile(const FileChoice&) override { return std::nullopt; }
  std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return std::nullopt; }
  bool RunModal(FormModel&) override { return false; }
};

class NoControls : public Controls {
 public:
  void ReadControls() override {}
  void WriteControls() override {}
  void ShowControl(int, bool) override {}
  void EnableControl(int, bool) override {}
  void SetControlText(int, const std::string&) override {}
  void SetStatusPane(int, const std::string&) override {}
  void SetWindowTitle(const std::string&) override {}
};

class NoTransport : public Transport {
 public:
  void SendBytes(std::string_view) override {}
};

struct Headless {
  NoClock clock;
  NoTimers timers;
  NoDialogs dialogs;
  NoControls controls;
  NoTransport transport;
  CKORUDlg session{Ports{clock, timers, dialogs, controls}, "/nonexistent/koru-bench", "bench"};
  DecodeSubsystem decode{session};
  ReaderSubsystem reader{session, [this](const std::string& frame) {
                           DecodeKvrFrame(frame, DecodeSubsystem::ContextOf(session), session.console);
                         }};
#ifdef KORU_BENCH_HAVE_SEND
  SendSubsystem send{session};  // the automatic responses run before every frame (none armed)
#endif

  // A connected session receiving with bracket framing and Analyze on.
  Headless(int readerMode, bool binary, bool analyze = true) {
    session.transport = &transport;
    session.connected = 1;
    session.readerMode = readerMode;
    session.binaryMode = binary;
    session.readerModeFraming = 1;
    session.analyze = analyze;
    session.console.lineLimit = 162;
  }

  // Hands the data over as the TCP client does, at most 1024 bytes per read.
  void Receive(std::string_view data) {
    for (size_t at = 0; at < data.size(); at += 1024) session.OnSocketData(data.substr(at, 1024));
  }
};

}  // namespace koru::bench
