#pragma once

#include <exception>
#include <string>
#include <utility>

#include "imaging/rules/failure.h"
#include "imaging/rules/messages.h"

// The error that abandons a run. Only the top level reports it. Layers below
// raise it with a Failure; the words come from messages::Describe.
class TRuntimeException : public std::exception {
 public:
  explicit TRuntimeException(const Failure& failure) : message_(messages::Describe(failure)) {}
  // Words already chosen: the run's own lines before a failure, say.
  explicit TRuntimeException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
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
