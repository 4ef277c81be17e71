#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "strip/image.h"
#include "strip/workers.h"

// Small pictures decoded whole on the run's workers while intake opens the
// next files: a folder of many small pictures would otherwise be decoded
// one after another on the intake thread.
//
// Which thread does what. The thread that adds a picture hands over its
// image's source, which is the decoding task's alone from then on; the
// image keeps no source until Settle, on the adding thread, gives each back:
// decoded whole, or as it failed, its reports kept.
class WholeDecodes {
 public:
  // Each picture is decoded whole within `pixel_budget` bytes; at most
  // `most_unfinished` wait or are decoded at once (each holds its file).
  WholeDecodes(Workers& workers, size_t most_unfinished, uint64_t pixel_budget);
  // Waits for the decodes under way.
  ~WholeDecodes();
  WholeDecodes(const WholeDecodes&) = delete;
  WholeDecodes& operator=(const WholeDecodes&) = delete;

  // Takes `image`'s source to decode it whole. While most_unfinished
  // pictures are unfinished, the adding thread decodes some itself first.
  void Add(std::shared_ptr<TImage> image);
  // Waits for every picture added, and gives each its source back. A
  // picture whose memory could not be had beside the others is decoded
  // again alone, on this thread, with nothing else under way; one that
  // still cannot have it stays short_of_memory. Raises what a decode raised.
  void Settle();
  // The most files the pictures added and not yet decoded hold open.
  size_t files_held_at_most() const { return most_unfinished_; }

 private:
  struct Entry {
    std::shared_ptr<TImage> image;  // its source is touched only on Settle
    std::shared_ptr<PictureSource> source;
  };
  // The decode of one picture, on whichever thread runs it.
  void Decode(Entry& entry) const;

  Workers& workers_;
  const size_t most_unfinished_;
  const uint64_t pixel_budget_;
  // Each entry is one task's until the job ends; a deque never moves them.
  std::deque<Entry> entries_;
  Workers::Job job_;
};
