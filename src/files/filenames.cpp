/*
 * Pure string work on paths and ASCII case; the disk is not consulted.
 */
#include "filenames.h"

std::string ExtractFileExt(const std::string& path) {
    const auto dot = path.find_last_of('.');
    // In "a.b/c" the last dot belongs to a directory, so the result is empty; "a/.b" gives ".b".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
    return path.substr(dot);
}

std::string ExtractFileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // A path ending in "/" gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerCaseAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}
