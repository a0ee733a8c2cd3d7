// Writes the seed corpora: make_seeds <folder> fills <folder>/bmp,
// <folder>/jpeg, <folder>/png and <folder>/tiff with the small valid files
// of sample_files.h and tiff_samples.h.
#include <cstdio>
#include <filesystem>

#include "sample_files.h"
#include "tiff_samples.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (const auto& [kind, files] : {std::pair{"bmp", seeds::Bmp()}, std::pair{"jpeg", seeds::Jpeg()},
                                      std::pair{"png", seeds::Png()}, std::pair{"tiff", seeds::Tiff()}}) {
        std::filesystem::create_directories(root / kind);
        for (const auto& [name, bytes] : files) bmp::WriteFile((root / kind / name).string(), bytes);
    }
    return 0;
}
