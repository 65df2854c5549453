// The serial link: the port with its listener thread (CSerialMFC) and its write queue.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "link.h"
#include "link_impl.h"
#include "serial_ports.h"
#include "serial_wnd.h"
#include "serial_writer.h"
#include "text.h"
#include "trace.h"

namespace koru {

namespace {

constexpr const char* kLineTrace = "Failed in call to EscapeCommFunction\n";

// Both names fold every code other than 1 and 2 into the off case, the same folding
// CheckLineSettings applies before it calls them.
const char* ParityName(int p) { return p == 1 ? "Odd" : p == 2 ? "Even" : "None"; }
const char* HandshakeName(int h) { return h == 1 ? "RTS/CTS" : h == 2 ? "XON/XOFF" : "Off"; }

// Privately its own SerialReceiver, so the port hands its records and its loss notice to this link
// on the loop's thread, and the link passes them on to events_.
class SerialLink final : public Link, private SerialReceiver {
 public:
  // A null listener means the port cuts with own_; a shared one lets the owner change the frame
  // settings the listener reads.
  SerialLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events, ListenerSettings* listener)
      : Link(settings), loop_(loop), events_(events), writer_(loop), listener_(listener ? listener : &own_) {
    serial_.SetListenerSettings(listener_);
    writer_.onError = [this](int error) { events_.OnLinkLost(Status::FromErrno(error)); };
  }
  ~SerialLink() override { Close(); }

  Status Open() override {
    // Closing first detaches the writer and stops any earlier listener, so a reopen starts with an
    // empty queue.
    Close();
    // Copied before the listener starts, so that it never cuts with a stale length.
    listener_->readChunkLength = settings_.readLength;
    const std::string device = LinuxSerialDevice(settings_.device.empty() ? settings_.port : settings_.device);
    const Status opened = serial_.Open(device, loop_, *this, 0, 0);
    // The device is passed on so that a permission error can name the device's group or owner.
    if (!opened) return Status::Failure(SerialOpenReason(opened.Error(), device), opened.Error());
    // The writer gets the descriptor only once the port is open; until then its Send gives EBADF.
    writer_.Attach(serial_.Descriptor());
    CheckLineSettings();
    return {};
  }
  bool Pending() const override { return false; }
  bool Up() const override { return serial_.IsOpen(); }
  size_t Close() override {
    // Detached before the port closes, so no writability watch outlives the descriptor; the count
    // is of bytes never written.
    const size_t dropped = writer_.Detach();
    // Closing the port hands over (and so delivers) what it had read.
    if (serial_.IsOpen()) (void)serial_.Close();  // nothing to act on: the descriptor is gone either way
    return dropped;
  }
  Status Send(std::string_view bytes) override {
    // A closed port only traces the order and reports success to the caller.
    if (!serial_.IsOpen()) {
      Trace("CSerial::Write - Device is not opened\n");
      return {};
    }
    // With handshaking off, DTR is raised again before each order; a refusal is only traced.
    if (settings_.handshake == CSerial::EHandshakeOff && settings_.setDtr && !serial_.RaiseDtr())
      Trace(kLineTrace);
    const int error = writer_.Send(bytes);
    // ENOBUFS means the queue was full and the order was dropped; the writer has traced it, and
    // the link stays up.
    if (error == 0 || error == ENOBUFS) return {};
    return Status::FromErrno(error);
  }
  size_t Queued() const override { return writer_.Queued(); }
  int Descriptor() const override { return serial_.IsOpen() ? serial_.Descriptor() : -1; }
  bool CanTake(size_t bytes) const override { return writer_.CanTake(bytes); }
  const LineInEffect& LineSettingsInEffect() const override { return line_; }

 private:
  // Applies the line settings, then reads back what took and lists in line_.refused each setting
  // that the driver did not keep.
  void CheckLineSettings() {
    const LinkSettings& s = settings_;
    const int parity = (s.parity == 1 || s.parity == 2) ? s.parity : 0;
    // 0 gives one stop bit and 1 gives one and a half; any other value gives two.
    const int stop = s.stopBits == 0 ? CSerial::EStop1 : s.stopBits == 1 ? CSerial::EStop1_5 : CSerial::EStop2;
    const int mode = (s.handshake == 1 || s.handshake == 2) ? s.handshake : 0;
    // Reset so that refusals from an earlier open do not linger.
    line_ = LineInEffect{};
    const Status setup = serial_.Setup(s.speed, 8, parity, stop);
    if (!setup) {
      // Nothing of this setup took: the line keeps what it had.
      line_.refused.push_back(Format("speed %d, parity %s (%s)", s.speed, ParityName(parity),
                                     setup.Reason().c_str()));
    }
    // Handshaking is set even when Setup failed, since it is a separate request.
    const Status handshake = serial_.SetupHandshaking(mode);
    if (mode == CSerial::EHandshakeOff) {
      if (s.setDtr && !serial_.RaiseDtr()) Trace(kLineTrace);
      if (s.setRts && !serial_.RaiseRts()) Trace(kLineTrace);
    }
    // What took, read back from the driver: a pseudo-terminal, for one, keeps no parity.
    line_.speed = serial_.GetBaudrate();
    line_.parity = serial_.GetParity();
    const int stopNow = serial_.GetStopBits();
    // Anything but one stop bit is shown as 2; one and a half counts as two.
    line_.stopBits = stopNow == CSerial::EStop1 ? 0 : 2;
    line_.handshake = serial_.GetHandshaking();
    // Compared only after a Setup that succeeded: a failed one has already added a single entry
    // for speed and parity.
    if (setup) {
      if (line_.speed != s.speed) line_.refused.push_back(Format("speed %d", s.speed));
      if (line_.parity != parity) line_.refused.push_back(Format("parity %s", ParityName(parity)));
      // Only one stop bit against more than one is compared, so asking for 1.5 and getting 2 adds
      // no entry.
      if ((stopNow == CSerial::EStop1) != (stop == CSerial::EStop1))
        line_.refused.push_back(stop == CSerial::EStop1 ? "1 stop bit" : "2 stop bits");
    }
    // Refused when the call failed or when the mode read back differs, e.g. RTS/CTS asked for and
    // 0 read back.
    if (!handshake || line_.handshake != mode)
      line_.refused.push_back(Format("control %s", HandshakeName(mode)));
  }

  // SerialReceiver
  void OnSerialRecords(std::vector<SerialDataRecord>& records) override { events_.OnLinkRecords(records); }
  void OnSerialLost(long error) override {
    Trace(Format("CSerialEx::ThreadProc - Serial device lost (%ld)\n", error));
    // No device path is given, so an access error reads only "permission denied".
    events_.OnLinkLost(Status::Failure(SerialOpenReason(error), int(error)));
  }

  EventLoop& loop_;
  LinkEvents& events_;
  CSerialMFC serial_;
  SerialWriter writer_;
  ListenerSettings own_;
  ListenerSettings* listener_;
  LineInEffect line_;
};

}  // namespace

std::unique_ptr<Link> MakeSerialLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events,
                                     ListenerSettings* listener) {
  return std::make_unique<SerialLink>(settings, loop, events, listener);
}

// Maps an errno from opening or losing the port to a short reason for the user.
std::string SerialOpenReason(long error, const std::string& device) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    case EACCES:
    case EPERM: {
      // The dialout hint only helps where the device belongs to that group.
      struct stat st {};
      // Without a path to stat, no group or owner can be named.
      if (device.empty() || ::stat(device.c_str(), &st) != 0) return "permission denied";
      const group* g = ::getgrgid(st.st_gid);
      // A group with no entry in the group database shows as its number.
      const std::string groupName = g ? g->gr_name : std::to_string(st.st_gid);
      if (groupName == "dialout") return "permission denied (the user needs to be in the dialout group)";
      const passwd* owner = ::getpwuid(st.st_uid);
      // The mode is masked to its permission bits: a character device with mode 020660 prints
      // "0660".
      return Format("permission denied (owner %s:%s, mode %04o)",
                    owner ? owner->pw_name : std::to_string(st.st_uid).c_str(), groupName.c_str(),
                    unsigned(st.st_mode & 07777));
    }
    case EBUSY:
      return "busy: locked by another program";
    case ENOTTY:
      return "not a serial device";
    default:
      // Any other errno gives the C library's text with its first letter lowered.
      return LowerFirst(std::strerror(int(error)));
  }
}

}  // namespace koru
