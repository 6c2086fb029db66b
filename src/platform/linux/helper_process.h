#pragma once
// Runs a helper program (wl-copy, wl-paste, wtype) without a shell: the arguments go to the
// program as they are, the input is handed over in an unnamed memory file, and the output is
// collected the same way. Memory files, not pipes, because wl-copy forks a child that keeps
// serving the clipboard and holds on to whatever it inherited: a pipe would never reach its end,
// and closing one would kill that child with SIGPIPE.

#include <chrono>
#include <string>
#include <vector>

namespace mirelo::platform {

struct HelperResult {
    bool started = false;    // false: the program could not be run (`output` says why)
    bool timed_out = false;  // it was still running at the time limit and was killed
    int exit_code = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

HelperResult run_helper(const std::vector<std::string>& argv, const std::string& input,
                        std::chrono::milliseconds limit);

// Whether `program` is found on $PATH.
bool helper_available(const std::string& program);

}  // namespace mirelo::platform
