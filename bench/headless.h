#pragma once
// The receive side of one reader with no window: the receive path, the reader mode's decoder
// and the console composing the log's bytes, as a reader channel runs them.
#include <string>
#include <string_view>

#include "channel_pipeline.h"
#include "serial_record.h"

namespace koru::bench {

struct Headless {
  // Bracket framing, Analyze on unless told otherwise; `model` for CUSTOM.
  Headless(int readerMode, bool binary, bool analyze = true, std::string model = {})
      : pipeline(Settings(readerMode, binary, analyze, std::move(model))) {}

  ChannelPipeline pipeline;
  ListenerSettings listener;  // for the serial listener's cutting, where a bench runs it
  LocalDateTime readAt;

  ConsoleModel& Console() { return pipeline.Console(); }
  ReceiveBuffer& Buffer() { return pipeline.Path().Buffer(); }
  // Hands the data over as the TCP client does, at most 1024 bytes per read.
  void Receive(std::string_view data) {
    for (size_t at = 0; at < data.size(); at += 1024)
      pipeline.Path().Receive(data.substr(at, 1024), readAt, ReceivePath::Source::kSocketReads);
  }
  // A record of the serial listener.
  void ReceiveRecord(std::string_view bytes) { pipeline.Path().Receive(bytes, readAt); }

 private:
  static PipelineSettings Settings(int readerMode, bool binary, bool analyze, std::string model) {
    PipelineSettings s;
    s.display.readerMode = readerMode;
    s.display.binary = binary;
    s.display.framing = true;
    s.display.analyze = analyze;
    s.fieldModel = std::move(model);
    s.lineLimit = 162;
    return s;
  }
};

}  // namespace koru::bench
