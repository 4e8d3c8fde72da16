/*
 * Speaks JSON-RPC to a server over an SSE event stream. Open starts the stream and waits for the
 * server's "endpoint" event, which names the URL every later message is POSTed to. A request gets
 * the next integer id and a Pending slot on the caller's stack, registered in a map guarded by
 * `mu`. The stream thread parses each "message" event within a memory budget of its size, fills
 * the matching slot and wakes the waiter through `cv`. Connect runs Open, the "initialize" request
 * and the "notifications/initialized" notification in that order; Close wakes every waiter and
 * stops the stream.
 */
#include "vane/mcp_client/client.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "vane/json/wire.h"
#include "vane/mcp_client/protocol.h"
#include "vane/mcp_client/transport.h"
#include "vane/mcp_client/url.h"
#include "vane/redact/redact.h"

namespace vane::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// The JSON-RPC error code sent back for any server request other than "ping".
constexpr int kMethodNotFound = -32601;

// "30s", "300ms".
std::string DurationText(std::chrono::milliseconds d) {
  // Whole seconds print as seconds: 30000 ms gives "30s", while 300 ms gives "300ms" and 1500 ms
  // gives "1500ms".
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + "s" : std::to_string(d.count()) + "ms";
}

// The moment a wait of `bound` from now ends, the Context's deadline if that
// comes first, and whether it does.
struct WaitLimit {
  Clock::time_point at;
  bool by_context;
};

// Takes the earlier of now plus `bound` and the Context's deadline; a tie goes to the own bound
// because the comparison is strict. With a 30s bound and a deadline 5s away, the result is
// {deadline, true}.
WaitLimit LimitOf(const vane::Context& ctx, std::chrono::milliseconds bound) {
  const auto own = Clock::now() + bound;
  if (ctx.deadline && *ctx.deadline < own) return {*ctx.deadline, true};
  return {own, false};
}

// Truncates toward zero, and is negative once `at` has passed.
std::chrono::milliseconds Remaining(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now());
}

}  // namespace

// Shared between callers' threads and the stream thread: `mu` guards the endpoint, `ended`,
// `closed`, `next_id` and `pending`. `post_mu` separately serializes every POST through the one
// `poster`.
struct ClientSession::State {
  // The answer to one request, filled in by the stream thread.
  struct Pending {
    // Set under `mu` by OnMessage, together with exactly one of `result`, `error` or `failure`.
    bool done = false;
    std::optional<json::Value> result;
    std::optional<RPCError> error;
    std::optional<vane::Error> failure;
    std::string* message_text = nullptr;  // receives the message's text when set
  };

  SseTransportOptions transport;
  InitializeResult server;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> endpoint;  // where to POST, once the server named it
  std::optional<vane::Error> ended;     // why the stream is gone
  bool closed = false;
  int64_t next_id = 1;
  // Maps an id to the slot on the stack of the Request waiting for it. Either OnMessage removes
  // the entry when it answers, or Request removes it itself on each path that returns without an
  // answer.
  std::unordered_map<int64_t, Pending*> pending;

  // Handed to each POST and set by Close after `closed`, so a send in flight can be abandoned.
  std::atomic<bool> closing{false};  // makes a POST in progress give up
  std::mutex post_mu;
  MessagePoster poster;
  std::unique_ptr<EventStream> stream;

  explicit State(SseTransportOptions t) : transport(std::move(t)) {}

  vane::Status Open(const vane::Context& ctx);
  // The answer's "result"; `message_text`, when given, receives the whole message's text.
  vane::Result<json::Value> Request(const vane::Context& ctx, std::string_view method, std::string_view params,
                                    std::string* message_text = nullptr);
  vane::Status Notify(const vane::Context& ctx, std::string_view method);
  vane::Status Post(const std::string& url, std::string_view body, Clock::time_point until);
  void Close();

  // Stream thread.
  vane::Status OnEvent(SseEvent&& event);
  vane::Status OnEndpoint(std::string_view data);
  vane::Status OnMessage(json::Value&& message, std::string&& message_text);
  void OnEnd(vane::Error reason);
};

vane::Status ClientSession::State::Open(const vane::Context& ctx) {
  // The callbacks capture `this` and run on the stream thread; OnEnd records why the stream
  // stopped.
  stream = std::make_unique<EventStream>(
      transport.Endpoint, transport.ConnectTimeout, transport.MaxEventBytes,
      [this](SseEvent&& event) { return OnEvent(std::move(event)); },
      [this](vane::Error reason) { OnEnd(std::move(reason)); });
  if (auto started = stream->Start(); !started) return started;

  const auto limit = LimitOf(ctx, transport.ConnectTimeout);
  std::unique_lock lock(mu);
  // Wakes on the endpoint event, on the stream ending, or when the connect bound or the Context
  // deadline is reached.
  cv.wait_until(lock, limit.at, [&] { return endpoint || ended; });
  if (endpoint) return {};
  if (ended) return vane::Fail(*ended);
  // Credentials in the URL are removed before it goes into an error message.
  const std::string shown = redact::UrlCredentials(transport.Endpoint);
  if (limit.by_context) return vane::Fail("context deadline exceeded waiting for the endpoint event from " + shown);
  return vane::Fail("timed out after " + DurationText(transport.ConnectTimeout) +
                    " waiting for the endpoint event from " + shown);
}

vane::Status ClientSession::State::Post(const std::string& url, std::string_view body, Clock::time_point until) {
  std::lock_guard lock(post_mu);
  // The POST gets only what is left of the caller's wait, so sending and awaiting the answer share
  // one limit.
  return poster.Post(url, body, Remaining(until), transport.ConnectTimeout, closing);
}

vane::Result<json::Value> ClientSession::State::Request(const vane::Context& ctx, std::string_view method,
                                                        std::string_view params, std::string* message_text) {
  const std::string name(method);
  const auto limit = LimitOf(ctx, transport.RequestTimeout);
  // Only a Context deadline can already be past here; the own bound always lies in the future.
  if (limit.by_context && limit.at <= Clock::now())
    return vane::Fail("context deadline exceeded before sending " + name);

  Pending slot{.message_text = message_text};
  int64_t id = 0;
  std::string url;
  {
    std::lock_guard lock(mu);
    if (closed) return vane::Fail("session closed");
    if (ended) return vane::Wrap("cannot send " + name, *ended);
    id = next_id++;
    // Relies on Open having succeeded, which is the only way `endpoint` gets set before requests
    // are made.
    url = *endpoint;
    pending.emplace(id, &slot);  // before sending: the answer may come before the POST returns
  }
  if (auto sent = Post(url, EncodeRequest(id, method, params), limit.at); !sent) {
    std::lock_guard lock(mu);
    pending.erase(id);
    return vane::Wrap("failed to send " + name, std::move(sent.error()));
  }

  std::unique_lock lock(mu);
  // Both a close and the stream ending wake this wait, so no waiter is left hanging until its
  // limit.
  cv.wait_until(lock, limit.at, [&] { return slot.done || closed || ended.has_value(); });
  // `done` is checked first, so an answer that arrived wins even if the session closed or the
  // stream ended meanwhile.
  if (slot.done) {
    if (slot.failure) return vane::Wrap("invalid response to " + name, std::move(*slot.failure));
    if (slot.error) {
      // The RPCError goes along as the error's detail, and its code and message go into the text.
      auto detail = std::make_shared<RPCError>(std::move(*slot.error));
      std::string text =
          "server answered " + name + " with error " + std::to_string(detail->Code) + ": " + detail->Message;
      return vane::Fail(vane::Error(std::move(text), std::move(detail)));
    }
    return std::move(*slot.result);
  }
  // With the entry gone, an answer arriving later is dropped by OnMessage.
  pending.erase(id);
  if (closed) return vane::Fail("session closed");
  if (ended) return vane::Wrap("connection lost while waiting for response to " + name, *ended);
  lock.unlock();

  // Gave up: tell the server, without waiting for it to take note.
  std::string cancel = "{\"requestId\":" + std::to_string(id) + ",\"reason\":";
  json::AppendString(cancel, limit.by_context ? "context deadline exceeded" : "timed out");
  cancel += '}';
  stream->PostLater(url, EncodeNotification("notifications/cancelled", cancel));
  if (limit.by_context) return vane::Fail("context deadline exceeded waiting for response to " + name);
  return vane::Fail("timed out after " + DurationText(transport.RequestTimeout) + " waiting for response to " + name);
}

// A notification carries no id, gets no Pending slot and is done once its POST succeeds.
vane::Status ClientSession::State::Notify(const vane::Context& ctx, std::string_view method) {
  const auto limit = LimitOf(ctx, transport.RequestTimeout);
  std::string url;
  {
    std::lock_guard lock(mu);
    if (closed) return vane::Fail("session closed");
    if (ended) return vane::Wrap("cannot send " + std::string(method), *ended);
    url = *endpoint;
  }
  if (auto sent = Post(url, EncodeNotification(method, {}), limit.at); !sent) {
    return vane::Wrap("failed to send " + std::string(method), std::move(sent.error()));
  }
  return {};
}

void ClientSession::State::Close() {
  {
    std::lock_guard lock(mu);
    // Makes Close idempotent, so the destructor can call it after an explicit Close.
    if (closed) return;
    closed = true;
    // Wakes waiters in both Open and Request while `mu` is held, so none misses the change.
    cv.notify_all();
  }
  closing = true;
  if (stream) stream->Stop();
}

vane::Status ClientSession::State::OnEvent(SseEvent&& event) {
  // Endpoint events go to OnEndpoint; any other type except "message" is ignored.
  if (event.Type == "endpoint") return OnEndpoint(event.Data);
  if (event.Type != "message") return {};  // no other kind of event is used
  // The message's text and its tree stay within json::MemoryLimit of its size,
  // the room left spare in the stream's buffer included.
  json::MemoryBudget budget(json::MemoryLimit(event.Data.size()));
  (void)budget.Charge(event.Data.capacity() - event.Data.size());
  auto message = json::ParseValue(event.Data, budget);
  if (!message) return vane::Wrap("invalid JSON-RPC message on the event stream", std::move(message.error()));
  // The text is moved only after parsing, since the parsed tree is built from it.
  auto handled = OnMessage(std::move(*message), std::move(event.Data));
  json::Release(*message);  // what the answer did not take
  return handled;
}

vane::Status ClientSession::State::OnEndpoint(std::string_view data) {
  {
    std::lock_guard lock(mu);
    // Later endpoint events are ignored.
    if (endpoint) return {};  // the first one stands
  }
  // Resolved against the stream's URL; a failure is returned to the stream.
  VANE_TRY(std::string url, ResolveEndpoint(transport.Endpoint, data));
  std::lock_guard lock(mu);
  endpoint = std::move(url);
  cv.notify_all();
  return {};
}

vane::Status ClientSession::State::OnMessage(json::Value&& message, std::string&& message_text) {
  const auto invalid = [](std::string_view what) {
    return vane::Fail("invalid JSON-RPC message on the event stream: " + std::string(what));
  };
  if (!message.is_object()) return invalid("not an object");
  const auto method = message.find("method");
  const auto id = message.find("id");
  // A "method" member makes this a server request or notification rather than an answer.
  if (method != message.end()) {
    if (!method->is_string()) return invalid("method is not a string");
    if (id == message.end() || id->is_null()) return {};  // a notification: none needs an answer here
    std::string url;
    {
      std::lock_guard lock(mu);
      // A request arriving before the endpoint is known cannot be answered, so it is dropped.
      if (!endpoint) return {};  // nowhere to answer yet
      url = *endpoint;
    }
    // A request from the server: "ping" gets an empty result, anything else "method not found".
    std::string answer = method->get_ref<const std::string&>() == "ping"
                             ? EncodeResult(*id, "{}")
                             : EncodeError(*id, kMethodNotFound, "Method not found");
    stream->PostLater(std::move(url), std::move(answer));
    return {};
  }
  if (id == message.end()) return invalid("neither a request nor a response");
  // Every id this client sends comes from `next_id`, which is an integer.
  if (!id->is_number_integer()) return {};  // not an id of ours (a null id answers nothing we sent)

  std::lock_guard lock(mu);
  const auto it = pending.find(id->get<int64_t>());
  if (it == pending.end()) return {};  // late answer to a request given up
  Pending& slot = *it->second;
  pending.erase(it);
  slot.done = true;
  // The caller receives the whole text only when it asked for it, as ListTools does.
  if (slot.message_text) *slot.message_text = std::move(message_text);
  // "error" wins over "result" when both are present. A missing or wrongly typed code or message
  // leaves the RPCError's defaults.
  if (const auto error = message.find("error"); error != message.end()) {
    RPCError detail;
    if (error->is_object()) {
      if (auto code = error->find("code"); code != error->end() && code->is_number_integer()) {
        detail.Code = code->get<int64_t>();
      }
      if (auto text = error->find("message"); text != error->end() && text->is_string()) {
        detail.Message = std::move(text->get_ref<std::string&>());
      }
      if (auto data = error->find("data"); data != error->end()) detail.Data = std::move(*data);
    }
    slot.error = std::move(detail);
  } else if (const auto result = message.find("result"); result != message.end()) {
    slot.result = std::move(*result);
  } else {
    slot.failure = vane::Error("neither result nor error");
  }
  // Every waiter wakes, and each checks only its own slot's `done`.
  cv.notify_all();
  return {};
}

void ClientSession::State::OnEnd(vane::Error reason) {
  std::lock_guard lock(mu);
  // Only the first reason is kept.
  if (!ended) ended = std::move(reason);
  cv.notify_all();
}

// ---- ClientSession ----

ClientSession::ClientSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

ClientSession::~ClientSession() { (void)Close(); }  // Close never fails

vane::Status ClientSession::Close() {
  state_->Close();
  return {};
}

const Implementation& ClientSession::ServerInfo() const { return state_->server.ServerInfo; }
const std::string& ClientSession::ProtocolVersion() const { return state_->server.ProtocolVersion; }

vane::Result<ListToolsResult> ClientSession::ListTools(const vane::Context& ctx) {
  // The result tree is decoded alongside this text, taken from the answer as the server wrote it.
  std::string message_text;  // the schemas are taken from the text as the server wrote it
  VANE_TRY(json::Value result, state_->Request(ctx, "tools/list", {}, &message_text));
  auto listed = DecodeListToolsResult(std::move(result), message_text);
  // Release frees the remaining tree without nlohmann's destructor, which builds a vector of every
  // value.
  json::Release(result);  // what the decoder did not take
  return listed;
}

vane::Result<CallToolResult> ClientSession::CallTool(const vane::Context& ctx, const CallToolParams& params) {
  VANE_TRY(json::Value result, state_->Request(ctx, "tools/call", CallToolParamsText(params)));
  auto called = DecodeCallToolResult(std::move(result));
  json::Release(result);  // what the decoder did not take
  return called;
}

// ---- Client ----

vane::Result<std::shared_ptr<ClientSession>> Client::Connect(const vane::Context& ctx,
                                                             const SseTransportOptions& transport) const {
  VANE_RETURN_IF_ERROR(CheckServerUrl(transport.Endpoint));
  // Zero or negative timeouts would make every wait end at once.
  if (transport.ConnectTimeout.count() <= 0 || transport.RequestTimeout.count() <= 0 || transport.MaxEventBytes == 0) {
    return vane::Fail("invalid transport settings: timeouts and the event size limit must be positive");
  }
  std::shared_ptr<ClientSession> session(new ClientSession(std::make_unique<ClientSession::State>(transport)));
  ClientSession::State& state = *session->state_;
  // On failure the session closes as it goes out of scope.
  VANE_RETURN_IF_ERROR(state.Open(ctx));
  // Requires Open to have returned an endpoint; the decoded answer becomes `state.server`, which
  // ServerInfo and ProtocolVersion read.
  VANE_TRY(json::Value result, state.Request(ctx, "initialize", InitializeParams(implementation_)));
  VANE_TRY(state.server, DecodeInitializeResult(std::move(result)));
  // Sent only after initialize succeeded, as the last step before the session is handed out.
  VANE_RETURN_IF_ERROR(state.Notify(ctx, "notifications/initialized"));
  return session;
}

}  // namespace vane::mcp
