// Reads arbitrary bytes as a chat-completions reply, once as the body of a 2xx
// answer and once as that of a failed one. No error ever shows the API key; a
// reply that reads keeps its message's JSON, which reads back as the same message.
#include <cstdlib>
#include <string>
#include <string_view>

#include "vane/json/wire.h"
#include "vane/openai/reply.h"

namespace {

// Seeds carry the key so that the fuzzer has it at hand.
constexpr std::string_view kKey = "sk-fuzz-0123456789SECRET";

bool ShowsKey(std::string_view text) { return text.find(kKey) != std::string_view::npos; }

bool SameMessage(const vane::openai::ChatCompletionMessage& a, const vane::openai::ChatCompletionMessage& b) {
  if (a.Role != b.Role || a.Content != b.Content || a.Raw != b.Raw || a.ToolCalls.size() != b.ToolCalls.size()) {
    return false;
  }
  for (size_t i = 0; i < a.ToolCalls.size(); ++i) {
    const auto &x = a.ToolCalls[i], &y = b.ToolCalls[i];
    if (x.ID != y.ID || x.Type != y.Type || x.Function.Name != y.Function.Name ||
        x.Function.Arguments != y.Function.Arguments) {
      return false;
    }
  }
  return true;
}

void CheckReply(std::string_view body) {
  auto reply = vane::openai::ReadReply(body, kKey);
  if (!reply) {
    if (ShowsKey(reply.error().Text())) std::abort();
    return;
  }
  if (reply->Choices.size() != 1) std::abort();
  const vane::openai::ChatCompletionMessage& message = reply->Choices[0].Message;
  // The raw text is one JSON object, and a reply made of it alone reads the same.
  auto raw = vane::json::Parse(message.Raw);
  if (!raw || !raw->is_object()) std::abort();
  auto again = vane::openai::ReadReply("{\"choices\":[{\"message\":" + message.Raw + "}]}", kKey);
  if (!again || !SameMessage(again->Choices[0].Message, message)) std::abort();
}

void CheckStatusError(std::string_view body) {
  const vane::Error error = vane::openai::StatusError(503, body, kKey);
  const auto* detail = error.Find<vane::openai::APIError>();
  if (detail == nullptr || detail->StatusCode != 503 || !error.Text().starts_with("HTTP 503")) std::abort();
  if (ShowsKey(error.Text()) || ShowsKey(detail->Message) || ShowsKey(detail->Type) || ShowsKey(detail->Code)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  CheckReply(body);
  CheckStatusError(body);
  return 0;
}
