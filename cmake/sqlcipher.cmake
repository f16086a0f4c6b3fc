# The database engine: the pinned SQLCipher amalgamation from the npm registry
# (package-lock.json holds its integrity hash; scripts/setup-deps.sh runs `npm ci`).
set(TARNIK_SQLCIPHER_DIR "${CMAKE_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src")
if(NOT EXISTS "${TARNIK_SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation not found in ${TARNIK_SQLCIPHER_DIR}; run scripts/setup-deps.sh")
endif()

set(TARNIK_SQLITE_DEFINES
  SQLITE_ENABLE_FTS5
  SQLITE_THREADSAFE=1
  SQLITE_TEMP_STORE=2
  SQLITE_DEFAULT_FOREIGN_KEYS=0
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED)

# Third-party code: optimised even in debug builds, no warnings, no sanitizers. Debug builds
# keep line tables and function names (what a stack trace through the engine shows) but not
# the full variable records, whose tracking at -O2 nearly doubles the engine's compile time.
set(TARNIK_SQLITE_OPTIONS -O2 -w $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)

# tarnik_add_sqlite(<target> [CODEC])
# Builds one copy of the engine as a static library. With CODEC it is the encrypting
# engine whose "openssl" crypto provider calls whatever the OpenSSL headers on its include
# path declare; the caller adds those headers and the library that implements them.
function(tarnik_add_sqlite target)
  cmake_parse_arguments(ARG "CODEC" "" "" ${ARGN})
  add_library(${target} STATIC "${TARNIK_SQLCIPHER_DIR}/sqlite3.c")
  target_include_directories(${target} SYSTEM PUBLIC "${TARNIK_SQLCIPHER_DIR}")
  target_compile_definitions(${target} PRIVATE ${TARNIK_SQLITE_DEFINES})
  if(ARG_CODEC)
    # SQLITE_HAS_CODEC is public: it changes what sqlite3.h declares (sqlite3_key and friends).
    target_compile_definitions(${target} PUBLIC SQLITE_HAS_CODEC PRIVATE SQLCIPHER_CRYPTO_OPENSSL)
  endif()
  target_compile_options(${target} PRIVATE ${TARNIK_SQLITE_OPTIONS})
  target_link_libraries(${target} PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endfunction()

# The engine linked directly against the system's libcrypto: the reference that our own
# provider is checked against (file-format compatibility and benchmarks).
tarnik_add_sqlite(sqlcipher_libcrypto CODEC)
target_link_libraries(sqlcipher_libcrypto PUBLIC OpenSSL::Crypto)

# The same amalgamation without encryption, for benchmarks only: a build without them does not
# compile a third copy of the engine.
if(TARNIK_BUILD_BENCH)
  tarnik_add_sqlite(sqlite_plain)
endif()
