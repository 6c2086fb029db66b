// Whether a sway config binds a key to the program: what decides the advice to add a binding.
#include <string>

#include <gtest/gtest.h>

#include "platform/desktop_trigger_reach.h"

namespace mirelo::platform {
namespace {

struct ConfigCase {
    const char* config;
    bool binds;
};

TEST(SwayConfigBindings, FindsTheProgramsBindingsAndNothingElse) {
    const ConfigCase cases[] = {
        {"bindsym --no-repeat Alt_R nop mirelo-ptt-down\nbindsym --release Alt_R nop "
         "mirelo-ptt-up\n",
         true},
        {"  bindsym $mod+m nop mirelo-toggle", true},
        {"bindcode 108 nop mirelo-ptt-down", true},
        {"bindsym $mod+m exec mirelo --toggle", true},
        {"bindsym $mod+m exec /usr/local/bin/mirelo --ptt-down", true},
        {"bindsym $mod+Return exec foot\n", false},
        {"# bindsym Alt_R nop mirelo-ptt-down\n", false},
        {"bindsym Alt_R exec foot # nop mirelo-ptt-down", false},
        {"exec mirelo\n", false},  // starting the program binds no key
        {"bindsym Alt_R nop something-else", false},
        {"", false},
    };
    for (const ConfigCase& c : cases) {
        EXPECT_EQ(sway_config_binds_program(c.config), c.binds) << c.config;
    }
}

}  // namespace
}  // namespace mirelo::platform
