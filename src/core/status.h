#pragma once
// Status: how the link and file layers say whether an operation worked and, when it did not,
// why, in the words an operator reads ("permission denied", "no answer within 5 s"), with the
// system's error number where there is one. One convention for every layer below the window.
#include <string>
#include <utility>

namespace koru {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status Failure(std::string reason, int error = 0) {
    Status s;
    s.failed_ = true;
    s.reason_ = reason.empty() ? std::string("failed") : std::move(reason);
    s.error_ = error;
    return s;
  }
  // The system's description of errno value `error`, lower-cased as it reads inside a line.
  static Status FromErrno(int error);

  bool Ok() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  // Empty on success.
  const std::string& Reason() const { return reason_; }
  // The errno value behind the failure, 0 when it has none.
  int Error() const { return error_; }

 private:
  bool failed_ = false;
  int error_ = 0;
  std::string reason_;
};

// "Permission denied" -> "permission denied": system texts read inside a sentence.
std::string LowerFirst(std::string text);

}  // namespace koru
