// The rig's sway binds Alt_R to the program's nop commands: asked through its IPC (its config,
// as sway reports it), the desktop reaches the program and no advice is due.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop_trigger_reach.h"
#include "platform/linux/keyboard_hook_sway.h"

namespace mirelo::platform {
namespace {

TEST(SwayBindingsOnTheRig, TheRigsBindingsReachTheProgram) {
    const char* socket = std::getenv("MIRELO_RIG_SWAYSOCK");
    if (socket == nullptr || *socket == '\0') {
        GTEST_SKIP() << "no rig sway (MIRELO_RIG_SWAYSOCK)";
    }
    sway::SwayBindingSource source(socket);
    ASSERT_TRUE(source.start([](TriggerEdge) {})) << source.last_error();
    const DesktopTriggerCheck check = desktop_trigger_reach_of({&source});
    EXPECT_EQ(check.reach, DesktopTriggerReach::reaches);
    EXPECT_FALSE(check.sway_without_bindings);
    source.stop();
}

}  // namespace
}  // namespace mirelo::platform
