/*
 * Implements the connection dialog's form model. OnInit turns the stored values into list
 * selections and edit texts, and the On... handlers keep each value and its selected index in step
 * as the operator acts. OnOk parses the edit texts back into numbers. ApplyEnabling derives the
 * three enabling flags from connectionType and controlIndex, and IsEnabled maps each control id
 * onto one of them. ApplyEnabling is rerun by OnInit, OnRadio and OnControlSelected, the only
 * handlers that change those two inputs.
 */
#include "config_connexion.h"

#include <string_view>

#include "text.h"

namespace koru {

namespace {

// A whole decimal number between blanks; false for anything else or beyond the limit.
bool ParseWhole(std::string_view text, long limit, long* value) {
  // Blanks are spaces and tabs only; an empty or all-blank text gives npos and is refused, so ""
  // never parses as zero.
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  long v = 0;
  // end is valid here because begin found a non-blank. " 12" and "12 " pass, but an inner blank, a
  // sign or a dot fails: "1 2" and "-1" are refused.
  for (char c : text.substr(begin, end - begin + 1)) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Checking after every digit stops before v can overflow: with limit 255, "256" fails at its
    // third digit while "0000255" still passes.
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

template <size_t N>
int IndexOfText(const std::array<const char*, N>& texts, std::string_view text) {
  // Texts are compared by content; -1 when no entry matches, e.g. a typed speed "14400".
  for (size_t i = 0; i < N; ++i)
    if (text == texts[i]) return int(i);
  return -1;
}

}  // namespace

// Controls not listed, such as the two radio buttons, are always enabled.
bool CConfigConnexion::IsEnabled(int controlId) const {
  switch (controlId) {
    case kPortList:
    case kSpeedList:
    case kParityList:
    case kStopBitsList:
    case kControlList:
    case kReadLengthEdit:
      return serialEnabled;
    case kReconnect:
    case kLineEndList:
      return true;
    case kIpAddress:
    case kIpPortEdit:
      return ipEnabled;
    case kSetRts:
    case kSetDtr:
      return lineOptionsEnabled;
    default:
      return true;
  }
}

void CConfigConnexion::OnInit(std::vector<std::string> presentPorts) {
  ports = std::move(presentPorts);
  portIndex = -1;
  // The first entry equal to the stored port name is selected.
  for (size_t i = 0; i < ports.size() && portIndex < 0; ++i)
    if (ports[i] == portName) portIndex = int(i);
  // A stored port that is not present is appended and selected, so the operator still sees it; an
  // empty name stays unselected (-1).
  if (portIndex < 0 && !portName.empty()) {
    ports.push_back(portName);
    portIndex = int(ports.size() - 1);
  }

  speedText = std::to_string(speed);
  // A speed that is not a list entry, e.g. 14400, leaves speedIndex -1 while speedText still shows
  // "14400".
  speedIndex = IndexOfText(kSpeedTexts, speedText);
  // Stored values outside the list select nothing rather than a wrong entry.
  parityIndex = (parity >= 0 && parity < 3) ? parity : -1;
  stopBitsIndex = (stopBits >= 0 && stopBits < 3) ? stopBits : -1;
  controlIndex = (handshake >= 0 && handshake < 3) ? handshake : -1;
  lineEndIndex = int(lineEnd);

  readLengthText = std::to_string(readLength);
  ipPortText = std::to_string(ipPort);
  // Clears any refusal left from an earlier OnOk.
  errorText.clear();
  errorControl = 0;
  ApplyEnabling();
}

void CConfigConnexion::OnRadio(int type) {
  // Any value other than 1 means serial.
  connectionType = type == 1 ? 1 : 0;
  ApplyEnabling();
}

void CConfigConnexion::OnPortSelected(int index) {
  // Out-of-range indexes, -1 included, leave the port untouched.
  if (index < 0 || size_t(index) >= ports.size()) return;
  portIndex = index;
  portName = ports[size_t(index)];
}

void CConfigConnexion::OnPortEdited(const std::string& text) {
  portName = text;
  // A typed name selects the matching entry if there is one, else none.
  portIndex = -1;
  for (size_t i = 0; i < ports.size() && portIndex < 0; ++i)
    if (ports[i] == text) portIndex = int(i);
}

void CConfigConnexion::OnSpeedSelected(int index) {
  if (index < 0 || size_t(index) >= kSpeedTexts.size()) return;
  speedIndex = index;
  speed = CAtoi(kSpeedTexts[size_t(index)]);
  speedText = kSpeedTexts[size_t(index)];
}

void CConfigConnexion::OnSpeedEdited(const std::string& text) {
  speedText = text;
  // Only the text changes here; speed is taken from it by OnOk.
  speedIndex = IndexOfText(kSpeedTexts, text);
}

void CConfigConnexion::OnParitySelected(int index) {
  if (index < 0 || size_t(index) >= kParityTexts.size()) return;
  // The list index is stored as the value itself.
  parityIndex = parity = index;
}

void CConfigConnexion::OnStopBitsSelected(int index) {
  if (index < 0 || size_t(index) >= kStopBitsTexts.size()) return;
  stopBitsIndex = stopBits = index;
}

void CConfigConnexion::OnControlSelected(int index) {
  if (index < 0 || size_t(index) >= kControlTexts.size()) return;
  controlIndex = handshake = index;
  // A handshake other than Off clears both line options; ApplyEnabling then disables them.
  if (index != 0) setRts = setDtr = false;
  ApplyEnabling();
}

void CConfigConnexion::OnIpAddressChanged(uint32_t value) { ipAddress = value; }

void CConfigConnexion::OnLineEndSelected(int index) {
  if (index < 0 || size_t(index) >= kLineEndTexts.size()) return;
  lineEndIndex = index;
  // The index converts straight to LineEnd because kLineEndTexts follows its order.
  lineEnd = LineEnd(index);
}

bool CConfigConnexion::OnOk() {
  // Only the fields of the chosen link are refused: the operator cannot edit the others
  // (they are disabled), so a value there that does not read keeps the previous one.
  long value = 0;
  // ParseWhole caps the speed at kMaxSpeed, and value >= 1 refuses 0.
  if (ParseWhole(speedText, kMaxSpeed, &value) && value >= 1) {
    speed = int(value);
  } else if (connectionType == 0) {
    errorText = "Please enter an integer between 1 and 16000000.";
    errorControl = kSpeedList;
    return false;
  }
  // A read length of 0 is accepted.
  if (ParseWhole(readLengthText, 255, &value)) {
    readLength = int(value);
  } else if (connectionType == 0) {
    errorText = "Please enter an integer between 0 and 255.";
    errorControl = kReadLengthEdit;
    return false;
  }
  if (ParseWhole(ipPortText, 65535, &value) && value >= 1) {
    ipPort = int(value);
  } else if (connectionType == 1) {
    errorText = "Please enter an integer between 1 and 65535.";
    errorControl = kIpPortEdit;
    return false;
  }
  // Reached only when no field of the chosen link was refused.
  errorText.clear();
  errorControl = 0;
  return true;
}

void CConfigConnexion::ApplyEnabling() {
  serialEnabled = connectionType == 0;
  ipEnabled = !serialEnabled;
  // With controlIndex -1 (an unknown stored handshake) the line options stay disabled even on
  // serial.
  lineOptionsEnabled = serialEnabled && controlIndex == 0;
}

}  // namespace koru
