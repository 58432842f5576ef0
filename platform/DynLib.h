// Run-time loading of shared libraries (dlopen/dlsym/dlclose).
#pragma once

#include <string>

namespace plat {

using LibHandle = void*;

// dlopen has no error number; every load failure reports this one code.
// It plays the part of the system error number in the loader's messages.
constexpr int kLoadLibraryError = 126;

// Loads a library by absolute path or, for a bare name, through the system
// search path. Returns nullptr on failure; error receives dlerror's text.
LibHandle LoadLib(const std::string& fileName, std::string& error);

// The address of an exported symbol, or nullptr; error receives dlerror's text.
void* GetProcAddr(LibHandle lib, const char* name, std::string& error);

void FreeLib(LibHandle lib);

} // namespace plat
