// The model commands' pieces: which arguments name them, and the progress bar's line.
#include "app/model_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace mirelo {
namespace {

using Kind = ModelCommand::Kind;
using Stage = models::DownloadProgress::Stage;

// Checks how a command line becomes an optional model command, how one progress report becomes one
// line of text, and what a printer writes over a whole download. The first two run tables of
// cases, where a case without a kind stands for arguments that hold no model command. For the
// third, a_whole_download supplies a fixed sequence of reports, printed collects what the printer
// writes in log or terminal mode, and lines_of splits that into lines to compare.
struct ArgumentsCase {
    std::vector<std::string> arguments;
    std::optional<Kind> kind;
    std::string name;
};

TEST(ModelCommandLine, TheArgumentsNameTheCommandAndTheModel) {
    // A bare -- ends the options: --list-models after it counts for nothing, and right after
    // --download-model it leaves the name empty instead of becoming the name.
    for (const ArgumentsCase& example : std::vector<ArgumentsCase>{
             {{"--list-models"}, Kind::list, ""},
             {{"-platform", "offscreen", "--list-models"}, Kind::list, ""},
             {{"--download-model", "small-q8_0"}, Kind::download, "small-q8_0"},
             {{"--download-model=tiny"}, Kind::download, "tiny"},
             {{"--download-model"}, Kind::download, ""},
             {{"--download-model", "--"}, Kind::download, ""},
             {{"--", "--list-models"}, std::nullopt, ""},
             {{"--toggle"}, std::nullopt, ""},
             {{}, std::nullopt, ""},
         }) {
        const std::optional<ModelCommand> command = model_command(example.arguments);
        // An assertion rather than an expectation, so the test stops before the dereferences below
        // could touch an empty optional.
        ASSERT_EQ(command.has_value(), example.kind.has_value())
            << ::testing::PrintToString(example.arguments);
        if (command) {
            EXPECT_EQ(command->kind, *example.kind);
            EXPECT_EQ(command->model_name, example.name);
        }
    }
}

TEST(ModelCommandLine, TheProgressLineShowsBarBytesSpeedAndTimeLeft) {
    struct Case {
        models::DownloadProgress progress;
        std::string line;
    };
    // The bar has 24 cells and rounds down: 100 of 967 MB is 10.3 %, or 2.48 cells, so 2 are
    // filled. A megabyte is 1'000'000 bytes. 39.2 s is shown as 40, and past an hour the seconds
    // are dropped, so 4335 s reads 1 hour 12 minutes. A speed of 0 leaves the speed out, and -1 s
    // left shows as --.
    for (const Case& example : std::vector<Case>{
             {{Stage::checking, 0, 0, 0, -1}, "確認中..."},
             {{Stage::downloading, 0, 967'000'000, 0, -1},
              "ダウンロード中 [------------------------]   0%  0.0/967.0 MB  残り --"},
             {{Stage::downloading, 483'500'000, 967'000'000, 12'340'000, 39.2},
              "ダウンロード中 [############------------]  50%  483.5/967.0 MB  12.3 MB/s  残り "
              "40秒"},
             {{Stage::downloading, 100'000'000, 967'000'000, 200'000, 4335},
              "ダウンロード中 [##----------------------]  10%  100.0/967.0 MB  0.2 MB/s  残り "
              "1時間12分"},
             {{Stage::downloading, 900'000'000, 967'000'000, 1'000'000, 67},
              "ダウンロード中 [######################--]  93%  900.0/967.0 MB  1.0 MB/s  残り "
              "1分07秒"},
             {{Stage::converting, 967'000'000, 967'000'000, 0, -1},
              "変換中 [########################] 100%"},
         }) {
        EXPECT_EQ(progress_line(example.progress), example.line);
    }
}

// A download as the manager reports it: checking, then 0 to 100 % in 1 % steps, converting in
// 5 % steps, done.
std::vector<models::DownloadProgress> a_whole_download() {
    std::vector<models::DownloadProgress> steps = {{Stage::checking, 0, 0, 0, -1}};
    // Both ends are included, which makes 101 reports; at 5 MB/s the time left falls from 20 s to
    // 0.
    for (std::uint64_t done = 0; done <= 100; ++done) {
        steps.push_back({Stage::downloading, done * 1'000'000, 100'000'000, 5'000'000,
                         static_cast<double>(100 - done) / 5});
    }
    for (std::uint64_t done = 0; done <= 100; done += 5) {
        steps.push_back({Stage::converting, done, 100, 0, -1});
    }
    steps.push_back({Stage::done, 100, 100, 0, -1});
    return steps;
}

std::string printed(bool terminal) {
    std::string output;
    DownloadProgressPrinter printer(terminal,
                                    [&output](const std::string& text) { output += text; });
    for (const models::DownloadProgress& progress : a_whole_download()) {
        printer.show(progress);
    }
    printer.finish_line();
    return output;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // A final newline adds no empty line, because the loop ends once the position reaches the
    // size. Without one, end is npos and substr clips the huge length to what is left.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(ModelCommandLine, ALogGetsAPlainLinePerStageAndTenthDone) {
    const std::string output = printed(false);

    EXPECT_EQ(output.find('\r'), std::string::npos) << output;
    const std::vector<std::string> lines = lines_of(output);
    // One checking line, then 0, 10, up to 100 % for downloading and again for converting; the
    // closing done report adds none. Hence index 6 is downloading at 50 % and index 12 is
    // converting at 0 %.
    ASSERT_EQ(lines.size(), 1U + 11U + 11U) << output;
    EXPECT_EQ(lines[0], "確認中...");
    EXPECT_EQ(lines[1],
              "ダウンロード中 [------------------------]   0%  0.0/100.0 MB  5.0 MB/s  残り 20秒");
    EXPECT_EQ(lines[6],
              "ダウンロード中 [############------------]  50%  50.0/100.0 MB  5.0 MB/s  残り 10秒");
    EXPECT_EQ(lines[12], "変換中 [------------------------]   0%");
    EXPECT_EQ(lines.back(), "変換中 [########################] 100%");
}

TEST(ModelCommandLine, ATerminalGetsOneBarPerStageRedrawnInPlace) {
    const std::string output = printed(true);

    const std::vector<std::string> lines = lines_of(output);
    ASSERT_EQ(lines.size(), 3U) << output;
    EXPECT_EQ(lines[0], "\r確認中...");
    // One carriage return for each of the 101 downloading reports.
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), '\r'), 101);
    EXPECT_TRUE(lines[2].ends_with("\r変換中 [########################] 100%")) << lines[2];

    // A shorter redraw blanks what is left of the longer one before it (17 columns here).
    std::string redrawn;
    // The callback assigns instead of appending, so only the last write is kept and the redraw
    // must arrive with its padding in a single call.
    DownloadProgressPrinter printer(true, [&redrawn](const std::string& text) { redrawn = text; });
    printer.show({Stage::downloading, 10'000'000, 100'000'000, 200'000, 4335});
    printer.show({Stage::downloading, 11'000'000, 100'000'000, 0, -1});
    // The dropped speed frees 10 columns with its two spaces. The time shrinks from 9 columns to
    // 2, as wide characters fill two each, so 10 + 7 = 17.
    EXPECT_EQ(redrawn, "\rダウンロード中 [##----------------------]  11%  11.0/100.0 MB  残り --" +
                           std::string(17, ' '));
}

}  // namespace
}  // namespace mirelo
