#pragma once
// The application controller: owns the Qt application, the settings store, the log and (added
// step by step after these) every component of the program, and runs the GUI event loop.

#include <memory>

#include "app/logging.h"
#include "platform/single_instance.h"
#include "settings/settings_manager.h"

class QApplication;

namespace mirelo {

class ConsoleInterrupt;

// Why a class: one object holds every long-lived part of the running program, builds them in a
// fixed order at start-up and keeps them until the process ends.
class MireloApp {
  public:
    // Builds the program; throws when a step of the start-up fails. `instance_lock` is the
    // guard main took; the controller keeps it (a restart gives it up and takes it back).
    MireloApp(int& argc, char** argv, std::unique_ptr<platform::InstanceLock> instance_lock = {});
    ~MireloApp();
    MireloApp(const MireloApp&) = delete;
    MireloApp& operator=(const MireloApp&) = delete;

    // Starts the components and runs the event loop; returns the loop's exit code.
    int run();

    // The single-instance guard held for this process (null when none was handed over).
    platform::InstanceLock* instance_lock() const { return instance_lock_.get(); }

  private:
    void _create_application(int& argc, char** argv);
    void _set_application_font();
    void _create_settings();
    void _setup_logging();
    void _log_startup_banner();

    std::unique_ptr<platform::InstanceLock> instance_lock_;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<ConsoleInterrupt> console_interrupt_;
    std::unique_ptr<SettingsManager> settings;
    Logger logger{"Mirelo"};
    // The components follow here, in their order of construction; members are destroyed in
    // reverse, so each goes before the settings store and the Qt application it uses.
};

}  // namespace mirelo
