#include "load_image.h"

#include "filenames.h"
#include "jpegimage.h"

bool LoadImageFile(const std::string& path, TBitmap& raster) {
    const std::string extension = LowerCaseAscii(ExtractFileExt(path));
    if (extension == ".jpg") {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        raster.SetSize(jpeg.Width(), jpeg.Height());
        jpeg.DrawTo(raster);
    } else if (extension == ".bmp") {
        raster.LoadFromFileAs32(path);
    } else {
        return false;
    }
    raster.SetPixelFormat(TPixelFormat::pf32bit);
    return true;
}
