#pragma once
// Whether a standard stream is a terminal: the command line redraws a progress bar in place on
// one, and writes plain lines to a file or a pipe (a log must not fill with redrawn bars).

#include <cstdio>

namespace mirelo::platform {

bool is_terminal(std::FILE* stream);

}  // namespace mirelo::platform
