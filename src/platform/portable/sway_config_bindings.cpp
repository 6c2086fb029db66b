#include <regex>

#include "platform/desktop_trigger_reach.h"

namespace mirelo::platform {

bool sway_config_binds_program(const std::string& config_text) {
    // A bindsym or bindcode line (comments excluded) that runs "nop mirelo-…" or
    // "exec mirelo --…" (a path before the name counts too).
    static const std::regex binding(
        R"((^|\n)[ \t]*bind(sym|code)[^\n#]*(nop[ \t]+mirelo-(ptt-down|ptt-up|toggle)|exec[ \t]+[^\n#]*mirelo[ \t]+--(toggle|ptt-down)))");
    return std::regex_search(config_text, binding);
}

}  // namespace mirelo::platform
