// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// WS-Security UsernameToken checking: PasswordDigest = Base64(SHA1(nonce + created + password))
// over the nonce's bytes and the created string exactly as sent; PasswordText only when allowed; the
// created time within the allowed clock skew of ours; each nonce accepted once (a replay cache that
// remembers a nonce per user as long as its created time could still pass the skew check, kept in
// a file across restarts).
#pragma once

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>

#include "soap_request.h"

namespace onvif {

struct SecuritySettings {
    bool allow_password_text = false;
    int clock_skew_s = 300;
    // At most this many remembered nonces per user (about 60 bytes each; a sustained 200
    // authenticated requests a second of one user with the default skew); beyond it that user's
    // new tokens are refused until old ones expire, so that the cache can neither grow without
    // bound nor forget a nonce early, and one user's flood never refuses another user.
    size_t replay_cache_size = 65536;
};

class Authenticator {
public:
    // replay_file: where the remembered nonces are kept across restarts (empty: in memory only).
    Authenticator(std::map<std::string, std::string> users, SecuritySettings settings, std::string replay_file = "");
    ~Authenticator();
    Authenticator(Authenticator &&other) noexcept;
    Authenticator(const Authenticator &) = delete;
    Authenticator &operator=(const Authenticator &) = delete;

    // Reads the nonces a previous run remembered that are still within the skew window at now_us
    // and writes the file afresh; false with *error when it cannot be written (a replay would then
    // pass after the next restart).
    bool load(gint64 now_us, std::string *error);

    // True when the token proves one of the users' passwords; `now_us` is the real-time clock
    // (g_get_real_time) against which the created time is judged. A token that passes is
    // remembered so that its nonce cannot pass again, also after a restart.
    bool check(const UsernameToken &token, gint64 now_us);

private:
    struct Seen {
        // The nonces seen, by a 64-bit hash (a collision can only refuse a token, never let one
        // pass), and when each may be forgotten (µs, real time), earliest first.
        std::unordered_set<uint64_t> nonces;
        std::multimap<gint64, uint64_t> expiries;
    };
    bool fresh(const std::string &created, gint64 now_us, gint64 *created_us) const;
    bool remember(const std::string &user, const std::string &nonce, gint64 created_us, gint64 now_us);
    void forget_expired(Seen &seen, gint64 now_us);
    void append(gint64 expiry_us, uint64_t key, const std::string &user);
    bool rewrite(std::string *error);

    std::map<std::string, std::string> users_;
    SecuritySettings settings_;
    std::map<std::string, Seen> seen_;  // by user
    std::string replay_file_;
    FILE *replay_out_ = nullptr;
    size_t lines_written_ = 0;
};

// Base64(SHA1(nonce + created + password)), the digest a client sends.
std::string password_digest(const std::string &nonce_bytes, const std::string &created, const std::string &password);

}  // namespace onvif
