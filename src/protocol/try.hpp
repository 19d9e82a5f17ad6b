#pragma once
// Propagation helpers for std::expected-returning code.
//
//   HOST_TRY(auto value, reader.readUInt32());   // declares `value` or returns the error
//   HOST_TRY_VOID(writeAll(fd, bytes));            // returns the error of a void expected
#include <expected>
#include <utility>

#define HOST_TRY_CONCAT_INNER(a, b) a##b
#define HOST_TRY_CONCAT(a, b) HOST_TRY_CONCAT_INNER(a, b)

#define HOST_TRY_IMPL(tmp, decl, expr)                  \
  auto tmp = (expr);                                    \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()

#define HOST_TRY(decl, expr) HOST_TRY_IMPL(HOST_TRY_CONCAT(host_try_, __LINE__), decl, expr)

#define HOST_TRY_VOID(expr)                                              \
  do {                                                                   \
    auto host_try_void_ = (expr);                                        \
    if (!host_try_void_) return std::unexpected(std::move(host_try_void_).error()); \
  } while (false)
