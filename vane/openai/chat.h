// Client for the OpenAI chat-completions API over libcurl.
//
// One request is a POST of {model, messages, tools, tool_choice} to
// {base}/chat/completions with "Authorization: Bearer <key>". The base is
// BaseURL(); one "/" joins it to "chat/completions" whether or not it ends in one.
// Limits: kConnectTimeout to connect, kRequestTimeout for the whole request
// (shortened by the context's deadline), kMaxReplyBytes of reply. TLS
// certificates are always verified; proxies come from the environment
// (https_proxy, no_proxy, ...) as for curl. Redirects are not followed.
// Error texts never hold the API key, in any form a server may echo it
// (redact::Secrets).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vane/base/context.h"
#include "vane/base/error.h"

namespace vane::openai {

inline constexpr std::string_view kDefaultBaseURL = "https://api.openai.com/v1";
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::minutes kRequestTimeout{10};
inline constexpr size_t kMaxReplyBytes = size_t{16} << 20;

// A function call that the model asks for.
struct FunctionCall {
  std::string Name;
  std::string Arguments;  // JSON text exactly as the model wrote it
};

struct ToolCall {
  std::string ID;
  std::string Type;  // "function"
  FunctionCall Function;
};

// One message of a conversation. A message read from a reply keeps its JSON
// object in Raw, and a request carries Raw verbatim in place of the fields.
struct ChatCompletionMessage {
  std::string Role;                 // "system", "user", "assistant" or "tool"
  std::string Content;              // a null content reads as ""
  std::vector<ToolCall> ToolCalls;  // assistant messages
  std::string ToolCallID;           // tool messages: the call answered ("tool_call_id")
  std::string Raw;                  // the message's JSON object as received, or empty
};

struct FunctionDefinition {
  std::string Name;
  std::string Description;
  // The parameters' JSON schema as raw JSON text, sent as it is; absent sends null.
  std::optional<std::string> Parameters;
};

struct Tool {
  std::string Type = "function";
  FunctionDefinition Function;
};

struct ChatCompletionRequest {
  std::string Model;
  std::vector<ChatCompletionMessage> Messages;
  std::vector<Tool> Tools;  // left out of the request when empty
  // "auto", "none" or "required"; left out when empty, and when there are no
  // tools, since the API refuses a tool choice without tools.
  std::string ToolChoice;
};

struct ChatCompletionChoice {
  ChatCompletionMessage Message;
};

struct ChatCompletionResponse {
  // The reply's first choice (a request asks for one): never empty on success.
  std::vector<ChatCompletionChoice> Choices;
};

// Detail of the error for a reply whose HTTP status is not 2xx.
struct APIError : vane::ErrorDetail {
  long StatusCode = 0;
  std::string Message;  // the API's error message, or an excerpt of the body
  std::string Type;     // "error.type" when given
  std::string Code;     // "error.code" when given as text
};

// The base address: OPENAI_BASE_URL when set and not empty, else
// kDefaultBaseURL. Fails with "invalid OPENAI_BASE_URL \"<url>\": the scheme
// must be http or https" (credentials masked) for one that names no such scheme.
vane::Result<std::string> BaseURL();

// A client for one API key. Requests from several threads run one at a time;
// the connection is kept open between them. A moved-from client may only be
// destroyed or assigned to.
class Client {
 public:
  // Reads OPENAI_BASE_URL now. Contacts nothing and cannot fail: with an
  // invalid base, every request fails with BaseURL()'s error and sends nothing.
  explicit Client(std::string apiKey);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Sends `request` and reads the reply's first choice. Errors:
  // "chat completion request: ..." for a request that cannot be written
  // (a raw text that is not valid JSON), "chat completion failed: ..." for a
  // transport failure or "HTTP <status>: <API message>", "chat completion
  // returned a malformed reply: ..." and "chat completion returned no choices".
  vane::Result<ChatCompletionResponse> CreateChatCompletion(const vane::Context& ctx,
                                                            const ChatCompletionRequest& request);

  // The address requests go to: {base}/chat/completions.
  const std::string& URL() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline Client NewClient(std::string apiKey) { return Client(std::move(apiKey)); }

}  // namespace vane::openai
