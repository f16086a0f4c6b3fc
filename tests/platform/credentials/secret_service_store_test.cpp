/*
 * Exercises the credential store against a running Secret Service, with real entries in its
 * default collection. A read has three outcomes that the tests keep apart: a value, nothing
 * stored, and an error. The first test covers the first two, and the last one locks the collection
 * through libsecret to get the third, after which the store can no longer be used.
 */
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include "core/credential_store.h"

namespace tarnik {
namespace {

constexpr const char* kService = "tarnik-test";

// Locks the default collection, as a screen lock would. (Unlocking again needs a password
// prompt, which a headless session does not have: the test that locks runs last.)
void lock_default_collection() {
    const bool locked = true;
    GError* error = nullptr;
    // Loading the collections here lets the alias lookup below find the default one. A failed
    // ASSERT leaves only this helper, not the test that called it.
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(svc) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    gint changed = secret_service_lock_sync(svc, objects, nullptr, nullptr, &error);
    // Frees only the list; the reference to the collection is still needed for the check below.
    g_list_free(objects);
    EXPECT_EQ(error, nullptr) << error->message;
    // Counts what was newly locked, so the collection must have been unlocked before.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(secret_collection_get_locked(collection) != FALSE, locked);
    g_object_unref(collection);
    g_object_unref(svc);
}

TEST(SecretServiceStore, WritesReadsOverwritesAndRemoves) {
    auto store = make_secret_service_store();
    // The outer result says whether the lookup worked, the inner optional whether an entry exists.
    auto none = store->read(kService, "a");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);

    ASSERT_TRUE(store->write(kService, "a", "first"));
    ASSERT_TRUE(store->write(kService, "b", "other"));
    EXPECT_EQ(store->read(kService, "a").value(), "first");
    ASSERT_TRUE(store->write(kService, "a", "second"));
    EXPECT_EQ(store->read(kService, "a").value(), "second");
    EXPECT_EQ(store->read("another-service", "a").value(), std::nullopt);

    ASSERT_TRUE(store->remove(kService, "a"));
    EXPECT_EQ(store->read(kService, "a").value(), std::nullopt);
    EXPECT_TRUE(store->remove(kService, "a")) << "removing what is not there succeeds";
    EXPECT_EQ(store->read(kService, "b").value(), "other");
}

TEST(SecretServiceStoreLast, ALockedKeyringIsNotNothingStored) {
    auto store = make_secret_service_store();
    // Stored while still unlocked, so the failed read below can only come from the lock.
    ASSERT_TRUE(store->write(kService, "kept", "secret"));
    lock_default_collection();

    auto kept = store->read(kService, "kept");
    EXPECT_FALSE(kept) << "a stored entry behind a lock must not read as absent";
    auto never = store->read(kService, "never-stored");
    EXPECT_FALSE(never) << "with the keyring locked nobody can tell whether it is stored";
    EXPECT_FALSE(store->write(kService, "new", "x"));
    EXPECT_FALSE(store->remove(kService, "kept"));
}

}  // namespace
}  // namespace tarnik
