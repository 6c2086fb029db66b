#pragma once
// Where the program finds the data files shipped with it (style.qss, icon.png).

#include <filesystem>

namespace mirelo {

// The first existing of: <program dir>/../share/mirelo/resources (an installed program),
// <program dir>/resources (files kept beside the program), the build tree's rendered resources and
// the source tree's resources folder (a development build). When none exists, the installed
// location, so that both files count as missing.
std::filesystem::path resources_dir_for(const std::filesystem::path& program_dir);

// resources_dir_for the directory of the running program (the source tree's folder when no Qt
// application object exists yet to tell where the program lives).
std::filesystem::path RESOURCES_DIR();

}  // namespace mirelo
