#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Why a run cannot go on, as a value: what went wrong and what it concerns.
// The layer that finds a failure says this much and no more; the words a
// user reads are chosen from it in one place (messages::Describe).
struct Failure {
  enum class Kind {
    kCantLoadImage,       // `name`: no decoder takes it, or it turned out damaged
    kCantWriteImage,      // `name`: the strip cannot be created or put in place
    kStreamRead,          // a file could not be read under the program
    kStreamWrite,         // the strip's bytes could not all be written
    kNotEnoughMemory,     // the memory a `width` x `height` strip needs cannot be had
    kNoMemory,            // memory the run needed before its strip was planned
    kStripSideZero,       // a strip with no pixels
    kStripSideOverLimit,  // a strip wider or higher than a PNG may be here
    kNoExecutableFolder,  // start-up cannot tell where the executable is
    kCantEnterFolder,     // or cannot make that folder the working directory
    kCantListFolder,      // the system would open no more files, not even the folder
    kLastKind = kCantListFolder,  // for whoever goes through every kind
  };

  Kind kind = Kind::kCantLoadImage;
  std::string name;
  int64_t width = 0;
  int64_t height = 0;

  static Failure Of(Kind kind) {
    Failure failure;
    failure.kind = kind;
    return failure;
  }
  static Failure CantLoadImage(std::string name) { return Named(Kind::kCantLoadImage, std::move(name)); }
  static Failure CantWriteImage(std::string name) { return Named(Kind::kCantWriteImage, std::move(name)); }
  static Failure NotEnoughMemory(int64_t width, int64_t height) {
    Failure failure = Of(Kind::kNotEnoughMemory);
    failure.width = width;
    failure.height = height;
    return failure;
  }

 private:
  static Failure Named(Kind kind, std::string name) {
    Failure failure = Of(kind);
    failure.name = std::move(name);
    return failure;
  }
};
