#include "jpegimage.h"

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;
void TJPEGImage::LoadFromFile(const std::string&) { throw BmxError("JPEG error #42"); }
int TJPEGImage::Width() const { return width_; }
int TJPEGImage::Height() const { return height_; }
void TJPEGImage::DrawTo(TBitmap&) const {}
