// Result<T>: a value or an AgentError. No operator bool (it hides bugs when T
// is bool); reading the wrong side aborts instead of being undefined.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "error/agent_error.h"

namespace vqx {

namespace detail {
// Reached only through a programming mistake, so it prints what was misread and ends the process.
[[noreturn]] inline void bad_result_access(const char* what) {
  std::fprintf(stderr, "VQX Agent internal error: %s\n", what);
  std::abort();
}
}  // namespace detail

template <typename T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit so that a function can return a plain value or an AgentError
  // directly. They select the alternative by index, which is what has_value and has_error test.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(AgentError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  bool has_value() const { return state_.index() == 0; }
  // Not simply the opposite of has_value: if a throwing move leaves the variant without a value,
  // both are false and either accessor aborts.
  bool has_error() const { return state_.index() == 1; }

  T& value() & { check_value(); return std::get<0>(state_); }
  const T& value() const& { check_value(); return std::get<0>(state_); }
  // Returns a reference into this result, not a new object, so on a temporary it must be consumed
  // within the same expression.
  T&& value() && { check_value(); return std::get<0>(std::move(state_)); }

  const AgentError& error() const& { check_error(); return std::get<1>(state_); }
  AgentError&& error() && { check_error(); return std::get<1>(std::move(state_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  void check_value() const { if (!has_value()) detail::bad_result_access("value of a failed result"); }
  void check_error() const { if (!has_error()) detail::bad_result_access("error of a successful result"); }

  std::variant<T, AgentError> state_;
};

// Success carries no data here, so a flag replaces the variant and a default-constructed result
// means success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AgentError error) : error_(std::move(error)), failed_(true) {}  // NOLINT(implicit)

  bool has_value() const { return !failed_; }
  bool has_error() const { return failed_; }
  void value() const { if (failed_) detail::bad_result_access("value of a failed result"); }

  const AgentError& error() const& { check_error(); return error_; }
  AgentError&& error() && { check_error(); return std::move(error_); }

 private:
  void check_error() const { if (!failed_) detail::bad_result_access("error of a successful result"); }

  // AgentError has no default constructor, so a placeholder fills the field; check_error keeps it
  // from being read while failed_ is false.
  AgentError error_ = AgentError::io(0, {"unset result", {}});
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace vqx

// The extra level makes __LINE__ expand before pasting; joined directly, every temporary would get
// the same literal name.
#define VQX_CONCAT_INNER(a, b) a##b
#define VQX_CONCAT(a, b) VQX_CONCAT_INNER(a, b)

// VQX_TRY(auto x, expr); declares x from a successful result, or returns its error.
#define VQX_TRY(decl, expr) VQX_TRY_IMPL(VQX_CONCAT(vqx_try_result_, __LINE__), decl, expr)
// Expands to several statements so that decl stays visible afterwards; it therefore needs a braced
// block, not the bare body of an if. The temporary's name comes from the line number, so two uses
// on one line in the same scope would clash. The returned AgentError converts to the enclosing
// function's Result, whose value type may differ from that of expr.
#define VQX_TRY_IMPL(tmp, decl, expr)                  \
  auto tmp = (expr);                                   \
  if (tmp.has_error()) return std::move(tmp).error();  \
  decl = std::move(tmp).value()

// VQX_RETURN_IF_ERROR(expr); returns the error of a failed result.
#define VQX_RETURN_IF_ERROR(expr)                                              \
  do {                                                                         \
    auto vqx_status_ = (expr);                                                 \
    if (vqx_status_.has_error()) return std::move(vqx_status_).error();        \
  } while (false)
