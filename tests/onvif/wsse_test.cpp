// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// UsernameToken checks: the digest over the nonce's bytes, the created string as sent and the
// password; the skew window; nonces accepted once; text passwords only when allowed.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "wsse.h"
#include "xml_ns.h"

using namespace onvif;

namespace {
// Exercises token checking with a fixed clock: every check receives the time as an argument, so
// the window and replay cases need no waiting. Helpers build correctly digested tokens and
// authenticators with known users, and tests then break one part or move the time. An
// authenticator remembers accepted nonces, so tests reuse one object to show replay and take a new
// one to rule it out. Given a file, it is loaded before checking and carries its nonces to the
// next instance.
const gint64 NOW = 1798236000LL * G_USEC_PER_SEC;  // 2026-12-25T22:00:00Z
// Must name the same instant as NOW, or the cases at 300 and 301 seconds would no longer sit on
// either side of the limit.
const char CREATED[] = "2026-12-25T22:00:00Z";

// Encodes by length, so zero bytes survive. GLib allocates the result, which is copied before
// being freed.
std::string b64(const std::string &bytes)
{
    gchar *t = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
    std::string s = t;
    g_free(t);
    return s;
}

// The digest is taken over the raw nonce while the token carries it in base64, so the checker has
// to decode it first. The user name is not part of the digest. This relies on the same
// password_digest as the code under test; the formula itself is pinned separately by the
// PasswordDigest test.
UsernameToken digest_token(const std::string &nonce, const std::string &created, const std::string &password,
                           const std::string &user = "alice")
{
    UsernameToken t;
    t.present = true;
    t.username = user;
    t.password_type = ns::PASSWORD_DIGEST;
    t.password = password_digest(nonce, created, password);
    t.nonce = b64(nonce);
    t.created = created;
    return t;
}

// Each call starts with no remembered nonces and no nonce file. The window is 300 seconds, and bob
// has an empty password on purpose.
Authenticator make(bool allow_text = false, size_t cache = 1000)
{
    SecuritySettings s;
    s.allow_password_text = allow_text;
    s.clock_skew_s = 300;
    s.replay_cache_size = cache;
    return Authenticator({{"alice", "s3cret"}, {"bob", ""}}, s);
}
}  // namespace

TEST(PasswordDigest, MatchesTheTokenProfileFormula)
{
    // Base64(SHA1("abc" + "2026-12-25T22:00:00Z" + "s3cret")), computed independently.
    GChecksum *c = g_checksum_new(G_CHECKSUM_SHA1);
    const std::string all = std::string("abc") + CREATED + "s3cret";
    g_checksum_update(c, reinterpret_cast<const guchar *>(all.data()), static_cast<gssize>(all.size()));
    guint8 d[20];
    // Holds the buffer size going in and the number of bytes written coming out; SHA-1 gives 20.
    gsize n = sizeof d;
    g_checksum_get_digest(c, d, &n);
    g_checksum_free(c);
    EXPECT_EQ(password_digest("abc", CREATED, "s3cret"), b64(std::string(reinterpret_cast<char *>(d), n)));
}

TEST(Authenticator, JudgesEachPartOfADigestToken)
{
    struct Case {
        const char *name;
        UsernameToken token;
        gint64 now;
        bool passes;
    };
    // The broken tokens start out valid and lose one part afterwards, so only that part can cause
    // the refusal.
    UsernameToken no_nonce = digest_token("n0", CREATED, "s3cret");
    no_nonce.nonce.clear();
    UsernameToken bad_b64 = digest_token("n1", CREATED, "s3cret");
    bad_b64.nonce = "@@not base64@@";
    UsernameToken tampered_created = digest_token("n2", CREATED, "s3cret");
    // One second later is still well inside the window, so only the digest can give the change
    // away.
    tampered_created.created = "2026-12-25T22:00:01Z";
    UsernameToken absent;
    // An unknown user must not be treated as one with an empty password, which bob may
    // legitimately have. The window includes its limit: 300 seconds passes and 301 does not, in
    // either direction. 23:00:00.250+01:00 is 22:00:00.250Z, a quarter second ahead of NOW.
    const Case cases[] = {
        {"right", digest_token("n3", CREATED, "s3cret"), NOW, true},
        {"fractional created with offset, as sent", digest_token("n4", "2026-12-25T23:00:00.250+01:00", "s3cret"), NOW,
         true},
        {"wrong password", digest_token("n5", CREATED, "s3cre"), NOW, false},
        {"unknown user with the empty password", digest_token("n6", CREATED, "", "mallory"), NOW, false},
        {"user with an empty password", digest_token("n7", CREATED, "", "bob"), NOW, true},
        {"created 300 s ago", digest_token("n8", CREATED, "s3cret"), NOW + 300 * G_USEC_PER_SEC, true},
        {"created 301 s ago", digest_token("n9", CREATED, "s3cret"), NOW + 301 * G_USEC_PER_SEC, false},
        {"created 301 s ahead", digest_token("n10", CREATED, "s3cret"), NOW - 301 * G_USEC_PER_SEC, false},
        {"created not a time", digest_token("n11", "today", "s3cret"), NOW, false},
        {"no nonce", no_nonce, NOW, false},
        {"nonce not base64", bad_b64, NOW, false},
        {"created changed after digesting", tampered_created, NOW, false},
        {"no token", absent, NOW, false},
    };
    for (const Case &c : cases) {
        // A new authenticator for each case, so a refusal never comes from a nonce seen earlier.
        Authenticator auth = make();
        EXPECT_EQ(auth.check(c.token, c.now), c.passes) << c.name;
    }
}

TEST(Authenticator, AcceptsANonceOnceWhileItsTokenIsFresh)
{
    Authenticator auth = make();
    UsernameToken t = digest_token("once", CREATED, "s3cret");
    EXPECT_TRUE(auth.check(t, NOW));
    EXPECT_FALSE(auth.check(t, NOW));
    // The digest is valid for the new created time, yet the token is refused: the nonce alone
    // counts, not the whole token.
    EXPECT_FALSE(auth.check(digest_token("once", "2026-12-25T22:00:05Z", "s3cret"), NOW + 5 * G_USEC_PER_SEC));
    // A refused token does not use up its nonce.
    EXPECT_FALSE(auth.check(digest_token("fresh", CREATED, "wrong"), NOW));
    EXPECT_TRUE(auth.check(digest_token("fresh", CREATED, "s3cret"), NOW));
}

TEST(Authenticator, AFullReplayCacheRefusesUntilEntriesExpire)
{
    Authenticator auth = make(false, 2);
    EXPECT_TRUE(auth.check(digest_token("a", CREATED, "s3cret"), NOW));
    EXPECT_TRUE(auth.check(digest_token("b", CREATED, "s3cret"), NOW));
    // Refused although the token is valid. Dropping a or b to make room would let that token pass
    // a second time.
    EXPECT_FALSE(auth.check(digest_token("c", CREATED, "s3cret"), NOW));
    // The cache is alice's: bob's fresh tokens still pass.
    EXPECT_TRUE(auth.check(digest_token("c", CREATED, "", "bob"), NOW));
    EXPECT_TRUE(auth.check(digest_token("d", CREATED, "", "bob"), NOW));
    // Once a and b are too old to pass anyway, they are forgotten and new nonces pass again.
    const gint64 later = NOW + 301 * G_USEC_PER_SEC;
    // At 22:05:01 the entries for a and b are 301 seconds old, one past the window, while this
    // token has age zero.
    EXPECT_TRUE(auth.check(digest_token("c", "2026-12-25T22:05:01Z", "s3cret"), later));
}

TEST(Authenticator, TextPasswordsOnlyWhenAllowed)
{
    UsernameToken t;
    t.present = true;
    t.username = "alice";
    t.password_type = ns::PASSWORD_TEXT;
    t.password = "s3cret";
    // Without a nonce or created time, the setting and the password alone decide.
    EXPECT_FALSE(make(false).check(t, NOW));
    EXPECT_TRUE(make(true).check(t, NOW));
    t.password = "S3cret";
    EXPECT_FALSE(make(true).check(t, NOW));
    // With a created time and nonce, both count.
    t.password = "s3cret";
    t.created = CREATED;
    t.nonce = b64("x");
    Authenticator auth = make(true);
    EXPECT_TRUE(auth.check(t, NOW));
    EXPECT_FALSE(auth.check(t, NOW));
    // A new authenticator has not seen this nonce, so the age of 400 seconds is what refuses it.
    EXPECT_FALSE(make(true).check(t, NOW + 400 * G_USEC_PER_SEC));
    // An unknown type must not fall back to text, even with the right password and text allowed.
    t.password_type = "urn:example:other";
    EXPECT_FALSE(make(true).check(t, NOW));
}

TEST(Authenticator, RemembersItsNoncesAcrossARestartForTheSkewWindow)
{
    g_autofree gchar *dir = g_dir_make_tmp("mcpt-wsse-XXXXXX", nullptr);
    const std::string file = std::string(dir) + "/nonces";
    // Uses the default window, which this test needs to be at least 35 but less than 301 seconds.
    SecuritySettings s;
    const std::map<std::string, std::string> users{{"alice", "s3cret"}, {"bob", ""}};
    const UsernameToken captured = digest_token("captured", CREATED, "s3cret");
    {
        // The block ends this instance before the next one starts, so what it remembers can only
        // travel through the file.
        Authenticator before(users, s, file);
        std::string error;
        ASSERT_TRUE(before.load(NOW, &error)) << error;
        EXPECT_TRUE(before.check(captured, NOW));
        EXPECT_TRUE(before.check(digest_token("bobs", CREATED, "", "bob"), NOW));
    }
    {
        // Started again 35 s later: the captured token is refused, a new one passes.
        Authenticator after(users, s, file);
        std::string error;
        ASSERT_TRUE(after.load(NOW + 35 * G_USEC_PER_SEC, &error)) << error;
        EXPECT_FALSE(after.check(captured, NOW + 35 * G_USEC_PER_SEC));
        EXPECT_FALSE(after.check(digest_token("bobs", CREATED, "", "bob"), NOW + 35 * G_USEC_PER_SEC));
        // Same created time as the refused tokens, which shows they failed for their nonces and
        // not for their age.
        EXPECT_TRUE(after.check(digest_token("new", CREATED, "s3cret"), NOW + 35 * G_USEC_PER_SEC));
    }
    {
        // Past the window the file is emptied of what can no longer pass anyway.
        Authenticator much_later(users, s, file);
        std::string error;
        ASSERT_TRUE(much_later.load(NOW + 301 * G_USEC_PER_SEC, &error)) << error;
        g_autofree gchar *text = nullptr;
        // No check has run since loading, so load itself must have rewritten the file.
        ASSERT_TRUE(g_file_get_contents(file.c_str(), &text, nullptr, nullptr));
        EXPECT_STREQ(text, "");
    }
    // The file goes first, since g_rmdir removes only empty directories.
    g_remove(file.c_str());
    g_rmdir(dir);
}

TEST(Authenticator, AnUnwritableNonceFileIsAnError)
{
    Authenticator auth({{"alice", "s3cret"}}, SecuritySettings{}, "/nonexistent-folder/nonces");
    std::string error;
    // The parent folder is missing, so load has to report failure at startup and name the path in
    // the error, instead of running without a replay record.
    EXPECT_FALSE(auth.load(NOW, &error));
    EXPECT_NE(error.find("/nonexistent-folder/nonces"), std::string::npos) << error;
}
