#pragma once
// A private settings directory per test, and small file helpers.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_manager.h"
#include "support/fake_secret_store.h"

namespace mirelo::testing {

class SettingsDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        // The process id keeps two runs of the same test (two build trees) apart.
        root_ = std::filesystem::path(::testing::TempDir()) /
                ("mirelo_settings_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        dir_ = root_ / ".velquin";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path file() const { return dir_ / "settings.json"; }

    void write_settings_file(const std::string& text) const {
        std::filesystem::create_directories(dir_);
        std::ofstream(file(), std::ios::binary) << text;
    }
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    Json read_settings_json() const { return Json::parse(read_file(file())); }

    std::vector<std::string> names_in_dir() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    std::vector<std::string> member_names(const Json& object) const {
        std::vector<std::string> names;
        for (const auto& [name, value] : object.items()) {
            names.push_back(name);
        }
        return names;
    }

    std::unique_ptr<SettingsManager> make_store() {
        return std::make_unique<SettingsManager>(secrets_, dir_);
    }

    std::filesystem::path root_;
    std::filesystem::path dir_;
    std::shared_ptr<FakeSecretStore> secrets_ = std::make_shared<FakeSecretStore>();
};

}  // namespace mirelo::testing
