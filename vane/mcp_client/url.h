// URLs of the transport: the event stream's address and the message endpoint
// that the server names on it.
#pragma once

#include <string>
#include <string_view>

#include "vane/base/error.h"

namespace vane::mcp {

// Checks that `url` is an absolute http or https URL. Fails with
// "invalid server URL \"<url>\": <reason>". The texts of this module show a
// URL's credentials masked (redact::UrlCredentials).
vane::Status CheckServerUrl(std::string_view url);

// Resolves `endpoint` (the data of the "endpoint" event, usually a relative
// reference such as "/messages?sessionId=...") against the event stream's URL
// `stream_url` and returns the absolute URL to post messages to. Refuses an
// endpoint of another origin (scheme, host or port, default ports filled in):
// "endpoint \"<url>\" is not on the server's origin <origin>"; a reference
// that cannot be resolved fails with "invalid endpoint \"<text>\": <reason>".
vane::Result<std::string> ResolveEndpoint(std::string_view stream_url, std::string_view endpoint);

}  // namespace vane::mcp
