/*
 * The listener thread adds each batch to a shared Destination under its mutex and posts a Deliver
 * only when none is outstanding. Deliver, on the loop's thread, takes everything waiting, wakes a
 * held listener and hands the records to the receiver. The Destination is shared, so posted tasks
 * outlive the port; portAlive, cleared on destruction or reopen, makes them drop the records.
 */
#include "serial_wnd.h"

#include <iterator>

#include "trace.h"

namespace koru {

namespace {
// What a record holds in memory, roughly: its texts and its own size.
size_t Footprint(const SerialDataRecord& r) {
  // Capacity rather than size, since capacity is what the memory holds; this sum is what is
  // compared against kBacklogBytes.
  return r.bytes.capacity() + sizeof(SerialDataRecord);
}
}  // namespace

CSerialWnd::~CSerialWnd() {
  if (IsOpen()) {
    Trace("CSerialWnd::~CSerialWnd - Serial port not closed\n");
    (void)CSerialWnd::Close();
  }
  // Deliveries still posted find portAlive false and free their records.
  if (destination_) destination_->portAlive = false;
}

Status CSerialWnd::Open(const std::string& device, EventLoop& loop, SerialReceiver& receiver,
                        size_t inQueue, size_t outQueue) {
  if (Status opened = CSerialEx::Open(device, inQueue, outQueue); !opened) return opened;
  // Deliveries posted for the previous open drop their records instead of reaching the new
  // receiver.
  if (destination_) destination_->portAlive = false;
  destination_ = std::make_shared<Destination>();
  destination_->loop = &loop;
  destination_->receiver = &receiver;
  destination_->port = this;
  if (Status listening = StartListener(); !listening) {
    (void)CSerialWnd::Close();
    return SetError(listening.Error());
  }
  return SetError(0);
}

Status CSerialWnd::Close() {
  // Copied before StopListener so that the Destination stays alive through the final Deliver.
  std::shared_ptr<Destination> dest = destination_;
  (void)StopListener();
  // Cleared only after the listener ended, so its last batch is already waiting and is delivered
  // below.
  if (dest && dest->accepting) {
    dest->accepting = false;
    // What was read before the close reaches the receiver (and the log) now.
    if (dest->portAlive) Deliver(dest);
  }
  return CSerialEx::Close();
}

void CSerialWnd::Deliver(const std::shared_ptr<Destination>& dest) {
  std::vector<SerialDataRecord> taken;
  bool wasHeld = false;
  {
    std::lock_guard<std::mutex> lock(dest->mutex);
    taken.swap(dest->waiting);
    // Taken before the reset: 5 MiB waiting against the 4 MiB limit means the listener had stopped
    // reading.
    wasHeld = dest->waitingBytes > kBacklogBytes;
    dest->waitingBytes = 0;
    // Cleared under the lock, so a batch added after this point posts a new Deliver.
    dest->posted = false;
  }
  if (!dest->portAlive) return;
  // Woken before the batch is processed, so that reading and processing overlap.
  if (wasHeld) dest->port->WakeListener();
  if (!taken.empty()) dest->receiver->OnSerialRecords(taken);
}

void CSerialWnd::OnRecords(std::vector<SerialDataRecord>&& batch) {
  // destination_ is only replaced while no listener runs.
  std::shared_ptr<Destination> dest = destination_;
  if (!dest || !dest->accepting) return;  // the records are freed here
  size_t bytes = 0;
  for (const SerialDataRecord& r : batch) bytes += Footprint(r);
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(dest->mutex);
    if (dest->waiting.empty())
      dest->waiting = std::move(batch);
    else
      dest->waiting.insert(dest->waiting.end(), std::make_move_iterator(batch.begin()),
                           std::make_move_iterator(batch.end()));
    dest->waitingBytes += bytes;
    // Only the first batch after a delivery posts; later ones join what the posted Deliver will
    // take.
    post = !dest->posted;
    dest->posted = true;
  }
  if (post) dest->loop->Post([dest] { Deliver(dest); });
}

size_t CSerialWnd::WaitingBytes() const {
  std::shared_ptr<Destination> dest = destination_;
  if (!dest) return 0;
  std::lock_guard<std::mutex> lock(dest->mutex);
  return dest->waitingBytes;
}

bool CSerialWnd::Backlogged() {
  std::shared_ptr<Destination> dest = destination_;
  if (!dest) return false;
  std::lock_guard<std::mutex> lock(dest->mutex);
  return dest->waitingBytes > kBacklogBytes;
}

void CSerialWnd::OnDeviceLost(long error) {
  std::shared_ptr<Destination> dest = destination_;
  if (!dest || !dest->accepting) return;
  dest->loop->Post([dest, error] {
    // Checked again on the loop's thread: Close or a reopen may have come after the post.
    if (dest->portAlive && dest->accepting) dest->receiver->OnSerialLost(error);
  });
}

}  // namespace koru
