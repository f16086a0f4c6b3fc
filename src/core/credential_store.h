#pragma once
// The user's credential store: small secrets under a (service, user) pair.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

namespace tarnik {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // std::nullopt: nothing is stored under this entry. An error: the store could not be
    // reached, is locked, or refused; the caller must not treat that as "nothing stored".
    virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& user) = 0;
    virtual Status write(const std::string& service, const std::string& user, const std::string& secret) = 0;
    // Removing an entry that does not exist succeeds.
    virtual Status remove(const std::string& service, const std::string& user) = 0;
};

// In-memory store for unit tests; `fail_with` makes every call fail as a locked or absent
// store would.
class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& service, const std::string& user) override {
        std::lock_guard lock(mutex_);
        if (unavailable_) return fail(*unavailable_);
        auto it = entries_.find({service, user});
        if (it == entries_.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    Status write(const std::string& service, const std::string& user, const std::string& secret) override {
        std::lock_guard lock(mutex_);
        if (unavailable_ || refuse_writes_) return fail(unavailable_ ? *unavailable_ : "credential store refused the write");
        entries_[{service, user}] = secret;
        return {};
    }
    Status remove(const std::string& service, const std::string& user) override {
        std::lock_guard lock(mutex_);
        if (unavailable_) return fail(*unavailable_);
        entries_.erase({service, user});
        return {};
    }

    void fail_with(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        unavailable_ = std::move(error);
    }
    void refuse_writes(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_writes_ = refuse;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<std::string> unavailable_;
    bool refuse_writes_ = false;
};

// The Secret Service (libsecret) store of the desktop session.
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace tarnik
