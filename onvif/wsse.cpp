// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "wsse.h"

#include <cerrno>
#include <cstdio>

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
    g_checksum_update(sha1, reinterpret_cast<const guchar *>(nonce_bytes.data()),
                      static_cast<gssize>(nonce_bytes.size()));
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

Authenticator::Authenticator(std::map<std::string, std::string> users, SecuritySettings settings,
                             std::string replay_file)
    : users_(std::move(users)), settings_(settings), replay_file_(std::move(replay_file))
{
}

Authenticator::Authenticator(Authenticator &&other) noexcept
    : users_(std::move(other.users_)), settings_(other.settings_), seen_(std::move(other.seen_)),
      replay_file_(std::move(other.replay_file_)), replay_out_(other.replay_out_), lines_written_(other.lines_written_)
{
    other.replay_out_ = nullptr;
}

Authenticator::~Authenticator()
{
    if (replay_out_ != nullptr)
        fclose(replay_out_);
}

namespace {
// FNV-1a: the same in every build, so that a file written by one release is read right by the next.
uint64_t nonce_key(const std::string &nonce)
{
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : nonce)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}
}  // namespace

bool Authenticator::load(gint64 now_us, std::string *error)
{
    if (replay_file_.empty())
        return true;
    // One line a remembered nonce: "EXPIRY_US KEY USER" (a user name holds no newline).
    if (FILE *in = fopen(replay_file_.c_str(), "r")) {
        char line[1024];
        while (fgets(line, sizeof line, in) != nullptr) {
            long long expiry = 0;
            unsigned long long key = 0;
            int used = 0;
            if (sscanf(line, "%lld %llu %n", &expiry, &key, &used) != 2 || used <= 0)
                continue;
            std::string user = g_strchomp(line + used);
            if (expiry <= now_us || users_.count(user) == 0)
                continue;
            Seen &seen = seen_[user];
            if (seen.nonces.insert(key).second)
                seen.expiries.emplace(expiry, key);
        }
        fclose(in);
    }
    return rewrite(error);
}

bool Authenticator::rewrite(std::string *error)
{
    const std::string temporary = replay_file_ + ".new";
    FILE *out = fopen(temporary.c_str(), "w");
    if (out == nullptr) {
        *error = "cannot write " + temporary + ": " + g_strerror(errno);
        return false;
    }
    lines_written_ = 0;
    for (const auto &[user, seen] : seen_)
        for (const auto &[expiry, key] : seen.expiries) {
            fprintf(out, "%lld %llu %s\n", static_cast<long long>(expiry), static_cast<unsigned long long>(key),
                    user.c_str());
            lines_written_++;
        }
    if (fflush(out) != 0 || rename(temporary.c_str(), replay_file_.c_str()) != 0) {
        *error = "cannot write " + replay_file_ + ": " + g_strerror(errno);
        fclose(out);
        return false;
    }
    if (replay_out_ != nullptr)
        fclose(replay_out_);
    replay_out_ = out;
    return true;
}

void Authenticator::append(gint64 expiry_us, uint64_t key, const std::string &user)
{
    if (replay_out_ == nullptr)
        return;
    // Written through at once: a front-end that crashes right after accepting a token still knows
    // its nonce when it is started again.
    fprintf(replay_out_, "%lld %llu %s\n", static_cast<long long>(expiry_us), static_cast<unsigned long long>(key),
            user.c_str());
    fflush(replay_out_);
    // Expired lines are dropped once they are most of the file.
    size_t live = 0;
    for (const auto &entry : seen_)
        live += entry.second.nonces.size();
    if (++lines_written_ > 2 * live + 1024) {
        std::string error;
        if (!rewrite(&error))
            g_warning("%s", error.c_str());
    }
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

void Authenticator::forget_expired(Seen &seen, gint64 now_us)
{
    while (!seen.expiries.empty() && seen.expiries.begin()->first <= now_us) {
        seen.nonces.erase(seen.expiries.begin()->second);
        seen.expiries.erase(seen.expiries.begin());
    }
}

bool Authenticator::remember(const std::string &user, const std::string &nonce, gint64 created_us, gint64 now_us)
{
    Seen &seen = seen_[user];
    forget_expired(seen, now_us);
    const uint64_t key = nonce_key(nonce);
    if (seen.nonces.count(key) != 0 || seen.nonces.size() >= settings_.replay_cache_size)
        return false;
    seen.nonces.insert(key);
    // Once created + skew has passed, the token fails the freshness check on its own.
    const gint64 expiry = created_us + static_cast<gint64>(settings_.clock_skew_s) * G_USEC_PER_SEC + 1;
    seen.expiries.emplace(expiry, key);
    append(expiry, key, user);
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
    return nonce.empty() || remember(token.username, token.nonce, created_us, now_us);
}

}  // namespace onvif
