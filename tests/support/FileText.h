// A file's whole content as the tests read it back.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// The file's bytes as they stand ("" when it cannot be read).
inline std::string FileText(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace testsupport
