/*
 * Wraps the dynamic loader so that a failure comes back as null with a text in error, which keeps
 * its old content on success.
 */
#include "platform/DynLib.h"

#include <dlfcn.h>

namespace plat {

LibHandle LoadLib(const std::string& fileName, std::string& error) {
    // Clears any older message, so the text read below belongs to this call.
    dlerror();
    void* h = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        error = e ? e : "unknown error";
    }
    return h;
}

void* GetProcAddr(LibHandle lib, const char* name, std::string& error) {
    dlerror();
    void* p = dlsym(lib, name);
    if (!p) {
        const char* e = dlerror();
        error = e ? e : "symbol not found";
    }
    return p;
}

void FreeLib(LibHandle lib) {
    if (lib) dlclose(lib);
}

} // namespace plat
