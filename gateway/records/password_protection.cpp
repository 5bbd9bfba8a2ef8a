/*
 * Seals passwords with libsodium's secretbox under a random key kept in a file, and opens them
 * again. A sealed value is the prefix followed by the base64 of nonce, authentication code and
 * ciphertext; protect_password builds it and open_protected takes it apart in the same order.
 * Values without the prefix pass through as plain text. All key access goes through key_folder, so
 * a folder override moves both reading and creation. A new key is made only when read_secret_key
 * reports not_found.
 */
#include "gateway/records/password_protection.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fd_io.h"
#include "platform/file_descriptor.h"

namespace kiv2zolt::records {

namespace {

using platform::FileDescriptor;

// This marker alone decides whether a stored value counts as sealed; if it changed, values sealed
// earlier would be returned as plain text.
constexpr std::string_view protected_prefix = "enc1:";

bool sodium_ready() {
    // sodium_init is itself idempotent; the static makes it run once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string user_home() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    // The passwd fields point into this buffer, so the folder is copied into the returned string
    // before the buffer goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// The folder that holds kiv2zolt/: $XDG_CONFIG_HOME when it is an absolute
// path (relative values are ignored, as the convention asks), else ~/.config.
std::string config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const std::string home = user_home();
    // An unknown home must stay empty, or the path would become "/.config" at the root.
    return home.empty() ? std::string() : home + "/.config";
}

// Reads exactly `size` bytes straight into the key, so that no copy of it
// is left behind in another buffer.
bool read_exact(int fd, unsigned char* data, std::size_t size) {
    // read may deliver less than was asked for, so the rest is requested again. End of file before
    // `size` bytes counts as failure.
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool make_folder(const std::string& path) {
    // Creating first and looking afterwards lets two processes make the same folder at once: the
    // loser gets EEXIST and accepts the folder that is there.
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat info {};
    return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Set once by a tool before any key is read (see set_secret_key_folder).
std::string& key_folder_override() {
    static std::string folder;
    return folder;
}

// The folder of secret.key; empty when unknown.
std::string key_folder() {
    // The override is the folder itself; "/kiv2zolt" is not appended to it.
    if (!key_folder_override().empty()) return key_folder_override();
    const std::string base = config_home();
    return base.empty() ? std::string() : base + "/kiv2zolt";
}

// Creates the missing folders of an absolute path, each with permissions 0700.
bool make_folders(const std::string& path) {
    // The search starts at 1 to skip the root slash. "/home/u/.config" makes "/home" and "/home/u"
    // in the loop and the full path at the end.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!make_folder(path.substr(0, slash))) return false;
    }
    return make_folder(path);
}

}  // namespace

// sodium_memzero is not optimised away as a plain memset before destruction could be. Each copy of
// a key wipes its own bytes.
SecretKey::~SecretKey() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

std::string secret_key_path() {
    const std::string folder = key_folder();
    return folder.empty() ? std::string() : folder + "/secret.key";
}

// Trailing slashes go, so "/opt/k//" becomes "/opt/k", but a lone "/" stays. An empty folder
// restores the default place.
void set_secret_key_folder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    key_folder_override() = std::move(folder);
}

// The status code matters to callers: not_found means that no key exists, while every other
// failure means that something is there or could not be examined.
platform::StatusOr<SecretKey> read_secret_key() {
    const std::string path = secret_key_path();
    if (path.empty()) {
        return platform::Status::failure(
            platform::StatusCode::not_found,
            "no place for the key is known (neither XDG_CONFIG_HOME nor a home folder)");
    }
    // O_NOFOLLOW refuses a symbolic link in place of the key file, and O_NONBLOCK keeps the open
    // from hanging on a FIFO before the file type is checked below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return platform::Status::failure(platform::StatusCode::not_found,
                                             "there is no key " + path);
        }
        return platform::Status::from_errno("the key " + path + " cannot be read", errno);
    }
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        return platform::Status::from_errno("the key " + path + " cannot be read", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return platform::Status::failure(platform::StatusCode::invalid_argument,
                                         "the key " + path + " is not a regular file");
    }
    if (info.st_size != static_cast<off_t>(SecretKey::size)) {
        return platform::Status::failure(
            platform::StatusCode::invalid_argument,
            "the key " + path + " is " + std::to_string(info.st_size) + " bytes long; a key is " +
                std::to_string(SecretKey::size) + " bytes (a damaged or foreign file)");
    }
    SecretKey key;
    if (!read_exact(fd.get(), key.data(), SecretKey::size)) {
        return platform::Status::failure(platform::StatusCode::io_error,
                                         "the key " + path + " could not be read in full");
    }
    return key;
}

// Drops the reason for a failure; read_secret_key keeps it.
std::optional<SecretKey> load_secret_key() {
    platform::StatusOr<SecretKey> key = read_secret_key();
    if (!key.ok()) return std::nullopt;
    return *key;
}

platform::StatusOr<SecretKey> read_or_create_secret_key() {
    platform::StatusOr<SecretKey> existing = read_secret_key();
    // A damaged or unreadable key is reported and never replaced, as a new key could not open the
    // passwords sealed with the old one.
    if (existing.ok() || existing.status().code() != platform::StatusCode::not_found) {
        return existing;
    }
    if (!sodium_ready()) {
        return platform::Status::failure("no key can be made: the random source is not ready");
    }
    const std::string folder = key_folder();
    // make_folders needs an absolute path; without one the caller gets the original not_found
    // status.
    if (folder.empty() || folder.front() != '/') return existing;
    if (!make_folders(folder)) {
        return platform::Status::from_errno("no key can be made in " + folder, errno);
    }
    const std::string path = folder + "/secret.key";

    // The key is written in full to a private temporary file and then linked
    // into place: link() never replaces an existing file, so a key made by
    // another process meanwhile wins, and no reader ever sees a partial key.
    std::string temporary = folder + "/.secret.key.XXXXXX";
    // mkostemp writes the final name into `temporary`, which link and unlink use later. The file
    // lies in the key's own folder because link cannot cross file systems.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return platform::Status::from_errno("no key can be made in " + folder, errno);
    SecretKey key;
    randombytes_buf(key.data(), SecretKey::size);
    // The order counts: permissions are set before the key bytes go in, and the bytes are flushed
    // to disk before the name secret.key can appear.
    const bool written =
        ::fchmod(fd.get(), 0600) == 0 &&
        platform::write_all(
            fd.get(), std::string_view(reinterpret_cast<const char*>(key.data()), SecretKey::size))
            .ok() &&
        ::fsync(fd.get()) == 0 && fd.close();
    // errno is saved after each step, since the following link and unlink calls may overwrite it.
    const int write_error = errno;
    const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
    const int link_error = errno;
    ::unlink(temporary.c_str());
    if (linked) return key;
    // The key made here was never stored under the final name, so the other process's key is read
    // and returned instead.
    if (written && link_error == EEXIST) return read_secret_key();
    return platform::Status::from_errno("the key " + path + " cannot be written",
                                        written ? link_error : write_error);
}

std::optional<SecretKey> load_or_create_secret_key() {
    platform::StatusOr<SecretKey> key = read_or_create_secret_key();
    if (!key.ok()) return std::nullopt;
    return *key;
}

// A fresh nonce each time makes the same password give a different text on every call. An 8-byte
// password takes 24 + 16 + 8 = 48 bytes, which is 64 base64 characters, or 69 with the prefix.
std::string protect_password(std::string_view plain, const SecretKey& key) {
    sodium_ready();
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      plain.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key.data());
    // The encoded length includes the terminating NUL, 65 for the example above, which is cut off
    // again below.
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return std::string(protected_prefix) + text;
}

bool looks_protected(std::string_view stored) {
    return stored.starts_with(protected_prefix);
}

// If the value cannot be opened, the sealed text itself comes back; callers that must notice a
// failure use read_stored_password.
std::string unprotect_password(std::string_view stored, const SecretKey* key) {
    return read_stored_password(stored, key).value_or(std::string(stored));
}

namespace {

// wrong_key also covers altered data, since a failed authentication check cannot tell the two
// apart.
enum class Opened { ok, malformed, wrong_key };

// Opens a protected value (after the prefix) into `plain`.
Opened open_protected(std::string_view text, const SecretKey& key, std::string& plain) {
    sodium_ready();
    // An upper bound for the decoded size: 64 characters give 51 bytes of room for 48. The extra 3
    // cover an incomplete last group.
    std::vector<unsigned char> sealed(text.size() / 4 * 3 + 3);
    std::size_t sealed_size = 0;
    const char* end = nullptr;
    // Because `end` is passed, the decoder does not fail on trailing characters, so the position
    // is compared here. The minimum of 40 bytes keeps the subtractions below from wrapping;
    // exactly 40 is a sealed empty password.
    if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr,
                          &sealed_size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() ||
        sealed_size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return Opened::malformed;
    }
    const unsigned char* nonce = sealed.data();
    const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t cipher_size = sealed_size - crypto_secretbox_NONCEBYTES;
    plain.assign(cipher_size - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher,
                                   cipher_size, nonce, key.data()) != 0) {
        // Whatever the buffer holds after a failed opening is wiped and never reaches the caller.
        sodium_memzero(plain.data(), plain.size());
        plain.clear();
        return Opened::wrong_key;
    }
    return Opened::ok;
}

}  // namespace

// A plain value needs no key, so `key` may be null for it; for a sealed one null gives nullopt,
// just as damage or a wrong key does.
std::optional<std::string> read_stored_password(std::string_view stored, const SecretKey* key) {
    if (!looks_protected(stored)) return std::string(stored);
    if (key == nullptr) return std::nullopt;
    std::string plain;
    if (open_protected(stored.substr(protected_prefix.size()), *key, plain) != Opened::ok) {
        return std::nullopt;
    }
    return plain;
}

platform::StatusOr<std::string> open_stored_password(std::string_view stored) {
    // The key file is read only for sealed values, so plain ones open even where no key exists.
    if (!looks_protected(stored)) return std::string(stored);
    const platform::StatusOr<SecretKey> key = read_secret_key();
    if (!key.ok()) {
        // The key's own status code is passed on, so that a missing key can be told from an
        // unreadable one.
        return platform::Status::failure(key.status().code(),
                                         "it is protected, and " + key.status().reason());
    }
    std::string plain;
    switch (open_protected(stored.substr(protected_prefix.size()), *key, plain)) {
        case Opened::ok:
            return plain;
        case Opened::malformed:
            return platform::Status::failure(platform::StatusCode::invalid_argument,
                                             "its protected form (" +
                                                 std::string(protected_prefix) +
                                                 "...) is damaged; enter the password again");
        case Opened::wrong_key:
            break;
    }
    return platform::Status::failure(platform::StatusCode::refused,
                                     "it was protected with another key than " + secret_key_path() +
                                         " (another user's, or one made anew), or it is "
                                         "damaged; enter the password again");
}

}  // namespace kiv2zolt::records
