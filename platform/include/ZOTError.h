// The system library's error class and its error scope.
//
// Errors are C++ exceptions of class ZOTError. A scope that must not let
// them out catches them (PLXTkCompatCtx marks such a scope) and hands them to
// ZOTError::Flush, which prints one "<* " line; code outside a scope passes
// them on with PLXTkCompatCtx::Rethrow.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

class ZOTError : public std::exception {
 public:
  ZOTError(std::string message, const char* unit, int line)
      : message_(std::move(message)), unit_(unit ? unit : ""), line_(line) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Unit() const { return unit_; }
  int Line() const { return line_; }

  // Throws `error`.
  [[noreturn]] static void Throw(const ZOTError& error);
  // Prints "<* ZOTError: MESSAGE (UNIT:LINE)" on standard output and flushes.
  static void Flush(const ZOTError& error);

 private:
  std::string message_;
  std::string unit_;
  int line_;
};

// The out-of-memory error of the mathematics library, for `bytes` asked for.
class ZOTPLXNoMoreMemoryError : public ZOTError {
 public:
  ZOTPLXNoMoreMemoryError(size_t bytes, const char* unit, int line);
};

// The compatibility error scope. Construct it where a scope begins; it keeps
// nothing but marks the scope in the code.
class PLXTkCompatCtx {
 public:
  PLXTkCompatCtx() = default;
  // Passes `error` on to the caller.
  [[noreturn]] static void Rethrow(const ZOTError& error) { throw error; }
};
