/*
 * Builds the JSON body of a chat-completions request, posts it with libcurl, and turns the reply
 * into a ChatCompletionResponse or an error. CreateChatCompletion first checks the base URL, the
 * raw texts and the key, and derives a timeout from the context. It then writes the body and posts
 * it on the kept curl handle under the State mutex. A 2xx body goes to ReadReply, which parses it
 * under a memory budget, moves the first choice's message out of the tree and keeps that message's
 * raw JSON. Any other status becomes StatusError with an APIError detail, and texts that may echo
 * the key pass through redact::Secret.
 */
#include "vane/openai/chat.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "vane/http/curl.h"
#include "vane/json/wire.h"
#include "vane/openai/reply.h"
#include "vane/redact/redact.h"

namespace vane::openai {
namespace {

using json::OrderedValue;

// ---- request body ----

// Raw texts go into the body unparsed, so each must be one JSON value lest it
// break or extend the request around it.
vane::Status CheckRawTexts(const ChatCompletionRequest& request) {
  // An empty Raw means the message is written from its fields, so it is skipped. A raw text such
  // as "[1]" or "{" fails, naming its index.
  for (size_t i = 0; i < request.Messages.size(); ++i) {
    const std::string& raw = request.Messages[i].Raw;
    if (raw.empty()) continue;
    auto value = json::Parse(raw);
    if (!value || !value->is_object()) {
      return vane::Fail("chat completion request: messages[" + std::to_string(i) +
                        "]: raw message is not a JSON object");
    }
  }
  for (const Tool& tool : request.Tools) {
    // Absent parameters are written as null, so there is nothing to check. Any JSON value passes
    // here, whereas a raw message must be an object.
    if (!tool.Function.Parameters) continue;
    if (auto value = json::Parse(*tool.Function.Parameters); !value) {
      return vane::Wrap("chat completion request: tool " + tool.Function.Name + ": parameters", value.error());
    }
  }
  return {};
}

// Writes the items as a JSON array with commas between them, or "[]" when there are none.
template <class T, class Write>
void WriteList(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void WriteToolCall(std::string& out, const ToolCall& call) {
  json::ObjectWriter w(out);
  // An empty Type is written as "function".
  w.Text("id", call.ID).Text("type", call.Type.empty() ? "function" : call.Type);
  w.Record("function", [&](std::string& o) {
    json::ObjectWriter(o).Text("name", call.Function.Name).Text("arguments", call.Function.Arguments);
  });
}

void WriteMessage(std::string& out, const ChatCompletionMessage& m) {
  if (!m.Raw.empty()) {
    out += m.Raw;
    return;
  }
  json::ObjectWriter w(out);
  w.Text("role", m.Role);
  // A message that carries only tool calls gets its content through RawOmitAbsent with the text
  // null instead of an empty string. Every other message writes its content, even "".
  if (m.Content.empty() && !m.ToolCalls.empty()) {
    w.RawOmitAbsent("content", "null");
  } else {
    w.Text("content", m.Content);
  }
  // tool_calls is written only when there are calls, and tool_call_id only when it is not empty.
  if (!m.ToolCalls.empty()) w.Record("tool_calls", [&](std::string& o) { WriteList(o, m.ToolCalls, WriteToolCall); });
  w.TextOmitEmpty("tool_call_id", m.ToolCallID);
}

void WriteTool(std::string& out, const Tool& tool) {
  json::ObjectWriter w(out);
  w.Text("type", tool.Type);
  w.Record("function", [&](std::string& o) {
    // The parameters text goes in verbatim, so its validity rests on CheckRawTexts having run
    // first.
    json::ObjectWriter(o)
        .Text("name", tool.Function.Name)
        .Text("description", tool.Function.Description)
        .RawOmitAbsent("parameters", tool.Function.Parameters.value_or("null"));
  });
}

std::string WriteRequest(const ChatCompletionRequest& request) {
  std::string out;
  {
    json::ObjectWriter w(out);
    w.Text("model", request.Model);
    w.Record("messages", [&](std::string& o) { WriteList(o, request.Messages, WriteMessage); });
    // tool_choice is written only inside this branch, so it never appears without tools.
    if (!request.Tools.empty()) {
      w.Record("tools", [&](std::string& o) { WriteList(o, request.Tools, WriteTool); });
      w.TextOmitEmpty("tool_choice", request.ToolChoice);
    }
  }  // the writer closes the object
  return out;
}

// ---- reply ----

// Up to 200 bytes of `body` on one line.
std::string Excerpt(std::string_view body) { return http::Excerpt(body, 200); }

// Parse errors may quote the reply at length: the text is cut like a body excerpt.
std::unexpected<vane::Error> Malformed(std::string_view what, std::string_view key) {
  // The key is masked first and the text cut to 200 bytes afterwards, so a cut cannot leave part
  // of the key unmasked.
  return vane::Fail("chat completion returned a malformed reply: " + Excerpt(redact::Secret(what, key)));
}

// Moves member `name` of `object` into `out`: a string, or nothing when absent or null.
vane::Status ReadText(OrderedValue& object, const std::string& name, std::string_view path, std::string& out) {
  auto it = object.find(name);
  // An absent or null member leaves out unchanged, so a null content stays "".
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(json::KindError(std::string(path) + name, "string", it->type_name()));
  // The string moves out of the tree instead of being copied, which keeps peak memory near the
  // parsed size.
  out = std::move(it->get_ref<std::string&>());
  return {};
}

vane::Status ReadToolCall(OrderedValue& value, const std::string& path, ToolCall& call) {
  if (!value.is_object()) return std::unexpected(json::KindError(path, "object", value.type_name()));
  // The "." suffix makes error paths read like "choices[0].message.tool_calls[2].id".
  if (auto s = ReadText(value, "id", path + ".", call.ID); !s) return s;
  if (auto s = ReadText(value, "type", path + ".", call.Type); !s) return s;
  auto function = value.find("function");
  if (function == value.end() || !function->is_object()) {
    return std::unexpected(
        json::KindError(path + ".function", "object", function == value.end() ? "nothing" : function->type_name()));
  }
  if (auto s = ReadText(*function, "name", path + ".function.", call.Function.Name); !s) return s;
  return ReadText(*function, "arguments", path + ".function.", call.Function.Arguments);
}

// The message's members move out of `value`; its list of tool calls is charged to `budget`.
vane::Result<ChatCompletionMessage> ReadMessage(OrderedValue& value, json::MemoryBudget& budget) {
  if (!value.is_object()) return std::unexpected(json::KindError("choices[0].message", "object", value.type_name()));
  ChatCompletionMessage message;
  VANE_RETURN_IF_ERROR(ReadText(value, "role", "choices[0].message.", message.Role));
  VANE_RETURN_IF_ERROR(ReadText(value, "content", "choices[0].message.", message.Content));
  auto calls = value.find("tool_calls");
  if (calls == value.end() || calls->is_null()) return message;
  if (!calls->is_array())
    return std::unexpected(json::KindError("choices[0].message.tool_calls", "array", calls->type_name()));
  // The calls' vector is charged to the same budget as the parse before resize allocates it. For
  // example, 1000 calls charge HeapBytes(1000 * sizeof(ToolCall)), and a reply over the limit
  // fails with the budget's error instead of allocating.
  if (!budget.Charge(json::HeapBytes(calls->size() * sizeof(ToolCall)))) {
    return std::unexpected(vane::Error::Wrap("choices[0].message.tool_calls", budget.Exceeded()));
  }
  message.ToolCalls.resize(calls->size());
  for (size_t i = 0; i < calls->size(); ++i) {
    const std::string path = "choices[0].message.tool_calls[" + std::to_string(i) + "]";
    VANE_RETURN_IF_ERROR(ReadToolCall((*calls)[i], path, message.ToolCalls[i]));
  }
  return message;
}

// The JSON text of choices[0].message exactly as it stands in `body`, which
// is known to be valid with such a member. RawMembers reads the first choice
// object after the "[" and stops at its end.
std::string RawFirstMessage(std::string_view body) {
  // choices starts with "[", so substr(1) starts the search inside the first element.
  const std::string_view choices = json::RawMember(body, "choices");
  return std::string(json::RawMember(choices.substr(1), "message"));
}

// The message of the reply's first choice, moved out of `doc`.
vane::Result<ChatCompletionMessage> FirstMessage(OrderedValue& doc, json::MemoryBudget& budget, std::string_view key) {
  if (!doc.is_object()) return Malformed(json::KindError("reply", "object", doc.type_name()).Text(), key);
  auto choices = doc.find("choices");
  // Absent, null and an empty array all count as "no choices", while any other non-array kind is
  // malformed.
  if (choices == doc.end() || choices->is_null() || (choices->is_array() && choices->empty())) {
    return vane::Fail("chat completion returned no choices");
  }
  if (!choices->is_array()) return Malformed(json::KindError("choices", "array", choices->type_name()).Text(), key);
  OrderedValue& choice = choices->front();
  if (!choice.is_object()) return Malformed(json::KindError("choices[0]", "object", choice.type_name()).Text(), key);
  auto message_value = choice.find("message");
  // A message that is present but null reaches ReadMessage and fails there as not an object.
  if (message_value == choice.end()) return Malformed("choices[0] has no message", key);
  auto message = ReadMessage(*message_value, budget);
  if (!message) return Malformed(message.error().Text(), key);
  return message;
}

}  // namespace

vane::Result<ChatCompletionResponse> ReadReply(std::string_view body, std::string_view key, size_t spare) {
  // The budget is sized from the body's length. The spare capacity of the reply string is charged
  // too, because that memory stays allocated during parsing; the result of that charge is dropped.
  json::MemoryBudget budget(json::MemoryLimit(body.size()));
  (void)budget.Charge(spare);
  auto doc = json::Parse(body, budget);
  if (!doc) return Malformed(doc.error().Text(), key);
  auto message = FirstMessage(*doc, budget, key);
  // Freeing the tree before RawFirstMessage copies its text keeps both from being held at once.
  // The message's strings were already moved out.
  json::Release(*doc);  // before the message's own text is copied out of the body
  if (!message) return std::unexpected(std::move(message.error()));
  // FirstMessage's success proves the body is valid JSON with choices[0].message, which
  // RawFirstMessage relies on.
  message->Raw = RawFirstMessage(body);
  ChatCompletionResponse response;
  response.Choices.push_back(ChatCompletionChoice{std::move(*message)});
  return response;
}

vane::Error StatusError(long status, std::string_view body, std::string_view key) {
  auto detail = std::make_shared<APIError>();
  detail->StatusCode = status;
  // A body that is not JSON leaves every field empty, so the message becomes an excerpt of the
  // body.
  if (auto doc = json::Parse(body)) {
    // A non-object document compares against end() and is skipped. Read errors are ignored, so a
    // numeric code such as 429 leaves Code empty.
    if (auto error = doc->is_object() ? doc->find("error") : doc->end(); error != doc->end() && error->is_object()) {
      (void)ReadText(*error, "message", "", detail->Message);
      (void)ReadText(*error, "type", "", detail->Type);
      (void)ReadText(*error, "code", "", detail->Code);
    }
    json::Release(*doc);
  }
  // For example, status 401 with error.message "Invalid key" gives "HTTP 401: Invalid key", and a
  // plain body "oops" with status 500 gives "HTTP 500: oops".
  detail->Message = detail->Message.empty() ? Excerpt(redact::Secret(body, key)) : redact::Secret(detail->Message, key);
  detail->Type = redact::Secret(detail->Type, key);
  detail->Code = redact::Secret(detail->Code, key);
  std::string text = "HTTP " + std::to_string(status);
  // An empty body and no message leave just "HTTP 502".
  if (!detail->Message.empty()) text += ": " + detail->Message;
  return vane::Error(std::move(text), std::move(detail));
}

namespace {

// ---- HTTP ----

std::unexpected<vane::Error> Failed(std::string cause) {
  return vane::Wrap("chat completion failed", vane::Error(std::move(cause)));
}

struct Reply {
  long status = 0;
  std::string body;
};

vane::Result<Reply> Post(CURL* curl, const std::string& url, const std::string& key, const std::string& body,
                         std::chrono::milliseconds timeout) {
  http::HeaderList headers;
  // "Expect:" with no value stops curl from sending Expect: 100-continue ahead of the POST body. A
  // failure to add any header is reported as out of memory.
  if (!headers.Add("Authorization: Bearer " + key) || !headers.Add("Content-Type: application/json") ||
      !headers.Add("Accept: application/json") || !headers.Add("Expect:")) {
    return Failed("out of memory");
  }
  // The sink fails the transfer once the reply passes kMaxReplyBytes.
  http::BodySink sink(kMaxReplyBytes, http::BodySink::Overflow::kFail);
  char error[CURL_ERROR_SIZE] = "";
  // Resetting clears the options the previous request left on the reused handle while keeping its
  // open connection.
  curl_easy_reset(curl);
  http::SetSafeDefaults(curl, error);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // curl does not copy POSTFIELDS, so body must outlive curl_easy_perform, which the caller's
  // reference guarantees.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // An empty text makes curl offer every encoding it supports and decode the reply.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  sink.Attach(curl);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, http::Millis(kConnectTimeout));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, http::Millis(timeout));
  const CURLcode rc = curl_easy_perform(curl);
  // error is a local that dies on return while the handle lives on, so curl must stop pointing at
  // it.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // Overflow is checked before rc because the sink aborting the transfer also makes curl fail.
  // kMaxReplyBytes >> 20 shows as 16.
  if (sink.Overflowed()) return Failed("reply larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB");
  if (rc != CURLE_OK) return Failed(http::ErrorText(rc, error));
  Reply reply{0, sink.TakeBody()};
  // The status stays 0 if curl cannot report one, and the caller's 2xx check then rejects it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// Whether `url` starts with "http://" or "https://", in any case.
bool NamesHttp(std::string_view url) {
  const auto starts = [&](std::string_view scheme) {
    return url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  return starts("http://") || starts("https://");
}

std::string RawBaseURL() {
  const char* env = std::getenv("OPENAI_BASE_URL");
  // An unset or empty variable falls back to kDefaultBaseURL.
  return env != nullptr && *env != '\0' ? env : std::string(kDefaultBaseURL);
}

bool HasControlCharacter(std::string_view s) {
  // Bytes below 0x20 and DEL count, and CR and LF are among them.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

struct Client::State {
  std::string key;
  std::string url;
  std::optional<vane::Error> invalid_url;  // BaseURL()'s error: nothing is sent
  std::mutex mutex;                        // one request at a time on `curl`
  CURL* curl = nullptr;                    // kept between requests so that the connection is reused

  ~State() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

Client::Client(std::string apiKey) : state_(std::make_unique<State>()) {
  http::InitOnce();
  state_->key = std::move(apiKey);
  auto base = BaseURL();
  if (!base) state_->invalid_url = std::move(base.error());
  state_->url = RawBaseURL();
  if (!state_->url.ends_with('/')) state_->url += '/';
  state_->url += "chat/completions";
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const std::string& Client::URL() const { return state_->url; }

vane::Result<std::string> BaseURL() {
  std::string url = RawBaseURL();
  if (!NamesHttp(url)) {
    return vane::Fail("invalid OPENAI_BASE_URL \"" + redact::UrlCredentials(url) +
                      "\": the scheme must be http or https");
  }
  return url;
}

vane::Result<ChatCompletionResponse> Client::CreateChatCompletion(const vane::Context& ctx,
                                                                  const ChatCompletionRequest& request) {
  if (state_->invalid_url) return vane::Wrap("chat completion failed", *state_->invalid_url);
  VANE_RETURN_IF_ERROR(CheckRawTexts(request));
  // A line break in the key would end the Authorization header early.
  if (HasControlCharacter(state_->key)) return Failed("the API key holds a control character");

  // ceil rounds the remaining time up. A deadline 2.3 s away gives 2300 ms, below kRequestTimeout,
  // and 0.4 ms left becomes 1 ms instead of 0.
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
  if (ctx.deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return Failed("context deadline exceeded");
    timeout = std::min(timeout, left);
  }
  // The body is written before the lock so that building it does not hold up other threads'
  // requests.
  const std::string body = WriteRequest(request);

  std::lock_guard lock(state_->mutex);
  // The handle is made on the first request, under the lock. If that fails it stays null, so the
  // next request tries again.
  if (state_->curl == nullptr && (state_->curl = curl_easy_init()) == nullptr) return Failed("cannot start libcurl");
  VANE_TRY(const Reply reply, Post(state_->curl, state_->url, state_->key, body, timeout));
  if (reply.status < 200 || reply.status > 299) {
    return vane::Wrap("chat completion failed", StatusError(reply.status, reply.body, state_->key));
  }
  // The spare is the unused tail of the reply's buffer, which ReadReply charges to its budget.
  return ReadReply(reply.body, state_->key, reply.body.capacity() - reply.body.size());
}

}  // namespace vane::openai
