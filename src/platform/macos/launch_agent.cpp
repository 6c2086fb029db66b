/*
 * Registers or removes a per-user launch agent by keeping its property list and launchctl in step.
 * The file must exist whenever launchctl is run on it, so enabling writes before loading and
 * disabling unloads before deleting. Exceptions from the steps are turned into a failed result
 * with their text, so callers read the outcome from the result.
 */
#include "platform/macos/launch_agent.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/portable/launch_agent_plist.h"

namespace mirelo::platform {
namespace {

void run_launchctl(const std::string& command, const std::filesystem::path& plist) {
    QProcess process;
    // With both channels merged, the single readAll below takes everything launchctl printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("launchctl"),
                  {QString::fromStdString(command), QString::fromStdString(plist.string())});
    // Whether launchctl started or succeeded does not matter: an agent that is already loaded
    // (or not loaded) makes it fail harmlessly.
    if (process.waitForStarted()) {
        process.waitForFinished();
        process.readAll();
    }
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    out << content;
    // Buffered output may fail only when it is really written, for example on a full disk, so the
    // stream is flushed before it is tested again.
    out.flush();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

LaunchAtLoginResult apply_launch_agent(bool enable, const std::filesystem::path& home,
                                       const std::string& exe_path, const std::string& app_dir) {
    LaunchAtLoginResult result;
    const auto folder = home / "Library" / "LaunchAgents";
    const auto plist = folder / (std::string(LAUNCH_AT_LOGIN_ID) + ".plist");
    try {
        if (!enable) {
            if (std::filesystem::exists(plist)) {
                run_launchctl("unload", plist);
                std::filesystem::remove(plist);
            }
        } else {
            std::filesystem::create_directories(folder);
            write_file(plist, launch_agent_plist(LAUNCH_AT_LOGIN_ID, exe_path, app_dir));
            run_launchctl("load", plist);
            // Filled in only after enabling; disabling leaves the path at its default.
            result.registration_path = plist.string();
        }
        result.ok = true;
    } catch (const std::exception& e) {
        result.ok = false;
        result.error = e.what();
    }
    return result;
}

}  // namespace mirelo::platform
