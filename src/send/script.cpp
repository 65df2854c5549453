/*
 * Turns a script file into steps and plays them on the session. ParseScript reads the bytes line
 * by line: the first command letter of a line picks the step, and the rest of the line up to its
 * line feed is the argument. X, Y and Z lines grow their variables as they come, so an A line
 * expands with what the lines above it gave. OnScriptCommand checks the link and the operation
 * state, reads the file through ReadScriptFile and hands it to LoadScript. RunScriptSteps then
 * plays steps up to a pause, whose timer leads back through OnResumeTimer; operationState stays 1
 * from the start of a run to its end.
 */
#include "script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hex_order.h"
#include "ids.h"
#include "manual_send.h"
#include "send_common.h"
#include "send_view.h"
#include "text.h"

namespace koru {

namespace {

constexpr HexOrderTexts kHexTexts{.oddCount = "Error: The character length must be even!",
                                  .notHex = "Error: Invalid Character (Must Be Hex)!"};
constexpr const char* kDisconnected = "Sending Script Impossible: Reader Disconnected!";
constexpr const char* kBusy = "Sending Script Impossible: Another Operation In Progress!";
constexpr const char* kOpenFailed = "Can not open the file!\nBecause ";
constexpr size_t kMaxReasonLength = 255;

// Any character of a line before one of these letters is skipped, so a line "Pause 100" starts an
// A command at its 'a', with the argument "use 100".
bool IsCommandLetter(char c) {
  switch (c) {
    case 'A': case 'B': case 'C': case 'R': case 'X': case 'Y': case 'Z':
    case 'a': case 'b': case 'c': case 'r': case 'x': case 'y': case 'z':
      return true;
    default:
      return false;
  }
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Replaces the first occurrence of the lower-case marker, or failing that of the upper-case one.
void SubstituteFirst(std::string& text, const char* lower, const char* upper,
                     const std::string& value) {
  // Only the two marker bytes are replaced, and only once: in "%X-%x" with X holding "7", the
  // lower-case marker wins and the text becomes "%X-7".
  size_t at = text.find(lower);
  if (at == std::string::npos) at = text.find(upper);
  if (at != std::string::npos) text.replace(at, 2, value);
}

}  // namespace

ParsedScript ParseScript(std::string_view bytes, size_t asciiEndBytes) {
  ParsedScript out;
  size_t lineNumber = 1;
  // Every order obeys the manual sends' limit, so that a script's steps hold at most
  // kMaxScriptSteps such orders whatever its variables expand to.
  auto tooLong = [&](size_t orderBytes, size_t endBytes) {
    if (orderBytes + endBytes <= kMaxManualBinaryBytes) return false;
    out.error = Format("Error: Line %zu: the order is too long (%zu bytes at most%s)!", lineNumber,
                       kMaxManualBinaryBytes, endBytes ? ", line end included" : "");
    return true;
  };
  bool inCommand = false;  // a command letter was found on this line
  // The first '=' after the letter is dropped wherever it stands on the line: "A=x=1" gives "x=1"
  // and "Ax=1" gives "x1".
  bool discardEquals = false;
  char letter = 0;
  std::string argument;

  auto store = [&](ScriptStep step) {
    // Steps past kMaxScriptSteps are dropped without an error, but the lines after them are still
    // parsed: their variables still grow and their errors still stop the load.
    if (out.steps.size() < kMaxScriptSteps) out.steps.push_back(std::move(step));
  };

  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (inCommand) {
        switch (letter) {
          case 'A': {
            // The length is checked before the first substitution and after each one, with the
            // line end counted every time, so the error comes at the first step that passes the
            // limit.
            if (tooLong(argument.size(), asciiEndBytes)) return out;
            std::string text = argument;
            SubstituteFirst(text, "%x", "%X", out.variableX);
            if (tooLong(text.size(), asciiEndBytes)) return out;
            SubstituteFirst(text, "%y", "%Y", out.variableY);
            if (tooLong(text.size(), asciiEndBytes)) return out;
            SubstituteFirst(text, "%z", "%Z", out.variableZ);
            if (tooLong(text.size(), asciiEndBytes)) return out;
            store({std::move(text), 0, ScriptStepKind::kAscii});
            break;
          }
          case 'B': {
            if (argument.empty()) break;
            const std::string where = Format("Line %zu: ", lineNumber);
            HexOrderTexts texts = kHexTexts;
            texts.where = where;
            HexOrder order = ReadHexOrder(argument, texts);
            if (!order.Ok()) {
              out.error = std::move(order.refusal);
              return out;
            }
            if (order.bytes.empty()) break;  // blanks only
            if (tooLong(order.bytes.size(), 0)) return out;
            store({std::move(order.bytes), 0, ScriptStepKind::kBinary});
            break;
          }
          case 'C': {
            std::string text = argument;
            // '^' stands for a line break, which a comment held on one line could not carry
            // otherwise.
            std::replace(text.begin(), text.end(), '^', '\n');
            store({std::move(text), 0, ScriptStepKind::kComment});
            break;
          }
          case 'R':
            // The number is stored as given; RunScriptSteps raises it to at least 10 ms through
            // TimerIntervalMs, so "R=0" pauses for 10 ms.
            store({{}, CAtoi(argument), ScriptStepKind::kPause});
            break;
          // Several X lines concatenate their arguments. Only A lines below them see the result,
          // and a variable is never length-checked on its own.
          case 'X': out.variableX += argument; break;
          case 'Y': out.variableY += argument; break;
          case 'Z': out.variableZ += argument; break;
        }
      }
      inCommand = false;
      argument.clear();
      ++lineNumber;
      continue;
    }
    if (!inCommand) {
      if (IsCommandLetter(c)) {
        inCommand = true;
        letter = Upper(c);
        discardEquals = true;
      }
      continue;
    }
    if (c == '=' && discardEquals) {
      discardEquals = false;
      continue;
    }
    argument += c;
  }
  // A last line without its line feed stores nothing.
  return out;
}

// Only a path that stat reports as a regular file is opened, non-blocking and without becoming a
// controlling terminal. The file is then read in 64 KiB pieces, and errno is saved before close
// can change it.
std::optional<std::string> ReadScriptFile(const std::string& path, std::string& errorText) {
  errorText.clear();
  // Looked at before opening: a FIFO would block the open, a device would be opened.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    errorText = std::strerror(errno);
    return std::nullopt;
  }
  const int fd = S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd < 0) {
    errorText = S_ISREG(st.st_mode) ? std::strerror(errno)
                : S_ISDIR(st.st_mode)   ? std::strerror(EISDIR)
                                        : "it is not a regular file";
    return std::nullopt;
  }
  std::string content;
  // The type is checked again on the open descriptor, since the path may name another file than
  // the one stat saw.
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  int error = 0;
  if (regular && size_t(st.st_size) <= kMaxScriptFileBytes) {
    char buffer[65536];
    // The loop stops once content passes kMaxScriptFileBytes, so a file that grew after fstat is
    // read at most one buffer beyond the limit and is then refused below.
    while (content.size() <= kMaxScriptFileBytes) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : 0;
        break;
      }
      content.append(buffer, size_t(n));
    }
  }
  ::close(fd);
  if (!regular) errorText = "it is not a regular file";
  else if (size_t(st.st_size) > kMaxScriptFileBytes || content.size() > kMaxScriptFileBytes)
    errorText = Format("it is larger than %zu MiB", kMaxScriptFileBytes >> 20);
  else if (error != 0)
    errorText = std::strerror(error);
  if (!errorText.empty()) return std::nullopt;
  return content;
}

bool ScriptRunner::Running() const { return running_ && v_.operationState == 1; }

void ScriptRunner::OnScriptCommand(bool chooseFile) {
  // A paused run goes on; the new script is then refused below.
  v_.orders.StopAllSending(true);
  if (!v_.display.connected) {
    v_.dialogs.MessageBox(kDisconnected);
    return;
  }
  // A script already running keeps operationState at 1, so a second script is refused here.
  if (v_.operationState != 0) {
    v_.dialogs.MessageBox(kBusy);
    return;
  }

  std::string path;
  if (chooseFile) {
    std::optional<std::string> chosen = ChooseScriptFile();
    if (!chosen) return;
    path = *chosen;
  } else {
    if (v_.settings.scriptFolder.empty() || v_.settings.scriptFileName.empty()) return;
    // The folder keeps its trailing separator; the doubled one is harmless.
    path = v_.settings.scriptFolder + "/" + v_.settings.scriptFileName;
  }

  std::string reason;
  std::optional<std::string> content = ReadScriptFile(path, reason);
  if (!content) {
    v_.dialogs.MessageBox(kOpenFailed + reason.substr(0, kMaxReasonLength));
    return;
  }
  LoadScript(*content);
}

std::optional<std::string> ScriptRunner::ChooseScriptFile() {
  FileChoice choice;
  choice.defaultExtension = "script";
  choice.initialName = "*.script";
  choice.filter = "Script Files (*.script)|*.script|All Files (*.*)|*.*||";
  choice.initialFolder = v_.settings.scriptFolder.empty() ? v_.programFolder : v_.settings.scriptFolder;
  choice.mustExist = true;
  std::optional<std::string> chosen = v_.dialogs.ChooseOpenFile(choice);
  if (!chosen) return std::nullopt;

  // A path without '/' gives the whole text as the file name and an empty folder. Otherwise the
  // folder keeps its trailing '/', which OnScriptCommand then doubles.
  size_t slash = chosen->rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  v_.settings.scriptFileName = chosen->substr(nameStart);
  v_.settings.scriptFolder = chosen->substr(0, nameStart);
  StoreScriptLocation();
  return chosen;
}

void ScriptRunner::StoreScriptLocation() {
  CIniEx& store = v_.settingsStore;
  // KORU.cfg was missing at start: the script location creates it.
  if (store.FileName().empty())
    store.AdoptFile(v_.settingsPath.empty() ? v_.programFolder + "/KORU.cfg" : v_.settingsPath);
  store.SetValue("SCRIPT", "SCRIPT PATH", v_.settings.scriptFolder);
  store.SetValue("SCRIPT", "SCRIPT FILE NAME", v_.settings.scriptFileName);
  if (store.Write()) v_.settingsFileMissing = false;
}

// Every earlier step, variable and index is cleared first, so a refused script leaves the runner
// empty and not running.
void ScriptRunner::LoadScript(std::string_view bytes) {
  steps_.clear();
  x_.clear();
  y_.clear();
  z_.clear();
  index_ = 0;
  running_ = false;

  // The length of the current line end is passed, so each A order is checked with the bytes it
  // will actually leave with.
  ParsedScript parsed = ParseScript(bytes, LineEndBytes(v_.settings.lineEnd).size());
  if (parsed.error) {
    v_.dialogs.MessageBox(*parsed.error);
    return;
  }
  steps_ = std::move(parsed.steps);
  x_ = std::move(parsed.variableX);
  y_ = std::move(parsed.variableY);
  z_ = std::move(parsed.variableZ);
  if (steps_.empty()) return;
  v_.operationState = 1;
  running_ = true;
  RunScriptSteps();
}

void ScriptRunner::RunScriptSteps() {
  for (;;) {
    // The end of the steps ends the run: operationState goes back to 0 and the resume timer is
    // stopped, whether or not a pause armed it.
    if (index_ >= steps_.size()) {
      v_.operationState = 0;
      running_ = false;
      v_.timers.StopTimer(ids::kTimerScriptResume);
      return;
    }
    // The index moves past the step before the step acts, so a pause resumes at the step after it.
    const ScriptStep step = steps_[index_++];
    switch (step.kind) {
      case ScriptStepKind::kPause:
        v_.timers.StartTimer(ids::kTimerScriptResume, TimerIntervalMs(step.number));
        return;
      case ScriptStepKind::kComment:
        if (!step.text.empty()) v_.orders.EchoSentOrder(step.text, colours::kScript);
        break;
      case ScriptStepKind::kAscii:
        if (!step.text.empty()) SendAsciiText(v_, step.text, colours::kScript);
        break;
      case ScriptStepKind::kBinary:
        // The bytes serve both as the echo and as what is sent, with no line end added, unlike
        // ASCII orders, which SendAsciiText extends.
        if (!step.text.empty()) v_.orders.SendOrder(step.text, colours::kScript, step.text);
        break;
      case ScriptStepKind::kNone:
        break;
    }
  }
}

// When operationState has left 1 during a pause, the run is dropped here: the timer stops and the
// remaining steps never play.
void ScriptRunner::OnResumeTimer() {
  if (!Running()) {
    running_ = false;
    v_.timers.StopTimer(ids::kTimerScriptResume);
    return;
  }
  RunScriptSteps();
}

}  // namespace koru
