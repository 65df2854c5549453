#pragma once
// CConfigConnexion: the "Connection Configuration" dialog (template 132) as a form model.
// The owner copies the session's values in and calls OnInit with the present ports; the
// window shows the fields, lists, selections and enabling, forwards the operator's actions
// to the On... methods, writes the edits, radio buttons and check boxes into the fields
// before OnOk, and closes only when OnOk returns true (else it shows errorText and puts the
// focus on errorControl).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "line_end.h"
#include "ports.h"

namespace koru {

class CConfigConnexion : public FormModel {
 public:
  // Controls.
  static constexpr int kSerialRadio = 1046;
  static constexpr int kIpRadio = 1047;
  static constexpr int kPortList = 1041;
  static constexpr int kSpeedList = 1042;
  static constexpr int kParityList = 1049;
  static constexpr int kStopBitsList = 1076;
  static constexpr int kControlList = 1043;
  static constexpr int kSetRts = 1070;
  static constexpr int kSetDtr = 1071;
  static constexpr int kReadLengthEdit = 1048;
  static constexpr int kIpAddress = 1044;
  static constexpr int kIpPortEdit = 1045;
  static constexpr int kReconnect = 1077;
  static constexpr int kLineEndList = 1078;

  // List texts; the index of an entry is its value (speed: the number of the text; any other
  // speed may be typed).
  static constexpr std::array<const char*, 5> kSpeedTexts = {"9600", "19200", "38400", "57600",
                                                             "115200"};
  static constexpr std::array<const char*, 3> kParityTexts = {"0 (None)", "1 (Odd)", "2 (Even)"};
  static constexpr std::array<const char*, 3> kStopBitsTexts = {"1 stop bit", "1,5 stop bit",
                                                                "2 stop bits"};
  static constexpr std::array<const char*, 3> kControlTexts = {"0 (Off)", "1 (RTS/CTS)",
                                                               "2 (XON/XOFF)"};
  // The line end of ASCII orders, in the order of LineEnd.
  static constexpr std::array<const char*, 4> kLineEndTexts = {"None", "CR", "LF", "CR LF"};

  static constexpr long kMaxSpeed = 16000000;

  const char* Kind() const override { return "CConfigConnexion"; }

  // ---- values
  int connectionType = 0;  // 0 Serial, 1 IP
  std::string portName;
  int speed = 9600;             // set from speedText by OnOk
  std::string speedText;        // the speed field, editable
  int parity = 0;
  int stopBits = 0;
  int handshake = 0;  // the "Control:" list
  bool setRts = false;
  bool setDtr = false;
  bool reconnect = false;  // "Reconnect automatically"
  LineEnd lineEnd = LineEnd::kNone;  // added to ASCII orders, serial and IP alike
  int readLength = 12;         // set from readLengthText by OnOk
  std::string readLengthText;  // edit 1048
  uint32_t ipAddress = 0;      // the address control, most significant byte first
  int ipPort = 10001;          // set from ipPortText by OnOk
  std::string ipPortText;      // edit 1045

  // ---- lists: the port choices (the present ports, their stable names, and the port name
  // when none of them is it) and the selected entries, -1 for none
  std::vector<std::string> ports;
  int portIndex = -1;
  int speedIndex = -1;
  int parityIndex = -1;
  int stopBitsIndex = -1;
  int controlIndex = -1;
  int lineEndIndex = 0;

  // ---- enabling
  bool serialEnabled = true;       // port, speed, parity, stop bits, control, buffer length
  bool ipEnabled = false;          // IP address and port
  bool lineOptionsEnabled = true;  // Set RTS and Set DTR
  bool IsEnabled(int controlId) const;

  // ---- the refusal of OnOk
  std::string errorText;
  int errorControl = 0;

  // ---- events
  // Fills the lists and selects the current values. The port name is kept as it stands,
  // present or not (a path, a stable name, COMn): it is added to the list when missing.
  void OnInit(std::vector<std::string> presentPorts);
  void OnRadio(int type);  // 0 Serial, 1 IP
  void OnPortSelected(int index);
  void OnPortEdited(const std::string& text);  // typed into the port field
  void OnSpeedEdited(const std::string& text);  // typed into the speed field
  void OnSpeedSelected(int index);
  void OnParitySelected(int index);
  void OnStopBitsSelected(int index);
  // A control other than "0 (Off)" disables and clears Set RTS and Set DTR.
  void OnControlSelected(int index);
  void OnIpAddressChanged(uint32_t value);  // 0 when the control is blank
  void OnLineEndSelected(int index);
  // Reads the speed (1..kMaxSpeed), the receive buffer length (0..255) and the IP port
  // (1..65535); refuses the one of the chosen link when it is not such a number.
  bool OnOk();

 private:
  void ApplyEnabling();
};

}  // namespace koru
