#pragma once

#include <optional>
#include <string>

#include "imaging/rules/failure.h"
#include "strip/band_pipeline.h"
#include "strip/image.h"
#include "strip/intake.h"
#include "strip/list.h"
#include "strip/settings.h"

// The write half of a run, read top to bottom in WriteStrip
// (write_strip.cpp): intake finished; the plan; the bands' memory and the
// file, set aside whole on the disk; the band pipeline, then the column
// pictures; the verdict on the pictures; the file put in place.

// Where each picture of `images` goes and how the strip's rows are cut into
// bands, as 64-bit sums: no picture can overlap, leave a gap or reach past
// the edge at any size.
StripPlan PlanStrip(const TList<TImage>& images, const StripTuning& tuning);

// Writes every picture of `images` side by side, left to right in list
// order, top-aligned, as one RGBA PNG named `name`, as wide as all of them
// and as high as the tallest; what no picture covers is transparent black.
// The run holds a band of the strip and each open picture's decoder, never
// the pictures or the strip whole.
//
// Returns the failure that stops it, with nothing written: the first
// picture that turns out not to load (intake's verdict, "can't load
// image NAME" or "not enough memory"), else the strip's own ("can't write
// image NAME", "Error writing to stream", a size png_size.h refuses, or
// "not enough memory for a strip of W x H pixels" when not even a band of
// it fits). A failure of the strip counts only once every picture is known
// to load.
std::optional<Failure> WriteStrip(const TList<TImage>& images, const std::string& name,
                                  const StripSettings& settings, Intake& intake);
