#pragma once

#include "strip/band_pipeline.h"
#include "strip/ribbonwright.h"

// The write half of a run, read top to bottom in Ribbonwright::GenerateStrip
// (write_strip.cpp): the plan; the bands' memory and the file, set aside
// whole on the disk; the band pipeline, then the column pictures; the
// verdict on the pictures; the file put in place.

// Where each picture of `images` goes and how the strip's rows are cut into
// bands, as 64-bit sums: no picture can overlap, leave a gap or reach past
// the edge at any size.
StripPlan PlanStrip(const TList<TImage>& images, const StripTuning& tuning);
