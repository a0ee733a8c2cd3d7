#pragma once
// Running bitmap-expand as a process in the tests, and the files it should
// write, made by the units themselves.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "engine.h"
#include "filenames.h"
#include "imagefiles.h"
#include "jpeg_builder.h"
#include "jpegimage.h"
#include "load_image.h"
#include "temp_dir.h"

namespace tool {

struct ToolRun {
    int status = -1;
    std::string out, err;
    std::string LastLine() const {
        std::string text = out;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.find_last_of('\n') + 1);
    }
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string Slurp(const std::string& path) {
    const bmp::Bytes bytes = bmp::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The words that start the tool: its path, behind the emulator that runs it
// where it was built for another processor.
inline std::vector<std::string> ToolCommand() {
    std::vector<std::string> words;
#ifdef BITMAP_EXPAND_EMULATOR
    std::string emulator = BITMAP_EXPAND_EMULATOR;
    for (std::size_t at = 0; at < emulator.size();) {
        const std::size_t end = std::min(emulator.find(' ', at), emulator.size());
        if (end > at) words.push_back(emulator.substr(at, end - at));
        at = end + 1;
    }
#endif
    words.push_back(BITMAP_EXPAND);
    return words;
}

// `prefix` runs in the same shell first (a resource limit, for instance).
inline ToolRun RunTool(const TempDir& dir, const std::vector<std::string>& args,
                       const std::string& prefix = "") {
    std::string command = prefix + "exec";
    for (const auto& word : ToolCommand()) command += " " + Quote(word);
    for (const auto& a : args) command += " " + Quote(a);
    command += " >" + Quote(dir.File("stdout")) + " 2>" + Quote(dir.File("stderr"));
    const int raw = std::system(("export LC_ALL=C; " + command).c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = Slurp(dir.File("stdout"));
    run.err = Slurp(dir.File("stderr"));
    return run;
}

// The same with standard input read from `in` and standard output written
// to `out` (paths, or devices such as /dev/full).
inline ToolRun RunToolPiped(const TempDir& dir, const std::vector<std::string>& args, const std::string& in,
                            const std::string& out) {
    std::string command = "exec";
    for (const auto& word : ToolCommand()) command += " " + Quote(word);
    for (const auto& a : args) command += " " + Quote(a);
    command += " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(dir.File("stderr"));
    const int raw = std::system(("export LC_ALL=C; " + command).c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.err = Slurp(dir.File("stderr"));
    return run;
}

// A 24-bit file, so every run also converts to the 32-bit form.
inline void WriteBmp24(const std::string& path, int width, int height, std::uint32_t seed = 1) {
    std::vector<std::uint32_t> values(static_cast<std::size_t>(width) * height);
    for (auto& v : values) v = (seed = seed * 1664525u + 1013904223u) >> 8;
    bmp::Spec spec;
    spec.width = width;
    spec.height = height;
    spec.bitCount = 24;
    spec.pixels = bmp::PackRows(width, height, 24, values);
    bmp::WriteFile(path, bmp::Build(spec));
}

inline void WriteJpeg(const std::string& path, int width, int height) {
    JpegSpec spec{.width = width, .height = height, .components = 3};
    spec.samples = TestSamples(width, height, 3);
    bmp::WriteFile(path, MakeJpeg(spec));
}

// What the window's load gives for the same file.
inline std::unique_ptr<TBitmap> LoadLikeTheWindow(const std::string& path, bool jpeg) {
    auto bitmap = std::make_unique<TBitmap>();
    if (jpeg) {
        TJPEGImage image;
        image.LoadFromFile(path);
        bitmap->SetWidth(image.Width());
        bitmap->SetHeight(image.Height());
        image.DrawTo(*bitmap);
    } else {
        bitmap->LoadFromFile(path);
    }
    bitmap->SetPixelFormat(TPixelFormat::pf32bit);
    return bitmap;
}

// The file the tool should have written: the engine's result, stored.
inline std::string ExpectedFile(const TempDir& dir, const std::string& input, bool jpeg, int factor) {
    const auto source = LoadLikeTheWindow(input, jpeg);
    const std::string path = dir.File("expected.bmp");
    if (factor == 1) {
        source->SaveToFile(path);
    } else {
        TBitmap result;
        result.SetWidth(source->Width() * factor);
        result.SetHeight(source->Height() * factor);
        (factor == 2 ? Expand2 : Expand3)(result, *source);
        result.SaveToFile(path);
    }
    return Slurp(path);
}

// A stopwatch text: digits, a point, one to four digits (the tests run in
// the C locale); returns its value, or -1 when the text is not of that form.
inline double TimeValue(const std::string& text) {
    const auto point = text.find('.');
    const auto digits = [&](std::size_t from, std::size_t to) {
        return to > from && text.find_first_not_of("0123456789", from) >= to;
    };
    if (point == std::string::npos || !digits(0, point) || !digits(point + 1, text.size()) ||
        text.size() - point - 1 > 4)
        return -1;
    return std::stod(text);
}

// The last line is "time (microsecs): T", or "... min T1 median T2".
inline constexpr const char* kTimePrefix = "time (microsecs): ";
inline bool IsTimeLine(const std::string& line) {
    return line.rfind(kTimePrefix, 0) == 0 && TimeValue(line.substr(std::strlen(kTimePrefix))) >= 0;
}

}  // namespace tool
