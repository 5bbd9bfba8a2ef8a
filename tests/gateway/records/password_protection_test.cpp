/*
 * Checks how a password is sealed with a secret key, opened again, and explained to the user when
 * it cannot be opened. The key lives in a file below XDG_CONFIG_HOME, which is pointed at a fresh
 * temporary folder for each test, so library calls and direct edits of that file meet in the same
 * place. Most tests first obtain a key, which creates the file, then seal text with it and open
 * either that text or a spoiled variant. One opening call hands unreadable text back unchanged,
 * another returns a status whose exact wording is compared.
 */
#include "gateway/records/password_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/gateway/records/temp_folder.h"

using namespace kiv2zolt;

namespace {

// The environment belongs to the whole process, so the fixture puts the variable back after each
// test; otherwise later tests would look for their key in a folder that is gone.
class PasswordProtectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid afterwards.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_config_ = old;
        ::setenv("XDG_CONFIG_HOME", (folder_.path() + "config").c_str(), 1);
    }
    void TearDown() override {
        if (saved_config_) {
            ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    TempFolder folder_;
    // Empty means the variable was not set at all, which TearDown restores with unsetenv; a
    // variable set to an empty text is kept as such.
    std::optional<std::string> saved_config_;
};

TEST_F(PasswordProtectionTest, KeyPathFollowsTheConfigFolder) {
    EXPECT_EQ(records::secret_key_path(), folder_.path() + "config/kiv2zolt/secret.key");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME. The expected path is built from
    // HOME, so the check is made only where HOME has a value.
    if (home != nullptr && home[0] != '\0') {
        EXPECT_EQ(records::secret_key_path(), std::string(home) + "/.config/kiv2zolt/secret.key");
    }
}

TEST_F(PasswordProtectionTest, RoundTripOnOneLineWithAFreshNonceEachTime) {
    // Loading alone creates nothing: in the fresh folder it finds no key, and only the next call
    // makes one.
    EXPECT_FALSE(records::load_secret_key());
    const auto key = records::load_or_create_secret_key();
    ASSERT_TRUE(key);
    // The samples cover empty text, a single character, separators with line breaks and outer
    // spaces, and a long text. The four raw bytes need their explicit length, since a plain
    // literal would end at the zero byte.
    for (const std::string& plain : {std::string(), std::string("p"), std::string(" a=b;\r\n[x] "),
                                     std::string("\xC0\xC1\0\xFF", 4), std::string(500, 'z')}) {
        const std::string sealed = records::protect_password(plain, *key);
        EXPECT_TRUE(sealed.starts_with("enc1:"));
        // The sealed form has neither line breaks nor spaces even when the password has both.
        EXPECT_EQ(sealed.find_first_of("\r\n "), std::string::npos);
        EXPECT_EQ(records::unprotect_password(sealed, &*key), plain);
        // Sealing the same text again under the same key must give another result, which holds
        // only if the nonce differs.
        EXPECT_NE(records::protect_password(plain, *key), sealed);
    }
}

TEST_F(PasswordProtectionTest, ValuesThatCannotBeOpenedStandForThemselves) {
    const auto key = records::load_or_create_secret_key();
    ASSERT_TRUE(key);
    records::SecretKey other;
    const std::string sealed = records::protect_password("secret", *key);
    std::string damaged = sealed;
    // Index 10 lies behind the five characters of "enc1:", so the encoded part is hit. The choice
    // between A and B makes sure that the character really changes, even if it was an A already.
    damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
    // The prefix is matched with its case, so "ENC1:" followed by a good body is still taken as
    // plain text.
    const std::string cases[] = {
        "plain",
        "ENC1:" + sealed.substr(5),
        "enc1:",
        "enc1:@@@@",
        "enc1:AAAA",                          // valid base64, too short to hold a box
        sealed.substr(0, sealed.size() - 4),  // cut
        damaged,
        records::protect_password("secret", other),  // another user's key
    };
    for (const std::string& stored : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(records::unprotect_password(stored, &*key), stored);
    }
    // Without a key even an intact sealed text comes back unchanged, so a caller of this function
    // cannot tell failure from a plain password by the result alone.
    EXPECT_EQ(records::unprotect_password(sealed, nullptr), sealed);
}

TEST_F(PasswordProtectionTest, AnExistingKeyIsNeverReplaced) {
    const std::string folder = folder_.path() + "config/kiv2zolt";
    std::filesystem::create_directories(folder);
    // A damaged key (wrong size) is neither used nor overwritten.
    write_bytes(folder + "/secret.key", "short");
    EXPECT_FALSE(records::load_or_create_secret_key());
    // The two calls refuse the same file in different ways: the one above returns just an empty
    // result, this one also carries the reason.
    const auto refused = records::read_or_create_secret_key();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().reason(),
              "the key " + folder +
                  "/secret.key is 5 bytes long; a key is 32 bytes (a damaged or foreign file)");
    EXPECT_EQ(read_bytes(folder + "/secret.key"), "short");

    // The damaged file has to go first, since a new key is made only where no key file exists.
    std::filesystem::remove(folder + "/secret.key");
    // Several first uses at once agree on one key.
    std::vector<std::optional<records::SecretKey>> keys(4);
    {
        // The threads are joined when this block ends, so the keys are complete before they are
        // compared. Each thread writes its own element of a vector that no longer grows, which
        // needs no lock.
        std::vector<std::jthread> threads;
        for (auto& key : keys)
            threads.emplace_back([&key] { key = records::load_or_create_secret_key(); });
    }
    for (const auto& key : keys) {
        ASSERT_TRUE(key);
        // Comparing with the file and not just among the threads matters: a caller left with a key
        // that was never stored would seal passwords that nobody can open later.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->data()), records::SecretKey::size),
                  read_bytes(folder + "/secret.key"));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);  // no temporary left behind
}

TEST_F(PasswordProtectionTest, AnUnreadablePasswordIsToldWhy) {
    const std::string folder = folder_.path() + "config/kiv2zolt";
    const std::string key_path = folder + "/secret.key";
    const auto key = records::load_or_create_secret_key();
    ASSERT_TRUE(key);
    const std::string sealed = records::protect_password("secret", *key);
    records::SecretKey other;
    // Kept so that a case can put the original key back after an earlier one removed or spoiled
    // it.
    const std::string key_bytes = read_bytes(key_path);

    struct Case {
        const char* what;
        std::string stored;
        std::string key_file;  // "" removes it; "/" makes a folder of it
        std::string reason;
    };
    // The "plain" case runs without a key file and still succeeds, because an unprotected password
    // needs no key.
    const Case cases[] = {
        {"readable", sealed, key_bytes, ""},
        {"plain", "plain", "", ""},
        {"no key", sealed, "", "it is protected, and there is no key " + key_path},
        {"short key", sealed, "12345",
         "it is protected, and the key " + key_path +
             " is 5 bytes long; a key is 32 bytes (a damaged or foreign file)"},
        {"key is a folder", sealed, "/",
         "it is protected, and the key " + key_path + " is not a regular file"},
        {"another key", records::protect_password("secret", other), key_bytes,
         "it was protected with another key than " + key_path +
             " (another user's, or one made anew), or it is damaged; enter the password again"},
        {"damaged form", "enc1:@@@@", key_bytes,
         "its protected form (enc1:...) is damaged; enter the password again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have left a file or a folder at this path, and remove_all clears
        // both.
        std::filesystem::remove_all(key_path);
        if (c.key_file == "/") {
            std::filesystem::create_directories(key_path);
        } else if (!c.key_file.empty()) {
            write_bytes(key_path, c.key_file);
        }
        const auto opened = records::open_stored_password(c.stored);
        if (c.reason.empty()) {
            ASSERT_TRUE(opened.ok()) << opened.status().reason();
            EXPECT_EQ(*opened, c.stored == "plain" ? "plain" : "secret");
        } else {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.status().reason(), c.reason);
        }
    }
}

}  // namespace
