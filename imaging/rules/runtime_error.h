#pragma once

#include <exception>
#include <string>
#include <utility>

#include "imaging/rules/messages.h"

// The error that abandons a run. Only the top level reports it.
class TRuntimeException : public std::exception {
 public:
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
  TStreamReadException() : TStreamException(messages::kStreamRead) {}
};

class TStreamWriteException : public TStreamException {
 public:
  TStreamWriteException() : TStreamException(messages::kStreamWrite) {}
};
