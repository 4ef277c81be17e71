#pragma once

#include <cstddef>

#include "imaging/writer/png_layout.h"
#include "imaging/writer/strip_png_writer.h"
#include "strip/band_pipeline.h"

// Pictures whose first row comes only once the whole of them is decoded (a
// JPEG of several scans, an interlaced PNG: PictureSource::
// decoded_whole_first). Holding them from the first band to the last would
// hold them all at once; instead each waits, its file open, until the bands
// are written, and is then decoded whole and written straight into its
// columns, its memory gone before the worker takes the next. So a run holds
// one such picture per worker at most, however many the folder has.

// The plan's column pictures as the writer places them.
strip_png::ColumnAreas ColumnAreasOf(const StripPlan& plan);

// Decodes the column pictures that still count by `verdict`, one per
// worker (the calling thread among them), and hands their rows to `writer`
// (which skips them once a write has failed). A picture that fails is told
// to `verdict`, which stops the taking of those after it; those before it
// are decoded to their end. A picture whose memory could not be had beside
// the others is decoded again alone once they have ended, on the calling
// thread; one that still cannot have it is told to `verdict` as failed.
// Raises what a decode raised.
void WriteColumnPictures(const StripPlan& plan, StripPngWriter& writer, Workers& workers,
                         PictureVerdict& verdict);
