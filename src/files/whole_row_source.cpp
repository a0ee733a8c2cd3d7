// Rows of an image read whole by today's readers, given as a row source.
#include <cstring>
#include <memory>

#include "bmp_reader.h"
#include "errors.h"
#include "load_image.h"
#include "png_reader.h"
#include "regular_file.h"
#include "row_source.h"

namespace {

// Serves an already decoded image row by row: OpenRowSource hands BMP and PNG to their own row
// readers, and has LoadImage decode any other format whole into a raster that WholeRowSource then
// owns and copies rows from.
class WholeRowSource : public RowSource {
public:
    // The base is initialised before raster_, so the sizes are read before the move empties the
    // pointer; raster must not be null.
    explicit WholeRowSource(std::unique_ptr<TBitmap> raster, const LoadWarnings& warnings)
        : RowSource(raster->Width(), raster->Height()), raster_(std::move(raster)) {
        warnings_ = warnings;
    }

private:
    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        const std::size_t bytes = 4 * static_cast<std::size_t>(Width());
        // With NextRow() at 10 and count 3, rows 10 to 12 land at out, out + stride and out + 2 *
        // stride.
        for (int i = 0; i < count; ++i)
            std::memcpy(out + i * stride, static_cast<const TBitmap&>(*raster_).ScanLine(NextRow() + i),
                        bytes);
    }
    std::unique_ptr<TBitmap> raster_;
};

}  // namespace

std::unique_ptr<RowSource> OpenRowSource(const ByteSource& bytes, ImageFormat format) {
    if (format == ImageFormat::Bmp) return OpenBmpRows(bytes);
    if (format == ImageFormat::Png) return OpenPngRows(bytes);
    auto raster = std::make_unique<TBitmap>();
    LoadWarnings warnings;
    PixelBuffer data;
    TranslateBadAlloc([&] { data = PixelBuffer::Allocate(bytes.Size()); });
    // An empty buffer skips the read and gives size 0; otherwise LoadImage gets ReadAt's result,
    // not the buffer's length.
    const std::size_t size = data.empty() ? 0 : bytes.ReadAt(data.data(), data.size(), 0);
    LoadImage(std::move(data), size, format, *raster, &warnings);
    // Must follow LoadImage: the constructor takes the raster's final sizes and copies the
    // warnings.
    return std::make_unique<WholeRowSource>(std::move(raster), warnings);
}
