/*
 * Tests the per-user secret functions. protect_bytes and unprotect_bytes round-trip bytes through
 * a key file that the first protect_bytes creates under the user's configuration folder. The
 * UserConfig fixture points XDG_CONFIG_HOME at a temporary folder for each test and restores it
 * afterwards, so every key file a test creates, alters or removes is its own. The tests check that
 * damaged or foreign blobs fail, that key files with loose modes, the wrong size or a link in
 * their place are refused, and that concurrent first use settles on one key. They also cover blob
 * recognition, strict Base64 in two alphabets and the purpose bound of the keyed hash.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/support.h"

using namespace orvik;
using namespace orvik::platform;
namespace fs = std::filesystem;

namespace {

// Points the user's configuration folder at a temporary one.
struct UserConfig : ::testing::Test {
    orvik::testing::TempDir dir;
    // The variable's value before SetUp; `had` tells an unset variable apart from one set to an
    // empty value, so TearDown can restore either state.
    std::string saved;
    bool had = false;
    void SetUp() override {
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) {
            had = true;
            saved = v;
        }
        ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    }
    void TearDown() override {
        if (had) {
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // Keeps only the permission bits, masking off the file-type bits of st_mode, so results
    // compare directly with values such as 0600.
    unsigned mode(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
};

}  // namespace

TEST_F(UserConfig, RoundTripCreatesAPrivateKey) {
    EXPECT_EQ(user_key_path(), dir / "cfg" / "orvik-ti" / "secret.key");
    std::string blob = protect_bytes("k3y \xc3\xa9");
    EXPECT_TRUE(looks_like_protected_blob(blob));
    // The plaintext must not appear as-is inside the blob.
    EXPECT_EQ(blob.find("k3y"), std::string::npos);
    EXPECT_EQ(unprotect_bytes(blob), "k3y \xc3\xa9");
    EXPECT_NE(protect_bytes("k3y \xc3\xa9"), blob);  // fresh nonce each time
    EXPECT_EQ(mode(user_key_dir()), 0700u);
    EXPECT_EQ(mode(user_key_path()), 0600u);
    // The key created on first use is exactly 32 bytes.
    EXPECT_EQ(fs::file_size(user_key_path()), 32u);
    EXPECT_EQ(unprotect_bytes(protect_bytes("")), "");
}

TEST_F(UserConfig, BlobsFailClosed) {
    std::string blob = protect_bytes("secret");
    std::string tampered = blob;
    // Flipping one bit of the last byte must make authentication fail rather than yield altered
    // plaintext.
    tampered.back() ^= 1;
    EXPECT_THROW(unprotect_bytes(tampered), Error);
    // A blob cut to its first ten bytes is too short to hold a whole protected message.
    EXPECT_THROW(unprotect_bytes(blob.substr(0, 10)), Error);
    EXPECT_THROW(unprotect_bytes("plain text key"), Error);

    // Another user's (another key's) blob.
    fs::remove(user_key_path());
    // With the key gone, unprotect throws and creates no key. The next protect creates a fresh
    // key, under which the old blob still fails.
    EXPECT_THROW(unprotect_bytes(blob), Error);  // no key: never created by unprotect
    EXPECT_FALSE(fs::exists(user_key_path()));
    protect_bytes("x");
    EXPECT_THROW(unprotect_bytes(blob), Error);
}

TEST_F(UserConfig, UnsafeKeyFilesAreRefused) {
    protect_bytes("x");
    struct Case {
        const char* name;
        fs::path path;
        unsigned bad_mode, good_mode;
    };
    const Case cases[] = {
        {"key readable by group", user_key_path(), 0640, 0600},
        {"key readable by others", user_key_path(), 0604, 0600},
        {"folder open to others", user_key_dir(), 0755, 0700},
    };
    // Each case sets a bad mode and expects refusal, then restores the good mode and expects
    // success, so the next case starts from a usable key and folder.
    for (const auto& c : cases) {
        ::chmod(c.path.c_str(), c.bad_mode);
        EXPECT_THROW(protect_bytes("x"), Error) << c.name;
        ::chmod(c.path.c_str(), c.good_mode);
        EXPECT_NO_THROW(protect_bytes("x")) << c.name;
    }
    // A key of the wrong size.
    orvik::testing::write_file(user_key_path(), "short");
    ::chmod(user_key_path().c_str(), 0600);
    EXPECT_THROW(protect_bytes("x"), Error);
    // A symbolic link in place of the key.
    fs::remove(user_key_path());
    orvik::testing::write_file(dir / "elsewhere", std::string(32, 'k'));
    ::chmod((dir / "elsewhere").c_str(), 0600);
    // The link's target has the right size and mode, so only the link itself can be the reason for
    // refusal.
    fs::create_symlink(dir / "elsewhere", user_key_path());
    EXPECT_THROW(protect_bytes("x"), Error);
}

TEST_F(UserConfig, ConcurrentFirstUseAgreesOnOneKey) {
    std::vector<std::string> blobs(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        // Eight threads race on the first protect_bytes while no key exists yet.
        threads.emplace_back([&, i] { blobs[i] = protect_bytes("same"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& b : blobs) EXPECT_EQ(unprotect_bytes(b), "same");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(user_key_dir())) ++files;
    // Counts every entry in the key folder; exactly one means only the key file remains.
    EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST(ProtectedBlob, RecognisesForeignDataProtectionBlobs) {
    std::string foreign = base64_decode("AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA");
    EXPECT_TRUE(looks_like_protected_blob(foreign));
    EXPECT_FALSE(looks_like_protected_blob(
        base64_decode("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")));
    EXPECT_FALSE(looks_like_protected_blob(""));
}

TEST(Base64, StrictDecodingInBothForms) {
    // Standard Base64 requires padding and URL-safe Base64 forbids it; both reject set leftover
    // bits, white space and the other alphabet's characters.
    constexpr Base64 kStd = Base64::kStandard, kUrl = Base64::kUrlSafe;
    struct Case {
        const char* text;
        Base64 form;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"", kStd, true, ""},
        {"Zg==", kStd, true, "f"},
        {"Zm8=", kStd, true, "fo"},
        {"Zm9v", kStd, true, "foo"},
        {"+/+/", kStd, true, "\xfb\xff\xbf"},
        {"Zg", kStd, false, ""},  // missing padding
        {"Zg=", kStd, false, ""},
        {"Zh==", kStd, false, ""},  // unused bits set
        {"Zm9=", kStd, false, ""},
        {"Zm9v\n", kStd, false, ""},  // white space
        {"Zm 9", kStd, false, ""},
        {"Zg==Zg==", kStd, false, ""},  // padding inside
        {"Z===", kStd, false, ""},
        {"Zm9-", kStd, false, ""},  // URL-safe alphabet
        {"abc!", kStd, false, ""},
        {"", kUrl, true, ""},
        {"Zg", kUrl, true, "f"},
        {"Zm8", kUrl, true, "fo"},
        {"-_-_", kUrl, true, "\xfb\xff\xbf"},
        {"Zg==", kUrl, false, ""},  // padding
        {"Zh", kUrl, false, ""},    // unused bits set
        {"Z", kUrl, false, ""},
        {"+/+/", kUrl, false, ""},  // standard alphabet
        {"Zm9v\n", kUrl, false, ""},
    };
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_EQ(base64_decode(c.text, c.form), c.bytes) << c.text;
            // Re-encoding each accepted text must give the same text back, so each byte string has
            // exactly one accepted encoding.
            EXPECT_EQ(base64_encode(c.bytes, c.form), c.text);
        } else {
            EXPECT_THROW(base64_decode(c.text, c.form), Error) << c.text;
        }
    }
    std::string all;
    // All 256 byte values must survive a round trip in both forms.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (Base64 form : {kStd, kUrl}) EXPECT_EQ(base64_decode(base64_encode(all, form), form), all);
}

// The purpose keys the hash; one BLAKE2b cannot take is refused instead of
// giving the same zero bytes for every message.
TEST(KeyedHash, ThePurposeKeysTheHashAndAnOverlongOneIsRefused) {
    const std::string purpose = "orvik-ti test purpose";
    EXPECT_EQ(keyed_hash(purpose, "m"), keyed_hash(purpose, "m"));
    EXPECT_NE(keyed_hash(purpose, "m"), keyed_hash(purpose, "n"));
    EXPECT_NE(keyed_hash(purpose, "m"), keyed_hash(purpose + "!", "m"));
    EXPECT_NO_THROW(keyed_hash(std::string(64, 'p'), "m"));
    // A 64-byte purpose is accepted and a 65-byte one is refused with std::invalid_argument.
    EXPECT_THROW(keyed_hash(std::string(65, 'p'), "m"), std::invalid_argument);
}
