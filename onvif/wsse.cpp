#include "wsse.h"

#include <functional>

#include "xml_ns.h"

namespace onvif {

namespace {
// Compares without an early exit, so that the time taken says nothing about where they differ.
bool same_secret(const std::string &a, const std::string &b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

std::string base64_decode(const std::string &text, bool *ok)
{
    // g_base64_decode accepts anything; a valid encoding re-encodes to the same text.
    gsize length = 0;
    guchar *bytes = g_base64_decode(text.c_str(), &length);
    std::string out(reinterpret_cast<const char *>(bytes), length);
    g_free(bytes);
    gchar *again = g_base64_encode(reinterpret_cast<const guchar *>(out.data()), out.size());
    *ok = !text.empty() && text == again;
    g_free(again);
    return out;
}
}  // namespace

std::string password_digest(const std::string &nonce_bytes, const std::string &created, const std::string &password)
{
    GChecksum *sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, reinterpret_cast<const guchar *>(nonce_bytes.data()), static_cast<gssize>(nonce_bytes.size()));
    g_checksum_update(sha1, reinterpret_cast<const guchar *>(created.data()), static_cast<gssize>(created.size()));
    g_checksum_update(sha1, reinterpret_cast<const guchar *>(password.data()), static_cast<gssize>(password.size()));
    guint8 digest[20];
    gsize length = sizeof digest;
    g_checksum_get_digest(sha1, digest, &length);
    g_checksum_free(sha1);
    gchar *text = g_base64_encode(digest, length);
    std::string out = text;
    g_free(text);
    return out;
}

Authenticator::Authenticator(std::map<std::string, std::string> users, SecuritySettings settings)
    : users_(std::move(users)), settings_(settings)
{
}

bool Authenticator::fresh(const std::string &created, gint64 now_us, gint64 *created_us) const
{
    GTimeZone *utc = g_time_zone_new_utc();
    GDateTime *t = g_date_time_new_from_iso8601(created.c_str(), utc);
    g_time_zone_unref(utc);
    if (t == nullptr)
        return false;
    *created_us = g_date_time_to_unix(t) * G_USEC_PER_SEC + g_date_time_get_microsecond(t);
    g_date_time_unref(t);
    gint64 skew = static_cast<gint64>(settings_.clock_skew_s) * G_USEC_PER_SEC;
    return *created_us >= now_us - skew && *created_us <= now_us + skew;
}

bool Authenticator::remember(const std::string &nonce, gint64 created_us, gint64 now_us)
{
    while (!expiries_.empty() && expiries_.begin()->first <= now_us) {
        seen_.erase(expiries_.begin()->second);
        expiries_.erase(expiries_.begin());
    }
    const uint64_t key = std::hash<std::string>{}(nonce);
    if (seen_.count(key) != 0 || seen_.size() >= settings_.replay_cache_size)
        return false;
    seen_.insert(key);
    // Once created + skew has passed, the token fails the freshness check on its own.
    expiries_.emplace(created_us + static_cast<gint64>(settings_.clock_skew_s) * G_USEC_PER_SEC + 1, key);
    return true;
}

bool Authenticator::check(const UsernameToken &token, gint64 now_us)
{
    if (!token.present)
        return false;
    auto user = users_.find(token.username);
    // Unknown users go through the same steps against an empty password, so that neither the
    // answer nor its timing tells a caller which user names exist.
    const std::string password = user != users_.end() ? user->second : std::string();
    bool known = user != users_.end();

    bool nonce_ok = true;
    std::string nonce = token.nonce.empty() ? std::string() : base64_decode(token.nonce, &nonce_ok);
    gint64 created_us = 0;
    bool proven;
    bool needs_freshness;
    if (token.password_type == ns::PASSWORD_DIGEST) {
        proven = nonce_ok && !nonce.empty() && !token.created.empty() &&
                 same_secret(password_digest(nonce, token.created, password), token.password);
        needs_freshness = true;
    } else if (token.password_type == ns::PASSWORD_TEXT) {
        proven = settings_.allow_password_text && nonce_ok && same_secret(password, token.password);
        // A nonce and a created time are optional with a text password; when sent they count.
        needs_freshness = !token.created.empty() || !token.nonce.empty();
    } else {
        return false;
    }
    if (!proven || !known)
        return false;
    if (!needs_freshness)
        return true;
    if (token.created.empty() || !fresh(token.created, now_us, &created_us))
        return false;
    // The cache key is the nonce as sent: the same bytes in another encoding are not a new nonce,
    // but Base64 has one canonical form, which base64_decode insists on.
    return nonce.empty() || remember(token.nonce, created_us, now_us);
}

}  // namespace onvif
