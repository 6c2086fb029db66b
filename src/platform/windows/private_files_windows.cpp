// On Windows the folders under the user's profile are the user's alone already (their ACL), so
// an owner-only folder or file is simply a folder or file there.
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/private_files.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {

namespace fs = std::filesystem;

void create_private_directories(const fs::path& dir) {
    fs::create_directories(dir);
}

void make_private_file(const fs::path& file) {
    // Append mode creates a missing file and leaves the content of an existing one as it is;
    // nothing is written.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) {
        throw fs::filesystem_error("cannot open the file", file,
                                   std::make_error_code(std::errc::permission_denied));
    }
}

OwnerOnlyChange restrict_to_owner(const fs::path&) {
    return {};
}

void make_private_directory(const fs::path& dir) {
    // The error_code overload does not throw for a failed creation, so the failure can be reported
    // as a runtime_error with the path in UTF-8. A folder that already exists is no error.
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw std::runtime_error("cannot create " + windows::wide_to_utf8(dir.wstring()) + ": " +
                                 error.message());
    }
}

}  // namespace mirelo::platform
