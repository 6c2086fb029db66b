/*
 * Asks isatty whether a C stream's descriptor is a terminal.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace mirelo::platform {

bool is_terminal(std::FILE* stream) {
    // Null yields false before fileno would dereference it.
    return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

}  // namespace mirelo::platform
