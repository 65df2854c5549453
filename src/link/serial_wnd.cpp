#include "serial_wnd.h"

#include "trace.h"

namespace koru {

CSerialWnd::~CSerialWnd() {
  if (IsOpen()) {
    Trace("CSerialWnd::~CSerialWnd - Serial port not closed\n");
    CSerialWnd::Close();
  }
  if (destination_) destination_->portAlive = false;
}

long CSerialWnd::Open(const std::string& device, EventLoop& loop, SerialReceiver& receiver,
                      size_t inQueue, size_t outQueue) {
  long error = CSerialEx::Open(device, inQueue, outQueue);
  if (error != 0) return error;
  if (destination_) destination_->portAlive = false;
  destination_ = std::make_shared<Destination>();
  destination_->loop = &loop;
  destination_->receiver = &receiver;
  error = StartListener();
  if (error != 0) {
    CSerialWnd::Close();
    return SetError(error);
  }
  return SetError(0);
}

long CSerialWnd::Close() {
  if (destination_) destination_->accepting = false;
  return CSerialEx::Close();
}

void CSerialWnd::OnRecord(SerialDataRecord record) {
  // destination_ is only replaced while no listener runs.
  std::shared_ptr<Destination> dest = destination_;
  if (!dest || !dest->accepting) return;  // the record is freed here
  auto held = std::make_shared<SerialDataRecord>(std::move(record));
  dest->loop->Post([dest, held] {
    if (dest->portAlive) dest->receiver->OnSerialData(*held);
  });
}

void CSerialWnd::OnDeviceLost(long error) {
  std::shared_ptr<Destination> dest = destination_;
  if (!dest || !dest->accepting) return;
  dest->loop->Post([dest, error] {
    if (dest->portAlive && dest->accepting) dest->receiver->OnSerialLost(error);
  });
}

}  // namespace koru
