#pragma once
// A look at a model file before whisper.cpp reads it. whisper.cpp trusts the sizes a file gives
// (a section cut short, a length field gone wrong, a filter table of the wrong size are read as
// they come), so a file that is not whole could make it read past its buffers or allocate
// without bound. The check walks the file's layout, section by section, without reading the
// weights, and says in the user's words what is wrong.

#include <filesystem>
#include <string>

namespace mirelo::local {

// Empty when `file` has whisper.cpp's layout from the first byte to the last; otherwise the
// reason, in Japanese, for the user ("ファイルがありません", "ファイルが途中で切れています", ...).
std::string model_file_problem(const std::filesystem::path& file);

}  // namespace mirelo::local
