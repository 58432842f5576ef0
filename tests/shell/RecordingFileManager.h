// A file manager that records what it was asked to open or show, for the
// window tests that stand it in for the desktop's.
#pragma once

#include "shell/model/SystemServices.h"

#include <string>
#include <vector>

namespace shelltest {

struct TRecordingFileManager : TFileManagerService {
    std::vector<std::string>* calls;
    explicit TRecordingFileManager(std::vector<std::string>* c) : calls(c) {}
    bool OpenFolder(const std::string& folder) override {
        calls->push_back("open " + folder);
        return true;
    }
    bool ShowInFolder(const std::string& file) override {
        calls->push_back("show " + file);
        return true;
    }
};

} // namespace shelltest
