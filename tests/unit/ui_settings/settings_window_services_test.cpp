// A settings window is built only with the services it cannot do without: one that is missing
// would fail at its first use (a click on the microphone test, a key press during the capture)
// instead of where the window was put together.
#include <stdexcept>
#include <string>

#include "support/settings_window_fakes.h"

namespace mirelo::testing {
namespace {

class SettingsWindowServicesTest : public SettingsWindowTest {};

TEST_F(SettingsWindowServicesTest, AWindowWithoutARequiredServiceIsRefusedAndNamesIt) {
    struct Case {
        const char* piece;
        void (*drop)(SettingsWindowServices&);
    };
    const Case cases[] = {
        {"microphones", [](SettingsWindowServices& s) { s.microphones = nullptr; }},
        {"groq_check", [](SettingsWindowServices& s) { s.groq_check = nullptr; }},
        {"create_hook", [](SettingsWindowServices& s) { s.create_hook = nullptr; }},
        {"capture_key_table", [](SettingsWindowServices& s) { s.capture_key_table.reset(); }},
        {"model_files.install", [](SettingsWindowServices& s) { s.model_files.install = nullptr; }},
        {"model_files.remove", [](SettingsWindowServices& s) { s.model_files.remove = nullptr; }},
        {"model_files.partial_bytes",
         [](SettingsWindowServices& s) { s.model_files.partial_bytes = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        SettingsWindowServices s = services();
        c.drop(s);
        try {
            make_window(std::move(s));
            ADD_FAILURE() << "the window was built without " << c.piece;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.piece), std::string::npos) << e.what();
        }
    }
}

TEST_F(SettingsWindowServicesTest, TheRestartAndTheCaptureChoiceMayStayUnset) {
    SettingsWindowServices s = services();
    s.restart_process = nullptr;
    s.capture_through_hook.reset();
    EXPECT_NO_THROW(make_window(std::move(s)));
}

}  // namespace
}  // namespace mirelo::testing
