// Keeping secrets out of texts that are shown or carried in errors: a known
// secret in any form a peer can echo it back, and the credentials of a URL.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vane::redact {

inline constexpr std::string_view kRedacted = "[redacted]";

// `text` with every span that reads as one of `secrets` replaced by kRedacted.
// A span reads as a secret when it equals it up to ASCII letter case after
// decoding JSON string escapes (\uXXXX, surrogate pairs, \/ and the others)
// and percent-encoding (%XX), in any mix and nested up to three deep, and
// without the default-ignorable characters (U+200B, U+00AD, U+FEFF, ...)
// that a terminal draws as nothing, however many stand inside it. Empty
// secrets are ignored. Linear in the text, with memory only for the spans found.
std::string Secrets(std::string_view text, std::span<const std::string_view> secrets);
inline std::string Secret(std::string_view text, std::string_view secret) { return Secrets(text, {&secret, 1}); }

// `url` with the credentials of its authority masked: "user:***@" where a
// password is given, "***@" for user information alone (often a token). A URL
// without them is returned unchanged; the scheme is optional.
std::string UrlCredentials(std::string_view url);

}  // namespace vane::redact
