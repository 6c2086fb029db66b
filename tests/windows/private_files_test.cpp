// The dictation history's durable writes on Windows: a file replaced whole through a temporary
// file beside it, and appends flushed to the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/private_files.h"
#include "windows_test_support.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

// The order of a directory listing is unspecified; the callers expect one name or none, so they
// need no sorting.
std::vector<std::wstring> names_in(const fs::path& dir) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().wstring());
    }
    return names;
}

// A folder with a Japanese name, as a user profile may have.
fs::path japanese_folder(const TempDir& temp) {
    // The escapes give the same name whatever encoding the compiler assumes for the source.
    const fs::path dir = fs::path(temp.path()) / L"\u5c65\u6b74";
    platform::make_private_directory(dir);
    return dir;
}

TEST(PrivateFilesOnWindows, AnAtomicWriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    const TempDir temp;
    const fs::path file = japanese_folder(temp) / L"history.json";

    // The CR LF must come back unchanged: a write in text mode would turn it into CR CR LF.
    platform::write_private_file_atomically(file, "first\r\n");
    EXPECT_EQ(read_file(file.wstring()), "first\r\n");
    // The sizes go from 7 bytes to 300000 and then to 0, so both growing and shrinking are
    // covered; a file overwritten in place without truncation would keep its old tail.
    const std::string larger(300000, 'x');
    platform::write_private_file_atomically(file, larger);
    EXPECT_EQ(read_file(file.wstring()), larger);
    platform::write_private_file_atomically(file, "");
    EXPECT_EQ(read_file(file.wstring()), "");

    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::wstring>{L"history.json"});
}

TEST(PrivateFilesOnWindows, AFailedWriteSaysWhereAndLeavesTheFolderAsItWas) {
    const TempDir temp;
    // The folder "gone" is never created, so the write has to fail, and its name in the error
    // shows that the message carries the path.
    const fs::path missing = fs::path(temp.path()) / L"gone" / L"history.json";
    try {
        platform::write_private_file_atomically(missing, "text");
        FAIL() << "a write into a missing folder succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("gone"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    // A temporary file or folder left behind in the nearest existing parent would show up here.
    EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST(PrivateFilesOnWindows, AppendsCreateTheFileAndKeepWhatWasThere) {
    const TempDir temp;
    const fs::path file = japanese_folder(temp) / L"audio.log";
    platform::append_private_file_durably(file, "one\n");
    // This call finds the file already there, so it must add to the end rather than truncate.
    platform::append_private_file_durably(file, "\u65e5\u672c\u8a9e\n");
    EXPECT_EQ(read_file(file.wstring()), "one\n\u65e5\u672c\u8a9e\n");
}

TEST(PrivateFilesOnWindows, MakingAPrivateFolderTwiceIsNoError) {
    const TempDir temp;
    const fs::path dir = fs::path(temp.path()) / L"a" / L"b";
    // Neither "a" nor "b" exists yet, so the first call has to create both levels; the second
    // finds them in place.
    platform::make_private_directory(dir);
    platform::make_private_directory(dir);
    EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace
}  // namespace mirelo::testing
