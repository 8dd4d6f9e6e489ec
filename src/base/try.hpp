#pragma once

// KAVIX_TRY(expr): evaluates a Result (or std::expected) and, on failure,
// returns its error from the enclosing function; otherwise the expression's
// value is the success value (void for Result<void>).
//
//   auto bytes = KAVIX_TRY(read_regular_file(path, kMaxBytes));
//   KAVIX_TRY(write_all(fd, text));
//
// A GNU statement expression (g++ and clang), so it cannot be used inside a
// constant expression or as a default argument.

#include <expected>
#include <utility>

#define KAVIX_TRY(expr)                                                   \
  __extension__({                                                         \
    auto&& kavix_try_result_ = (expr);                                    \
    if (!kavix_try_result_) [[unlikely]]                                  \
      return std::unexpected(std::move(kavix_try_result_).error());       \
    std::move(kavix_try_result_).value();                                 \
  })

// The same, with the error rewrapped by `wrap(Error) -> Error` first:
//   KAVIX_TRY_WITH(open_regular_file(p), [&](Error e) { return cannot_open(std::move(e), p); });
#define KAVIX_TRY_WITH(expr, wrap)                                        \
  __extension__({                                                         \
    auto&& kavix_try_result_ = (expr);                                    \
    if (!kavix_try_result_) [[unlikely]]                                  \
      return std::unexpected((wrap)(std::move(kavix_try_result_).error())); \
    std::move(kavix_try_result_).value();                                 \
  })
