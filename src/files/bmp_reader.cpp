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
// Returns the bytes read.
std::uint64_t ReadUncompressed(FileCursor& file, std::uint64_t bytesToRead, bool topDown, RasterData& r) {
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
    if (bpp > 8 || got == r.pixels.size()) return got;
    r.noData = NoDataMask(r, false);
    for (std::uint64_t k = fullRows; k < height; ++k) {
        const std::uint64_t start = k * rowBytes;
        const std::uint64_t present = got > start ? got - start : 0;
        MarkNoData(r, static_cast<int>(topDown ? k : height - 1 - k),
                   present * 8 / static_cast<std::uint64_t>(bpp), static_cast<std::uint64_t>(r.width), true);
    }
    return got;
}

// Uncompressed rows of another form, converted to pixel words as they are
// read, a block of rows at a time, so the file's form is never held whole:
// the same words as reading the rows and converting them afterwards.
// Returns the bytes read.
std::uint64_t ReadConverting(FileCursor& file, std::uint64_t bytesToRead, bool topDown,
                             const RasterData& form, RasterData& out) {
    constexpr std::uint64_t BlockBytes = std::uint64_t{1} << 20;
    const RowConverter converter(form);
    const std::size_t rowBytes = form.stride;
    const auto height = static_cast<std::uint64_t>(form.height);
    const std::uint64_t rowsPerBlock = std::clamp<std::uint64_t>(BlockBytes / rowBytes, 1, height);
    std::vector<std::uint8_t> block;
    TranslateBadAlloc([&] { block.resize(static_cast<std::size_t>(rowsPerBlock * rowBytes)); });
    const int bpp = form.BitsPerPixel();
    const std::size_t wordBytes = 4 * static_cast<std::size_t>(form.width);
    std::uint64_t left = std::min<std::uint64_t>(bytesToRead, CheckedProduct(rowBytes, height));
    std::uint64_t total = 0;
    for (std::uint64_t k = 0; k < height; k += rowsPerBlock) {
        const std::uint64_t rows = std::min(rowsPerBlock, height - k);
        const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(rows * rowBytes, left));
        const std::size_t got = asked != 0 ? file.ReadUpTo(block.data(), asked) : 0;
        total += got;
        left = got < asked ? 0 : left - got;
        if (got < rows * rowBytes)
            std::memset(block.data() + got, 0, static_cast<std::size_t>(rows * rowBytes) - got);
        for (std::uint64_t j = 0; j < rows; ++j) {
            const std::uint64_t fileRow = k + j;
            auto* words = reinterpret_cast<std::uint32_t*>(
                out.Row(static_cast<int>(topDown ? fileRow : height - 1 - fileRow)));
            const std::size_t start = static_cast<std::size_t>(j) * rowBytes;
            if (start >= got) {  // no data: every form reads 0
                if (!out.pixels.Fresh()) std::memset(words, 0, wordBytes);
                continue;
            }
            converter.ConvertStored(block.data() + start, words);
            if (bpp <= 8 && got - start < rowBytes)  // indexed pixels without data are 0, not entry 0
                for (auto x = (got - start) * 8 / static_cast<std::size_t>(bpp);
                     x < static_cast<std::size_t>(form.width); ++x)
                    words[x] = 0;
        }
    }
    return total;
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

}  // namespace

void ReadBmpFile(const std::string& path, RasterData& out, bool convertWhileReading, LoadWarnings* warnings) {
    const RegularFile file(path);
    ReadBmp(file, out, convertWhileReading, warnings);
}

void ReadBmp(const ByteSource& bytes, RasterData& out, bool convertWhileReading, LoadWarnings* warnings) {
    FileCursor file(bytes);
    if (file.Size() == 0) return;  // an empty file is an empty raster

    BmpHeader h = ReadHeaders(file);
    Validate(h);
    const int bpp = h.bitCount;
    const bool topDown = h.height < 0;
    if (h.compression == BitFields && !h.masksInHeader) {
        std::uint8_t masks[12];
        file.Read(masks, sizeof masks);
        for (int c = 0; c < 3; ++c) h.masks[c] = Le32(masks + 4 * c);
    }
    if (h.compression == BitFields &&
        !(Contiguous(h.masks[0]) && Contiguous(h.masks[1]) && Contiguous(h.masks[2])))
        throw BmxError(msg::BitmapNotValid);

    RasterData r;
    r.width = h.width;
    r.height = topDown ? -h.height : h.height;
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
    const std::uint64_t computed = CheckedProduct(r.stride, static_cast<std::uint64_t>(r.height));
    const std::uint64_t stated = h.imageSize != 0 ? h.imageSize : computed;
    // Bytes up to the last row's last pixel: less than that leaves pixels
    // without data.
    const std::uint64_t needed =
        computed - r.stride + (static_cast<std::uint64_t>(r.width) * static_cast<std::uint64_t>(bpp) + 7) / 8;
    const auto endsEarly = [&] {
        if (warnings) warnings->Add(warning_text::EndsEarly);
    };
    if (convertWhileReading && !r.IsPlain32() && (h.compression == Rgb || h.compression == BitFields)) {
        RasterData words = Plain32(r.width, r.height);
        if (ReadConverting(file, stated, topDown, r, words) < needed) endsEarly();
        out = std::move(words);
        return;
    }
    // The load converts the raster right after reading it, so the two arrays
    // must fit at once; refused before either is made, since a file of 1 KB
    // may claim 60000 by 60000 pixels.
    const std::uint64_t converted = r.IsPlain32() ? 0
                                                  : CheckedProduct(4 * static_cast<std::uint64_t>(r.width),
                                                                   static_cast<std::uint64_t>(r.height));
    CheckRoomFor(CheckedSum(computed, converted));
    r.pixels = PixelBuffer::Allocate(computed);
    if (h.compression == Rle8 || h.compression == Rle4) {
        std::vector<std::uint8_t> stream;
        TranslateBadAlloc([&] { stream.resize(static_cast<std::size_t>(std::min(stated, file.Left()))); });
        stream.resize(file.ReadUpTo(stream.data(), stream.size()));
        if (!DecodeRle(stream, h.compression == Rle4, topDown, r)) endsEarly();
    } else if (ReadUncompressed(file, stated, topDown, r) < needed) {
        endsEarly();
    }
    out = std::move(r);
}
