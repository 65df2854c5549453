#pragma once
// ReceivePath: received bytes to what the console and the decoders get. It owns the receive
// buffer and the framing: bytes are appended (as hex digit pairs in binary display), frames are
// cut out at the brackets when framing is on (else the whole buffer is one piece), and each
// piece is offered first to the automatic responses and then either to the reader mode's
// decoder (analyze on) or to the console as a line, time-stamped when asked.
//
// The owner keeps the display options up to date (SetOptions); it may refresh them in
// BeforeFrame, which runs before every piece, so a change made by a decoder holds from the next
// piece on. Nothing here knows a window, a link or a session: the window's session, a reader
// channel of the gateway, koru-decode, the benchmarks and the fuzzers all drive the same path.
#include <string>
#include <string_view>
#include <vector>

#include "decode_context.h"
#include "ports.h"
#include "reader_mode.h"
#include "receive_buffer.h"
#include "serial_record.h"

namespace koru {

class ReceiveDelivery {
 public:
  virtual ~ReceiveDelivery() = default;
  // Before each piece leaves the buffer: the automatic responses look at it here.
  virtual void BeforeFrame() {}
  // Analyze on: the frame (markers included) for the reader mode's decoder.
  virtual void Decode(const std::string& frame) = 0;
  // Analyze off: the piece as the console shows it.
  virtual void Print(std::string_view line, bool lineFeed) = 0;
  // A pass (or a batch of passes) ended: the log commits here.
  virtual void EndPass() {}
};

class ReceivePath {
 public:
  // A socket read is text up to its first zero byte (in text display); a serial record is
  // taken whole.
  enum class Source { kSerialRecords, kSocketReads };

  explicit ReceivePath(ReceiveDelivery& delivery) : delivery_(delivery) {}
  ReceivePath(const ReceivePath&) = delete;
  ReceivePath& operator=(const ReceivePath&) = delete;

  void SetOptions(const DisplayOptions& options) { options_ = options; }
  const DisplayOptions& Options() const { return options_; }

  // TimeOfDayText: "HH:MM:SS", empty until a connection starts the clock. Received data is
  // stamped with the time it was read, not with the clock's last tick (which a flood may
  // starve); the owner sets it when the clock starts and ticks.
  std::string timeOfDay;
  // Sets timeOfDay to `at` (when the clock runs); sent orders are stamped through it too.
  void Stamp(const LocalDateTime& at);

  // The one entry: bytes read at `readAt`, appended and processed.
  void Receive(std::string_view bytes, const LocalDateTime& readAt, Source source = Source::kSerialRecords);
  // The records of the serial listener, in the order they were cut, each with its own pass
  // (frames and their order exactly as one by one), the log committed once at the end.
  void Receive(const std::vector<SerialDataRecord>& records);
  // Cuts and delivers what the buffer holds (a test, or text put in the buffer directly).
  void Process();

  ReceiveBuffer& Buffer() { return buffer_; }
  const ReceiveBuffer& Buffer() const { return buffer_; }

  // While a Batch is open, passes do not end in EndPass: it runs once, when the batch closes.
  class Batch {
   public:
    explicit Batch(ReceivePath& path) : path_(path) { ++path_.batchDepth_; }
    ~Batch() {
      if (--path_.batchDepth_ == 0) path_.delivery_.EndPass();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    ReceivePath& path_;
  };

 private:
  void Deliver(const std::string& text);

  ReceiveDelivery& delivery_;
  DisplayOptions options_;
  ReceiveBuffer buffer_;
  bool processing_ = false;  // a modal box opened by a delivery may re-enter Process
  int batchDepth_ = 0;
  int stampedSecond_ = -1;   // the second timeOfDay was last stamped with ...
  std::string stampedText_;  // ... and the text it got
};

}  // namespace koru
