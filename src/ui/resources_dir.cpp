/*
 * Picks the resource folder by testing candidate directories in order of preference, starting from
 * the running program's own location.
 */
#include "ui/resources_dir.h"

#include <system_error>
#include <vector>

#include <QCoreApplication>

namespace mirelo {
namespace {

bool directory_exists(const std::filesystem::path& path) {
    // The error_code overload returns false on a failure such as denied access instead of
    // throwing, so the search moves on.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::filesystem::path source_tree_resources() {
    return std::filesystem::path(MIRELO_SOURCE_DIR) / "resources";
}

}  // namespace

std::filesystem::path resources_dir_for(const std::filesystem::path& program_dir) {
    std::vector<std::filesystem::path> candidates{
        program_dir / ".." / "share" / "mirelo" / "resources",
        program_dir / "resources",
    };
#ifdef MIRELO_BUILD_RESOURCES_DIR
    candidates.emplace_back(MIRELO_BUILD_RESOURCES_DIR);
#endif
    candidates.push_back(source_tree_resources());
    for (const auto& candidate : candidates) {
        if (directory_exists(candidate)) {
            // Folds the ".." as text only, so bin/../share becomes share without resolving
            // symbolic links.
            return candidate.lexically_normal();
        }
    }
    return candidates.front().lexically_normal();
}

std::filesystem::path RESOURCES_DIR() {
    if (QCoreApplication::instance() == nullptr) {
        return source_tree_resources();
    }
    const QString program_dir = QCoreApplication::applicationDirPath();
    // Going through UTF-16 keeps non-ASCII folder names intact whatever the narrow encoding is.
    return resources_dir_for(std::filesystem::path(program_dir.toStdU16String()));
}

}  // namespace mirelo
