#pragma once
// Start-up: the data directory, the database key, the database, and the setup routine that
// the window shell runs once its loop is ready.
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "core/app.h"
#include "common/result.h"
#include "config/app_manifest.h"  // kAppIdentifier, kMainWindow
#include "core/credential_store.h"
#include "storage/storage.h"

namespace tarnik {

inline constexpr const char* kDbKeyService = "zedizevar-db";
inline constexpr const char* kDbKeyUser = "field_enc_key";
inline constexpr const char* kDbFileName = "zedizevar.db";

inline constexpr const char* kCannotOpenDatabase = "Cannot open database";
inline constexpr const char* kFailedToSpawnThread = "failed to spawn thread";
inline constexpr const char* kKeyStoreUnreadable =
    "Cannot read the database key from the credential store (it may be locked or not running); "
    "start again once it is available";
inline constexpr const char* kKeyMissingForExistingDb =
    "The database key is missing from the credential store but the database file exists; the file "
    "was left untouched (restore the key entry \"zedizevar-db\"/\"field_enc_key\" to open it)";
inline constexpr const char* kKeyInvalidForExistingDb =
    "The database key in the credential store is not a valid key but the database file exists; the "
    "file and the entry were left untouched";
inline constexpr const char* kKeyNotStored =
    "Cannot store a new database key in the credential store; no database was created";
inline constexpr const char* kKeyNotReadBack =
    "The new database key did not read back from the credential store; no database was created";
inline constexpr const char* kGeneratedKeyLog = "DB: generated new field encryption key";

// TARNIK_DATA_DIR, else $XDG_DATA_HOME/app.tarnik.messenger, else
// $HOME/.local/share/app.tarnik.messenger, else ".". Empty variables count as unset.
std::filesystem::path resolve_data_dir(const std::function<const char*(const char*)>& getenv = &std::getenv);

// The 32-byte database key for the database at `db_path`, reading, and on a first start
// creating, the credential entry. Errors are the texts of a fatal stop; no new key is ever
// stored when the store cannot be read, or over a database file that may be encrypted. A
// database file written without encryption gets a new key, with which it is then converted.
Result<DbKey> obtain_database_key(CredentialStore& store, const std::filesystem::path& db_path);

// Creates the data directory, obtains the key and opens the database. Errors: as above, or
// kCannotOpenDatabase.
Result<Storage> open_app_database(CredentialStore& store, const std::filesystem::path& data_dir);

// The setup routine: run once by the window shell on its main loop. Database and thread
// failures are fatal stops; the returned error is the tray's.
Status setup_app(App& app);

// Starts the background login when an identity is loaded: makes the server client if there
// is none yet, then starts one login loop with a copy of the key pair. Never holds the
// identity and server-client slots together.
void auto_connect_server(App& app);

}  // namespace tarnik
