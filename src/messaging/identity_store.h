#pragma once
// Where the identity's seed lives between runs: the credential entry (service "tarnik",
// user "identity", the seed text) and, as second copy, `key.dat` sealed for the current user
// (platform/protect). A `key.dat` holding the plain seed text is still read.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "crypto/crypto.h"
#include "crypto/identity_types.h"
#include "core/credential_store.h"

namespace tarnik {

inline constexpr std::string_view kIdentityService = "tarnik";
inline constexpr std::string_view kIdentityUser = "identity";
// A seed displaced by a new identity is kept under this user followed by its public key text.
inline constexpr std::string_view kPreviousIdentityUserPrefix = "identity-previous:";
// The purpose bound into the sealed key file.
inline constexpr std::string_view kSeedPurpose = "identity-seed";

inline constexpr std::string_view kCannotSaveKey = "Cannot save key: ";
inline constexpr std::string_view kCannotReadKeyFile = "Cannot read key file: ";
inline constexpr std::string_view kKeyDecodeError = "Key decode error: ";
inline constexpr std::string_view kImportDecodeError = "Import decode error: ";

// The directory that holds `key.dat`: TARNIK_DATA_DIR when set, else $XDG_DATA_HOME, else
// ~/.local/share, else the current directory; in each case its `Tarnik` subdirectory.
std::filesystem::path default_identity_key_dir();
// `key_dir`/key.dat; creates `key_dir` (mode 0700) and its parents, ignoring failures.
std::filesystem::path identity_key_path(const std::filesystem::path& key_dir);

// Stores the seed text in the credential entry and the sealed key file. A seed already
// stored under another public key is first kept under kPreviousIdentityUserPrefix; when
// that cannot be done nothing is replaced. When the credential entry cannot be written the
// key file alone must succeed; the seed is never written in the clear.
Status save_identity(const crypto::Key32& seed, CredentialStore& store, const std::filesystem::path& key_dir);

// none when nothing is stored.
Result<std::optional<Identity>> load_identity(const std::string& nickname, CredentialStore& store,
                                              const std::filesystem::path& key_dir);

Result<Identity> generate_identity(const std::string& nickname, CredentialStore& store,
                                   const std::filesystem::path& key_dir);

// Decodes the seed text untrimmed, checks its length and saves it.
Result<IdentityKeyPair> import_identity(const std::string& seed_text, CredentialStore& store,
                                        const std::filesystem::path& key_dir);

// The seed text of an identity displaced by a later one, when kept.
Result<std::optional<std::string>> previous_identity_seed(CredentialStore& store, const std::string& public_key_text);

}  // namespace tarnik
