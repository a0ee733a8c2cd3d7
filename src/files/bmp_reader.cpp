// BMP reading: parse the headers into a struct, validate all of it, then
// allocate and decode. Every read goes through a cursor bounded by the file's
// size; only the pixel array may be shorter than its header says.
#include "bmp_reader.h"

#include <sys/uio.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "regular_file.h"
#include "row_converter.h"
#include "row_source.h"

namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads at a position bounded by the file's size. Small reads (headers,
// colour table) come from a window of the file read once.
class FileCursor {
public:
    explicit FileCursor(const ByteSource& file) : file_(file) {}

    std::uint64_t Size() const { return file_.Size(); }
    std::uint64_t Position() const { return pos_; }
    std::uint64_t Left() const { return file_.Size() - pos_; }

    // Exactly n bytes, or "Stream read error".
    void Read(void* to, std::size_t n) {
        if (ReadUpTo(to, n) != n) throw BmxError(msg::StreamRead);
    }
    // At most n bytes, as far as the file goes.
    std::size_t ReadUpTo(void* to, std::uint64_t n) {
        const auto want = static_cast<std::size_t>(std::min(n, Left()));
        if (want == 0) return 0;  // `to` may be null then (an empty run-length stream)
        std::size_t got = 0;
        if (want <= SmallRead) {
            if (pos_ < windowStart_ || pos_ + want > windowStart_ + windowSize_) {
                windowStart_ = pos_;
                windowSize_ = file_.ReadAt(window_, sizeof window_, pos_);
            }
            got = std::min<std::size_t>(want, windowStart_ + windowSize_ - pos_);
            std::memcpy(to, window_ + (pos_ - windowStart_), got);
        } else {
            got = file_.ReadAt(to, want, pos_);
        }
        pos_ += got;
        return got;
    }
    // Fills the pieces in order, as far as the file goes.
    std::size_t ReadUpTo(iovec* pieces, int count) {
        const std::size_t got = file_.ReadAt(pieces, count, pos_);
        pos_ += got;
        return got;
    }
    void Skip(std::uint64_t n) {
        if (n > Left()) throw BmxError(msg::StreamRead);
        pos_ += n;
    }
    void Seek(std::uint64_t pos) { pos_ = pos; }

private:
    static constexpr std::size_t SmallRead = 4096;
    const ByteSource& file_;
    std::uint64_t pos_ = 0;
    std::uint8_t window_[4 * SmallRead];
    std::uint64_t windowStart_ = 0;
    std::size_t windowSize_ = 0;
};

enum Compression : std::uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3 };

// The file and info headers as stored, every size widened to a 40-byte header.
struct BmpHeader {
    std::uint32_t pixelOffset = 0;
    std::uint32_t infoSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = Rgb;
    std::uint32_t imageSize = 0;
    std::uint32_t colorsUsed = 0;
    bool masksInHeader = false;
    std::uint32_t masks[3] = {};
};

BmpHeader ReadHeaders(FileCursor& file) {
    std::uint8_t fileHeader[14];
    file.Read(fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') throw BmxError(msg::BitmapNotValid);
    BmpHeader h;
    h.pixelOffset = Le32(fileHeader + 10);

    std::uint8_t info[124] = {};
    file.Read(info, 4);
    h.infoSize = Le32(info);
    switch (h.infoSize) {
        case 12:
        case 40:
        case 52:
        case 56:
        case 108:
        case 124: break;
        default: throw BmxError(msg::BitmapNotValid);
    }
    file.Read(info + 4, h.infoSize - 4);
    if (h.infoSize == 12) {  // core header: unsigned 16-bit sizes, nothing else
        h.width = Le16(info + 4);
        h.height = Le16(info + 6);
        h.planes = Le16(info + 8);
        h.bitCount = Le16(info + 10);
        return h;
    }
    h.width = static_cast<std::int32_t>(Le32(info + 4));
    h.height = static_cast<std::int32_t>(Le32(info + 8));
    h.planes = Le16(info + 12);
    h.bitCount = Le16(info + 14);
    h.compression = Le32(info + 16);
    h.imageSize = Le32(info + 20);
    h.colorsUsed = Le32(info + 32);
    if (h.infoSize > 40) {
        h.masksInHeader = true;
        for (int c = 0; c < 3; ++c) h.masks[c] = Le32(info + 40 + 4 * c);
    }
    return h;
}

// Refuses every header that cannot describe an image we can hold.
void Validate(const BmpHeader& h) {
    const bool valid = h.planes == 1 &&
                       (h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8 || h.bitCount == 16 ||
                        h.bitCount == 24 || h.bitCount == 32) &&
                       (h.compression == Rgb || (h.compression == Rle8 && h.bitCount == 8) ||
                        (h.compression == Rle4 && h.bitCount == 4) ||
                        (h.compression == BitFields && (h.bitCount == 16 || h.bitCount == 32))) &&
                       h.width > 0 && h.height != 0 && h.height != INT32_MIN;
    if (!valid) throw BmxError(msg::BitmapNotValid);
}

// A bit-field mask must be one run of ones (or none: that channel reads 0).
bool Contiguous(std::uint32_t mask) {
    if (mask == 0) return true;
    const std::uint32_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1)) == 0;
}

TPixelFormat FormFor(int bitCount) {
    switch (bitCount) {
        case 1: return TPixelFormat::pf1bit;
        case 4: return TPixelFormat::pf4bit;
        case 8: return TPixelFormat::pf8bit;
        case 16: return TPixelFormat::pf16bit;
        case 24: return TPixelFormat::pf24bit;
        default: return TPixelFormat::pf32bit;
    }
}

// One bit per pixel, all set (no data anywhere) or all clear.
PixelBuffer NoDataMask(const RasterData& r, bool set) {
    const std::uint64_t pixels =
        CheckedProduct(static_cast<std::uint64_t>(r.width), static_cast<std::uint64_t>(r.height));
    PixelBuffer mask = PixelBuffer::Allocate(pixels / 8 + 1);
    std::memset(mask.data(), set ? 0xFF : 0, mask.size());
    return mask;
}

void MarkNoData(RasterData& r, int y, std::uint64_t from, std::uint64_t to, bool set) {
    if (from >= to) return;  // a cut inside a row's padding leaves no pixel without data
    const std::uint64_t first = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(r.width);
    std::uint64_t bit = first + from;
    const std::uint64_t end = first + to;
    auto one = [&] {
        const auto m = static_cast<std::uint8_t>(1u << (bit & 7));
        std::uint8_t& byte = r.noData.data()[bit >> 3];
        byte = set ? (byte | m) : static_cast<std::uint8_t>(byte & ~m);
        ++bit;
    };
    while (bit < end && (bit & 7) != 0) one();
    if (end - bit >= 8) {  // whole bytes at once: long rows of a cut-off file
        const std::uint64_t bytes = (end - bit) / 8;
        std::memset(r.noData.data() + bit / 8, set ? 0xFF : 0, static_cast<std::size_t>(bytes));
        bit += 8 * bytes;
    }
    while (bit < end) one();
}

// The stored rows, read straight into their places as far as the file
// goes: bottom-up files many rows per call, in reverse. Missing bytes are 0;
// for indexed forms the pixels they would have held are marked.
void ReadUncompressed(FileCursor& file, std::uint64_t bytesToRead, bool topDown, RasterData& r) {
    const std::size_t rowBytes = r.stride;
    const auto height = static_cast<std::uint64_t>(r.height);
    const std::uint64_t want = std::min<std::uint64_t>(bytesToRead, r.pixels.size());
    auto fileRow = [&](std::uint64_t k) { return r.Row(static_cast<int>(topDown ? k : height - 1 - k)); };
    std::uint64_t got = 0;
    if (topDown) {
        got = file.ReadUpTo(r.pixels.data(), want);
    } else {
        std::vector<iovec> pieces;
        TranslateBadAlloc([&] { pieces.reserve(IOV_MAX); });
        std::uint64_t k = 0;
        while (got < want) {
            pieces.clear();
            std::uint64_t asked = 0;
            while (pieces.size() < IOV_MAX && got + asked < want) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes, want - got - asked));
                pieces.push_back({fileRow(k++), n});
                asked += n;
            }
            const std::size_t n = file.ReadUpTo(pieces.data(), static_cast<int>(pieces.size()));
            got += n;
            if (n < asked) break;
        }
    }
    const std::uint64_t fullRows = got / rowBytes;
    for (std::uint64_t k = fullRows; k < height; ++k) {
        const std::size_t from = k == fullRows ? static_cast<std::size_t>(got % rowBytes) : 0;
        if (from == 0 && r.pixels.Fresh()) continue;  // still zero: a short file's rest stays untouched
        std::memset(fileRow(k) + from, 0, rowBytes - from);
    }
    const int bpp = r.BitsPerPixel();
    if (bpp > 8 || got == r.pixels.size()) return;
    r.noData = NoDataMask(r, false);
    for (std::uint64_t k = fullRows; k < height; ++k) {
        const std::uint64_t start = k * rowBytes;
        const std::uint64_t present = got > start ? got - start : 0;
        MarkNoData(r, static_cast<int>(topDown ? k : height - 1 - k),
                   present * 8 / static_cast<std::uint64_t>(bpp), static_cast<std::uint64_t>(r.width), true);
    }
}

// Run-length data by the usual rules: (count, index) runs; escapes 0 end of
// line, 1 end of bitmap, 2 delta (right, up), 3..255 literal runs padded to
// an even byte count. Pixels past a row's end are dropped, not wrapped; a
// stream that ends, or moves past the last row, ends the image. Pixels the
// stream never sets keep their no-data mark and read as black.
// Returns false where the stream stops before its end-of-bitmap escape and
// before the last row.
bool DecodeRle(const std::vector<std::uint8_t>& s, bool rle4, bool topDown, RasterData& r) {
    std::memset(r.pixels.data(), 0, r.pixels.size());
    r.noData = NoDataMask(r, true);
    const auto width = static_cast<std::uint64_t>(r.width);
    const auto height = static_cast<std::uint64_t>(r.height);
    std::uint64_t x = 0, fileRow = 0;
    auto put = [&](unsigned index) {
        if (x < width) {
            const int y = static_cast<int>(topDown ? fileRow : height - 1 - fileRow);
            std::uint8_t* row = r.Row(y);
            if (rle4) {
                std::uint8_t& byte = row[x >> 1];
                byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | index)
                               : static_cast<std::uint8_t>((byte & 0x0F) | index << 4);
            } else {
                row[x] = static_cast<std::uint8_t>(index);
            }
            MarkNoData(r, y, x, x + 1, false);
        }
        ++x;
    };
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i + 2 <= n && fileRow < height) {
        const unsigned count = s[i], value = s[i + 1];
        i += 2;
        if (count > 0) {
            const std::uint64_t start = x;
            for (unsigned k = 0; k < count && x < width; ++k)
                put(rle4 ? (k & 1 ? value & 15 : value >> 4) : value);
            x = start + count;
            continue;
        }
        if (value == 0) {
            x = 0;
            ++fileRow;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (i + 2 > n) return false;
            x += s[i];
            fileRow += s[i + 1];
            i += 2;
        } else {
            const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
            for (unsigned k = 0; k < value; ++k) {
                const std::size_t at = i + (rle4 ? k / 2 : k);
                if (at >= n) return false;
                put(rle4 ? (k & 1 ? s[at] & 15 : s[at] >> 4) : s[at]);
            }
            i += bytes + (bytes & 1);
        }
    }
    return fileRow >= height;
}

// The headers, masks and colour table, validated: everything but the pixels.
// The cursor is left at the pixel array.
struct Layout {
    RasterData form;  // size, pixel form, masks and colour table; no pixels
    std::uint32_t compression = Rgb;
    bool topDown = false;
    std::uint64_t computed = 0;  // bytes of all stored rows
    std::uint64_t stated = 0;    // bytes the header gives the pixel array
    bool RunLength() const { return compression == Rle8 || compression == Rle4; }
};

Layout ReadLayout(FileCursor& file) {
    BmpHeader h = ReadHeaders(file);
    Validate(h);
    const int bpp = h.bitCount;
    Layout l;
    l.compression = h.compression;
    l.topDown = h.height < 0;
    if (h.compression == BitFields && !h.masksInHeader) {
        std::uint8_t masks[12];
        file.Read(masks, sizeof masks);
        for (int c = 0; c < 3; ++c) h.masks[c] = Le32(masks + 4 * c);
    }
    if (h.compression == BitFields &&
        !(Contiguous(h.masks[0]) && Contiguous(h.masks[1]) && Contiguous(h.masks[2])))
        throw BmxError(msg::BitmapNotValid);

    RasterData& r = l.form;
    r.width = h.width;
    r.height = l.topDown ? -h.height : h.height;
    r.format = FormFor(bpp);
    r.hasMasks = h.compression == BitFields;
    std::copy_n(h.masks, 3, r.masks);

    // Colour table: indexes reach at most 256 entries, so only those are
    // kept; the rest must still be in the file.
    const std::uint64_t entries = h.colorsUsed != 0 ? h.colorsUsed : (bpp <= 8 ? 1u << bpp : 0u);
    const std::uint64_t entrySize = h.infoSize == 12 ? 3 : 4;
    const std::uint64_t kept = bpp <= 8 ? std::min<std::uint64_t>(entries, 256) : 0;
    for (std::uint64_t e = 0; e < kept; ++e) {
        std::uint8_t bgr[4];
        file.Read(bgr, static_cast<std::size_t>(entrySize));
        r.palette.push_back(static_cast<std::uint32_t>(bgr[2]) << 16 | bgr[1] << 8 | bgr[0]);
    }
    file.Skip((entries - kept) * entrySize);

    // The header's offset places the pixel array when it does not point back
    // into what was just read and still lies inside the file.
    if (h.pixelOffset >= file.Position() && h.pixelOffset < file.Size()) file.Seek(h.pixelOffset);

    r.stride = static_cast<std::size_t>(StoredRowBytes(static_cast<std::uint64_t>(r.width), bpp));
    l.computed = CheckedProduct(r.stride, static_cast<std::uint64_t>(r.height));
    l.stated = h.imageSize != 0 ? h.imageSize : l.computed;
    return l;
}

// The load converts the raster right after reading it, so the two arrays
// must fit at once; refused before either is made, since a file of 1 KB
// may claim 60000 by 60000 pixels. Then the pixel array in the file's form.
void AllocateStored(const Layout& l, RasterData& r) {
    const std::uint64_t converted = r.IsPlain32() ? 0
                                                  : CheckedProduct(4 * static_cast<std::uint64_t>(r.width),
                                                                   static_cast<std::uint64_t>(r.height));
    CheckRoomFor(CheckedSum(l.computed, converted));
    r.pixels = PixelBuffer::Allocate(l.computed);
}

// The run-length stream as far as the file holds it, decoded into `r`'s
// pixels. False where it stops before its end.
bool ReadRunLength(FileCursor& file, const Layout& l, RasterData& r) {
    std::vector<std::uint8_t> stream;
    TranslateBadAlloc([&] { stream.resize(static_cast<std::size_t>(std::min(l.stated, file.Left()))); });
    stream.resize(file.ReadUpTo(stream.data(), stream.size()));
    return DecodeRle(stream, l.compression == Rle4, l.topDown, r);
}

// Uncompressed rows, read where they lie a band at a time and turned into
// pixel words as the whole-file read and conversion turn them: bytes the
// file lacks are 0, and indexed pixels without data black (not entry 0).
// A band of image rows is one run of stored rows, in reverse in a
// bottom-up file, so each band is one read.
class StoredRows : public RowSource {
public:
    StoredRows(const ByteSource& bytes, Layout layout, std::uint64_t pixelStart)
        : RowSource(layout.form.width, layout.form.height),
          bytes_(bytes),
          form_(std::move(layout.form)),
          converter_(form_),
          topDown_(layout.topDown),
          pixelStart_(pixelStart),
          limit_(std::min(layout.stated, layout.computed)),
          pixelBytes_(
              (static_cast<std::size_t>(form_.width) * static_cast<std::size_t>(form_.BitsPerPixel()) + 7) /
              8) {
        const std::size_t rowBytes = form_.stride;
        TranslateBadAlloc([&] {
            if (form_.IsPlain32()) {
                // Straight into the caller's rows, as many as one vector read takes.
                bandRows_ = std::min(Height(), IOV_MAX);
                pieces_.reserve(static_cast<std::size_t>(bandRows_));
            } else {
                bandRows_ = static_cast<int>(
                    std::clamp<std::size_t>(BandBytes / rowBytes, 1, static_cast<std::size_t>(Height())));
                // Under the memory check a raster has: a header may claim any width.
                band_ =
                    PixelBuffer::Allocate(CheckedProduct(static_cast<std::uint64_t>(bandRows_), rowBytes));
            }
        });
    }

private:
    static constexpr std::size_t BandBytes = std::size_t{1} << 20;

    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        for (int done = 0; done < count;) {
            const int n = std::min(count - done, bandRows_);
            ReadBand(NextRow() + done, n, out + done * stride, stride);
            done += n;
        }
    }

    // Image rows y .. y + n - 1 into out.
    void ReadBand(int y, int n, std::uint8_t* out, std::ptrdiff_t stride) {
        const std::size_t rowBytes = form_.stride;
        const auto firstStored = static_cast<std::uint64_t>(topDown_ ? y : Height() - y - n);
        const std::uint64_t begin = firstStored * rowBytes;
        const std::uint64_t want =
            limit_ > begin ? std::min<std::uint64_t>(limit_ - begin, static_cast<std::uint64_t>(n) * rowBytes)
                           : 0;
        // Stored row j of the band is image row y + j, or y + n - 1 - j.
        const auto row = [&](int j) { return out + (topDown_ ? j : n - 1 - j) * stride; };
        const bool plain = form_.IsPlain32();
        std::size_t got = 0;
        if (want > 0 && plain && topDown_ && stride == static_cast<std::ptrdiff_t>(rowBytes)) {
            got = bytes_.ReadAt(out, static_cast<std::size_t>(want), pixelStart_ + begin);
        } else if (want > 0 && plain) {
            pieces_.clear();
            for (std::uint64_t asked = 0, j = 0; asked < want; ++j) {
                const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes, want - asked));
                pieces_.push_back({row(static_cast<int>(j)), piece});
                asked += piece;
            }
            got = bytes_.ReadAt(pieces_.data(), static_cast<int>(pieces_.size()), pixelStart_ + begin);
        } else if (want > 0) {
            got = bytes_.ReadAt(band_.data(), static_cast<std::size_t>(want), pixelStart_ + begin);
        }
        const int bpp = form_.BitsPerPixel();
        for (int j = 0; j < n; ++j) {
            const std::size_t start = static_cast<std::size_t>(j) * rowBytes;
            const std::size_t present = got > start ? std::min(got - start, rowBytes) : 0;
            if (present < pixelBytes_ && !endsEarly_) {
                endsEarly_ = true;
                warnings_.Add(warning_text::EndsEarly);
            }
            auto* words = reinterpret_cast<std::uint32_t*>(row(j));
            if (plain) {
                std::memset(row(j) + present, 0, rowBytes - present);
                continue;
            }
            if (present == 0) {  // no data: every form reads 0
                std::memset(words, 0, 4 * static_cast<std::size_t>(Width()));
                continue;
            }
            std::memset(band_.data() + start + present, 0, rowBytes - present);
            converter_.ConvertStored(band_.data() + start, words);
            // Indexed pixels without data are 0, not entry 0; a cut in the
            // padding leaves none.
            const std::size_t pixelsPresent = present * 8 / static_cast<std::size_t>(bpp);
            if (bpp <= 8 && pixelsPresent < static_cast<std::size_t>(Width()))
                std::fill(words + pixelsPresent, words + Width(), 0u);
        }
    }

    const ByteSource& bytes_;
    const RasterData form_;  // no pixels: what the converter reads
    const RowConverter converter_;
    const bool topDown_;
    const std::uint64_t pixelStart_;
    const std::uint64_t limit_;     // pixel array bytes that may be read
    const std::size_t pixelBytes_;  // bytes of a row's pixels, without the padding
    int bandRows_ = 1;
    PixelBuffer band_;  // stored rows of a form other than plain 32-bit
    std::vector<iovec> pieces_;
    bool endsEarly_ = false;
};

// A run-length file, decoded whole when opened (its rows come bottom row
// first, and a delta may skip any of them), its rows then converted as
// they are asked for.
class RunLengthRows : public RowSource {
public:
    RunLengthRows(RasterData decoded, bool complete)
        : RowSource(decoded.width, decoded.height), decoded_(std::move(decoded)), converter_(decoded_) {
        if (!complete) warnings_.Add(warning_text::EndsEarly);
    }

private:
    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i)
            converter_.Convert(NextRow() + i, reinterpret_cast<std::uint32_t*>(out + i * stride));
    }

    const RasterData decoded_;
    const RowConverter converter_;
};

}  // namespace

void ReadBmpFile(const std::string& path, RasterData& out) {
    const RegularFile bytes(path);
    FileCursor file(bytes);
    if (file.Size() == 0) return;  // an empty file is an empty raster

    Layout l = ReadLayout(file);
    RasterData& r = l.form;
    AllocateStored(l, r);
    if (l.RunLength())
        ReadRunLength(file, l, r);
    else
        ReadUncompressed(file, l.stated, l.topDown, r);
    out = std::move(r);
}

std::unique_ptr<RowSource> OpenBmpRows(const ByteSource& bytes) {
    FileCursor file(bytes);
    if (file.Size() == 0) return NoRows();  // an empty file is an image without pixels

    Layout l = ReadLayout(file);
    if (!l.RunLength()) return std::make_unique<StoredRows>(bytes, std::move(l), file.Position());
    RasterData& r = l.form;
    AllocateStored(l, r);
    const bool complete = ReadRunLength(file, l, r);
    return std::make_unique<RunLengthRows>(std::move(r), complete);
}
