#pragma once
// The one error type of the program. Its message is the exact text the user
// sees (the window's error box, or the command-line tool's stderr line).
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

class BmxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // `toolText` is the command-line tool's wording of the same error, which
    // adds the cause and leaves out the path its line names anyway.
    BmxError(const std::string& message, std::string toolText)
        : std::runtime_error(message), toolText_(std::move(toolText)) {}
    std::string ToolText() const { return toolText_.empty() ? what() : toolText_; }

private:
    std::string toolText_;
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
// Said after a write error where the target was being rewritten in place,
// which the failure has damaged: the window's sentence ("%s" is the path),
// and the tool's words, whose line names the path anyway.
inline constexpr const char* DamagedInPlace = "The file \"%s\" is damaged: it was being rewritten in place";
inline constexpr const char* DamagedInPlaceTool = "the file is damaged: it was being rewritten in place";
// A file handed to the window program whose name picks no reader; "%s" is the path.
inline constexpr const char* NoReaderForFile =
    "Cannot open file \"%s\". Only .bmp, .jpg, .jpeg, .jpe, .png, .tif and .tiff files can be loaded";
}  // namespace msg

// The system's description of an errno value, without a final period.
inline std::string SystemErrorText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// The cause in the tool's parentheses: " (No space left on device)".
inline std::string CauseText(int error) { return " (" + SystemErrorText(error) + ")"; }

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

// Errors of the system behind a file operation: the window's texts, and for
// the tool the operation and its cause, e.g. "Cannot open file (No such
// file or directory)" or "Stream write error (No space left on device)".
inline BmxError OpenError(const std::string& path, int error) {
    return BmxError(FileErrorText(msg::CannotOpenFile, path, error), "Cannot open file" + CauseText(error));
}
inline BmxError CreateError(const std::string& path, int error) {
    return BmxError(FileErrorText(msg::CannotCreateFile, path, error),
                    "Cannot create file" + CauseText(error));
}
inline BmxError ReadError(int error) { return BmxError(msg::StreamRead, msg::StreamRead + CauseText(error)); }
inline BmxError WriteError(int error) {
    return BmxError(msg::StreamWrite, msg::StreamWrite + CauseText(error));
}
// A write error of a target rewritten in place, which it has damaged:
// "Stream write error. The file "…" is damaged: …".
inline BmxError DamagedInPlaceError(const BmxError& cause, const std::string& path) {
    std::string sentence(msg::DamagedInPlace);
    sentence.replace(sentence.find("%s"), 2, path);
    return BmxError(cause.what() + (". " + sentence), cause.ToolText() + "; " + msg::DamagedInPlaceTool);
}
