// The one failure style of the libraries: a function that can fail returns a
// Status (or a Result<T>) with the reason in words; the program layer prints
// it as the message its users expect.  No library function prints a failure
// of its own except the few whose console lines are part of their contract.
#pragma once

#include <string>
#include <utility>

namespace base {

struct Status {
  bool ok = true;
  std::string reason;  // empty when ok

  static Status success() { return {}; }
  static Status failure(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return ok; }
};

// A value or the reason there is none.
template <typename T>
struct Result {
  T value{};
  Status status;

  static Result of(T v) { return {std::move(v), Status::success()}; }
  static Result failure(std::string why) { return {T{}, Status::failure(std::move(why))}; }
  explicit operator bool() const { return status.ok; }
  const std::string &reason() const { return status.reason; }
};

}  // namespace base
