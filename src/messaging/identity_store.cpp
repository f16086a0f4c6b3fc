/*
 * Keeps the identity's 32-byte seed in two places, a credential entry and a sealed key file, and
 * rebuilds the key pair from it. Loading asks the credential entry first and turns to the file
 * only when the entry gives no seed. Generating and importing both go through save_identity, which
 * first puts a displaced seed under a user of its own, then writes the entry and the file. Seeds
 * pass through many short-lived buffers here, hence the explicit wipes along the way.
 */
#include "messaging/identity_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/codec.h"
#include "common/log.h"
#include "common/utf8.h"
#include "crypto/crypto.h"
#include "crypto/envelope.h"
#include "crypto/identity.h"
#include "messaging/protect.h"

namespace tarnik {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeyFileName = "key.dat";
constexpr std::string_view kUnreadableSuffix = ".unreadable";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kCannotKeepPrevious = "the previous identity cannot be kept: ";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Wipes a std::string holding a secret when the scope ends.
struct WipeString {
    // A reference, so the guard must be declared after the string it watches: locals die in
    // reverse order, and the wipe then runs while the string is still alive.
    std::string& s;
    ~WipeString() {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    }
};

// Reads without exceptions; a directory or an I/O error is an error text.
Status read_whole_file(const fs::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the call before any byte was read, so the read is simply tried
            // again.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno before the text is made.
            const int err = errno;
            ::close(fd);
            OPENSSL_cleanse(buf, sizeof buf);
            return fail(errno_text(err));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    // The buffer may still hold seed text, so it is wiped on this exit as well as on the error
    // exit.
    OPENSSL_cleanse(buf, sizeof buf);
    ::close(fd);
    return {};
}

// Needs at least 32 bytes, since copy_n checks no length. Callers pass only what
// base58_decode_sized returned for a size of 32, after testing that a value is there.
crypto::Key32 to_seed(const Bytes& bytes) {
    crypto::Key32 seed{};
    std::copy_n(bytes.begin(), seed.size(), seed.begin());
    return seed;
}

// The seed of the credential entry, when it holds a valid one.
std::optional<crypto::Key32> seed_from_store(CredentialStore& store) {
    auto value = store.read(std::string(kIdentityService), std::string(kIdentityUser));
    // The outer test is whether the look-up worked, the inner one whether an entry exists.
    // Failure, absence and undecodable text all give none, which sends the callers on to the key
    // file.
    if (!value || !*value) return std::nullopt;
    WipeString wipe{**value};
    auto bytes = base58_decode_sized(**value, 32);
    if (!bytes || !*bytes) return std::nullopt;
    crypto::ScopedWipe wipe_bytes(**bytes);
    return to_seed(**bytes);
}

// none: no key file.
Result<std::optional<crypto::Key32>> seed_from_file(CredentialStore& store, const fs::path& key_dir) {
    const fs::path path = identity_key_path(key_dir);
    struct stat st {};
    // Three outcomes must stay apart: none when stat finds no file, an error when the file is
    // there but yields no seed, and the seed itself. keep_previous moves a file aside only on the
    // error.
    if (::stat(path.c_str(), &st) != 0) return std::optional<crypto::Key32>{};
    std::string content;
    WipeString wipe_content{content};
    if (auto read = read_whole_file(path, content); !read) return fail(std::string(kCannotReadKeyFile) + read.error());

    std::string text;
    WipeString wipe_text{text};
    if (DataProtector::looks_protected(as_bytes(content))) {
        // A sealed file that does not open is an error of its own, not a plain text.
        DataProtector protector(store, std::string(kSeedPurpose));
        auto plain = protector.unprotect(as_bytes(content));
        if (!plain) return fail(std::string(kCannotReadKeyFile) + plain.error());
        text.assign(as_text(*plain));
        OPENSSL_cleanse(plain->data(), plain->size());
    } else {
        if (!valid_utf8(content)) return fail(std::string(kCannotReadKeyFile) + std::string(kNotUtf8));
        text = content;
    }
    // Trimming lets a file that ends in a newline decode. An error means the text is not
    // decodable; an empty optional means it decoded to a length other than 32 bytes.
    auto bytes = base58_decode_sized(trim_unicode_space(text), 32);
    if (!bytes) return fail(std::string(kKeyDecodeError) + bytes.error());
    if (!*bytes) return fail(std::string(kKeyLengthMismatch));
    crypto::ScopedWipe wipe_bytes(**bytes);
    return std::optional<crypto::Key32>{to_seed(**bytes)};
}

// Replaces the file atomically with owner-only permissions.
Status write_key_file(const fs::path& path, ByteView content) {
    const fs::path tmp = path.string() + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL refuses an existing name, so the unlink above has to clear what an interrupted run
    // left behind. The file is therefore newly created, and mode 0600 applies to it from the
    // start.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text(errno));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(errno_text(err));
        }
        // write may take less than it was given: with 100 bytes and a first result of 60, done
        // becomes 60 and the next call passes the remaining 40.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    }
    // The rename comes last, after the content is complete and flushed. It swaps the name in one
    // step, so a reader finds either the whole old file or the whole new one, and any earlier
    // failure leaves the old file untouched.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    }
    return {};
}

// Keeps a stored seed that the new one would replace. Returns true when the key file exists
// but holds no readable seed, so that the caller moves it aside instead of overwriting it.
Result<bool> keep_previous(const crypto::Key32& seed, CredentialStore& store, const fs::path& key_dir) {
    // The credential entry takes precedence and the file's seed counts only when the entry gives
    // none, the same order as in load_identity.
    std::optional<crypto::Key32> previous = seed_from_store(store);
    bool unreadable_file = false;
    auto from_file = seed_from_file(store, key_dir);
    if (!from_file) {
        unreadable_file = true;
    } else if (!previous) {
        previous = *from_file;
    }
    if (from_file && *from_file) OPENSSL_cleanse((*from_file)->data(), (*from_file)->size());
    // Nothing has to be kept for a first seed or when the same seed is saved again. With A stored
    // and B new, A's text is written under the prefix plus A's public key text, so seeds displaced
    // at different times do not overwrite each other.
    if (!previous || *previous == seed) return unreadable_file;
    const IdentityKeyPair old = key_pair_from_seed(*previous);
    OPENSSL_cleanse(previous->data(), previous->size());
    std::string old_text = seed_to_base58(old);
    WipeString wipe{old_text};
    auto kept = store.write(std::string(kIdentityService), std::string(kPreviousIdentityUserPrefix) + public_key_text(old),
                            old_text);
    if (!kept) return fail(std::string(kCannotKeepPrevious) + kept.error());
    return unreadable_file;
}

}  // namespace

fs::path default_identity_key_dir() {
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // An empty variable or one that is not valid UTF-8 counts as unset, so the search moves
        // on. With only HOME=/home/u usable, the result is /home/u/.local/share/Tarnik.
        if (!v || !*v || !valid_utf8(v)) return std::nullopt;
        return std::string(v);
    };
    if (auto dir = env("TARNIK_DATA_DIR")) return fs::path(*dir) / "Tarnik";
    if (auto dir = env("XDG_DATA_HOME")) return fs::path(*dir) / "Tarnik";
    if (auto home = env("HOME")) return fs::path(*home) / ".local" / "share" / "Tarnik";
    return fs::path(".") / "Tarnik";
}

fs::path identity_key_path(const fs::path& key_dir) {
    std::error_code ec;
    // The error code is ignored here; a directory that could not be made shows up when the file is
    // opened. The mode is set on every call, so it also applies to a directory that existed
    // before.
    fs::create_directories(key_dir, ec);
    ::chmod(key_dir.c_str(), 0700);
    return key_dir / kKeyFileName;
}

Status save_identity(const crypto::Key32& seed, CredentialStore& store, const fs::path& key_dir) {
    // Runs before either copy is written: when the old seed cannot be kept, the function leaves
    // with the entry and the file as they were.
    auto unreadable_file = keep_previous(seed, store, key_dir);
    if (!unreadable_file) return fail(std::string(kCannotSaveKey) + unreadable_file.error());
    std::string text = base58_encode(seed);
    WipeString wipe{text};
    const bool in_store = store.write(std::string(kIdentityService), std::string(kIdentityUser), text).has_value();

    // The seed goes to the file only sealed; without the wrapping key it is not written.
    Status file = [&]() -> Status {
        DataProtector protector(store, std::string(kSeedPurpose));
        TARNIK_TRY_ASSIGN(auto blob, protector.protect(as_bytes(text)));
        const fs::path path = identity_key_path(key_dir);
        if (*unreadable_file) {
            const fs::path aside = path.string() + std::string(kUnreadableSuffix);
            if (::rename(path.c_str(), aside.c_str()) != 0) return fail(errno_text(errno));
            log::app().warn("an unreadable key file was moved aside");
        }
        return write_key_file(path, blob);
    }();
    // The entry alone is enough, because load_identity asks it first; a failed file copy then
    // costs only a warning. Without the entry, the file's error becomes the result.
    if (in_store) {
        if (!file) log::app().warn("the key file was not written: {}", file.error());
        return {};
    }
    if (!file) return fail(std::string(kCannotSaveKey) + file.error());
    return {};
}

Result<std::optional<Identity>> load_identity(const std::string& nickname, CredentialStore& store,
                                              const fs::path& key_dir) {
    std::optional<crypto::Key32> seed = seed_from_store(store);
    // The key file is consulted only when the entry gave no seed, so a damaged file goes unnoticed
    // as long as the entry is good.
    if (!seed) {
        auto from_file = seed_from_file(store, key_dir);
        if (!from_file) return fail(from_file.error());
        if (!*from_file) return std::optional<Identity>{};
        seed = **from_file;
    }
    Identity identity;
    identity.nickname = nickname;
    identity.keys = key_pair_from_seed(*seed);
    OPENSSL_cleanse(seed->data(), seed->size());
    identity.public_key = public_key_text(identity.keys);
    return std::optional<Identity>{std::move(identity)};
}

Result<Identity> generate_identity(const std::string& nickname, CredentialStore& store, const fs::path& key_dir) {
    Identity identity;
    identity.nickname = nickname;
    identity.keys = generate_key_pair();
    // Saved before it is returned, so the caller never holds a new identity that was stored
    // nowhere.
    TARNIK_TRY(save_identity(identity.keys.seed, store, key_dir));
    identity.public_key = public_key_text(identity.keys);
    return identity;
}

Result<IdentityKeyPair> import_identity(const std::string& seed_text, CredentialStore& store, const fs::path& key_dir) {
    auto bytes = base58_decode_sized(seed_text, 32);
    if (!bytes) return fail(std::string(kImportDecodeError) + bytes.error());
    if (!*bytes) return fail(std::string(kKeyLengthMismatch));
    crypto::ScopedWipe wipe(**bytes);
    crypto::Key32 seed = to_seed(**bytes);
    crypto::ScopedWipe wipe_seed(seed);
    IdentityKeyPair keys = key_pair_from_seed(seed);
    // Decoding and the length check are done by now, so bad text cannot displace the stored
    // identity.
    TARNIK_TRY(save_identity(seed, store, key_dir));
    return keys;
}

// The user string must be built exactly as keep_previous builds it, prefix plus public key text,
// or the kept seed is not found. The parameter hides the function of the same name here.
Result<std::optional<std::string>> previous_identity_seed(CredentialStore& store, const std::string& public_key_text) {
    return store.read(std::string(kIdentityService), std::string(kPreviousIdentityUserPrefix) + public_key_text);
}

}  // namespace tarnik
