#pragma once
// Script files: the parser (bytes in, steps and variables out) and the runner that executes the
// steps on the session, pausing on timer 105.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "send_view.h"

namespace koru {

enum class ScriptStepKind : int { kNone = 0, kAscii = 1, kBinary = 2, kPause = 3, kComment = 4 };

struct ScriptStep {
  std::string text;  // ASCII order, binary order bytes, or comment
  int number = 0;    // pause in milliseconds
  ScriptStepKind kind = ScriptStepKind::kNone;
  bool operator==(const ScriptStep&) const = default;
};

inline constexpr size_t kMaxScriptSteps = 1000;
// A larger script file is refused before it is read.
inline constexpr size_t kMaxScriptFileBytes = size_t(1) << 20;

struct ParsedScript {
  std::vector<ScriptStep> steps;  // at most kMaxScriptSteps
  std::string variableX, variableY, variableZ;
  // Set when a line stopped the load; steps are then meaningless.
  std::optional<std::string> error;
};

// An order (an A line after its variables, a B line's bytes) longer than the manual sends'
// limit is an error naming its line; A orders count the line end of asciiEndBytes that they
// leave with. A B line's hex may hold blanks between byte pairs.
ParsedScript ParseScript(std::string_view bytes, size_t asciiEndBytes = 0);

// Reads a whole regular file of at most kMaxScriptFileBytes; on failure returns nothing and
// sets errorText to the reason (the system's, or why the file is refused).
std::optional<std::string> ReadScriptFile(const std::string& path, std::string& errorText);

class ScriptRunner {
 public:
  explicit ScriptRunner(const SendView& view) : v_(view) {}

  // "&Execute Script" (chooseFile) and "Execute &Last Script".
  void OnScriptCommand(bool chooseFile);
  // Reads the bytes of a script into the step table and starts the run.
  void LoadScript(std::string_view bytes);
  // Executes steps from the current index up to the next pause or the end.
  void RunScriptSteps();
  // Timer 105.
  void OnResumeTimer();

  // A run is in progress (paused) only while the session's operation state says so: stopping
  // all sending ends it.
  bool Running() const;
  size_t CurrentIndex() const { return index_; }
  const std::vector<ScriptStep>& Steps() const { return steps_; }
  const std::string& VariableX() const { return x_; }
  const std::string& VariableY() const { return y_; }
  const std::string& VariableZ() const { return z_; }

 private:
  // The file-open dialog and the stored script location; the chosen path or nothing.
  std::optional<std::string> ChooseScriptFile();
  void StoreScriptLocation();

  SendView v_;
  std::vector<ScriptStep> steps_;
  size_t index_ = 0;
  bool running_ = false;
  std::string x_, y_, z_;
};

}  // namespace koru
