// The desktop session's Secret Service through libsecret. A locked collection answers a
// lookup exactly like an absent entry (NULL, no error), so every "nothing stored" answer is
// confirmed against the collection's locked state before it is believed.
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <libsecret/secret.h>

#include "core/credential_store.h"

namespace tarnik {
namespace {

// The two messages keep a failing service apart from one that works but is locked.
constexpr const char* kUnavailable = "credential store unavailable: ";
constexpr const char* kLocked = "credential store is locked";

// The schema name and both attribute names take part in matching, so changing any of them hides
// entries stored earlier. They must agree with the keys used in attributes().
const SecretSchema& schema() {
    static const SecretSchema s = [] {
        SecretSchema out{};
        out.name = "app.tarnik.messenger.Credential";
        out.flags = SECRET_SCHEMA_NONE;
        out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        out.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The null name ends the attribute list.
        out.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return out;
    }();
    return s;
}

// None of these deleters tests for null, because unique_ptr doesn't call its deleter on a null
// pointer.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
    void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Accepts null because a call can report failure without filling in an error.
std::string describe(GError* error) { return std::string(kUnavailable) + (error ? error->message : "unknown error"); }

// The table borrows the character pointers and frees none of them, so both strings must outlive it
// and stay unmodified. Callers pass their own parameters, which last for the whole operation.
std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& service, const std::string& user) {
    GHashTable* h = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(h, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(h, const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return std::unique_ptr<GHashTable, HashUnref>(h);
}

// Holds no state; each operation gets the service afresh, so a service that was unavailable before
// can work on the next call.
class SecretServiceStore final : public CredentialStore {
public:
    // Returns an empty optional only when the search succeeded, no locked match was seen and the
    // default collection is unlocked. Otherwise the caller gets the secret or a failure.
    Result<std::optional<std::string>> read(const std::string& service, const std::string& user) override {
        TARNIK_TRY_ASSIGN(auto svc, connect());
        GError* raw_error = nullptr;
        auto attrs = attributes(service, user);
        // Asks for all matches, since one may be locked and another readable. Secrets are loaded
        // in the same call, and without the unlock flag locked items come back as they are, with
        // no prompt.
        GList* items = secret_service_search_sync(
            svc.get(), &schema(), attrs.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw_error);
        // Takes over the error right after the call, so every return below frees it.
        ErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));

        std::optional<std::string> found;
        bool locked_item = false;
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (found) continue;
            if (secret_item_get_locked(item)) {
                // Only remembered here, because a later match may still be readable and then wins.
                locked_item = true;
                continue;
            }
            std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
            if (!value) continue;
            gsize length = 0;
            const gchar* data = secret_value_get(value.get(), &length);
            // Copied by length, so zero bytes inside a secret survive. An empty secret counts as
            // found, which differs from no entry.
            if (data) found = std::string(data, length);
        }
        // The list and its items belong to the caller, so they are released before the returns
        // below.
        g_list_free_full(items, g_object_unref);
        if (found) return found;
        if (locked_item) return fail(kLocked);
        TARNIK_TRY_ASSIGN(bool locked, default_collection_locked(svc.get()));
        if (locked) return fail(kLocked);
        return std::optional<std::string>{};
    }

    Status write(const std::string& service, const std::string& user, const std::string& secret) override {
        TARNIK_TRY_ASSIGN(auto svc, connect_unlocked());
        auto attrs = attributes(service, user);
        // Takes an explicit length, so the secret need not be plain C text.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        std::string label = service + "/" + user;
        GError* raw_error = nullptr;
        // An existing item with the same attributes is updated instead of a second one being
        // added. The label is for display and plays no part in lookups.
        gboolean ok = secret_service_store_sync(svc.get(), &schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, nullptr, &raw_error);
        // Released before the outcome is examined, so success and failure both drop it.
        secret_value_unref(value);
        ErrorPtr error(raw_error);
        if (!ok || error) return fail(describe(error.get()));
        return {};
    }

    Status remove(const std::string& service, const std::string& user) override {
        TARNIK_TRY_ASSIGN(auto svc, connect_unlocked());
        auto attrs = attributes(service, user);
        GError* raw_error = nullptr;
        // FALSE without an error: nothing matched, which counts as removed.
        secret_service_clear_sync(svc.get(), &schema(), attrs.get(), nullptr, &raw_error);
        ErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));
        return {};
    }

private:
    // Writing into a locked collection would wait for an unlock prompt: refuse at once.
    static Result<ObjectPtr<SecretService>> connect_unlocked() {
        TARNIK_TRY_ASSIGN(auto svc, connect());
        // The lock test uses the same default collection that write stores into.
        TARNIK_TRY_ASSIGN(bool locked, default_collection_locked(svc.get()));
        if (locked) return fail(kLocked);
        return svc;
    }

    static Result<ObjectPtr<SecretService>> connect() {
        GError* raw_error = nullptr;
        // An open session is needed to transfer secrets.
        SecretService* svc = secret_service_get_sync(
            static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
            &raw_error);
        ErrorPtr error(raw_error);
        if (!svc || error) {
            // Drops the reference if a service arrived together with an error.
            if (svc) g_object_unref(svc);
            return fail(describe(error.get()));
        }
        return ObjectPtr<SecretService>(svc);
    }

    // No default collection counts as unlocked: nothing can be stored in it yet, and a write
    // creates it.
    static Result<bool> default_collection_locked(SecretService* svc) {
        GError* raw_error = nullptr;
        // Loads no items, because only the lock state is wanted.
        SecretCollection* collection = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, &raw_error);
        ErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));
        if (!collection) return false;
        // Keeps the collection alive while its state is read, then releases it.
        ObjectPtr<SecretCollection> owned(collection);
        return secret_collection_get_locked(collection) != FALSE;
    }
};

}  // namespace

// Doesn't contact the service, so a missing one shows up as a failed read, write or remove, not
// here.
std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tarnik
