#pragma once
// File-name rules shared by the window and the command-line tool.
#include <string>

// The part of a path from its last "." on, provided no "/" follows that dot;
// otherwise empty.
std::string ExtractFileExt(const std::string& path);
// The part of a path after its last "/".
std::string ExtractFileName(const std::string& path);
// Lower-cases the letters A to Z and nothing else.
std::string LowerCaseAscii(std::string text);
