/*
 * Turns the command line into either a printed catalogue or the install of one model, and each
 * outcome into an exit status. During an install the downloader calls back into a
 * DownloadProgressPrinter, which formats the reports through progress_line and writes them to
 * standard error, while results go to standard output. Ctrl+C travels the other way: the signal
 * handler sets a flag whose address the downloader holds as its cancel option. The texts are UTF-8
 * Japanese, so tables and the redrawn bar are aligned by terminal columns, not bytes.
 */
#include "app/model_commands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "platform/terminal.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using models::DownloadProgress;
using Stage = DownloadProgress::Stage;

constexpr int BAR_WIDTH = 24;

// Set by Ctrl+C; a lock-free atomic is safe to store from a signal handler.
std::atomic<bool> interrupted{false};
// Fails the build where the atomic would need a lock: a handler that interrupted the lock's holder
// would wait for it forever.
static_assert(std::atomic<bool>::is_always_lock_free);

// Only raises the flag; printing and putting the old handler back are left to download_model,
// because little else is allowed inside a signal handler.
extern "C" void stop_download(int) {
    interrupted.store(true);
}

// `format` must hold exactly one conversion, for a double. snprintf cuts a longer result at 63
// characters instead of overrunning the buffer.
std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Decimal megabytes of a million bytes each: 1,234,567 bytes gives "1.2".
std::string megabytes(std::uint64_t bytes) {
    return printed("%.1f", static_cast<double>(bytes) / 1e6);
}

std::string time_left(double seconds) {
    // Has to come before the cast below, since converting NaN or infinity to an integer is
    // undefined.
    if (seconds < 0 || !std::isfinite(seconds)) {
        return "残り --";
    }
    // Rounds up, so any positive remainder shows at least one second. 59.2 becomes 60 and prints
    // as 1分00秒; 3725 prints as 1時間02分, its last 5 seconds dropped.
    const auto whole = static_cast<long long>(std::ceil(seconds));
    char text[64];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "残り %lld時間%02lld分", whole / 3600, whole / 60 % 60);
    } else if (whole >= 60) {
        std::snprintf(text, sizeof text, "残り %lld分%02lld秒", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "残り %lld秒", whole);
    }
    return text;
}

// Truncates, so the last cell fills only at a full 1.0: 0.99 * 24 is 23.76, which gives 23 marks
// and one dash. `fraction` must lie between 0 and 1, or one of the two counts turns negative and
// becomes a huge string length.
std::string bar(double fraction) {
    const int filled = static_cast<int>(fraction * BAR_WIDTH);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '-') + "]";
}

// The terminal columns `text` takes (a Japanese character takes two).
std::size_t columns(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte of a UTF-8 character tells its length, and the walk jumps by that much, so
        // `text` must be valid UTF-8. The width is an estimate from the length: three or four
        // bytes count as two columns, which makes 名前 six bytes but four columns.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        width += length >= 3 ? 2 : 1;
        at += length;
    }
    return width;
}

// `text` followed by blanks up to `width` terminal columns.
std::string padded(const std::string& text, std::size_t width) {
    // A text that fills its column still gets one blank, so it cannot run into the next one; the
    // test also keeps the subtraction from wrapping below zero. 名前 padded to 14 gets 10 blanks.
    const std::size_t used = columns(text);
    return used >= width ? text + " " : text + std::string(width - used, ' ');
}

// An unknown total of 0 gives 0 instead of a division by zero, and the cap at 1 holds when more
// bytes arrive than were announced. bar relies on that cap.
double fraction_done(const DownloadProgress& progress) {
    return progress.total_bytes > 0 ? std::min(1.0, static_cast<double>(progress.done_bytes) /
                                                        static_cast<double>(progress.total_bytes))
                                    : 0.0;
}

std::string model_names() {
    std::string names;
    for (const models::ModelInfo& model : models::model_catalogue()) {
        names += (names.empty() ? "" : ", ") + model.name;
    }
    return names;
}

void print_error(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

int list_models() {
    try {
        const std::string text = model_list_text(models::default_models_directory());
        // The flush belongs to the check: fwrite may only fill the buffer, and a full disk or
        // closed pipe then shows up when the buffer is written out.
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fflush(stdout) == 0
                   ? 0
                   : 1;
    } catch (const std::exception& error) {
        print_error(std::string("モデルのフォルダーが分かりません: ") + error.what());
        return 1;
    }
}

// Settles the name, the folder and an existing install before it touches the SIGINT handler, so
// the early returns have nothing to restore. A model that is already there counts as success,
// which lets a script repeat the command.
int download_model(const std::string& name) {
    const models::ModelInfo* model = models::find_model(name);
    if (model == nullptr) {
        print_error(unknown_model_text(name));
        return 1;
    }
    fs::path directory;
    try {
        directory = models::default_models_directory();
    } catch (const std::exception& error) {
        print_error(std::string("モデルのフォルダーが分かりません: ") + error.what());
        return 1;
    }
    if (models::is_model_present(directory, *model)) {
        std::printf("%s はインストール済みです: %s\n", model->display_name.c_str(),
                    path_utf8(models::model_file_path(directory, *model)).c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The terminal test is made on the stream the bar is written to, so redirecting standard
    // output alone keeps the redrawn bar.
    DownloadProgressPrinter progress_bar(platform::is_terminal(stderr),
                                         [](const std::string& text) {
                                             std::fputs(text.c_str(), stderr);
                                             std::fflush(stderr);
                                         });
    models::DownloadOptions options;
    options.cancel = &interrupted;
    // Captures the printer by reference, which holds because the printer is declared before the
    // options and outlives the install call.
    options.on_progress = [&progress_bar](const DownloadProgress& progress) {
        progress_bar.show(progress);
    };
    // The earlier handler is kept and put back after the catch blocks, on success and on a caught
    // failure alike. `status` stays 1 unless the install gets to its end.
    const auto previous = std::signal(SIGINT, stop_download);
    int status = 1;
    try {
        std::printf("%s をダウンロードします（%s）\n", model->display_name.c_str(),
                    model->hub_repo.c_str());
        // Pushes the heading out before progress starts on the other stream, which could otherwise
        // overtake it.
        std::fflush(stdout);
        const fs::path placed = models::install_model(*model, directory, options);
        progress_bar.finish_line();
        std::printf("インストールしました: %s\n", path_utf8(placed).c_str());
        status = 0;
    } catch (const models::ModelDownloadError& error) {
        progress_bar.finish_line();
        print_error(error.what());
        // Only a stopped or network-broken download is worth continuing with the same command, and
        // the hint is printed only when some bytes really are on disk.
        if (error.kind == models::ModelDownloadError::Kind::cancelled ||
            error.kind == models::ModelDownloadError::Kind::network) {
            if (models::partial_download_bytes(*model, directory) > 0) {
                print_error(
                    "途中まで取得した分は残してあります。同じコマンドで続きから再開します。");
            }
        }
    } catch (const std::exception& error) {
        progress_bar.finish_line();
        print_error(std::string("モデルをインストールできません: ") + error.what());
    }
    std::signal(SIGINT, previous);
    std::fflush(stdout);
    return status;
}

}  // namespace

std::string model_list_text(const fs::path& directory) {
    std::string text = "モデル (保存先: " + path_utf8(directory) + ")\n";
    // The widths 14, 10 and 32 are repeated for the rows below; change them together or the
    // columns drift apart. The state comes last and needs no padding.
    text += "  " + padded("名前", 14) + padded("大きさ", 10) +
            padded("日本語の文字誤り率 (CV / JSUT)", 32) + "状態\n";
    for (const models::ModelInfo& model : models::model_catalogue()) {
        std::string state = "未ダウンロード";
        // Presence is tested first, so an installed model is not listed as partial even if partial
        // bytes are found too.
        if (models::is_model_present(directory, model)) {
            state = "ダウンロード済み";
        } else if (const std::uint64_t partial = models::partial_download_bytes(model, directory);
                   partial > 0) {
            state = "途中まで (" + models::format_size(partial) + ")";
        }
        char accuracy[64];
        std::snprintf(accuracy, sizeof accuracy, "%4.1f %% / %4.1f %%", model.cer_common_voice,
                      model.cer_jsut);
        text += "  " + padded(model.name + (model.recommended ? " *" : ""), 14) +
                padded(models::format_size(model.file_bytes), 10) + padded(accuracy, 32) + state +
                "\n";
    }
    text += "* 日本語におすすめ。ダウンロード: mirelo --download-model " +
            models::recommended_model().name + "\n";
    return text;
}

std::string progress_line(const DownloadProgress& progress) {
    const double fraction = fraction_done(progress);
    const std::string percent = printed("%3.0f%%", fraction * 100.0);
    switch (progress.stage) {
        case Stage::checking:
            return "確認中...";
        case Stage::downloading: {
            std::string line = "ダウンロード中 " + bar(fraction) + " " + percent + "  " +
                               megabytes(progress.done_bytes) + "/" +
                               megabytes(progress.total_bytes) + " MB";
            if (progress.bytes_per_second > 0) {
                line += "  " + printed("%.1f", progress.bytes_per_second / 1e6) + " MB/s";
            }
            return line + "  " + time_left(progress.seconds_left);
        }
        case Stage::converting:
            return "変換中 " + bar(fraction) + " " + percent;
        case Stage::done:
            return "完了";
    }
    // Reached only by a stage without a case above. Leaving out a default lets compilers warn when
    // a new stage is not handled.
    return {};
}

std::string unknown_model_text(const std::string& name) {
    const std::string first =
        name.empty() ? "モデル名を指定してください。" : "そのモデルはありません: " + name;
    return first + "\n使えるモデル: " + model_names() + "\n例: mirelo --download-model " +
           models::recommended_model().name;
}

DownloadProgressPrinter::DownloadProgressPrinter(bool terminal,
                                                 std::function<void(const std::string&)> write)
    : terminal_(terminal), write_(std::move(write)) {}

void DownloadProgressPrinter::show(const DownloadProgress& progress) {
    if (progress.stage == Stage::done) {
        finish_line();
        return;
    }
    // `stage_` starts empty and so differs from any first stage. Setting the tenth back to -1 lets
    // a new stage print its line even at 0 percent.
    if (stage_ != progress.stage) {
        finish_line();
        last_tenth_ = -1;
    }
    if (terminal_) {
        _redraw(progress);
    } else {
        _print_new_tenth(progress);
    }
    stage_ = progress.stage;
}

// Does nothing without an open bar, so it can be called before any message and more than once.
// Clearing the width stops the next bar from padding against a line that is already finished.
void DownloadProgressPrinter::finish_line() {
    if (line_open_) {
        write_("\n");
        line_open_ = false;
        last_columns_ = 0;
    }
}

void DownloadProgressPrinter::_redraw(const DownloadProgress& progress) {
    std::string line = progress_line(progress);
    // Blanks over the rest of a longer earlier line.
    const std::size_t width = columns(line);
    if (width < last_columns_) {
        line.append(last_columns_ - width, ' ');
    }
    // Keeps the width without the blanks, as those leave nothing behind for the next redraw to
    // cover.
    last_columns_ = width;
    write_("\r" + line);
    line_open_ = true;
}

void DownloadProgressPrinter::_print_new_tenth(const DownloadProgress& progress) {
    // 0.37 gives tenth 3, printed only if the last one was lower. A jump from 0.1 to 0.5 prints
    // one line, a stage prints at most eleven (0 to 10), and with an unknown total only the first
    // appears.
    const int tenth = static_cast<int>(fraction_done(progress) * 10.0);
    if (tenth <= last_tenth_) {
        return;
    }
    last_tenth_ = tenth;
    write_(progress_line(progress) + "\n");
}

std::optional<int> run_model_command(int argc, char** argv) {
    // Skips the program name; with an argc of 0 the range is empty instead of starting past its
    // end.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::optional<ModelCommand> command = model_command(arguments);
    if (!command) {
        return std::nullopt;
    }
    if (command->kind == ModelCommand::Kind::list) {
        return list_models();
    }
    return download_model(command->model_name);
}

}  // namespace mirelo
