// Inputs for scripts/bench-job: a photo-like image as PPM (for cjpeg), and
// optionally the same pixels as a 24-bit BMP file, or a folder of small
// photo-like 24-bit BMP files. Smooth shading, hard-edged shapes and grain,
// so decoders and expanders see what photos give them.
//   job_inputs photo WIDTH HEIGHT [BMP] > photo.ppm
//   job_inputs bmps FOLDER COUNT          (40 to 80 pixels a side)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds synthetic pictures from one seeded generator, so equal arguments give equal pixels. Main
// parses the command, Picture paints a frame from shading, discs, lattice texture and grain, and
// WriteBmp24 or main itself writes out the RGB bytes. The generator is passed by reference and its
// state advances with each draw, so the order of draws is part of the output: adding or moving one
// changes the pixels that follow. Next yields 31 bits, which is why Unit divides by 2^31 and stays
// below 1.
struct Random {
    std::uint64_t state;
    std::uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    double Unit() { return Next() / 2147483648.0; }
};

// Smooth random texture: values on a lattice, blended between lattice points.
double LatticeValue(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so the hash is the same everywhere; the result lies
    // from -0.5 up to but not including 0.5.
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>(h ^ (h >> 16)) / 4294967296.0 - 0.5;
}

// Sums three lattices of cell size 96, 24 and 6 pixels, finer ones weaker. The total stays within
// 37 either way, half of 40 + 22 + 12. Coordinates must not be negative.
double Texture(int x, int y, std::uint32_t seed) {
    double sum = 0;
    const int scales[] = {96, 24, 6};
    const double amplitudes[] = {40, 22, 12};
    for (int o = 0; o < 3; ++o) {
        const int s = scales[o];
        // Cell index and position within the cell: x = 100 at scale 96 gives gx = 1 and fx = 4/96,
        // so the value lies close to the left lattice point.
        const auto gx = static_cast<std::uint32_t>(x / s), gy = static_cast<std::uint32_t>(y / s);
        const double fx = static_cast<double>(x % s) / s, fy = static_cast<double>(y % s) / s;
        const double top =
            LatticeValue(gx, gy, seed + o) * (1 - fx) + LatticeValue(gx + 1, gy, seed + o) * fx;
        const double bottom =
            LatticeValue(gx, gy + 1, seed + o) * (1 - fx) + LatticeValue(gx + 1, gy + 1, seed + o) * fx;
        sum += amplitudes[o] * (top * (1 - fy) + bottom * fy);
    }
    return sum;
}

struct Disc {
    double x, y, r;
    std::uint8_t rgb[3];
};

// Rows top-down, 3 bytes per pixel in red, green, blue order.
std::vector<std::uint8_t> Picture(int width, int height, Random& random) {
    std::vector<Disc> discs(12);
    for (Disc& d : discs) {
        // Braced initialisers are evaluated left to right, which fixes the order of these three
        // draws.
        d = {random.Unit() * width,
             random.Unit() * height,
             (0.05 + 0.2 * random.Unit()) * std::min(width, height),
             {}};
        for (auto& c : d.rgb) c = static_cast<std::uint8_t>(random.Next() >> 24);
    }
    const double fx = 2 + 4 * random.Unit(), fy = 1 + 3 * random.Unit(), phase = 6.3 * random.Unit();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            double rgb[3] = {120 + 90 * std::sin(fx * u + phase) * std::cos(fy * v), 100 + 80 * v + 40 * u,
                             140 + 70 * std::cos(fx * v - phase + fy * u)};
            for (const Disc& d : discs) {
                const double dx = x - d.x, dy = y - d.y;
                // Discs blend in list order, so a later one dominates where they overlap: 200
                // under a disc value of 100 becomes 70 + 65 = 135.
                if (dx * dx + dy * dy < d.r * d.r)
                    for (int c = 0; c < 3; ++c) rgb[c] = 0.35 * rgb[c] + 0.65 * d.rgb[c];
            }
            const double texture = Texture(x, y, 17);
            for (int c = 0; c < 3; ++c) {
                rgb[c] += texture;
                // The cast to int comes before the subtraction, since unsigned arithmetic would
                // wrap below 12. Grain runs from -12 to 12 and is drawn per channel, while the
                // texture is shared by all three.
                const double grain = static_cast<int>(random.Next() % 25) - 12;
                *out++ = static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, rgb[c] + grain))));
            }
        }
    }
    return pixels;
}

// Appends the low bytes of value, least significant first, as BMP fields need: 54 in 4 bytes
// becomes 54, 0, 0, 0.
void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool WriteBmp24(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
    // Rows are padded to a multiple of 4 bytes: width 41 needs 123 bytes and gets 124, width 40
    // needs no padding.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    std::vector<std::uint8_t> file = {'B', 'M'};
    // Pixels start at byte 54, after the 14-byte file header and the 40-byte info header.
    Put(file, 54 + stride * height, 4);
    Put(file, 0, 4);
    Put(file, 54, 4);
    Put(file, 40, 4);
    Put(file, width, 4);
    Put(file, height, 4);
    Put(file, 1, 2);
    Put(file, 24, 2);
    Put(file, 0, 4);
    Put(file, stride * height, 4);
    for (int i = 0; i < 4; ++i) Put(file, 0, 4);
    // A positive height in the header means the bottom row is stored first, so the top-down input
    // is walked backwards.
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = &rgb[static_cast<std::size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) file.insert(file.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        file.resize(file.size() + (stride - 3 * width), 0);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // Closing comes first in the expression, so the file is closed even after a short write, and a
    // failed final flush counts as failure.
    return std::fclose(f) == 0 && ok;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: job_inputs photo WIDTH HEIGHT [BMP] > out.ppm | job_inputs bmps FOLDER COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string what = argv[1];
    Random random{20240617};
    if (what == "photo" && argc <= 5) {
        const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
        if (width <= 0 || height <= 0) return Usage();
        const auto pixels = Picture(width, height, random);
        // The BMP is written before anything goes to standard output, so a failure here leaves the
        // PPM stream empty.
        if (argc == 5 && !WriteBmp24(argv[4], width, height, pixels)) {
            std::perror(argv[4]);
            return 1;
        }
        std::printf("P6\n%d %d\n255\n", width, height);
        return std::fwrite(pixels.data(), 1, pixels.size(), stdout) == pixels.size() ? 0 : 1;
    }
    if (what == "bmps" && argc == 4) {
        const int count = std::atoi(argv[3]);
        if (count <= 0) return Usage();
        for (int i = 0; i < count; ++i) {
            // The remainder is 0 to 40, giving sides of 40 to 80. One generator runs through the
            // whole loop, so a larger COUNT keeps the earlier images unchanged.
            const int width = 40 + static_cast<int>(random.Next() % 41);
            const int height = 40 + static_cast<int>(random.Next() % 41);
            char name[32];
            std::snprintf(name, sizeof name, "/img%04d.bmp", i);
            if (!WriteBmp24(argv[2] + std::string(name), width, height, Picture(width, height, random))) {
                std::perror(name + 1);
                return 1;
            }
        }
        return 0;
    }
    return Usage();
}
