#pragma once
// What the master's fallible steps return: done (with a value, for Result),
// or the reason they failed, in words for the log or the operator. The
// reason is the whole message a caller shows; nothing else carries it.

#include <optional>
#include <string>
#include <utility>

namespace veltra {

// The reason a step failed.
struct Failure {
  std::string reason;
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // done
  Status(Failure failure) : failed_(true), reason_(std::move(failure.reason)) {}  // NOLINT

  bool ok() const { return !failed_; }
  // Empty when ok.
  const std::string& reason() const { return reason_; }

 private:
  bool failed_ = false;
  std::string reason_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}                        // NOLINT
  Result(Failure failure) : reason_(std::move(failure.reason)) {}      // NOLINT

  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Empty when ok.
  const std::string& reason() const { return reason_; }

 private:
  std::optional<T> value_;
  std::string reason_;
};

}  // namespace veltra
