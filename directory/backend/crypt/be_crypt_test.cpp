// The back end's crypt object: the hexadecimal and decimal forms, its limits,
// and traces that carry codes but never a secret.
#include "directory/backend/crypt/be_crypt.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "directory/backend/crypt/crypt_test_fixture.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using namespace qx::crypt::testing;

// The wrapper is tested end to end here: text goes in, hexadecimal comes out and is decrypted
// again. SetUp prepares the test root and its key before it makes the shared instance, and
// TearDown deletes that instance so the next test makes its own. The Encrypt helper returns the
// code together with the three outputs, and its "unset" marker tells an output left alone from one
// set to empty. The tests cover both digit cases, the length limits of the two versions, the
// content of the trace and use by several threads.
class BeCryptTest : public CryptRoot {
  protected:
    void SetUp() override {
        CryptRoot::SetUp();
        Level128();
        KnownKey();
        ASSERT_EQ(CQXBeCrypt::Create(), 0);
        // Create returns 0 even when it could not make the instance, so this check is the one that
        // proves there is one.
        ASSERT_NE(CQXBeCrypt::GetCrypt(), nullptr);
    }
    void TearDown() override { EXPECT_EQ(CQXBeCrypt::Destroy(), 0); }

    struct Out {
        unsigned long rc;
        std::u16string hex, key_id, version;
    };
    Out Encrypt(std::u16string text, std::u16string key_id, std::u16string version) {
        // The key id and version are both input and output of the call, so they start as the
        // values asked for and end as the values used.
        Out o{0, u"unset", key_id, version};
        o.rc = CQXBeCrypt::EncryptPsswd(o.hex, text, o.key_id, o.version);
        return o;
    }
};

TEST_F(BeCryptTest, PasswordsRoundTripInTheirWideForms) {
    Out o = Encrypt(u"Secret1!", u"55", u"");
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(o.key_id, u"1");  // the latest key, whatever was asked
    EXPECT_EQ(o.version, u"2");
    // The old content shows that decryption replaces the text and does not append to it.
    std::u16string text = u"stale";
    std::u16string lower = o.hex;
    // Encryption writes upper-case digits only, so the lower-case form has to be made by hand.
    for (char16_t& ch : lower)
        if (ch >= u'A' && ch <= u'F') ch = static_cast<char16_t>(ch - u'A' + u'a');
    for (const std::u16string& hex : {o.hex, lower}) {
        // DecryptPsswd takes its inputs by non-const reference, so each round gets its own copies.
        std::u16string h = hex, id = o.key_id, v = o.version;
        ASSERT_EQ(CQXBeCrypt::DecryptPsswd(text, h, id, v), 0u);
        EXPECT_EQ(text, u"Secret1!");
    }
    // Version 1 by its text; a text that is no number counts as 0, the default.
    Out v1 = Encrypt(u"Secret1!", u"", u"1");
    ASSERT_EQ(v1.rc, 0u);
    EXPECT_EQ(v1.hex.size(), 32u);  // 16 bytes of UTF-16, as long as the text
    EXPECT_EQ(Encrypt(u"x", u"", u"abc").version, u"2");
}

TEST_F(BeCryptTest, LimitsOfTheForms) {
    // Version 1 keeps the length: 162 characters are 324 bytes and 648 digits. Version 2 pads to
    // whole blocks of 16: 159 characters are 318 bytes, padded to 320, hence 640 digits, while 160
    // would already need 336 bytes. Empty text at version 2 still makes one block, hence 32
    // digits. On a failure hex_chars is not looked at.
    struct Case {
        const char* name;
        std::size_t chars;
        const char16_t* version;
        unsigned long want;
        std::size_t hex_chars;
    } cases[] = {
        {"empty at version 2", 0, u"2", 0, 32},
        {"empty at version 1", 0, u"1", 0, 0},
        {"162 at version 1", 162, u"1", 0, 648},
        {"162 at version 2", 162, u"2", kCryptTooLongForModule, 0},
        {"159 at version 2", 159, u"2", 0, 640},
        {"163 at version 1", 163, u"1", kCryptPlatform, 0},
        {"version 3", 4, u"3", kCryptBadArgument, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This letter is one UTF-16 unit but two bytes in UTF-8, so the limits are shown to count
        // code units.
        Out o = Encrypt(std::u16string(c.chars, u'\u00e9'), u"", c.version);
        EXPECT_EQ(o.rc, c.want);
        if (c.want == 0) {
            EXPECT_EQ(o.hex.size(), c.hex_chars);
        } else {
            EXPECT_EQ(o.hex, u"unset");  // outputs kept on failure
            EXPECT_EQ(o.version, c.version);
        }
    }
    // The id is no number and version 9 is not supported, yet the call succeeds, because empty
    // hexadecimal text returns before either is parsed.
    std::u16string text = u"kept?", id = u"abc", v = u"9";
    std::u16string empty;
    EXPECT_EQ(CQXBeCrypt::DecryptPsswd(text, empty, id, v), 0u);  // no database needed
    EXPECT_EQ(text, u"");
    // 650 digits make 325 bytes, one more than the longest ciphertext in the table above.
    std::u16string long_hex(650, u'A'), bad_hex = u"0G00";
    std::u16string id2 = u"1", v2 = u"2";
    // The text is filled again before each failing call, so an empty result proves that the call
    // cleared it.
    text = u"x";
    EXPECT_EQ(CQXBeCrypt::DecryptPsswd(text, long_hex, id2, v2), static_cast<unsigned long>(kCryptPlatform));
    EXPECT_EQ(text, u"");
    text = u"x";
    EXPECT_EQ(CQXBeCrypt::DecryptPsswd(text, bad_hex, id2, v2),
              static_cast<unsigned long>(kCryptBadArgument));
    EXPECT_EQ(text, u"");
}

TEST_F(BeCryptTest, TracesCarryCodesButNoSecret) {
    // The trace goes to a file under the test root so that it can be read back and searched below.
    QXldpTrace_EnableFileLog();
    QXldpTrace_SetConsole(0);
    QXldpTrace_SetDebugLevel(3);
    Out o = Encrypt(u"Pa55-word", u"", u"3");
    EXPECT_EQ(o.rc, static_cast<unsigned long>(kCryptBadArgument));
    Out ok = Encrypt(u"Pa55-word", u"", u"2");
    ASSERT_EQ(ok.rc, 0u);
    std::u16string text, id = u"7", v = u"2", hex = ok.hex;
    // There is no master key with id 7, so this call fails and leaves the decryption line in the
    // trace.
    EXPECT_EQ(CQXBeCrypt::DecryptPsswd(text, hex, id, v), static_cast<unsigned long>(kCryptNoMasterKey));
    QXldpTrace_DisableFileLog();
    QXldpTrace_SetConsole(1);
    std::ifstream in(root_.path() / "log" / "qxdirsrv.trace");
    std::stringstream all;
    all << in.rdbuf();
    std::string log = all.str();
    EXPECT_NE(log.find("CQXBeCrypt::EncryptPsswd - Error calling Crypto:33812:0"), std::string::npos) << log;
    // The number after the last colon is the platform error, which the test leaves open here.
    EXPECT_NE(log.find("CQXBeCrypt::DecryptPsswd - Error calling Crypto:33811:"), std::string::npos) << log;
    for (const std::string& secret : {std::string("Pa55-word"), qx::text::ToUtf8(ok.hex), std::string(kPass)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(BeCryptTest, WorkerThreadsShareTheOneInstance) {
    constexpr int kThreads = 4, kRounds = 15;  // bounded: about a second under the sanitizers
    // The threads only count failures, and the main thread checks the count after the joins.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < kRounds; ++i) {
                // The texts differ across all threads and rounds: thread 2 in round 5 uses
                // "pw-205", and 15 rounds stay below the step of 100. Data mixed up between
                // threads would therefore show as a wrong text.
                std::u16string text = u"pw-" + qx::text::FormatInt(t * 100 + i), hex, id, v, back;
                // Decryption runs only after encryption succeeded, since it needs the key id and
                // version which that call filled in.
                if (CQXBeCrypt::EncryptPsswd(hex, text, id, v) != 0 ||
                    CQXBeCrypt::DecryptPsswd(back, hex, id, v) != 0 || back != text)
                    ++bad;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(CQXCrypt::IsStrongCryptoAvailable());
}

}  // namespace
