// The process entry: the single-instance guard, the controller, and the start-up failure path.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console_interrupt.h"
#include "app/mirelo_app.h"
#include "app/model_commands.h"
#include "app/remote_command_line.h"
#include "app/startup.h"
#include "base/logging.h"

namespace {

int fail_startup(const std::string& failure, const std::exception* error) {
    const mirelo::Logger root("root");
    if (error != nullptr) {
        root.log_with_failure(spdlog::level::err, *error, "起動エラー: %s", failure.c_str());
    } else {
        root.error("起動エラー: %s", failure.c_str());
    }
    mirelo::_show_error_popup(mirelo::STARTUP_ERROR_TITLE, mirelo::startup_error_message(failure));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using Kind = mirelo::CommandLine::Kind;
    const mirelo::CommandLine command = mirelo::parse_command_line(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (command.kind) {
        // A mistyped desktop binding ends here, before the lock and the "already running" dialog.
        case Kind::usage_error:
            return mirelo::refuse_command_line(command.error);
        // --help and --version answer before the lock is taken or anything is set up.
        case Kind::information:
            return mirelo::answer_information_request(command.information);
        // So do the model commands: scripted installs run without a display, beside a running
        // copy.
        case Kind::model:
            return mirelo::run_model_command(argc, argv).value_or(1);
        case Kind::remote:
        case Kind::start:
            break;
    }
    // Lines logged before the log file exists (the settings store logs while loading) reach the
    // console at once and the log file once it is set up.
    mirelo::install_provisional_logging();

    // `mirelo --toggle` and friends talk to the running instance and end here.
    if (command.kind == Kind::remote) {
        return mirelo::run_remote_command(command.edge, argc, argv);
    }

    std::unique_ptr<mirelo::platform::InstanceLock> instance_lock;
    try {
        instance_lock = mirelo::_acquire_single_instance_lock();
    } catch (const std::exception& e) {
        // Only a lock held by a running copy means "already running"; anything else is a reason.
        return fail_startup(e.what(), &e);
    }
    if (!instance_lock) {
        mirelo::_show_already_running_popup();
        return 0;
    }

    mirelo::ConsoleInterrupt::install();
    try {
        mirelo::MireloApp app(argc, argv, std::move(instance_lock));
        return app.run();
    } catch (const std::exception& e) {
        return fail_startup(e.what(), &e);
    } catch (...) {
        return fail_startup("unknown failure", nullptr);
    }
}
