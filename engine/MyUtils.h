// Small routines shared by the engine and the media components: text and
// path helpers, command-line splitting, main-thread services and library
// loading.
#pragma once

#include "platform/DynLib.h"

#include <string>

// --- Library loading -------------------------------------------------------

// Loads `name` from `folder` (absolute path, folder ends with '/') when the
// file exists there; otherwise loads `name` through the system search path.
// Returns the handle, or nullptr with `error` set to plat::kLoadLibraryError
// and `errorText` to the system's message.
plat::LibHandle LoadLibraryFromFolder(const std::string& folder, const std::string& name, int& error,
                                      std::string& errorText);

// slot := address of `entryName`. A missing required entry point raises
// plat::Exception "Load function %s@%s error: %s" (entry, library file,
// system message); a missing optional one leaves slot nullptr.
void BindEntryPoint(const std::string& libFileName, plat::LibHandle handle, const char* entryName, bool optional,
                    void*& slot);

// Releases a module loaded by LoadLibraryFromFolder.
void FreeLibraryHandle(plat::LibHandle handle);
