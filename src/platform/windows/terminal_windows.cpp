/*
 * Detects C streams attached to a character device.
 */
#include <io.h>

#include "platform/terminal.h"

namespace mirelo::platform {

bool is_terminal(std::FILE* stream) {
    // The null test must precede _fileno.
    return stream != nullptr && ::_isatty(::_fileno(stream)) != 0;
}

}  // namespace mirelo::platform
