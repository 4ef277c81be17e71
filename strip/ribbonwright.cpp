#include "strip/ribbonwright.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "imaging/files/folder.h"
#include "imaging/rules/runtime_error.h"
#include "strip/write_strip.h"

std::shared_ptr<Ribbonwright> CreateRibbonwright() {
  auto builder = std::make_shared<Ribbonwright>();
  builder->Images = std::make_shared<TList<TImage>>();
  builder->settings.streaming_files_allowed = OpenFileAllowance();
  builder->intake();  // made now: the run's end reads its reports without allocating
  return builder;
}

int32_t Ribbonwright::AddImageToStrip(const std::string& FileName) {
  if (std::optional<Failure> failure = intake().Add(FileName, *Images)) throw TRuntimeException(std::move(*failure));
  return 0;
}

int32_t Ribbonwright::GenerateStrip(const std::string& FileName) {
  ReportSize();
  if (std::optional<Failure> failure = WriteStrip(*Images, FileName, settings, intake())) {
    StripImage = nullptr;
    throw TRuntimeException(std::move(*failure));
  }
  return 0;
}

int32_t Ribbonwright::Free() {
  intake_ = nullptr;
  Images->Clear();
  Images = nullptr;
  StripImage = nullptr;
  return 0;
}

Intake& Ribbonwright::intake() {
  if (!intake_) intake_ = std::make_unique<Intake>(settings);
  return *intake_;
}

void Ribbonwright::ReportSize() {
  // Width and Height are single-precision fields, exact only up to 2^24:
  // the engine plans from 64-bit sums, and these only report them.
  int64_t width = 0, height = 0;
  for (const auto& img : *Images) {
    width += img->width;
    height = std::max<int64_t>(height, img->height);
    Width = static_cast<float>(static_cast<double>(Width) + img->width);
    Height = static_cast<float>(std::max<double>(Height, img->height));
  }
  // Made before the file is written: once the strip stands, nothing fails.
  if (width <= std::numeric_limits<int32_t>::max())
    StripImage = CreateImage(static_cast<int32_t>(width), static_cast<int32_t>(height), 1, -1);
}
