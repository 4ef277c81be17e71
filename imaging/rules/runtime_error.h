#pragma once

#include <exception>
#include <string>
#include <utility>

#include "imaging/rules/failure.h"
#include "imaging/rules/messages.h"

// The error that abandons a run, carrying its Failure as a value up to the
// run's end (RunStrip), which hands it to main to be worded once
// (messages::Describe). what() and Message() give those words too, for
// whoever catches it elsewhere (tests, tools).
class TRuntimeException : public std::exception {
 public:
  explicit TRuntimeException(Failure failure)
      : failure_(std::move(failure)), message_(messages::Describe(failure_)) {}
  const Failure& failure() const noexcept { return failure_; }
  Failure& failure() noexcept { return failure_; }  // to move it on without copying
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  Failure failure_;
  std::string message_;
};

// Stream failures. A decoder that meets one has refused its file.
class TStreamException : public TRuntimeException {
 public:
  using TRuntimeException::TRuntimeException;
};

class TStreamReadException : public TStreamException {
 public:
  TStreamReadException() : TStreamException(Failure::Of(Failure::Kind::kStreamRead)) {}
};

class TStreamWriteException : public TStreamException {
 public:
  TStreamWriteException() : TStreamException(Failure::Of(Failure::Kind::kStreamWrite)) {}
};
