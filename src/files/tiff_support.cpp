#include "tiff_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "errors.h"
#include "pixel_memory.h"

namespace tiff_support {

namespace {

// libtiff needs some room of its own (tables, a strip's compressed bytes)
// even where a test has bounded the pixel memory below it.
constexpr std::uint64_t kSmallestBound = std::uint64_t{1} << 20;

// The largest single allocation libtiff may make: what the memory check
// grants the pixel memory now, found by halving from what the machine has.
std::uint64_t AllocationBound() {
    std::uint64_t bound =
        std::min<std::uint64_t>(AvailableMemory(), std::numeric_limits<tmsize_t>::max() / 2);
    while (bound > kSmallestBound) {
        try {
            CheckRoomFor(bound);
            break;
        } catch (const BmxError&) {
            bound /= 2;
        }
    }
    return std::max(bound, kSmallestBound);
}

}  // namespace

Library::Library() {
    options_ = TIFFOpenOptionsAlloc();
    if (!options_) throw BmxError(msg::OutOfResources);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_, static_cast<tmsize_t>(AllocationBound()));
    TIFFOpenOptionsSetErrorHandlerExtR(options_, OnError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options_, OnWarning, this);
}

Library::~Library() { TIFFOpenOptionsFree(options_); }

void Library::KeepFailure(std::exception_ptr failure) {
    if (!kept_) kept_ = std::move(failure);
}

void Library::RethrowKept() {
    if (kept_) std::rethrow_exception(kept_);
}

void Library::Fail() {
    RethrowKept();
    const std::string text = "TIFF error";
    throw BmxError(text, firstError_.empty() ? text : text + " (" + firstError_ + ")");
}

// Both return 1: the file's handler has dealt with it, and libtiff's global
// handlers (which print on stderr) are not called.
int Library::OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* library = static_cast<Library*>(user);
    if (library->firstError_.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        library->firstError_ = text;
    }
    return 1;
}

int Library::OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace tiff_support
