#include "png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "errors.h"
#include "pixel_memory.h"

namespace {

// How far back deflate reaches: the priming of each strip.
constexpr std::size_t kWindow = 32768;

// Zero bytes before each row of R, G, B bytes: the pixel left of the first
// one, which PNG's filters read as 0.
constexpr std::size_t kLeft = 3;

// A chunk's length and type before its data, its CRC after; the zlib
// header before the first strip, the Adler-32 after the last.
constexpr std::size_t kChunkHead = 8, kChunkTail = 4, kZlibHead = 2, kZlibTail = 4;

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Pixel words (B, G, R, ignored) to R, G, B bytes. Four pixels at a time
// as three words (a little-endian word's bytes reversed and shifted down
// are R, G, B, 0), the rest byte by byte.
void ToRgb(const std::uint8_t* words, int width, std::uint8_t* rgb) {
    static_assert(std::endian::native == std::endian::little);
    int x = 0;
    for (; x + 4 <= width; x += 4, words += 16, rgb += 12) {
        const std::uint32_t p0 = __builtin_bswap32(Load32(words)) >> 8,
                            p1 = __builtin_bswap32(Load32(words + 4)) >> 8,
                            p2 = __builtin_bswap32(Load32(words + 8)) >> 8,
                            p3 = __builtin_bswap32(Load32(words + 12)) >> 8;
        Store32(rgb, p0 | p1 << 24);
        Store32(rgb + 4, p1 >> 8 | p2 << 16);
        Store32(rgb + 8, p2 >> 16 | p3 << 8);
    }
    for (; x < width; ++x, words += 4, rgb += 3) {
        rgb[0] = words[2];
        rgb[1] = words[1];
        rgb[2] = words[0];
    }
}

// A filter's prediction of a byte from the byte left of it (a), the one
// above (b) and the one above a (c), as PNG defines them. Paeth's in 16
// bits, which the compiler spreads over twice the lanes that int gets.
struct Sub {
    static constexpr int kType = 1;
    int operator()(int a, int, int) const { return a; }
};
struct Up {
    static constexpr int kType = 2;
    int operator()(int, int b, int) const { return b; }
};
struct Average {
    static constexpr int kType = 3;
    int operator()(int a, int b, int) const { return (a + b) >> 1; }
};
struct Paeth {
    static constexpr int kType = 4;
    int operator()(int a, int b, int c) const {
        const auto p = static_cast<std::int16_t>(b - c), q = static_cast<std::int16_t>(a - c),
                   pq = static_cast<std::int16_t>(p + q);
        const std::int16_t pa = p < 0 ? static_cast<std::int16_t>(-p) : p,
                           pb = q < 0 ? static_cast<std::int16_t>(-q) : q,
                           pc = pq < 0 ? static_cast<std::int16_t>(-pq) : pq;
        return (pa <= pb) & (pa <= pc) ? a : pb <= pc ? b : c;
    }
};

// A byte's magnitude taken as signed, |v - 128| once its top bit is
// flipped: a form the compiler makes a sum of absolute differences.
inline unsigned Magnitude(std::uint8_t v) { return static_cast<unsigned>(std::abs((v ^ 0x80) - 128)); }

// Sums run over spans short enough for 32 bits.
constexpr std::size_t kSumSpan = std::size_t{1} << 24;

// Writes the row's bytes less the filter's prediction into `out`; with
// kCost, returns the sum of their magnitudes.
template <bool kCost, class Filter>
std::uint64_t FilterBytes(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                          std::uint8_t* out, Filter filter) {
    std::uint64_t sum = 0;
    for (std::size_t start = 0; start < n; start += kSumSpan) {
        const std::size_t end = std::min(n, start + kSumSpan);
        std::uint32_t part = 0;
        for (std::size_t i = start; i < end; ++i) {
            const auto v = static_cast<std::uint8_t>(row[i] - filter(row[i - 3], above[i], above[i - 3]));
            out[i] = v;
            if constexpr (kCost) part += Magnitude(v);
        }
        sum += part;
    }
    return sum;
}

std::uint64_t Cost(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t start = 0; start < n; start += kSumSpan) {
        const std::size_t end = std::min(n, start + kSumSpan);
        std::uint32_t part = 0;
        for (std::size_t i = start; i < end; ++i) part += Magnitude(bytes[i]);
        sum += part;
    }
    return sum;
}

// One filtered row: its filter type, then its n bytes. `row` and `above`
// have kLeft zero bytes before them; `scratch` holds n bytes. The first
// filter of the set is written in place, each later one into the scratch
// and copied over only if it sums smaller.
void FilterRow(unsigned filters, const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
               std::uint8_t* out, std::uint8_t* scratch) {
    const bool several = (filters & (filters - 1)) != 0;
    out[0] = 0;
    std::uint64_t bestCost = UINT64_MAX;
    if (filters & PngFilter::kNone || filters == 0) {
        std::memcpy(out + 1, row, n);
        if (several) bestCost = Cost(row, n);
    }
    const auto consider = [&](auto filter) {
        constexpr int type = decltype(filter)::kType;
        if (!(filters & 1u << type)) return;
        if (bestCost == UINT64_MAX) {
            out[0] = type;
            bestCost = FilterBytes<true>(row, above, n, out + 1, filter);
        } else if (const std::uint64_t cost = FilterBytes<true>(row, above, n, scratch, filter);
                   cost < bestCost) {
            out[0] = type;
            bestCost = cost;
            std::memcpy(out + 1, scratch, n);
        }
    };
    if (!several) {
        // One filter: no sums.
        const auto only = [&](auto filter) {
            if (filters & 1u << decltype(filter)::kType) {
                out[0] = decltype(filter)::kType;
                FilterBytes<false>(row, above, n, out + 1, filter);
            }
        };
        only(Sub{});
        only(Up{});
        only(Average{});
        only(Paeth{});
        return;
    }
    consider(Sub{});
    consider(Up{});
    consider(Average{});
    consider(Paeth{});
}

[[noreturn]] void ThrowDeflate(int code) {
    if (code == Z_MEM_ERROR) throw BmxError(msg::OutOfResources);
    throw BmxError(msg::StreamWrite, std::string(msg::StreamWrite) + " (deflate: " + zError(code) + ")");
}

// The zlib header: deflate with a 32 KiB window, no preset dictionary, the
// level's class as zlib itself writes it.
void PutZlibHeader(std::uint8_t* p, int level) {
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78, flags = levelClass << 6;
    p[0] = static_cast<std::uint8_t>(cmf);
    p[1] = static_cast<std::uint8_t>(flags + 31 - (cmf * 256 + flags) % 31);
}

}  // namespace

struct PngImageData::State {
    // What part i of each spread over the pool keeps between calls (one
    // part runs on one thread at a time): its deflate stream, and rows to
    // filter in.
    struct Worker {
        z_stream z{};
        bool deflating = false;
        std::vector<std::uint8_t> above, row, scratch;
    };
    // One strip's chunk as its thread leaves it.
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;  // length, type and data so far
        uLong adler = 0, crc = 0;
    };

    int width = 0, height = 0;
    std::size_t rgbBytes = 0;    // one row's R, G, B bytes
    std::uint64_t rowBytes = 0;  // and its filter type
    std::uint64_t total = 0;     // the filtered bytes of the image
    std::size_t stripBytes = 0;
    std::uint64_t strips = 0;
    int level = 0;
    unsigned filters = 0;
    unsigned threads = 1;
    std::size_t roundStrips = 0;  // strips filtered before each compression
    Emit emit;

    // The stream's bytes from offset `base` on: the window before the
    // first strip not yet compressed (which starts at `done`), then the
    // filtered rows up to `filled`.
    std::vector<std::uint8_t> stream;
    std::uint64_t base = 0, done = 0, filled = 0;
    int rows = 0;                       // rows filtered
    std::vector<std::uint8_t> lastRow;  // the row above the next one, as R, G, B
    uLong adler = 1;                    // of the stream's bytes before `done`

    std::vector<Worker> workers;
    std::vector<Chunk> chunks;

    ~State() {
        for (Worker& w : workers)
            if (w.deflating) deflateEnd(&w.z);
    }

    void Filter(const std::uint8_t* words, std::ptrdiff_t stride, int count);
    void Compress();
    void Deflate(Worker& w, std::uint64_t strip, Chunk& chunk) const;
    void EmitChunk(std::uint64_t strip, Chunk& chunk);
};

PngImageData::PngImageData(int width, int height, const PngDataOptions& options, Emit emit)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.width = width;
    s.height = height;
    s.rgbBytes = 3 * static_cast<std::size_t>(width);
    s.rowBytes = 1 + static_cast<std::uint64_t>(s.rgbBytes);
    s.total = CheckedProduct(s.rowBytes, static_cast<std::uint64_t>(height));
    s.stripBytes = std::max<std::size_t>(options.stripBytes, 1);
    s.strips = (s.total + s.stripBytes - 1) / s.stripBytes;
    s.level = std::clamp(options.level, 0, 9);
    // Stored bytes are as many whatever the filter: none costs least.
    s.filters = s.level == 0 ? PngFilter::kNone : options.filters;
    s.threads = std::clamp(options.threads ? options.threads : EngineThreads(), 1u, kMostThreads);
    s.roundStrips = 2 * static_cast<std::size_t>(s.threads);
    s.emit = std::move(emit);

    TranslateBadAlloc([&] {
        // At most the window, a round's strips and the row that passes its end.
        const std::uint64_t held = std::min<std::uint64_t>(
            s.total,
            CheckedSum(kWindow + static_cast<std::uint64_t>(s.roundStrips) * s.stripBytes, s.rowBytes));
        CheckRoomFor(held);
        s.stream.resize(static_cast<std::size_t>(held));
        s.lastRow.assign(kLeft + s.rgbBytes, 0);
        const std::size_t workers = static_cast<std::size_t>(std::min<std::uint64_t>(
            s.threads, std::max<std::uint64_t>(s.strips, static_cast<unsigned>(height))));
        s.workers.resize(workers);
        for (std::size_t i = 0; i < workers; ++i) {
            State::Worker& w = s.workers[i];
            if (i < static_cast<unsigned>(height)) {
                w.above.assign(kLeft + s.rgbBytes, 0);
                w.row.assign(kLeft + s.rgbBytes, 0);
                if (s.filters & (s.filters - 1)) w.scratch.resize(s.rgbBytes);
            }
            if (i < s.strips) {
                const int code = deflateInit2(&w.z, s.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                if (code != Z_OK) ThrowDeflate(code);
                w.deflating = true;
            }
        }
    });
}

PngImageData::~PngImageData() = default;

bool PngImageData::Complete() const { return s_->rows == s_->height; }

void PngImageData::AddRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) {
    State& s = *s_;
    if (count < 0 || count > s.height - s.rows) throw std::logic_error("PNG rows past the image's height");
    while (count > 0) {
        // The rows that reach the end of a round's strips, or those there are.
        const std::uint64_t target = std::min(s.total, s.done + s.roundStrips * std::uint64_t{s.stripBytes});
        const std::uint64_t wanted = (target - s.filled + s.rowBytes - 1) / s.rowBytes;
        const int n = static_cast<int>(std::min<std::uint64_t>(wanted, static_cast<unsigned>(count)));
        s.Filter(rows, stride, n);
        s.Compress();
        rows += n * stride;
        count -= n;
    }
}

// Filters the rows into the stream, their rows spread over the threads:
// each converts the row above its first itself.
void PngImageData::State::Filter(const std::uint8_t* words, std::ptrdiff_t stride, int count) {
    std::uint8_t* out = stream.data() + (filled - base);
    // Workers up to the image's height have rows to filter in.
    const std::size_t parts = std::min(workers.size(), static_cast<std::size_t>(count));
    RunOnWorkers(parts, [&](std::size_t part) {
        Worker& w = workers[part];
        const int first = static_cast<int>(count * part / parts),
                  end = static_cast<int>(count * (part + 1) / parts);
        std::uint8_t* above = w.above.data() + kLeft;
        std::uint8_t* row = w.row.data() + kLeft;
        if (first == 0)
            std::memcpy(above, lastRow.data() + kLeft, rgbBytes);
        else
            ToRgb(words + (first - 1) * stride, width, above);
        for (int y = first; y < end; ++y) {
            ToRgb(words + y * stride, width, row);
            FilterRow(filters, row, above, rgbBytes, out + y * rowBytes, w.scratch.data());
            std::swap(above, row);
        }
    });
    ToRgb(words + (count - 1) * stride, width, lastRow.data() + kLeft);
    rows += count;
    filled += count * rowBytes;
}

// Deflates every strip the filtered rows complete, one strip at a time on
// each thread, then emits their chunks in order.
void PngImageData::State::Compress() {
    const std::uint64_t first = done / stripBytes;
    const std::uint64_t end = filled == total ? strips : filled / stripBytes;
    if (end <= first) return;
    const auto count = static_cast<std::size_t>(end - first);
    TranslateBadAlloc([&] {
        if (chunks.size() < count) chunks.resize(count);
        const std::size_t room =
            kChunkHead + kZlibHead + deflateBound(&workers[0].z, stripBytes) + 16 + kZlibTail + kChunkTail;
        for (std::size_t i = 0; i < count; ++i)
            if (chunks[i].bytes.size() < room) chunks[i].bytes.resize(room);
    });

    std::atomic<std::size_t> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    RunOnWorkers(std::min(count, workers.size()), [&](std::size_t part) {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                Deflate(workers[part], first + i, chunks[i]);
            } catch (...) {
                std::lock_guard lock(failing);
                if (!failure) failure = std::current_exception();
            }
        }
    });
    if (failure) std::rethrow_exception(failure);

    for (std::size_t i = 0; i < count; ++i) EmitChunk(first + i, chunks[i]);
    done = std::min(total, end * stripBytes);
    const std::uint64_t keep = done > kWindow ? done - kWindow : 0;
    std::memmove(stream.data(), stream.data() + (keep - base), static_cast<std::size_t>(filled - keep));
    base = keep;
}

// One strip as raw deflate, primed with the bytes before it; the strip
// ends in a sync flush (byte-aligned, so the next strip's bits follow),
// the last one ends the stream.
void PngImageData::State::Deflate(Worker& w, std::uint64_t strip, Chunk& chunk) const {
    const std::uint64_t at = strip * stripBytes;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(stripBytes, total - at));
    const std::uint8_t* in = stream.data() + (at - base);
    const bool last = strip + 1 == strips;

    z_stream& z = w.z;
    int code = deflateReset(&z);
    if (code == Z_OK && at > 0) {
        const auto primed = static_cast<uInt>(std::min<std::uint64_t>(at, kWindow));
        code = deflateSetDictionary(&z, in - primed, primed);
    }
    if (code != Z_OK) ThrowDeflate(code);

    std::size_t size = kChunkHead;
    if (strip == 0) {
        PutZlibHeader(chunk.bytes.data() + size, level);
        size += kZlibHead;
    }
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(length);
    for (;;) {
        z.next_out = chunk.bytes.data() + size;
        z.avail_out = static_cast<uInt>(chunk.bytes.size() - size - kZlibTail - kChunkTail);
        code = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        size = static_cast<std::size_t>(z.next_out - chunk.bytes.data());
        if (last ? code == Z_STREAM_END : code == Z_OK && z.avail_in == 0 && z.avail_out > 0) break;
        if ((code != Z_OK && code != Z_BUF_ERROR) || z.avail_out > 0)
            ThrowDeflate(code == Z_OK ? Z_BUF_ERROR : code);
        TranslateBadAlloc([&] { chunk.bytes.resize(2 * chunk.bytes.size()); });  // past deflateBound: never
    }
    std::memcpy(chunk.bytes.data() + 4, "IDAT", 4);
    chunk.size = size;
    chunk.adler = adler32(1, in, static_cast<uInt>(length));
    chunk.crc = crc32(0, chunk.bytes.data() + 4, static_cast<uInt>(size - 4));
}

void PngImageData::State::EmitChunk(std::uint64_t strip, Chunk& chunk) {
    const std::uint64_t at = strip * stripBytes;
    adler = adler32_combine(adler, chunk.adler,
                            static_cast<z_off_t>(std::min<std::uint64_t>(stripBytes, total - at)));
    std::uint8_t* bytes = chunk.bytes.data();
    if (strip + 1 == strips) {
        PutBe32(bytes + chunk.size, static_cast<std::uint32_t>(adler));
        chunk.crc = crc32(chunk.crc, bytes + chunk.size, kZlibTail);
        chunk.size += kZlibTail;
    }
    PutBe32(bytes, static_cast<std::uint32_t>(chunk.size - kChunkHead));
    PutBe32(bytes + chunk.size, static_cast<std::uint32_t>(chunk.crc));
    emit(bytes, chunk.size + kChunkTail);
}
