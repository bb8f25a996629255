// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "strict_json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

namespace mcpt {

namespace {
// Walks a JSON text once by recursive descent, building no document: each method consumes one
// grammar element from the shared cursor p_ and returns false as soon as it fails. The first
// failure is recorded with its position, and the false result unwinds the recursion up to run(),
// which turns it into the message. Strings are decoded as they are read, because member names must
// be compared by meaning. The text is not copied, so it has to outlive the checker, and a checker
// serves for one run.
class Checker {
public:
    Checker(const char *text, size_t length) : p_(text), begin_(text), end_(text + length) {}

    JsonCheck run(std::string *why)
    {
        skip_space();
        if (value(0)) {
            skip_space();
            // The cursor must have reached the end, so "1 2" fails at byte 2.
            if (p_ != end_)
                fail(JsonCheck::bad_json, "text after the value");
        }
        if (result_ != JsonCheck::ok && why != nullptr)
            *why = message_ + " at byte " + std::to_string(error_at_ - begin_);
        return result_;
    }

private:
    // Keeps only the first failure and takes the current p_ as its place, which is why some
    // callers move p_ back before calling. It returns false so that callers can fail and return in
    // one statement.
    bool fail(JsonCheck result, const std::string &message)
    {
        if (result_ == JsonCheck::ok) {
            result_ = result;
            message_ = message;
            error_at_ = p_;
        }
        return false;
    }
    bool at(char c) const { return p_ != end_ && *p_ == c; }
    void skip_space()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    bool digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }

    // Chooses by the first character alone. The depth passed in is that of the enclosing
    // container, 0 at the top, and only objects and arrays add to it.
    bool value(int depth)
    {
        if (p_ == end_)
            return fail(JsonCheck::bad_json, "a value is missing");
        switch (*p_) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"': {
            std::string ignored;
            return string(&ignored);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        // Anything else is left to number(), which refuses what is not one.
        default:
            return number();
        }
    }

    bool literal(const char *word)
    {
        // Stops at the first differing character, so "trux" is reported at its 'x'. What follows
        // the word is judged by the caller: "truex" fails there.
        for (const char *w = word; *w != '\0'; ++w, ++p_)
            if (p_ == end_ || *p_ != *w)
                return fail(JsonCheck::bad_json, "not a JSON value");
        return true;
    }

    bool object(int depth)
    {
        // The outermost container has depth 1, so 32 nested levels pass and the 33rd is refused
        // before it recurses further.
        if (depth > JSON_MAX_DEPTH)
            return fail(JsonCheck::bad_json, "nested deeper than " + std::to_string(JSON_MAX_DEPTH));
        ++p_;
        skip_space();
        // One set per object: the same name may appear again in a nested or neighbouring object.
        std::set<std::string> names;
        if (at('}')) {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            if (!at('"'))
                return fail(JsonCheck::bad_json, "a member name is a double-quoted string");
            const char *name_at = p_;
            std::string name;
            if (!string(&name))
                return false;
            if (!names.insert(name).second) {
                // Puts the reported position on the name's opening quote instead of behind the
                // name.
                p_ = name_at;
                return fail(JsonCheck::bad_json, "duplicate member \"" + name + "\"");
            }
            skip_space();
            if (!at(':'))
                return fail(JsonCheck::bad_json, "':' expected");
            ++p_;
            skip_space();
            if (!value(depth))
                return false;
            skip_space();
            if (at('}')) {
                ++p_;
                return true;
            }
            if (!at(','))
                return fail(JsonCheck::bad_json, "',' or '}' expected");
            // After a comma the loop demands another name, so a trailing comma as in {"a":1,}
            // fails on the brace.
            ++p_;
        }
    }

    bool array(int depth)
    {
        if (depth > JSON_MAX_DEPTH)
            return fail(JsonCheck::bad_json, "nested deeper than " + std::to_string(JSON_MAX_DEPTH));
        ++p_;
        skip_space();
        // An empty array is accepted only here. After a comma a value must follow, so in "[1,]"
        // the bracket reaches number() and is refused.
        if (at(']')) {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            if (!value(depth))
                return false;
            skip_space();
            if (at(']')) {
                ++p_;
                return true;
            }
            if (!at(','))
                return fail(JsonCheck::bad_json, "',' or ']' expected");
            ++p_;
        }
    }

    // number = [ "-" ] ( "0" / digit1-9 *digit ) [ "." 1*digit ] [ ( "e" / "E" ) [ "+" / "-" ] 1*digit ]
    bool number()
    {
        const char *start = p_;
        if (at('-'))
            ++p_;
        // Also refuses a leading '+' and a bare '.5', since a digit has to come first.
        if (!digit())
            return fail(JsonCheck::bad_json, "not a JSON value");
        // Reading *p_ needs no end check here because digit() has just made it. A zero must stand
        // alone before a fraction or exponent: "0.5" passes, "01" and "0x1" do not.
        if (*p_ == '0') {
            ++p_;
            if (digit() || at('x') || at('X'))
                return fail(JsonCheck::bad_json, "a number has no leading zero");
        } else {
            while (digit())
                ++p_;
        }
        // Becomes false on a fraction or an exponent, so "1e3" is checked as a double although its
        // value is whole.
        bool whole = true;
        if (at('.')) {
            ++p_;
            if (!digit())
                return fail(JsonCheck::bad_json, "digits expected after '.'");
            while (digit())
                ++p_;
            whole = false;
        }
        if (at('e') || at('E')) {
            ++p_;
            if (at('+') || at('-'))
                ++p_;
            if (!digit())
                return fail(JsonCheck::bad_json, "digits expected in the exponent");
            while (digit())
                ++p_;
            whole = false;
        }
        // The input need not end in NUL, which the C conversion functions require, so the number
        // is copied.
        const std::string text(start, p_);
        // strtoll reports overflow only through errno and never resets it, so a stale ERANGE would
        // refuse a good number.
        errno = 0;
        if (whole) {
            (void)std::strtoll(text.c_str(), nullptr, 10);
            // The limit is the signed range: 9223372036854775807 passes and 9223372036854775808
            // does not.
            if (errno == ERANGE) {
                p_ = start;
                return fail(JsonCheck::out_of_range, "the whole number " + text + " is beyond 64 bits");
            }
        } else if (!std::isfinite(std::strtod(text.c_str(), nullptr))) {
            // Points the error at the start of the number, as the cursor already stands behind it.
            p_ = start;
            return fail(JsonCheck::out_of_range, "the number " + text + " is beyond the range of numbers");
        }
        return true;
    }

    // Appends the code point's UTF-8 to *out.
    static void put(uint32_t c, std::string *out)
    {
        // The size of the code point decides the byte count. U+00E9 takes two: 0xC0 | 3 is C3 and
        // 0x80 | 0x29 is A9.
        if (c < 0x80) {
            *out += static_cast<char>(c);
        } else if (c < 0x800) {
            *out += static_cast<char>(0xC0 | (c >> 6));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += static_cast<char>(0xE0 | (c >> 12));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (c >> 18));
            *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Reads exactly four digits, most significant first: "00e9" gives 14 * 16 + 9 = 233. On
    // failure the cursor stays on the offending character.
    bool hex4(uint32_t *out)
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ == end_)
                return fail(JsonCheck::bad_json, "\\u needs four hexadecimal digits");
            const char c = *p_;
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0)
                return fail(JsonCheck::bad_json, "\\u needs four hexadecimal digits");
            v = v * 16 + static_cast<uint32_t>(d);
        }
        *out = v;
        return true;
    }

    // One UTF-8 sequence from p_ (valid, shortest form, no surrogate); its code point.
    bool utf8(uint32_t *out)
    {
        const auto b = static_cast<unsigned char>(*p_);
        int more = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
        if (b < 0x80)
            more = 0;
        // The sequence needs more + 1 bytes, so this keeps the loop below from reading beyond the
        // end.
        if (more < 0 || end_ - p_ <= more)
            return fail(JsonCheck::bad_json, "not UTF-8");
        uint32_t c = more == 0 ? b : more == 1 ? b & 0x1Fu : more == 2 ? b & 0x0Fu : b & 0x07u;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        for (int i = 1; i <= more; ++i) {
            const auto n = static_cast<unsigned char>(p_[i]);
            if ((n & 0xC0) != 0x80)
                return fail(JsonCheck::bad_json, "not UTF-8");
            c = (c << 6) | (n & 0x3Fu);
        }
        // The smallest code point that needs each length. E0 80 80 decodes to 0, below 0x800, and
        // is refused as an overlong form.
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return fail(JsonCheck::bad_json, "not UTF-8");
        p_ += more + 1;
        *out = c;
        return true;
    }

    bool string(std::string *out)
    {
        ++p_;  // the opening quote
        for (;;) {
            if (p_ == end_)
                return fail(JsonCheck::bad_json, "an unterminated string");
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            // Compared as unsigned, since bytes from 0x80 up may be negative as plain char and
            // would look like control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail(JsonCheck::bad_json, "a control character in a string");
            uint32_t code = 0;
            if (c != '\\') {
                if (!utf8(&code))
                    return false;
            } else {
                ++p_;
                if (p_ == end_)
                    return fail(JsonCheck::bad_json, "an unterminated string");
                const char e = *p_++;
                switch (e) {
                case '"':
                    code = '"';
                    break;
                case '\\':
                    code = '\\';
                    break;
                case '/':
                    code = '/';
                    break;
                case 'b':
                    code = '\b';
                    break;
                case 'f':
                    code = '\f';
                    break;
                case 'n':
                    code = '\n';
                    break;
                case 'r':
                    code = '\r';
                    break;
                case 't':
                    code = '\t';
                    break;
                case 'u': {
                    if (!hex4(&code))
                        return false;
                    // A low half is valid only directly after a high one, and that case is
                    // consumed below.
                    if (code >= 0xDC00 && code <= 0xDFFF)
                        return fail(JsonCheck::bad_json, "a lone surrogate in a string");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        uint32_t low = 0;
                        // The length test comes first so that p_[0] and p_[1] are read only when
                        // both exist.
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                            return fail(JsonCheck::bad_json, "a lone surrogate in a string");
                        p_ += 2;
                        if (!hex4(&low))
                            return false;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return fail(JsonCheck::bad_json, "a lone surrogate in a string");
                        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                        // 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    // A raw zero byte was already refused as a control character; this catches the
                    // escaped form.
                    if (code == 0)
                        return fail(JsonCheck::bad_json, "a NUL character in a string");
                    break;
                }
                default:
                    return fail(JsonCheck::bad_json, "an unknown escape in a string");
                }
            }
            put(code, out);
        }
    }

    const char *p_, *begin_, *end_;
    JsonCheck result_ = JsonCheck::ok;
    std::string message_;
    const char *error_at_ = nullptr;
};
}  // namespace

JsonCheck check_json(const char *text, size_t length, std::string *why)
{
    return Checker(text, length).run(why);
}

}  // namespace mcpt
