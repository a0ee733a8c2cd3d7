#pragma once
// The "load" rules shared by the window and the command-line tool.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imagefiles.h"
#include "load_warnings.h"
#include "pixel_memory.h"

// The window's "load": the lower-cased extension picks the reader, ".jpg"
// the JPEG decoder, ".bmp" the BMP reader. The raster then holds the image
// in the 32-bit form and the result is true. Any other name reads nothing
// and gives false. Errors are those of the readers; a JPEG that fails while
// decoding leaves the raster sized to the image with undefined pixels.
bool LoadImageFile(const std::string& path, TBitmap& raster);

enum class ImageFormat { None, Bmp, Jpeg, Png, Tiff };

// The names the tool and the window's command line read, in any letter
// case: ".bmp"; ".jpg", ".jpeg", ".jpe"; ".png". None for any other.
ImageFormat FormatOfName(const std::string& path);
inline constexpr const char* kReadableNames = ".bmp, .jpg, .jpeg, .jpe, .png, .tif and .tiff";

// The format the first bytes announce, for input without a name (a pipe).
ImageFormat FormatOfContent(const std::uint8_t* data, std::size_t size);

// Reads the file in the given format (not None) into the raster, in the
// 32-bit form, through the format's row source. What the readers warn about
// goes to `warnings` if given.
void LoadImage(const std::string& path, ImageFormat format, TBitmap& raster,
               LoadWarnings* warnings = nullptr);
// The same from the bytes of a file already read (`size` of them).
void LoadImage(PixelBuffer data, std::size_t size, ImageFormat format, TBitmap& raster,
               LoadWarnings* warnings = nullptr);

class ByteSource;
class RowSource;
// The reader of the format (not None) over the bytes, which must outlive
// it, its header read: the rows then come top to bottom as they are asked
// for (row_source.h).
std::unique_ptr<RowSource> OpenRowSource(const ByteSource& bytes, ImageFormat format);

// The whole file, and how much of it there was (it may shrink meanwhile).
std::size_t ReadWholeFile(const std::string& path, PixelBuffer& data);

// Reads a descriptor to its end (standard input) into memory, under the
// checks a file's pixel memory has; returns the bytes read. A failed read
// is "Stream read error" with the system's reason.
std::size_t ReadAll(int fd, PixelBuffer& data);
