#include "app/setup.h"

#include <array>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/fatal.h"
#include "common/log.h"

namespace tarnik {
namespace {

// Wipes a text that held key material once it goes out of scope.
struct WipedText {
    std::string text;
    ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Either letter case; exactly 64 digits.
std::optional<DbKey> decode_key(const std::string& text) {
    DbKey key{};
    if (text.size() != key.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i) {
        int hi = hex_value(text[2 * i]);
        int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            OPENSSL_cleanse(key.data(), key.size());
            return std::nullopt;
        }
        key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return key;
}

std::string encode_key(const DbKey& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(key.size() * 2);
    for (auto b : key) {
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

// What is at the database path, as far as choosing a key goes.
enum class ExistingDb {
    none,       // no file, or an empty one: a new database starts there
    plaintext,  // a database written without encryption: it needs no key to be read
    other,      // anything else may be a database encrypted with a key we no longer have
};

ExistingDb existing_database(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return ExistingDb::none;
    // Anything but an empty regular file may hold data: never start a new key over it.
    if (!std::filesystem::is_regular_file(status)) return ExistingDb::other;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size == 0) return ExistingDb::none;
    std::ifstream in(path, std::ios::binary);
    char head[sizeof kPlaintextDbHeader];
    if (!in.read(head, sizeof head)) return ExistingDb::other;
    return std::memcmp(head, kPlaintextDbHeader, sizeof head) == 0 ? ExistingDb::plaintext : ExistingDb::other;
}

}  // namespace

std::filesystem::path resolve_data_dir(const std::function<const char*(const char*)>& getenv) {
    auto var = [&](const char* name) -> std::string {
        const char* v = getenv(name);
        return v ? std::string(v) : std::string();
    };
    if (auto dir = var("TARNIK_DATA_DIR"); !dir.empty()) return dir;
    if (auto xdg = var("XDG_DATA_HOME"); !xdg.empty()) return std::filesystem::path(xdg) / kAppIdentifier;
    if (auto home = var("HOME"); !home.empty()) {
        return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
    }
    return ".";
}

Result<DbKey> obtain_database_key(CredentialStore& store, const std::filesystem::path& db_path) {
    auto stored = store.read(kDbKeyService, kDbKeyUser);
    if (!stored) {
        log::app().error("database key: credential store unavailable: {}", stored.error());
        return fail(kKeyStoreUnreadable);
    }
    if (stored->has_value()) {
        WipedText text{std::move(**stored)};
        OPENSSL_cleanse((*stored)->data(), (*stored)->size());
        if (auto key = decode_key(text.text)) return *key;
        if (existing_database(db_path) == ExistingDb::other) return fail(kKeyInvalidForExistingDb);
    } else if (existing_database(db_path) == ExistingDb::other) {
        return fail(kKeyMissingForExistingDb);
    }
    // From here a new key is made: for a new database, or for a plaintext one, which the
    // open that follows converts with it.

    DbKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) fatal_stop("random generator failed");
    WipedText hex{encode_key(key)};
    if (auto written = store.write(kDbKeyService, kDbKeyUser, hex.text); !written) {
        log::app().error("database key: cannot store the new key: {}", written.error());
        OPENSSL_cleanse(key.data(), key.size());
        return fail(kKeyNotStored);
    }
    // A key that is not there at the next start is a database lost: make sure it landed.
    auto back = store.read(kDbKeyService, kDbKeyUser);
    bool same = back && back->has_value() && **back == hex.text;
    if (back && back->has_value()) OPENSSL_cleanse((*back)->data(), (*back)->size());
    if (!same) {
        OPENSSL_cleanse(key.data(), key.size());
        return fail(kKeyNotReadBack);
    }
    log::app().info(kGeneratedKeyLog);
    return key;
}

Result<Storage> open_app_database(CredentialStore& store, const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);  // opening the database decides
    const auto db_path = data_dir / kDbFileName;
    auto key = obtain_database_key(store, db_path);
    if (!key) return fail(key.error());
    auto storage = storage_open(db_path.string(), *key);
    OPENSSL_cleanse(key->data(), key->size());
    if (!storage) {
        log::app().error("database open failed: {}", storage.error());
        return fail(kCannotOpenDatabase);
    }
    return std::move(*storage);
}

namespace {

struct LoadedIdentity {
    std::optional<Identity> identity;
    std::optional<std::string> error;
};

LoadedIdentity load_startup_identity(App& app, Storage& db) {
    auto nickname = db.get_setting("nickname");
    if (!nickname) {
        log::app().warn("start-up: cannot read the stored nickname; starting without identity");
        return {std::nullopt, "Cannot read the stored nickname: " + nickname.error()};
    }
    if (!nickname->has_value() || (*nickname)->empty()) return {};
    if (!app.hooks().load_identity) return {};
    auto loaded = app.hooks().load_identity(app, **nickname);
    if (!loaded) {
        log::app().warn("start-up: the stored identity could not be loaded; starting without identity");
        return {std::nullopt, loaded.error()};
    }
    return {std::move(*loaded), std::nullopt};
}

void start_outbox_worker(App& app) {
    if (!app.hooks().outbox_worker) return;
    std::promise<void> started;
    auto running = started.get_future();
    try {
        std::thread([&app, &started, worker = app.hooks().outbox_worker] {
            app.mark_outbox_started();
            started.set_value();
            // `started` is gone after this point: setup returns once it is set.
            worker(app);
        }).detach();
    } catch (const std::system_error&) {
        fatal_stop(kFailedToSpawnThread);
    }
    // The main window is shown only once the worker really runs.
    running.wait();
}

}  // namespace

Status setup_app(App& app) {
    auto db = open_app_database(app.credentials(), app.data_dir());
    if (!db) fatal_stop(db.error());

    auto loaded = load_startup_identity(app, *db);

    auto state = std::make_unique<AppState>(std::move(*db));
    if (loaded.identity) {
        state->identity.set(loaded.identity->keys);
        state->own_profile.set(OwnProfile{loaded.identity->nickname, loaded.identity->public_key});
    }
    state->identity_load_error.set(loaded.error);
    app.install_state(std::move(state));
    const bool has_identity = loaded.identity.has_value();
    loaded.identity.reset();

    if (app.hooks().build_tray) {
        TARNIK_TRY(app.hooks().build_tray(app));
    }
    start_outbox_worker(app);
    if (has_identity) auto_connect_server(app);

    WindowShell& shell = app.shell();
    const std::string main_window(kMainWindow);
    if (shell.has_window(main_window)) {
        shell.show_window(main_window);
        shell.focus_window(main_window);
        if (app.hooks().install_main_window_handler) app.hooks().install_main_window_handler(app);
    }
    return {};
}

void auto_connect_server(App& app) {
    AppState& state = app.require_state();
    std::optional<IdentityKeyPair> keys = state.identity.get();
    if (!keys) return;
    const auto& hooks = app.hooks();
    if (!hooks.new_server_client || !hooks.server_auth_loop) return;

    std::shared_ptr<ServerClient> client;
    {
        auto slot = state.server_client.lock();
        if (!*slot) *slot = hooks.new_server_client(app);
        client = *slot;
    }
    hooks.server_auth_loop(app, std::move(client), *keys);
}

}  // namespace tarnik
