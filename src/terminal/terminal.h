#pragma once
// The whole terminal without a window: the session with every subsystem plugged in. The Qt
// application, the headless tools and the whole-program tests all build this same object.
#include <string>

#include "decode_subsystem.h"
#include "link_subsystem.h"
#include "reader_subsystem.h"
#include "send_subsystem.h"
#include "session.h"

namespace koru {

class Terminal {
 public:
  Terminal(Ports ports, EventLoop& loop, std::string programFolder, std::string version = KORU_VERSION);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  CKORUDlg session;
  // Order matters: the reader subsystem wraps the KVR decoder that the decode subsystem provides.
  DecodeSubsystem decode;
  ReaderSubsystem reader;
  SendSubsystem send;
  LinkSubsystem link;
};

}  // namespace koru
