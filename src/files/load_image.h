#pragma once
// The "load" rule shared by the window and the command-line tool.
#include <string>

#include "imagefiles.h"

// The lower-cased extension picks the reader: ".jpg" the JPEG decoder,
// ".bmp" the BMP reader. The raster then holds the image in the 32-bit form
// and the result is true. Any other name reads nothing and gives false.
// Errors are those of the readers; a JPEG that fails while decoding leaves
// the raster sized to the image with undefined pixels.
bool LoadImageFile(const std::string& path, TBitmap& raster);
