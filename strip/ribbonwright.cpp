#include "strip/ribbonwright.h"

#include "imaging/runtime_error.h"

std::shared_ptr<Ribbonwright> CreateRibbonwright() {
  auto builder = std::make_shared<Ribbonwright>();
  builder->Images = std::make_shared<TList<TImage>>();
  return builder;
}

int32_t Ribbonwright::AddImageToStrip(const std::string& FileName) {
  auto img = LoadImage(FileName, DYNAMICIMAGE);
  if (!img) throw TRuntimeException("can't load image " + FileName);
  Images->AddLast(std::move(img));
  return 0;
}

int32_t Ribbonwright::Free() {
  Images->Clear();
  Images = nullptr;
  StripImage = nullptr;
  return 0;
}
