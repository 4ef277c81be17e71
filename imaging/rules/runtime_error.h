#pragma once

#include <exception>
#include <string>
#include <utility>

#include "imaging/rules/failure.h"
#include "imaging/rules/messages.h"

// The error that abandons a run, carrying its Failure as a value up to the
// run's end (RunStrip), which hands it to main to be worded, once
// (messages::Describe). Raising it words nothing, so no allocation can
// stand between a failure and its report. Message() words it for whoever
// catches it elsewhere (tests, tools); what() only names the error.
class TRuntimeException : public std::exception {
 public:
  explicit TRuntimeException(Failure failure) : failure_(std::move(failure)) {}
  const Failure& failure() const noexcept { return failure_; }
  Failure& failure() noexcept { return failure_; }  // to move it on without copying
  const char* what() const noexcept override { return "run failure (Message() words it)"; }
  std::string Message() const { return messages::Describe(failure_); }

 private:
  Failure failure_;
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
