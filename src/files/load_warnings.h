#pragma once
// What a reader had to say about a file it still loaded: the first warning
// in the reader's own words, and how many more followed.
#include <string>

struct LoadWarnings {
    std::string first;
    int more = 0;

    void Add(const std::string& text) {
        if (first.empty())
            first = text;
        else
            ++more;
    }
    // Everything `other` holds, after what this holds.
    void Add(const LoadWarnings& other) {
        if (!other.Any()) return;
        Add(other.first);
        more += other.more;
    }
    bool Any() const { return !first.empty(); }
    // "TEXT", or "TEXT (and N more)".
    std::string Text() const {
        return more == 0 ? first : first + " (and " + std::to_string(more) + " more)";
    }
};

namespace warning_text {
inline constexpr const char* EndsEarly = "the file ends early";
inline constexpr const char* TransparencyDropped = "transparency dropped";
}  // namespace warning_text
