/*
 * Picks a directory name from two random numbers, creates it, and on destruction deletes the tree,
 * ignoring errors rather than throwing.
 */
#include "support/temp_dir.h"

#include <random>
#include <string>

namespace tarnik::testing {

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tarnik-app-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tarnik::testing
