#pragma once
// The one error type of the program. Its message is the exact text the user
// sees (the window's error box, or the command-line tool's stderr line).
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
}  // namespace msg
