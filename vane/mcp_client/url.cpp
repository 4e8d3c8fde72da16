/*
 * Parses and checks server URLs with libcurl's URL API, and resolves the endpoint a server names
 * against the event stream's URL. ParseServerUrl is the shared gate: it parses into an owned CURLU
 * handle and accepts only the http and https schemes. CheckServerUrl keeps just its status.
 * ResolveEndpoint sets the trimmed reference on that same handle so that curl resolves it relative
 * to the base, then compares the origins Origin builds before and after.
 */
#include "vane/mcp_client/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "vane/redact/redact.h"

namespace vane::mcp {
namespace {

// Lets unique_ptr free a CURLU handle with curl_url_cleanup on every return path, the failing ones
// included.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a text that curl_url_get hands out and gives it back to curl_free when the holder leaves
// scope.
struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
};

// One part of a parsed URL, or nothing when it is absent.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  CurlString s;
  // A part curl reports as an error and a part it leaves null both read as nullopt.
  if (curl_url_get(url, part, &s.text, flags) != CURLUE_OK || s.text == nullptr) return std::nullopt;
  return std::string(s.text);
}

std::string Lower(std::string s) {
  // Lowers ASCII letters only, whatever the locale, so "HTTPS" becomes "https". The unsigned char
  // parameter keeps bytes above 0x7f from turning negative.
  std::ranges::transform(s, s.begin(),
                         [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

// "scheme://host:port", lower case, with the scheme's default port filled in.
std::string Origin(CURLU* url) {
  return Lower(Part(url, CURLUPART_SCHEME).value_or("")) + "://" + Lower(Part(url, CURLUPART_HOST).value_or("")) + ":" +
         Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Parses an absolute http or https URL.
vane::Result<UrlHandle> ParseServerUrl(std::string_view url) {
  const auto fail = [&](std::string_view reason) {
    return vane::Fail("invalid server URL \"" + redact::UrlCredentials(url) + "\": " + std::string(reason));
  };
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  // The copy supplies the terminating null that a string_view need not have.
  if (const auto rc = curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  const auto scheme = Lower(Part(handle.get(), CURLUPART_SCHEME).value_or(""));
  // Schemes that curl parses without complaint, such as ftp, are refused here.
  if (scheme != "http" && scheme != "https") return fail("the scheme must be http or https");
  return handle;
}

}  // namespace

vane::Status CheckServerUrl(std::string_view url) {
  VANE_RETURN_IF_ERROR(ParseServerUrl(url));
  return {};
}

vane::Result<std::string> ResolveEndpoint(std::string_view stream_url, std::string_view endpoint) {
  VANE_TRY(const UrlHandle base, ParseServerUrl(stream_url));
  const std::string origin = Origin(base.get());

  // Trim strips blanks and line breaks around the event data, so "/messages\r\n" is read as
  // "/messages".
  const std::string reference(Trim(endpoint));
  const auto fail = [&](std::string_view reason) {
    return vane::Fail("invalid endpoint \"" + std::string(endpoint) + "\": " + std::string(reason));
  };
  if (reference.empty()) return fail("empty");
  // Setting a reference on a handle that holds a URL resolves it against that URL.
  if (const auto rc = curl_url_set(base.get(), CURLUPART_URL, reference.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  auto resolved = Part(base.get(), CURLUPART_URL);
  if (!resolved) return fail("cannot be resolved");
  // A reference such as "/messages?sessionId=1" keeps the base's origin. "//other.host/m", or a
  // full URL on another port, changes the origin and is refused.
  if (Origin(base.get()) != origin) {
    return vane::Fail("endpoint \"" + redact::UrlCredentials(*resolved) + "\" is not on the server's origin " + origin);
  }
  return *resolved;
}

}  // namespace vane::mcp
