// KORU.cfg: the settings that survive between runs.
#include "ids.h"
#include "session.h"
#include "text.h"

namespace koru {

namespace {
// Section names of KORU.cfg. ReadSettingsKeys and SaveSettings both use them, so a value read from
// a section is written back to the same one.
constexpr const char* kConnection = "CONNECTION";
constexpr const char* kScript = "SCRIPT";
constexpr const char* kDisplay = "DISPLAY";
constexpr const char* kWindow = "WINDOW";

// Only the exact text "ENABLED" gives 1. Any other text gives 0, including "enabled", an empty
// value or a mistyped one.
int Switch(const std::string& v) { return v == "ENABLED" ? 1 : 0; }
const char* SwitchText(int v) { return v ? "ENABLED" : "DISABLED"; }
const char* ModeText(int binary) { return binary ? "BINARY" : "ASCII"; }
// The file numbers slots 1..4 while the arrays are indexed 0..3. For example, Key("ASCII SEND", 2)
// gives "ASCII SEND 2", which is asciiSend[1].
std::string Key(const char* base, int slot) { return Format("%s %d", base, slot); }
}  // namespace

// Defaults for a KORU.cfg that could not be opened. Some of them differ from the fallbacks
// ReadSettingsKeys uses for a missing key in a present file: stop bits are 0 here but 2 there.
void CKORUDlg::ApplyMissingFileValues() {
  serialPort = "COM1";
  serialSpeed = 9600;
  parity = 0;
  stopBits = 0;  // one stop bit (a present file without the key gives 2)
  handshake = 0;
  timeStamp = binaryMode = readerModeFraming = 0;
  listener.frameMode = 0;
  listener.parenthesisFrames = 0;
  analyze = 0;
  readerMode = kOrbx;
  addLineFeed = 0;
  // Analysis is off with these defaults, so the model edit is hidden.
  controls.ShowControl(ids::kModelEdit, false);
  connectionType = LinkKind::kSerial;
  ipAddress = kDefaultIpAddress;
  ipPort = 10001;
  lineEnd = LineEnd::kNone;
  readLength = 12;
  listener.readChunkLength = 12;
  scriptFolder.clear();
  scriptFileName.clear();
  for (int i = 0; i < 4; ++i) {
    binarySend[i].clear();
    asciiSend[i].clear();
    // Each slot goes back to its default-constructed value, so nothing from a previous load
    // survives.
    periodic[i] = PeriodicSlot{};
    responses[i] = ResponseSlot{};
  }
}

// "AUCUNE" turns analysis off, greys the reader mode combo and falls back to ORBX. Any other text
// turns analysis on and enables the combo before the name is looked up, so an unknown name still
// leaves analysis on.
void CKORUDlg::ApplyAnalysisSetting(const std::string& value) {
  if (value == "AUCUNE") {
    analyze = 0;
    controls.EnableControl(ids::kReaderModeCombo, false);
    readerMode = kOrbx;
    return;
  }
  controls.ShowControl(ids::kModelEdit, false);
  controls.EnableControl(ids::kReaderModeCombo, true);
  analyze = 1;
  int mode = ReaderModeFromName(value);
  if (mode == 0) return;  // an unknown name leaves the reader mode as it is
  readerMode = mode;
  // KVR turns parenthesis framing on. ReadSettingsKeys resets parenthesisFrames to 0 just before
  // calling here, so that reset must stay before this call or KVR would lose its framing.
  if (mode == kKvr) {
    listener.parenthesisFrames = 1;
    ShowReaderModeHelp(kKvr);
  } else if (mode == kZolt) {
    ShowReaderModeHelp(kZolt);
  } else if (mode == kCustom) {
    controls.ShowControl(ids::kModelEdit, true);
  }
}

// Each GetValue returns its third argument when the key is absent, so a partial file still yields
// a full set of values. ReadWindowKeys is run last.
void CKORUDlg::ReadSettingsKeys() {
  const CIniEx& s = settingsStore;
  serialPort = s.GetValue(kConnection, "SERIAL PORT", "COM1");
  serialSpeed = CAtoi(s.GetValue(kConnection, "SERIAL SPEED", "9600"));
  parity = CAtoi(s.GetValue(kConnection, "SERIAL PARITY", "0"));
  stopBits = CAtoi(s.GetValue(kConnection, "SERIAL STOP BITS", "2"));
  handshake = CAtoi(s.GetValue(kConnection, "SERIAL CONTROLE", "0"));
  // Only the low 8 bits are kept. "300" becomes 300 & 0xFF = 44, and "256" becomes 0. The
  // listener's read chunk length mirrors the result.
  readLength = uint8_t(CAtoi(s.GetValue(kConnection, "SERIAL RECEIVE BUFFER LENGTH", "12")) & 0xFF);
  listener.readChunkLength = readLength;
  scriptFolder = s.GetValue(kScript, "SCRIPT PATH", "");
  scriptFileName = s.GetValue(kScript, "SCRIPT FILE NAME", "");
  // Only the exact text "IP" selects TCP. Any other value, or none, selects serial.
  connectionType = s.GetValue(kConnection, "CONNECTION", "SERIAL") == "IP" ? LinkKind::kTcp : LinkKind::kSerial;
  ipAddress = s.GetValue(kConnection, "IP ADDRESS", kDefaultIpAddress);
  ipPort = CAtoi(s.GetValue(kConnection, "IP PORT", "10001"));
  autoReconnect = Switch(s.GetValue(kConnection, "RECONNECT", "DISABLED"));
  lineEnd = LineEndFromName(s.GetValue(kConnection, "LINE END", "NONE"));
  timeStamp = Switch(s.GetValue(kDisplay, "TIMESTAMP", "DISABLED"));
  // The key is spelled "BINAIRY MODE". SaveSettings writes the same spelling, and changing it in
  // only one place would stop the value from surviving a save.
  binaryMode = Switch(s.GetValue(kDisplay, "BINAIRY MODE", "DISABLED"));
  readerModeFraming = Switch(s.GetValue(kDisplay, "READER MODE", "DISABLED"));
  // The listener's frame mode follows the READER MODE switch read just above.
  listener.frameMode = readerModeFraming;
  listener.parenthesisFrames = 0;
  ApplyAnalysisSetting(s.GetValue(kDisplay, "ANALYSIS", "AUCUNE"));
  addLineFeed = Switch(s.GetValue(kDisplay, "LINE FEED", "DISABLED"));
  for (int n = 1; n <= 4; ++n) {
    binarySend[n - 1] = s.GetValue("BINARY SEND", Key("BINARY SEND", n), "");
    asciiSend[n - 1] = s.GetValue("ASCII SEND", Key("ASCII SEND", n), "");
    PeriodicSlot& p = periodic[n - 1];
    p.enabled = Switch(s.GetValue("PERIODIC SENDING", Key("PERIODIC SENDING", n), "DISABLED"));
    p.data = s.GetValue("PERIODIC SENDING", Key("PERIODIC SENDING DATA", n), "");
    p.periodMs = CAtoi(s.GetValue("PERIODIC SENDING", Key("PERIODIC SENDING PERIOD", n), "1000"));
    p.initialDelayMs = CAtoi(s.GetValue("PERIODIC SENDING", Key("PERIODIC SENDING INITIAL DELAY", n), "0"));
    // Only "BINARY" selects binary mode. Any other text, or a missing key, gives ASCII.
    p.binary = s.GetValue("PERIODIC SENDING", Key("PERIODIC SENDING MODE", n), "ASCII") == "BINARY" ? 1 : 0;
    ResponseSlot& r = responses[n - 1];
    r.enabled = Switch(s.GetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE", n), "DISABLED"));
    r.pattern = s.GetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE DATA", n), "");
    r.response = s.GetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE RESPONSE", n), "");
    r.delayMs = CAtoi(s.GetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE DELAY", n), "0"));
    r.binary = s.GetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE MODE", n), "ASCII") == "BINARY" ? 1 : 0;
  }
  ReadWindowKeys();
}

// Only WIDTH, HEIGHT or CONSOLE FONT SIZE make the section count. A file with just the position
// keys or MAXIMISED is treated as having no window section.
void CKORUDlg::ReadWindowKeys() {
  const CIniEx& s = settingsStore;
  // A file without the section (or without a usable size) leaves the window as it starts.
  const std::string width = s.GetValue(kWindow, "WIDTH", "");
  const std::string height = s.GetValue(kWindow, "HEIGHT", "");
  const std::string fontSize = s.GetValue(kWindow, "CONSOLE FONT SIZE", "");
  if (width.empty() && height.empty() && fontSize.empty()) return;
  // Sizes and places beyond what a window system takes (X11: 16-bit coordinates) are ignored,
  // as if the key were missing, and said on a grey line; the window fits what is left to its
  // screen.
  constexpr int kLargest = 32767;
  // A missing key gives 0. An out-of-range value prints a grey line and also gives 0. Text longer
  // than 24 characters is cut to its first 24 plus "...". For example, WIDTH=40000 prints
  // "[WINDOW] WIDTH=40000 ignored: not in 1..32767" and yields 0.
  const auto value = [&](const char* key, int lowest, int highest) {
    const std::string text = s.GetValue(kWindow, key, "");
    if (text.empty()) return 0;
    const int v = CAtoi(text);
    if (v >= lowest && v <= highest) return v;
    const std::string shown = text.size() > 24 ? text.substr(0, 24) + "..." : text;
    AppendToConsole(Format("[WINDOW] %s=%s ignored: not in %d..%d", key, shown.c_str(), lowest, highest),
                    colours::kHelpGrey, false, true);
    return 0;
  };
  WindowPlacement p;
  // Positions may be -32768..32767. Width and height must be at least 1, so "0" in the file is
  // reported and ignored like any other out-of-range value.
  p.x = value("POSITION X", -kLargest - 1, kLargest);
  p.y = value("POSITION Y", -kLargest - 1, kLargest);
  p.width = value("WIDTH", 1, kLargest);
  p.height = value("HEIGHT", 1, kLargest);
  // MAXIMISED counts only when it converts to exactly 1.
  p.maximised = CAtoi(s.GetValue(kWindow, "MAXIMISED", "0")) == 1;
  // The font size has no range check. The text read at the top is passed through as converted.
  p.consoleFontSize = CAtoi(fontSize);
  controls.ApplyWindowPlacement(p);
}

// The settings file is looked up through Path, which joins it to the session's folder. Whichever
// branch runs, the steps after it push the resulting values into the panes, the device path and
// the controls.
void CKORUDlg::LoadSettings() {
  settingsPath = Path("KORU.cfg");
  if (!settingsStore.Open(settingsPath)) {
    settingsFileMissing = true;
    const std::string& why = settingsStore.Error();  // empty when there is no file at all
    // With no file at all (empty error), the path is added only on an unattended start. With a
    // file that could not be read, the path and the store's error are always added, as "\n<path>:
    // <error>.".
    Notice("File KORU.cfg not found. Using the default values." +
           (why.empty() ? (unattendedStart ? "\n(" + settingsPath + ")" : std::string()) : "\n" + settingsPath + ": " + why + "."));
    ApplyMissingFileValues();
  } else {
    settingsFileMissing = false;
    ReadSettingsKeys();
  }
  UpdateStatusPane(ids::kPaneParameters);
  RecomputeDevicePath();
  WriteControls();
  // Runs the handlers registered for these ids once the controls hold the loaded values, so each
  // handler works on the new state. An id with no handler is skipped, since Command then returns
  // false.
  for (int id : {1006, 1020, 1022, 1024, 1026, 1034, 1036, 1038}) Command(id);
  // The mode pane is refreshed last, after the commands above have run.
  UpdateStatusPane(ids::kPaneMode);
}

// ReadControls comes first so the values saved are the ones the controls show now. The Enter
// target is reset to -1 on every save.
void CKORUDlg::SaveSettings() {
  ReadControls();
  enterTargetButton = -1;
  CIniEx& s = settingsStore;
  // A file missing at start is created on save, holding the keys in the order below.
  if (s.FileName().empty()) s.AdoptFile(settingsPath.empty() ? Path("KORU.cfg") : settingsPath);
  s.SetValue(kConnection, "SERIAL PORT", serialPort);
  s.SetValue(kConnection, "SERIAL SPEED", serialSpeed);
  s.SetValue(kConnection, "SERIAL PARITY", parity);
  s.SetValue(kConnection, "SERIAL STOP BITS", stopBits);
  s.SetValue(kConnection, "SERIAL CONTROLE", handshake);
  s.SetValue(kConnection, "SERIAL RECEIVE BUFFER LENGTH", int(readLength));
  s.SetValue(kScript, "SCRIPT PATH", scriptFolder);
  s.SetValue(kScript, "SCRIPT FILE NAME", scriptFileName);
  // A demo's throw-away link and display mode are not the operator's: what the demo set and the
  // operator left alone is saved as the file had it.
  DemoSettings saved{connectionType, ipAddress, ipPort, readerMode, analyze, readerModeFraming, binaryMode};
  if (demoReplaced && demoSet) {
    const DemoSettings& was = *demoReplaced;
    const DemoSettings& set = *demoSet;
    // The link trio is restored as a group. If the operator changed only the port after a demo,
    // the current type, address and port are all saved.
    if (connectionType == set.connectionType && ipAddress == set.ipAddress && ipPort == set.ipPort) {
      saved.connectionType = was.connectionType;
      saved.ipAddress = was.ipAddress;
      saved.ipPort = was.ipPort;
    }
    // Reader mode and analysis are restored together, because the ANALYSIS key encodes both.
    if (readerMode == set.readerMode && analyze == set.analyze) {
      saved.readerMode = was.readerMode;
      saved.analyze = was.analyze;
    }
    if (readerModeFraming == set.readerModeFraming) saved.readerModeFraming = was.readerModeFraming;
    if (binaryMode == set.binaryMode) saved.binaryMode = was.binaryMode;
  }
  s.SetValue(kConnection, "CONNECTION", saved.connectionType == LinkKind::kTcp ? "IP" : "SERIAL");
  s.SetValue(kConnection, "IP ADDRESS", saved.ipAddress);
  s.SetValue(kConnection, "IP PORT", saved.ipPort);
  s.SetValue(kConnection, "RECONNECT", SwitchText(autoReconnect));
  s.SetValue(kConnection, "LINE END", LineEndName(lineEnd));
  s.SetValue(kDisplay, "TIMESTAMP", SwitchText(timeStamp));
  s.SetValue(kDisplay, "BINAIRY MODE", SwitchText(saved.binaryMode));
  s.SetValue(kDisplay, "READER MODE", SwitchText(saved.readerModeFraming));
  // With analysis off, "AUCUNE" is written whatever the reader mode is. This matches
  // ApplyAnalysisSetting, which treats that text as analysis off.
  s.SetValue(kDisplay, "ANALYSIS", saved.analyze == 0 ? std::string_view("AUCUNE") : ReaderModeName(saved.readerMode));
  s.SetValue(kDisplay, "LINE FEED", SwitchText(addLineFeed));
  for (int n = 1; n <= 4; ++n) {
    const PeriodicSlot& p = periodic[n - 1];
    const ResponseSlot& r = responses[n - 1];
    s.SetValue("BINARY SEND", Key("BINARY SEND", n), binarySend[n - 1]);
    s.SetValue("ASCII SEND", Key("ASCII SEND", n), asciiSend[n - 1]);
    s.SetValue("PERIODIC SENDING", Key("PERIODIC SENDING", n), SwitchText(p.enabled));
    s.SetValue("PERIODIC SENDING", Key("PERIODIC SENDING DATA", n), p.data);
    s.SetValue("PERIODIC SENDING", Key("PERIODIC SENDING PERIOD", n), p.periodMs);
    s.SetValue("PERIODIC SENDING", Key("PERIODIC SENDING MODE", n), ModeText(p.binary));
    s.SetValue("PERIODIC SENDING", Key("PERIODIC SENDING INITIAL DELAY", n), p.initialDelayMs);
    s.SetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE", n), SwitchText(r.enabled));
    s.SetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE DATA", n), r.pattern);
    s.SetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE RESPONSE", n), r.response);
    s.SetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE DELAY", n), r.delayMs);
    s.SetValue("AUTOMATIC RESPONSE", Key("AUTOMATIC RESPONSE MODE", n), ModeText(r.binary));
  }
  WindowPlacement w;
  // When the placement cannot be read, no window key is set here, and the store keeps whatever
  // values it already held for them.
  if (controls.ReadWindowPlacement(w)) {
    s.SetValue(kWindow, "POSITION X", w.x);
    s.SetValue(kWindow, "POSITION Y", w.y);
    s.SetValue(kWindow, "WIDTH", w.width);
    s.SetValue(kWindow, "HEIGHT", w.height);
    s.SetValue(kWindow, "MAXIMISED", w.maximised ? 1 : 0);
    s.SetValue(kWindow, "CONSOLE FONT SIZE", w.consoleFontSize);
  }
  // settingsFileMissing is cleared only after a successful write. After a failure it keeps its
  // previous value.
  if (!s.Write()) dialogs.MessageBox("Unable to write the settings file " + s.FileName() + ".\n" + s.Error() + ".");
  else settingsFileMissing = false;
  std::string refused;
  // Refused keys are joined with ", ", so keys A and B give "A, B". The list is cleared afterwards
  // so the next save reports only its own refusals.
  for (const std::string& key : s.RefusedKeys()) refused += (refused.empty() ? "" : ", ") + key;
  if (!refused.empty())
    dialogs.MessageBox("A line feed cannot be stored in " + s.FileName() + ": the saved values of " + refused + " were kept.");
  s.ClearRefusedKeys();
}

}  // namespace koru
