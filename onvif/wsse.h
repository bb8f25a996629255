// WS-Security UsernameToken checking: PasswordDigest = Base64(SHA1(nonce + created + password))
// over the nonce's bytes and the created string exactly as sent; PasswordText only when allowed; the
// created time within the allowed clock skew of ours; each nonce accepted once (a replay cache that
// remembers a nonce as long as its created time could still pass the skew check).
#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <unordered_set>
#include <string>

#include "soap_request.h"

namespace onvif {

struct SecuritySettings {
    bool allow_password_text = false;
    int clock_skew_s = 300;
    // At most this many remembered nonces (about 50 bytes each; a sustained 400 authenticated
    // requests a second with the default skew); beyond it new tokens are refused until old ones
    // expire, so that the cache can neither grow without bound nor forget a nonce early.
    size_t replay_cache_size = 262144;
};

class Authenticator {
public:
    Authenticator(std::map<std::string, std::string> users, SecuritySettings settings);
    // True when the token proves one of the users' passwords; `now_us` is the real-time clock
    // (g_get_real_time) against which the created time is judged. A token that passes is
    // remembered so that its nonce cannot pass again.
    bool check(const UsernameToken &token, gint64 now_us);

private:
    bool fresh(const std::string &created, gint64 now_us, gint64 *created_us) const;
    bool remember(const std::string &nonce, gint64 created_us, gint64 now_us);

    std::map<std::string, std::string> users_;
    SecuritySettings settings_;
    // The nonces seen, by a 64-bit hash (a collision can only refuse a token, never let one pass),
    // and when each may be forgotten (µs, real time), earliest first.
    std::unordered_set<uint64_t> seen_;
    std::multimap<gint64, uint64_t> expiries_;
};

// Base64(SHA1(nonce + created + password)), the digest a client sends.
std::string password_digest(const std::string &nonce_bytes, const std::string &created, const std::string &password);

}  // namespace onvif
