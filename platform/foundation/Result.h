// The one way a fallible call of the platform or the engine reports: a value
// or an Error, one line saying what could not be done and why. The line never
// starts with the program's name: the engine adds that once, when it prints.
// (The module's host-facing calls keep their own shape: an initialiser that
// fails gives null, the picture loader prints its own messages.)
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

class Error {
 public:
  explicit Error(std::string message) : _message(std::move(message)) {}

  [[nodiscard]] const std::string& message() const { return _message; }
  // The same failure seen from further out: "context: message".
  [[nodiscard]] Error within(const std::string& context) const {
    return Error(context + ": " + _message);
  }

 private:
  std::string _message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : _state(std::move(value)) {}    // NOLINT(google-explicit-constructor)
  Result(Error error) : _state(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return _state.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() { return std::get<0>(_state); }
  const T& value() const { return std::get<0>(_state); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  // Only when !ok().
  [[nodiscard]] const Error& error() const { return std::get<1>(_state); }

 private:
  std::variant<T, Error> _state;
};

// Success carrying nothing, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : _error(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !_error.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  [[nodiscard]] const Error& error() const { return *_error; }

 private:
  std::optional<Error> _error;
};

using Status = Result<void>;
