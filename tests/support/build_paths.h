#pragma once
// Where the build put what tests start or read. CMake writes the values into one small
// generated source (tests/support/CMakeLists.txt), so that the tests' own files hold no path of
// the clone and the compiler cache keys them alike in every folder.

namespace tarnik::testing::build_paths {

extern const char* const artifact_dir;     // screenshots and other files a run leaves for people
extern const char* const wycheproof_dir;   // the committed Wycheproof vectors
extern const char* const program;          // the built program
extern const char* const bridge_fake_app;  // the scripted stand-in for the program
extern const char* const keyring_wrapper;  // scripts/with-keyring.sh

}  // namespace tarnik::testing::build_paths
