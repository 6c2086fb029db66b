// On Windows the folders under the user's profile are the user's alone already (their ACL), so
// an owner-only folder or file is simply a folder or file there.
#include <fstream>

#include "platform/private_files.h"

namespace mirelo::platform {

void create_private_directories(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
}

void make_private_file(const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) {
        throw std::filesystem::filesystem_error("cannot open the file", file,
                                                std::make_error_code(std::errc::permission_denied));
    }
}

}  // namespace mirelo::platform
