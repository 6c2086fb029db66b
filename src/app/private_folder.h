#pragma once
// The settings folder holds every dictated text (the log, the history, the recordings) and, in a
// kept copy of an unreadable settings file, perhaps a key: all of it is its owner's alone. What
// the program makes is owner-only from the start; this takes away what an older run, another
// program or a copy by hand left open to other users, once at start-up, and says so in the log.

#include <filesystem>

namespace mirelo {

// How many changes and failures are logged one by one; the rest are counted in one line.
inline constexpr int LISTED_PERMISSION_CHANGES = 10;

struct FolderRestriction {
    int changed = 0;  // folders and files that were open to others and no longer are
    int failed = 0;   // those whose access could not be taken away
};

// Restricts `dir` and everything below it (links are not followed) to their owner and logs what
// was changed and what could not be. Never throws.
FolderRestriction restrict_folder_to_owner(const std::filesystem::path& dir);

}  // namespace mirelo
