/*
 * Restricts a folder and then the entries the walk reaches, passing each outcome to a
 * RestrictionReport that logs the early ones singly and only counts later ones. The report's
 * finish sums both tallies for the caller, so it must follow the last add.
 */
#include "app/private_folder.h"

#include <system_error>

#include "base/logging.h"
#include "platform/private_files.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

const Logger& app_log() {
    static const Logger logger("Mirelo");
    return logger;
}

// One line per change or failure up to the limit, then one line that counts the rest: a folder
// of a thousand recordings must not cost the log a thousand lines.
class RestrictionReport {
  public:
    void add(const fs::path& path, const platform::OwnerOnlyChange& change) {
        // An entry that was already private has neither a change nor an error and is not counted.
        if (!change.changed && change.error.empty()) {
            return;
        }
        // Changes and failures share one limit, and the tally is picked before counting. With 14
        // of them the first 10 are logged singly and the other 4 go into the closing line.
        FolderRestriction& counts = listed() < LISTED_PERMISSION_CHANGES ? listed_ : unlisted_;
        if (change.changed) {
            ++counts.changed;
        } else {
            ++counts.failed;
        }
        if (&counts == &unlisted_) {
            return;
        }
        if (change.changed) {
            app_log().warning("Restricted %s to its owner (mode %04o, was %04o)",
                              path.string().c_str(), change.new_mode, change.old_mode);
        } else {
            app_log().warning("Cannot restrict %s to its owner (mode %04o): %s",
                              path.string().c_str(), change.old_mode, change.error.c_str());
        }
    }

    FolderRestriction finish(const fs::path& dir) const {
        if (unlisted_.changed + unlisted_.failed > 0) {
            app_log().warning(
                "%d more entries in %s were open to other users: %d restricted to their owner, "
                "%d could not be",
                unlisted_.changed + unlisted_.failed, dir.string().c_str(), unlisted_.changed,
                unlisted_.failed);
        }
        return {listed_.changed + unlisted_.changed, listed_.failed + unlisted_.failed};
    }

  private:
    int listed() const { return listed_.changed + listed_.failed; }

    FolderRestriction listed_;
    FolderRestriction unlisted_;
};

}  // namespace

FolderRestriction restrict_folder_to_owner(const fs::path& dir) {
    RestrictionReport report;
    // The folder itself goes first, because the iterator yields only what lies below it.
    report.add(dir, platform::restrict_to_owner(dir));
    std::error_code error;
    // The error_code forms report a failed open or step through `error` instead of throwing; the
    // loop then ends, and what was done so far is still reported.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        report.add(it->path(), platform::restrict_to_owner(it->path()));
    }
    return report.finish(dir);
}

}  // namespace mirelo
