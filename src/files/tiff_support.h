#pragma once
// What the TIFF reader and writer share of libtiff: each file's own open
// options, with its own error and warning handlers (libtiff's global ones
// are shared by every job of a batch), and libtiff's allocations bounded by
// the memory check.
#include <tiffio.h>

#include <exception>
#include <string>

namespace tiff_support {

class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // For TIFFClientOpenExt; libtiff copies what it needs at the open.
    TIFFOpenOptions* Options() const { return options_; }

    // Forgets what earlier calls reported, before a call whose failure is
    // to be worded.
    void Clear() { firstError_.clear(); }
    // libtiff's words for the first error since Clear (warnings are dropped).
    const std::string& FirstError() const { return firstError_; }

    // A failure of the bytes under libtiff, kept while libtiff returns.
    void KeepFailure(std::exception_ptr failure);
    // Throws the kept failure, if any.
    void RethrowKept();
    // Throws the kept failure, or "TIFF error" with libtiff's words.
    [[noreturn]] void Fail();

private:
    static int OnError(TIFF*, void* user, const char* module, const char* format, va_list args);
    static int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args);

    TIFFOpenOptions* options_ = nullptr;
    std::string firstError_;
    std::exception_ptr kept_;
};

}  // namespace tiff_support
