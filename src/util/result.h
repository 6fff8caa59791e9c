// Result<T, E>: the value of an operation or the error it expected to meet.
// Expected failures travel as values; exceptions are kept for internal faults.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace quenla {

// Tags an error for construction: `return Err(JsonError{...});`.
// (A constructor rather than an aggregate: parenthesised aggregate
// initialisation is missing from some compilers still in use, clang 14 among
// them.)
template <typename E>
struct Err {
  explicit Err(E e) : error(std::move(e)) {}
  E error;
};
template <typename E>
Err(E) -> Err<E>;

// Holds either a value (ok) or an error. Accessing the wrong side is a
// programming fault (std::bad_variant_access).
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> v_;
};

// A result without a value.
struct Unit {
  bool operator==(const Unit&) const = default;
};

}  // namespace quenla
