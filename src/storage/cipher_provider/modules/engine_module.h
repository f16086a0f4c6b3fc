// Loads one engine module (see CMakeLists.txt here) and resolves the sqlite3_* calls the
// comparison programs use. Only sqlite3.h's types are taken from the header; every call
// goes through the module's own function pointers.
#pragma once

#include <dlfcn.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace tarnik::engine_module {

// Where the build put each module (written by CMake into engine_paths.cpp).
extern const char* const kProviderPath;
extern const char* const kLibcryptoPath;
extern const char* const kPlainPath;

struct Engine {
    void* handle = nullptr;
    int (*open_v2)(const char*, sqlite3**, int, const char*) = nullptr;
    int (*close_v2)(sqlite3*) = nullptr;
    int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
    void (*free)(void*) = nullptr;
    int (*prepare_v2)(sqlite3*, const char*, int, sqlite3_stmt**, const char**) = nullptr;
    int (*step)(sqlite3_stmt*) = nullptr;
    int (*reset)(sqlite3_stmt*) = nullptr;
    int (*finalize)(sqlite3_stmt*) = nullptr;
    int (*bind_int64)(sqlite3_stmt*, int, sqlite3_int64) = nullptr;
    int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*)) = nullptr;
    sqlite3_int64 (*column_int64)(sqlite3_stmt*, int) = nullptr;
    const unsigned char* (*column_text)(sqlite3_stmt*, int) = nullptr;
    const char* (*errmsg)(sqlite3*) = nullptr;

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (handle != nullptr) dlclose(handle);
    }
};

template <typename F>
void resolve(void* handle, const char* name, F*& out) {
    void* sym = dlsym(handle, name);
    if (sym == nullptr) throw std::runtime_error(std::string("missing ") + name);
    out = reinterpret_cast<F*>(sym);
}

// Throws on failure: these are test and benchmark fixtures, where a missing module is a
// broken build, not a condition to handle.
inline void load(Engine& e, const char* path) {
    // NODELETE: the provider keeps process-lifetime state (its algorithm fetches from
    // libcrypto), which must stay mapped and reachable after the handle is closed.
    e.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (e.handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    resolve(e.handle, "sqlite3_open_v2", e.open_v2);
    resolve(e.handle, "sqlite3_close_v2", e.close_v2);
    resolve(e.handle, "sqlite3_exec", e.exec);
    resolve(e.handle, "sqlite3_free", e.free);
    resolve(e.handle, "sqlite3_prepare_v2", e.prepare_v2);
    resolve(e.handle, "sqlite3_step", e.step);
    resolve(e.handle, "sqlite3_reset", e.reset);
    resolve(e.handle, "sqlite3_finalize", e.finalize);
    resolve(e.handle, "sqlite3_bind_int64", e.bind_int64);
    resolve(e.handle, "sqlite3_bind_text", e.bind_text);
    resolve(e.handle, "sqlite3_column_int64", e.column_int64);
    resolve(e.handle, "sqlite3_column_text", e.column_text);
    resolve(e.handle, "sqlite3_errmsg", e.errmsg);
}

}  // namespace tarnik::engine_module
