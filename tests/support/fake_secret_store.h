/*
 * Keeps the secret map, the refusal flags and the call records behind one mutex, so code under
 * test may call from several threads while the test changes or inspects them. A call is recorded
 * or counted before its refusal flag is looked at, so refused attempts show up too. Only write()
 * and seed() change the map; encrypt() and decrypt() work on the text handed to them and never
 * touch it. A refusal stays in force until it is switched off again.
 */
#pragma once
// A secret store for tests: keeps secrets in memory, records every call, can refuse reads or
// writes, and can act as the Windows companion store (reversible, never the same text twice).

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/secret_store.h"

namespace mirelo::testing {

class FakeSecretStore : public SecretStore {
  public:
    // One write() call as it was asked for, refused or not. The comparison lets a test check a
    // whole list of writes against an expected one.
    struct Write {
        std::string key;
        std::string value;
        bool operator==(const Write&) const = default;
    };

    explicit FakeSecretStore(bool companions = false) : companions_(companions) {}

    // Needs no lock, because companions_ is set by the constructor and never changes.
    bool uses_companions() const override { return companions_; }

    SecretRead read(const std::string& key_name) override {
        std::lock_guard lock(mutex_);
        reads_.push_back(key_name);
        if (refuse_reads_) {
            return {false, {}, "access refused by the test"};
        }
        auto it = secrets_.find(key_name);
        // A missing key is a successful read of an empty string, not an error.
        return {true, it == secrets_.end() ? std::string() : it->second, {}};
    }

    bool write(const std::string& key_name, const std::string& value, std::string& error) override {
        std::lock_guard lock(mutex_);
        writes_.push_back({key_name, value});
        // A refusal leaves the map as it was. On success error is not touched, so callers must go
        // by the return value.
        if (refuse_writes_) {
            error = "write refused by the test";
            return false;
        }
        secrets_[key_name] = value;
        return true;
    }

    // Companion form: "enc<n>:" + the text reversed, so two encryptions differ.
    std::string encrypt(const std::string& plain) override {
        std::lock_guard lock(mutex_);
        // A refused attempt uses up a number as well: if the first call is refused, the next one
        // gives "enc2:".
        ++encryptions_;
        if (refuse_encrypt_) {
            throw std::runtime_error("encryption refused by the test");
        }
        // "abc" becomes "enc1:cba" on the first call and "enc2:cba" on the second.
        return "enc" + std::to_string(encryptions_) + ":" +
               std::string(plain.rbegin(), plain.rend());
    }
    std::string decrypt(const std::string& companion) override {
        std::lock_guard lock(mutex_);
        decryptions_.push_back(companion);
        // The first colon ends the prefix, so colons in the secret survive: "enc1:b:a" gives
        // "a:b".
        const auto colon = companion.find(':');
        if (companion.rfind("enc", 0) != 0 || colon == std::string::npos) {
            throw std::runtime_error("not a companion of this account");
        }
        const std::string body = companion.substr(colon + 1);
        return std::string(body.rbegin(), body.rend());
    }

    // Test controls and records.
    void seed(const std::string& key, const std::string& value) {
        // Leaves no entry in writes_ and works even while writes are refused.
        std::lock_guard lock(mutex_);
        secrets_[key] = value;
    }
    void refuse_reads(bool refuse = true) {
        std::lock_guard lock(mutex_);
        refuse_reads_ = refuse;
    }
    void refuse_writes(bool refuse = true) {
        std::lock_guard lock(mutex_);
        refuse_writes_ = refuse;
    }
    void refuse_encrypt(bool refuse = true) {
        std::lock_guard lock(mutex_);
        refuse_encrypt_ = refuse;
    }
    void clear_records() {
        // encryptions_ keeps counting, since a restarted counter could produce the same companion
        // text twice.
        std::lock_guard lock(mutex_);
        reads_.clear();
        writes_.clear();
        decryptions_.clear();
    }
    std::map<std::string, std::string> secrets() const {
        std::lock_guard lock(mutex_);
        return secrets_;
    }
    std::vector<std::string> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<std::string> decryptions() const {
        std::lock_guard lock(mutex_);
        return decryptions_;
    }

  private:
    mutable std::mutex mutex_;
    bool companions_;
    bool refuse_reads_ = false;
    bool refuse_writes_ = false;
    bool refuse_encrypt_ = false;
    int encryptions_ = 0;
    std::map<std::string, std::string> secrets_;
    std::vector<std::string> reads_;
    std::vector<Write> writes_;
    std::vector<std::string> decryptions_;
};

}  // namespace mirelo::testing
