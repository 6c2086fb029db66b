#pragma once
// `mirelo --list-models` and `mirelo --download-model NAME`: the model catalogue and a model's
// install from the command line, for scripted installs and machines behind a proxy. They answer
// before the single-instance lock and need no display; Ctrl+C stops a download and keeps what
// arrived for the next run to resume.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "models/model_download.h"

namespace mirelo {

// The catalogue as --list-models prints it: each model's name, file size, Japanese accuracy, the
// recommended mark, and whether it is in `directory` (or partly downloaded).
std::string model_list_text(const std::filesystem::path& directory);
// One state of the download's progress bar (no line break): stage, bar, percentage, megabytes,
// speed and time left.
std::string progress_line(const models::DownloadProgress& progress);
// What an unknown or missing model name prints: the names there are.
std::string unknown_model_text(const std::string& name);

// Shows a download's progress on a stream. On a terminal: one bar redrawn in place, a new line
// per stage. Elsewhere (a log, a pipe): plain lines, one when a stage begins and one per tenth
// of it done, so that a scripted install's log stays a dozen lines long.
class DownloadProgressPrinter {
  public:
    DownloadProgressPrinter(bool terminal, std::function<void(const std::string&)> write);

    void show(const models::DownloadProgress& progress);
    // Ends a bar left open, so that a message after it starts on a line of its own.
    void finish_line();

  private:
    void _redraw(const models::DownloadProgress& progress);
    void _print_new_tenth(const models::DownloadProgress& progress);

    bool terminal_;
    std::function<void(const std::string&)> write_;
    std::optional<models::DownloadProgress::Stage> stage_;  // of the last line shown
    bool line_open_ = false;                                // a bar waits for its line break
    std::size_t last_columns_ = 0;
    int last_tenth_ = -1;
};

// For main: runs the command among the arguments, printing to standard output (the list, the
// installed file) and standard error (progress, failures); the exit status (0 done, 1 failed or
// stopped), or none when the arguments hold no model command.
std::optional<int> run_model_command(int argc, char** argv);

}  // namespace mirelo
