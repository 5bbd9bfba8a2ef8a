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

class PasswordProtectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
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
    std::optional<std::string> saved_config_;
};

TEST_F(PasswordProtectionTest, KeyPathFollowsTheConfigFolder) {
    EXPECT_EQ(records::secret_key_path(), folder_.path() + "config/kiv2zolt/secret.key");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        EXPECT_EQ(records::secret_key_path(), std::string(home) + "/.config/kiv2zolt/secret.key");
    }
}

TEST_F(PasswordProtectionTest, RoundTripOnOneLineWithAFreshNonceEachTime) {
    EXPECT_FALSE(records::load_secret_key());
    const auto key = records::load_or_create_secret_key();
    ASSERT_TRUE(key);
    for (const std::string& plain : {std::string(), std::string("p"), std::string(" a=b;\r\n[x] "),
                                     std::string("\xC0\xC1\0\xFF", 4), std::string(500, 'z')}) {
        const std::string sealed = records::protect_password(plain, *key);
        EXPECT_TRUE(sealed.starts_with("enc1:"));
        EXPECT_EQ(sealed.find_first_of("\r\n "), std::string::npos);
        EXPECT_EQ(records::unprotect_password(sealed, &*key), plain);
        EXPECT_NE(records::protect_password(plain, *key), sealed);
    }
}

TEST_F(PasswordProtectionTest, ValuesThatCannotBeOpenedStandForThemselves) {
    const auto key = records::load_or_create_secret_key();
    ASSERT_TRUE(key);
    records::SecretKey other;
    const std::string sealed = records::protect_password("secret", *key);
    std::string damaged = sealed;
    damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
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
    EXPECT_EQ(records::unprotect_password(sealed, nullptr), sealed);
}

TEST_F(PasswordProtectionTest, AnExistingKeyIsNeverReplaced) {
    const std::string folder = folder_.path() + "config/kiv2zolt";
    std::filesystem::create_directories(folder);
    // A damaged key (wrong size) is neither used nor overwritten.
    write_bytes(folder + "/secret.key", "short");
    EXPECT_FALSE(records::load_or_create_secret_key());
    EXPECT_EQ(read_bytes(folder + "/secret.key"), "short");

    std::filesystem::remove(folder + "/secret.key");
    // Several first uses at once agree on one key.
    std::vector<std::optional<records::SecretKey>> keys(4);
    {
        std::vector<std::jthread> threads;
        for (auto& key : keys)
            threads.emplace_back([&key] { key = records::load_or_create_secret_key(); });
    }
    for (const auto& key : keys) {
        ASSERT_TRUE(key);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->data()), records::SecretKey::size),
                  read_bytes(folder + "/secret.key"));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);  // no temporary left behind
}

}  // namespace
