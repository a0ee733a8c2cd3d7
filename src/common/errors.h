#pragma once
// The one error type of the program. Its message is the exact text the user
// sees (the window's error box, or the command-line tool's stderr line).
#include <cstring>
#include <stdexcept>
#include <string>

class BmxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Message texts, defined once.
namespace msg {
inline constexpr const char* ScanLineOutOfRange = "Scan line index out of range";
inline constexpr const char* BitmapNotValid = "Bitmap image is not valid";
inline constexpr const char* StreamRead = "Stream read error";
inline constexpr const char* StreamWrite = "Stream write error";
inline constexpr const char* OutOfResources = "Out of system resources";
// Patterns: the path, then the system's description of errno (see FileErrorText).
inline constexpr const char* CannotOpenFile = "Cannot open file \"%s\". %s";
inline constexpr const char* CannotCreateFile = "Cannot create file \"%s\". %s";
// A file handed to the window program whose name picks no reader; "%s" is the path.
inline constexpr const char* NoReaderForFile =
    "Cannot open file \"%s\". Only .bmp and .jpg files can be loaded";
}  // namespace msg

// The system's description of an errno value, without a final period.
inline std::string SystemErrorText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Fills a two-"%s" pattern such as msg::CannotOpenFile with the path and the
// description of the errno value. The path is inserted verbatim, so a "%"
// inside it is never taken for a placeholder.
inline std::string FileErrorText(const char* pattern, const std::string& path, int error) {
    std::string out(pattern);
    const std::size_t first = out.find("%s");
    out.replace(first, 2, path);
    const std::size_t second = out.find("%s", first + path.size());
    out.replace(second, 2, SystemErrorText(error));
    return out;
}
