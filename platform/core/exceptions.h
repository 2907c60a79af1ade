// The exception family every layer of the system raises and catches. Each
// subsystem derives its own family from Exception; the message is the text
// shown to the user when an exception reaches the event loop.
#ifndef QN_PLATFORM_CORE_EXCEPTIONS_H
#define QN_PLATFORM_CORE_EXCEPTIONS_H

#include <cstdio>
#include <exception>
#include <new>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define QN_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  }

// Raised to end an operation quietly: the event loop shows no message for it.
QN_DECLARE_EXCEPTION(EAbort, Exception);
// A text that does not convert to a number, date or boolean.
QN_DECLARE_EXCEPTION(EConvertError, Exception);
// An index, capacity or count of a list out of bounds.
QN_DECLARE_EXCEPTION(EListError, Exception);
QN_DECLARE_EXCEPTION(EOutOfMemory, Exception);
QN_DECLARE_EXCEPTION(EInvalidOperation, Exception);
QN_DECLARE_EXCEPTION(EInvalidPointer, Exception);
// Errors of datasets, fields and data sources.
QN_DECLARE_EXCEPTION(EDatabaseError, Exception);
// A variant used as a type it cannot turn into.
QN_DECLARE_EXCEPTION(EVariantError, Exception);
// Component naming and ownership errors.
QN_DECLARE_EXCEPTION(EComponentError, Exception);
// Stream failures: short reads and writes, files that cannot be created or opened.
QN_DECLARE_EXCEPTION(EStreamError, Exception);
QN_DECLARE_EXCEPTION(EReadError, EStreamError);
QN_DECLARE_EXCEPTION(EWriteError, EStreamError);
QN_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QN_DECLARE_EXCEPTION(EFOpenError, EStreamError);

// A failed file operation, with the operating system's error number.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

// What a program tells of memory that ran out (std::bad_alloc) where no
// nearer code answers for it: the work under way ended there.
constexpr const char kOutOfMemoryText[] = "There is not enough memory to go on; the operation was stopped where it ran out";

// A program's main body, run so that memory running out where no nearer
// code answers for it ends the program with that text on standard error
// and exit status 1, never with the runtime's abort.
template <class Body>
int RunTellingOutOfMemory(const char* program, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: %s\n", program, kOutOfMemoryText);
    return 1;
  }
}

#endif  // QN_PLATFORM_CORE_EXCEPTIONS_H
