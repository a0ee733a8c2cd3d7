#include "tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "errors.h"
#include "pixel_memory.h"
#include "regular_file.h"
#include "tiff_support.h"

namespace {

using tiff_support::Library;

[[noreturn]] void Unsupported(const std::string& what) {
    const std::string text = "TIFF not supported: " + what;
    throw BmxError(text);
}

// The libtiff handle over the bytes; one per plane read at once.
struct Handle {
    Library* library;
    const ByteSource* bytes;
    std::uint64_t position = 0;
};

tmsize_t ReadProc(thandle_t h, void* to, tmsize_t size) {
    auto* handle = static_cast<Handle*>(h);
    // libtiff is C: nothing may unwind through it, so a failed read is kept
    // and given again once libtiff has returned. It reads as nothing there:
    // libtiff 4.5, told -1, clears one byte past the end of its buffer.
    try {
        const std::size_t n = handle->bytes->ReadAt(to, static_cast<std::size_t>(size), handle->position);
        handle->position += n;
        return static_cast<tmsize_t>(n);
    } catch (...) {
        handle->library->KeepFailure(std::current_exception());
        return 0;
    }
}
tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* handle = static_cast<Handle*>(h);
    // Offsets come as unsigned; a step back wraps round as it should.
    if (whence == SEEK_SET)
        handle->position = offset;
    else if (whence == SEEK_CUR)
        handle->position += offset;
    else if (whence == SEEK_END)
        handle->position = handle->bytes->Size() + offset;
    else
        return static_cast<toff_t>(-1);
    return handle->position;
}
int NoClose(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Handle*>(h)->bytes->Size(); }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenHandle(Handle& handle) {
    Library& library = *handle.library;
    library.Clear();
    TIFF* tif = TIFFClientOpenExt("TIFF", "rm", &handle, ReadProc, NoWrite, SeekProc, NoClose, SizeProc,
                                  NoMap, NoUnmap, library.Options());
    if (!tif) library.Fail();
    return TiffPtr(tif);
}

// What a photometric interpretation is called in a refusal.
std::string ColourName(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: return "grey";
        case PHOTOMETRIC_RGB: return "RGB";
        case PHOTOMETRIC_PALETTE: return "palette";
        case PHOTOMETRIC_SEPARATED: return "CMYK";
        case PHOTOMETRIC_YCBCR: return "YCbCr";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: return "L*a*b*";
        case PHOTOMETRIC_LOGL: return "LogL";
        case PHOTOMETRIC_LOGLUV: return "LogLuv";
        default: return "photometric " + std::to_string(photometric);
    }
}

// libtiff's refusals begin with an apology the user does not need.
std::string WithoutSorry(const char* text) {
    std::string s = text;
    if (s.rfind("Sorry, ", 0) == 0) s.erase(0, 7);
    return s;
}

void PutBlack(std::uint8_t* out, int from, int width) {
    if (from < width)
        std::memset(out + 4 * static_cast<std::size_t>(from), 0, 4 * static_cast<std::size_t>(width - from));
}

// The samples of one row as this reader converts them: where each colour
// channel's first sample lies, and the bytes from one pixel to the next.
enum class Colour { Grey, WhiteGrey, Palette, Rgb };

struct Form {
    Colour colour = Colour::Grey;
    int bits = 8;         // 8 or 16
    int channels = 1;     // colour samples: 1, or 3 for RGB
    int alpha = -1;       // the sample that is alpha, or -1
    int samples = 1;      // samples a pixel
    bool planar = false;  // one plane a sample
    const std::uint16_t* map[3] = {};
    bool map16 = true;  // false: a table of 8-bit colours
};

template <class Sample>
inline unsigned Get(const std::uint8_t* p) {
    Sample v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class Sample>
inline unsigned High(unsigned v) {
    return sizeof(Sample) == 1 ? v : v >> 8;
}

// One row into B, G, R, 0 words; true when a pixel is less than opaque.
template <class Sample>
bool ConvertRow(const Form& f, const std::uint8_t* const* at, std::size_t step, int width,
                std::uint8_t* out) {
    unsigned opaque = 0xFF;
    if (f.alpha >= 0) {
        const std::uint8_t* a = at[3];
        for (int x = 0; x < width; ++x, a += step) opaque &= High<Sample>(Get<Sample>(a));
    }
    const std::uint8_t* c0 = at[0];
    switch (f.colour) {
        case Colour::Grey:
        case Colour::WhiteGrey: {
            const unsigned flip = f.colour == Colour::WhiteGrey ? 0xFF : 0;
            for (int x = 0; x < width; ++x, c0 += step, out += 4) {
                const unsigned g = High<Sample>(Get<Sample>(c0)) ^ flip;
                out[0] = out[1] = out[2] = static_cast<std::uint8_t>(g);
                out[3] = 0;
            }
            break;
        }
        case Colour::Palette: {
            const unsigned shift = f.map16 ? 8 : 0;
            for (int x = 0; x < width; ++x, c0 += step, out += 4) {
                const unsigned i = Get<Sample>(c0);
                out[0] = static_cast<std::uint8_t>(f.map[2][i] >> shift);
                out[1] = static_cast<std::uint8_t>(f.map[1][i] >> shift);
                out[2] = static_cast<std::uint8_t>(f.map[0][i] >> shift);
                out[3] = 0;
            }
            break;
        }
        case Colour::Rgb: {
            const std::uint8_t *c1 = at[1], *c2 = at[2];
            for (int x = 0; x < width; ++x, c0 += step, c1 += step, c2 += step, out += 4) {
                out[0] = static_cast<std::uint8_t>(High<Sample>(Get<Sample>(c2)));
                out[1] = static_cast<std::uint8_t>(High<Sample>(Get<Sample>(c1)));
                out[2] = static_cast<std::uint8_t>(High<Sample>(Get<Sample>(c0)));
                out[3] = 0;
            }
            break;
        }
    }
    return opaque != 0xFF;
}

bool Convert(const Form& f, const std::uint8_t* const* at, std::size_t step, int width, std::uint8_t* out) {
    return f.bits == 16 ? ConvertRow<std::uint16_t>(f, at, step, width, out)
                        : ConvertRow<std::uint8_t>(f, at, step, width, out);
}

// The first extra sample is alpha where it says so; one of no stated kind
// is not taken for it.
bool Alpha(std::uint16_t extras, const std::uint16_t* kinds) {
    return extras > 0 && kinds && (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA);
}

// The samples a plane holds, in the order the converter takes them: the
// colour channels, then alpha as the fourth.
std::vector<int> PlanesRead(const Form& f) {
    std::vector<int> samples;
    for (int c = 0; c < f.channels; ++c) samples.push_back(c);
    if (f.alpha >= 0) samples.push_back(f.alpha);
    return samples;
}

// True when a strip or tile lies (partly) past the end of the bytes: the
// file was cut short there.
bool PastTheEnd(TIFF* tif, std::uint32_t strile, std::uint64_t size) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
    const std::uint64_t count = TIFFGetStrileByteCount(tif, strile);
    return offset > size || count > size - offset;
}

class TiffRowSource : public RowSource {
public:
    TiffRowSource(std::unique_ptr<Library> library, std::unique_ptr<Handle> handle, TiffPtr tif, int width,
                  int height)
        : RowSource(width, height), library_(std::move(library)) {
        handles_.push_back(std::move(handle));
        tifs_.push_back(std::move(tif));
    }

protected:
    TIFF* First() const { return tifs_.front().get(); }
    const ByteSource& Bytes() const { return *handles_.front()->bytes; }

    // Another handle over the same bytes, for a plane read beside the first.
    TIFF* AddHandle() {
        handles_.push_back(std::make_unique<Handle>(Handle{library_.get(), &Bytes()}));
        tifs_.push_back(OpenHandle(*handles_.back()));
        return tifs_.back().get();
    }

    // A read that failed on `strile`: a file cut short there ends early
    // from `row` on; anything else is the file's damage.
    void Failed(TIFF* tif, std::uint32_t strile, int row) {
        library_->RethrowKept();
        if (!PastTheEnd(tif, strile, Bytes().Size())) library_->Fail();
        goodRows_ = row;
        warnings_.Add(warning_text::EndsEarly);
    }

    void NoteTransparent(bool transparent) {
        if (transparent && !transparent_) {
            transparent_ = true;
            warnings_.Add(warning_text::TransparencyDropped);
        }
    }

    Library& Lib() { return *library_; }

    std::unique_ptr<Library> library_;
    std::vector<std::unique_ptr<Handle>> handles_;
    std::vector<TiffPtr> tifs_;
    // Rows from here on read black: the file ended before them.
    int goodRows_ = INT_MAX;
    bool transparent_ = false;
};

// Strips read a row at a time: libtiff holds a strip's compressed bytes
// (an uncompressed strip it reads in pieces of its own) and decodes one row
// a call. Each plane of a planar file goes through a handle of its own,
// since one handle moving between planes would read and decode each strip
// again from its start for every row.
class ScanlineSource : public TiffRowSource {
public:
    ScanlineSource(std::unique_ptr<Library> library, std::unique_ptr<Handle> handle, TiffPtr tif, int width,
                   int height, const Form& form)
        : TiffRowSource(std::move(library), std::move(handle), std::move(tif), width, height),
          form_(form),
          samples_(PlanesRead(form)) {
        const std::uint64_t lineBytes = TIFFScanlineSize64(First());
        if (lineBytes == 0) Lib().Fail();
        if (form.planar)
            for (std::size_t i = 1; i < samples_.size(); ++i) AddHandle();
        for (std::size_t i = 0; i < tifs_.size(); ++i) lines_.push_back(PixelBuffer::Allocate(lineBytes));
        stripsPerPlane_ =
            TIFFNumberOfStrips(First()) / (form.planar ? static_cast<std::uint32_t>(form.samples) : 1);
    }

private:
    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i, out += stride) {
            const int y = NextRow() + i;
            if (y < goodRows_ && ReadLine(y)) {
                const std::uint8_t* at[4] = {};
                const std::size_t sampleBytes = static_cast<std::size_t>(form_.bits / 8);
                for (std::size_t k = 0; k < samples_.size(); ++k) {
                    const std::size_t slot = k < static_cast<std::size_t>(form_.channels) ? k : 3;
                    at[slot] = form_.planar
                                   ? lines_[k].data()
                                   : lines_[0].data() + static_cast<std::size_t>(samples_[k]) * sampleBytes;
                }
                const std::size_t step =
                    form_.planar ? sampleBytes : sampleBytes * static_cast<std::size_t>(form_.samples);
                NoteTransparent(Convert(form_, at, step, Width(), out));
            } else {
                PutBlack(out, 0, Width());
            }
        }
    }

    bool ReadLine(int y) {
        for (std::size_t k = 0; k < tifs_.size(); ++k) {
            TIFF* tif = tifs_[k].get();
            const auto sample = static_cast<std::uint16_t>(form_.planar ? samples_[k] : 0);
            Lib().Clear();
            if (TIFFReadScanline(tif, lines_[k].data(), static_cast<std::uint32_t>(y), sample) < 0) {
                std::uint32_t rowsPerStrip = 0;
                TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
                const std::uint32_t strip =
                    sample * stripsPerPlane_ +
                    static_cast<std::uint32_t>(y) / std::max<std::uint32_t>(rowsPerStrip, 1);
                Failed(tif, strip, y);
                return false;
            }
        }
        return true;
    }

    Form form_;
    std::vector<int> samples_;
    std::vector<PixelBuffer> lines_;
    std::uint32_t stripsPerPlane_ = 1;
};

// Tiles read a row of tiles at a time, each row of pixels then gathered
// from them.
class TileSource : public TiffRowSource {
public:
    TileSource(std::unique_ptr<Library> library, std::unique_ptr<Handle> handle, TiffPtr tif, int width,
               int height, const Form& form)
        : TiffRowSource(std::move(library), std::move(handle), std::move(tif), width, height),
          form_(form),
          samples_(PlanesRead(form)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(First(), TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(First(), TIFFTAG_TILELENGTH, &th);
        tileBytes_ = TIFFTileSize64(First());
        if (tw == 0 || th == 0 || tileBytes_ == 0) Lib().Fail();
        tileWidth_ = tw;
        tileHeight_ = th;
        across_ = (static_cast<std::uint64_t>(width) + tw - 1) / tw;
        const std::uint64_t planes = form.planar ? samples_.size() : 1;
        band_ = PixelBuffer::Allocate(CheckedProduct(CheckedProduct(across_, planes), tileBytes_));
        // A gathered row: the pixel's samples (contiguous) or one plane's.
        const std::uint64_t pixelBytes =
            form.planar ? form.bits / 8 : static_cast<std::uint64_t>(form.samples) * (form.bits / 8);
        row_ = PixelBuffer::Allocate(
            CheckedProduct(CheckedProduct(static_cast<std::uint64_t>(width), pixelBytes), planes));
        // Each tile holds its own rows in full, as wide as the tile.
        tileRowBytes_ = tileBytes_ / th;
    }

private:
    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i, out += stride) {
            const int y = NextRow() + i;
            if (y >= goodRows_) {
                PutBlack(out, 0, Width());
                continue;
            }
            const std::uint64_t band = static_cast<std::uint32_t>(y) / tileHeight_;
            if (band != loaded_) LoadBand(band);
            const int columns = static_cast<int>(
                std::min<std::uint64_t>(validTiles_ * tileWidth_, static_cast<std::uint64_t>(Width())));
            Gather(static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) % tileHeight_), columns);
            const std::uint8_t* at[4] = {};
            const std::size_t sampleBytes = static_cast<std::size_t>(form_.bits / 8);
            const std::size_t planeBytes = static_cast<std::size_t>(Width()) * sampleBytes;
            for (std::size_t k = 0; k < samples_.size(); ++k) {
                const std::size_t slot = k < static_cast<std::size_t>(form_.channels) ? k : 3;
                at[slot] = form_.planar ? row_.data() + k * planeBytes
                                        : row_.data() + static_cast<std::size_t>(samples_[k]) * sampleBytes;
            }
            const std::size_t step =
                form_.planar ? sampleBytes : sampleBytes * static_cast<std::size_t>(form_.samples);
            NoteTransparent(Convert(form_, at, step, columns, out));
            PutBlack(out, columns, Width());
        }
    }

    void LoadBand(std::uint64_t band) {
        loaded_ = band;
        validTiles_ = across_;
        const std::uint32_t y = static_cast<std::uint32_t>(band * tileHeight_);
        const std::size_t planes = form_.planar ? samples_.size() : 1;
        for (std::uint64_t t = 0; t < across_; ++t)
            for (std::size_t p = 0; p < planes; ++p) {
                const auto sample = static_cast<std::uint16_t>(form_.planar ? samples_[p] : 0);
                const std::uint32_t tile =
                    TIFFComputeTile(First(), static_cast<std::uint32_t>(t * tileWidth_), y, 0, sample);
                std::uint8_t* to = band_.data() + (p * across_ + t) * tileBytes_;
                Lib().Clear();
                if (TIFFReadEncodedTile(First(), tile, to, static_cast<tmsize_t>(tileBytes_)) < 0) {
                    // The tiles to the left are whole; the band's rows keep
                    // them, black to their right, and black rows follow.
                    Failed(First(), tile,
                           static_cast<int>(std::min<std::uint64_t>(y + tileHeight_,
                                                                    static_cast<std::uint64_t>(Height()))));
                    validTiles_ = t;
                    return;
                }
            }
    }

    // Row `r` of the band's tiles, the first `columns` pixels, into row_.
    void Gather(std::uint32_t r, int columns) {
        const std::size_t planes = form_.planar ? samples_.size() : 1;
        const std::size_t pixelBytes = tileRowBytes_ / tileWidth_;
        const std::size_t planeBytes = static_cast<std::size_t>(Width()) * pixelBytes;
        for (std::size_t p = 0; p < planes; ++p)
            for (std::uint64_t t = 0; t * tileWidth_ < static_cast<std::uint64_t>(columns); ++t) {
                const std::uint64_t x = t * tileWidth_;
                const std::uint64_t n =
                    std::min<std::uint64_t>(tileWidth_, static_cast<std::uint64_t>(columns) - x);
                std::memcpy(row_.data() + p * planeBytes + x * pixelBytes,
                            band_.data() + (p * across_ + t) * tileBytes_ + r * tileRowBytes_,
                            n * pixelBytes);
            }
    }

    Form form_;
    std::vector<int> samples_;
    std::uint64_t tileWidth_ = 0, tileHeight_ = 0, tileBytes_ = 0, tileRowBytes_ = 0, across_ = 0;
    PixelBuffer band_, row_;
    std::uint64_t loaded_ = UINT64_MAX;
    std::uint64_t validTiles_ = 0;
};

// The forms only libtiff's RGBA interface reads: a strip, or a row of tiles,
// at a time. The rows are asked for in the file's own orientation, so they
// come as this reader's other paths give them.
class RgbaSource : public TiffRowSource {
public:
    RgbaSource(std::unique_ptr<Library> library, std::unique_ptr<Handle> handle, TiffPtr tif, int width,
               int height)
        : TiffRowSource(std::move(library), std::move(handle), std::move(tif), width, height) {
        char message[1024] = {};
        Lib().Clear();
        if (!TIFFRGBAImageBegin(&rgba_.image, First(), 1, message)) Unsupported(WithoutSorry(message));
        rgba_.begun = true;
        rgba_.image.req_orientation = rgba_.image.orientation;
        std::uint32_t rows = 0;
        if (TIFFIsTiled(First()))
            TIFFGetField(First(), TIFFTAG_TILELENGTH, &rows);
        else
            TIFFGetFieldDefaulted(First(), TIFFTAG_ROWSPERSTRIP, &rows);
        bandRows_ = std::clamp<std::uint64_t>(rows, 1, static_cast<std::uint64_t>(height));
        raster_ = PixelBuffer::Allocate(
            CheckedProduct(CheckedProduct(static_cast<std::uint64_t>(width), bandRows_), 4));
        // libtiff 4.5 reads the first uncompressed tile of each call only
        // into a raw buffer exactly one tile long, which its own buffers
        // (rounded up to 1 KiB) are not; a memory-mapped file's would be.
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(First(), TIFFTAG_COMPRESSION, &compression);
        if (TIFFIsTiled(First()) && compression == COMPRESSION_NONE) {
            const std::uint64_t tileBytes = TIFFTileSize64(First());
            if (tileBytes == 0) Lib().Fail();
            rawTile_ = PixelBuffer::Allocate(tileBytes);
            if (!TIFFReadBufferSetup(First(), rawTile_.data(), static_cast<tmsize_t>(tileBytes)))
                Lib().Fail();
        }
    }

private:
    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i, out += stride) {
            const int y = NextRow() + i;
            if (y >= goodRows_) {
                PutBlack(out, 0, Width());
                continue;
            }
            const std::uint64_t band = static_cast<std::uint64_t>(y) / bandRows_;
            if (band != loaded_ && !LoadBand(band)) {
                PutBlack(out, 0, Width());
                continue;
            }
            const auto* in =
                reinterpret_cast<const std::uint32_t*>(raster_.data()) +
                (static_cast<std::uint64_t>(y) - band * bandRows_) * static_cast<std::uint64_t>(Width());
            std::uint8_t* o = out;
            for (int x = 0; x < Width(); ++x, o += 4) {
                const std::uint32_t p = in[x];
                o[0] = static_cast<std::uint8_t>(TIFFGetB(p));
                o[1] = static_cast<std::uint8_t>(TIFFGetG(p));
                o[2] = static_cast<std::uint8_t>(TIFFGetR(p));
                o[3] = 0;
            }
        }
    }

    bool LoadBand(std::uint64_t band) {
        loaded_ = band;
        const std::uint64_t top = band * bandRows_;
        const std::uint64_t rows =
            std::min<std::uint64_t>(bandRows_, static_cast<std::uint64_t>(Height()) - top);
        rgba_.image.row_offset = static_cast<int>(top);
        rgba_.image.col_offset = 0;
        Lib().Clear();
        if (TIFFRGBAImageGet(&rgba_.image, reinterpret_cast<std::uint32_t*>(raster_.data()),
                             static_cast<std::uint32_t>(Width()), static_cast<std::uint32_t>(rows)))
            return true;
        // The strip or tile that failed: the first of the band's that lies
        // past the end, if any does.
        TIFF* tif = First();
        std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        std::uint32_t step = static_cast<std::uint32_t>(Width());
        if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILEWIDTH, &step);
        const auto y = static_cast<std::uint32_t>(top);
        std::uint32_t strile =
            TIFFIsTiled(tif) ? TIFFComputeTile(tif, 0, y, 0, 0) : TIFFComputeStrip(tif, y, 0);
        bool found = false;
        for (std::uint16_t s = 0; s < (planar == PLANARCONFIG_SEPARATE ? samples : 1) && !found; ++s)
            for (std::uint64_t x = 0; step != 0 && x < static_cast<std::uint64_t>(Width()) && !found;
                 x += step) {
                const std::uint32_t at = TIFFIsTiled(tif)
                                             ? TIFFComputeTile(tif, static_cast<std::uint32_t>(x), y, 0, s)
                                             : TIFFComputeStrip(tif, y, s);
                if (PastTheEnd(tif, at, Bytes().Size())) {
                    strile = at;
                    found = true;
                }
            }
        Failed(tif, strile, static_cast<int>(top));
        return false;
    }

    // Ended however the source ends, before its handle closes.
    struct Rgba {
        TIFFRGBAImage image{};
        bool begun = false;
        Rgba() = default;
        ~Rgba() {
            if (begun) TIFFRGBAImageEnd(&image);
        }
        Rgba(const Rgba&) = delete;
        Rgba& operator=(const Rgba&) = delete;
    } rgba_;
    std::uint64_t bandRows_ = 1;
    PixelBuffer raster_;
    PixelBuffer rawTile_;  // libtiff's raw buffer where it is ours
    std::uint64_t loaded_ = UINT64_MAX;
};

}  // namespace

bool LooksLikeTiff(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return false;
    return std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
           std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0;
}

std::unique_ptr<RowSource> OpenTiffRowSource(const ByteSource& bytes) {
    auto library = std::make_unique<Library>();
    auto handle = std::make_unique<Handle>(Handle{library.get(), &bytes});
    TiffPtr tif = OpenHandle(*handle);
    TIFF* t = tif.get();

    std::uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    if (width > INT_MAX || height > INT_MAX) Unsupported("sides over " + std::to_string(INT_MAX) + " pixels");
    if (width == 0 || height == 0) Unsupported("an image without pixels");

    std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
                  compression = 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP)
        Unsupported("floating-point samples");
    if (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_COMPLEXINT) Unsupported("signed samples");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        Unsupported(std::to_string(bits) + "-bit samples");
    if (!TIFFIsCODECConfigured(compression)) Unsupported("compression scheme " + std::to_string(compression));

    std::uint16_t extras = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extras, &extraKinds);
    const int colourSamples = samples - std::min<int>(extras, samples);
    std::uint16_t photometric = 0;
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = colourSamples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

    Form form;
    form.bits = bits;
    form.samples = samples;
    form.planar = planar == PLANARCONFIG_SEPARATE;
    bool ours = bits == 8 || bits == 16;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK: form.colour = Colour::Grey; break;
        case PHOTOMETRIC_MINISWHITE: form.colour = Colour::WhiteGrey; break;
        case PHOTOMETRIC_RGB:
            form.colour = Colour::Rgb;
            form.channels = 3;
            break;
        case PHOTOMETRIC_PALETTE: {
            form.colour = Colour::Palette;
            std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (ours && !TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue))
                Unsupported("a palette without colours");
            form.map[0] = red;
            form.map[1] = green;
            form.map[2] = blue;
            if (ours) {
                // Old writers stored 8-bit colours; a table with nothing above
                // 255 is read as theirs, as libtiff's own tools read it.
                const std::size_t n = std::size_t{1} << bits;
                form.map16 = false;
                for (std::size_t i = 0; i < n && !form.map16; ++i)
                    form.map16 = red[i] > 255 || green[i] > 255 || blue[i] > 255;
            }
            break;
        }
        default: ours = false;
    }
    if (ours && colourSamples < form.channels) ours = false;
    if (ours && Alpha(extras, extraKinds)) form.alpha = colourSamples;

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (!ours) {
        // The RGBA interface would premultiply alpha and round 16-bit
        // colour its own way.
        char message[1024] = {};
        if (!TIFFRGBAImageOK(t, message)) Unsupported(WithoutSorry(message));
        const std::string name = ColourName(photometric);
        if (bits == 16) Unsupported("16-bit " + name);
        if (Alpha(extras, extraKinds)) Unsupported(name + " with alpha");
        return std::make_unique<RgbaSource>(std::move(library), std::move(handle), std::move(tif), w, h);
    }
    if (TIFFIsTiled(t))
        return std::make_unique<TileSource>(std::move(library), std::move(handle), std::move(tif), w, h,
                                            form);
    return std::make_unique<ScanlineSource>(std::move(library), std::move(handle), std::move(tif), w, h,
                                            form);
}
