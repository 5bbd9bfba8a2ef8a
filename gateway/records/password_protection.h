// Passwords in the settings file are stored protected with a per-user secret
// key, so that the file can be read by others without giving them away.
//
// The key is 32 random bytes in $XDG_CONFIG_HOME/kiv2zolt/secret.key (or
// $HOME/.config/kiv2zolt/secret.key), made on first need with permissions 0600
// in a folder with permissions 0700 and never overwritten. A protected value is
// one line: "enc1:" followed by the base64 form of nonce and ciphertext.
// Neither the key nor a password is ever logged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace kiv2zolt::records {

// The key bytes; wiped from memory when the object goes away.
class SecretKey {
  public:
    static constexpr std::size_t size = 32;
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }

  private:
    std::array<unsigned char, size> bytes_{};
};

// Where the key file lives; empty when neither variable nor the user's home
// folder is known.
std::string secret_key_path();

// Makes `folder` the place of secret.key for the rest of the process (for a
// tool that edits the settings of another user's service); empty goes back to
// the default place. Call before any other function here, from one thread.
void set_secret_key_folder(std::string folder);

// Reads the existing key, or says why there is none to use, naming the file:
// missing (not_found), not exactly 32 bytes long or no regular file
// (invalid_argument), unreadable (the system's words), or no place for it
// known. Never creates a key.
platform::StatusOr<SecretKey> read_secret_key();
// read_secret_key without the reason.
std::optional<SecretKey> load_secret_key();

// Reads the key, or makes a new one when none exists yet (atomically: a key
// made meanwhile by another process wins). Fails with the reason when it can
// be neither read nor made; a key file that exists but cannot be used is never
// replaced.
platform::StatusOr<SecretKey> read_or_create_secret_key();
// read_or_create_secret_key without the reason.
std::optional<SecretKey> load_or_create_secret_key();

// The one-line protected form of `plain`.
std::string protect_password(std::string_view plain, const SecretKey& key);

// True when `stored` carries the protected form's prefix.
bool looks_protected(std::string_view stored);

// The password behind a stored value. A value that cannot be unprotected (no
// prefix, bad base64, no key, wrong key, damaged) is taken as the plain
// password itself.
std::string unprotect_password(std::string_view stored, const SecretKey* key);

// The password behind a stored value: a value without the prefix is the
// password itself; nothing when a protected value cannot be opened (no key,
// another key, damaged).
std::optional<std::string> read_stored_password(std::string_view stored, const SecretKey* key);

// The password behind a stored value with this user's key, or why it cannot
// be read, worded for the operator: the key's problem (see read_secret_key),
// a value protected with another key or damaged, or a value whose protected
// form is broken. Never names the password or the key's bytes.
platform::StatusOr<std::string> open_stored_password(std::string_view stored);

}  // namespace kiv2zolt::records
