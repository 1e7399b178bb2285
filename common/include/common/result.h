// The outcome of an operation that can fail, as the storage client and the engine facade
// return it: the value, or an Error with a code and a message for people. A layer that
// detects a failure returns it; the layer that decides what the failure means logs it.
//
// Modelled on std::expected (C++23), which this compiler does not have: Result<T, E> holds
// a T or an E; Result<void, E> holds nothing or an E. E defaults to Error; a layer whose
// callers need more than the code and the message derives its error from Error.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace Common {

struct Error {
  // What failed, in a category of its own layer (see std::error_category); a code the
  // caller compares with the layer's enum: error.code == FailureCause::kNotFound.
  std::error_code code;
  // The failure for people, on one line: what failed and, where known, what to check.
  std::string message;
};

// An error on its way into a Result (as std::unexpected): return Fail(error).
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> Fail(E&& error) {
  return {std::forward<E>(error)};
}

namespace detail {
// Reading the value of a Result that holds an error (or the reverse) is a programming error.
[[noreturn]] inline void WrongAlternative(const char* what) { throw std::logic_error(what); }
}  // namespace detail

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Failure<G> failure) : m_state(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const noexcept { return m_state.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return Get<0>(*this, "Result holds an error"); }
  const T& value() const& { return Get<0>(*this, "Result holds an error"); }
  T&& value() && { return std::move(Get<0>(*this, "Result holds an error")); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  E& error() & { return Get<1>(*this, "Result holds a value"); }
  const E& error() const& { return Get<1>(*this, "Result holds a value"); }
  E&& error() && { return std::move(Get<1>(*this, "Result holds a value")); }

 private:
  template <size_t I, class Self>
  static auto& Get(Self& self, const char* wrong) {
    if (self.m_state.index() != I) detail::WrongAlternative(wrong);
    return *std::get_if<I>(&self.m_state);
  }

  std::variant<T, E> m_state;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Failure<G> failure) : m_error(std::in_place, std::move(failure.error)) {}

  bool has_value() const noexcept { return !m_error.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {
    if (m_error) detail::WrongAlternative("Result holds an error");
  }

  E& error() & { return Checked(*this); }
  const E& error() const& { return Checked(*this); }
  E&& error() && { return std::move(Checked(*this)); }

 private:
  template <class Self>
  static auto& Checked(Self& self) {
    if (!self.m_error) detail::WrongAlternative("Result holds a value");
    return *self.m_error;
  }

  std::optional<E> m_error;
};

}  // namespace Common
