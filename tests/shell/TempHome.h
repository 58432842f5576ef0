// What the home window's tests share: a fresh home folder of their own, the
// built languages and pictures, and the home window's seams reset.
#pragma once

#include "platform/Files.h"
#include "shell/Language.h"
#include "shell/MainBack.h"
#include "shell/MainForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace shelltest {

// The folder <temp>/<APrefix><pid>, emptied, with HOME at its "home" and
// XDG_CONFIG_HOME at "home/.config"; languages and pictures from the build
// and the seams as a fresh program has them. The folder.
inline std::string FreshHome(const std::string& APrefix) {
    namespace fs = std::filesystem;
    const std::string root =
        fs::path(testing::TempDir() + "/" + APrefix + std::to_string(getpid())).lexically_normal().string();
    fs::remove_all(root);
    fs::create_directories(root + "/home");
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    shell::LanPlaces().LanguageDir = plat::ExeDir() + "../bin/";
    shell::ResourceFolder() = plat::ExeDir() + "../bin/";
    shell::HomeSeams() = shell::THomeSeams();
    return root;
}

} // namespace shelltest
