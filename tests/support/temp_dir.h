#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnik::testing {

// A fresh directory under the system's temp dir, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The identity's key file goes below the test's own directory, never to the user's.
class KeyDirInTempDir {
public:
    explicit KeyDirInTempDir(const std::filesystem::path& dir) {
        if (const char* old = std::getenv("TARNIK_DATA_DIR")) saved_ = old;
        ::setenv("TARNIK_DATA_DIR", dir.c_str(), 1);
    }
    ~KeyDirInTempDir() {
        if (saved_) ::setenv("TARNIK_DATA_DIR", saved_->c_str(), 1);
        else ::unsetenv("TARNIK_DATA_DIR");
    }
    KeyDirInTempDir(const KeyDirInTempDir&) = delete;
    KeyDirInTempDir& operator=(const KeyDirInTempDir&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace tarnik::testing
