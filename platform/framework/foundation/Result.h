// The one way a fallible call of the platform or the engine reports: a value
// or an Error, one line saying what could not be done and why. The line never
// starts with the program's name: the engine adds that once, when it prints.
// (The module's host-facing calls keep their own shape: an initialiser that
// fails gives null, the picture loader prints its own messages.)
#pragma once

#include <optional>
#include <string>
#include <type_traits>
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
class Result;

// What a Result<T> may be made from besides an Error: what makes a T.
template <typename U, typename T>
concept MakesValue =
    std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
    !std::is_same_v<std::remove_cvref_t<U>, Result<T>>;

template <typename T>
class [[nodiscard]] Result {
 public:
  // From anything a T is made of, so that a function returning
  // Result<std::unique_ptr<Base>> can return a std::unique_ptr<Derived>.
  // MakesValue leaves Result itself out: copies and moves are not hidden.
  template <MakesValue<T> U>
  // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
  Result(U&& value) : _state(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : _state(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return _state.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() { return std::get<0>(_state); }
  const T& value() const { return std::get<0>(_state); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Only when !ok().
  [[nodiscard]] const Error& error() const { return std::get<1>(_state); }

 private:
  std::variant<T, Error> _state;
};

// Success carrying nothing, or an Error. Spelled Result<void> everywhere:
// the name Status is taken by Xlib, as a macro for int, and a header that
// declared functions returning Status would silently declare them returning
// int wherever it follows Xlib's.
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
