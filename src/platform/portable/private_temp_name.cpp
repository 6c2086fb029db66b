/*
 * Recognises a temporary file by the shape of its name alone; the unique characters themselves are
 * not examined.
 */
#include "platform/portable/private_temp_name.h"

#include "platform/private_files.h"

namespace mirelo::platform {

bool is_private_temp_name(std::string_view name) {
    // The shortest match has 2 + 1 + 6 + 4 = 13 characters, such as ".a.abcdef.tmp", where the
    // index below is 13 - 4 - 6 - 1 = 2. The size test comes first because front() needs a
    // character and the unsigned subtraction must not wrap.
    if (name.size() < 2 + 1 + PRIVATE_TEMP_UNIQUE + PRIVATE_TEMP_SUFFIX.size() ||
        name.front() != '.' || !name.ends_with(PRIVATE_TEMP_SUFFIX)) {
        return false;
    }
    return name[name.size() - PRIVATE_TEMP_SUFFIX.size() - PRIVATE_TEMP_UNIQUE - 1] == '.';
}

}  // namespace mirelo::platform
