// Peak heap memory of reading demands and receipts out of 1 MB and 10 MB tool
// results, as a multiple of the result's size. Every operator new and delete
// of the process is counted; the figure is the highest number of bytes in use
// during the read above what was in use before the result was built, so the
// result itself counts (once), and so does everything the read makes of it.
//
//   vane_result_memory [--only NAME] [URL [CHAT_URL]]
//
// With URL (a paid-tool server started with --test-tools) the text answer is
// also read through a real session, from the event stream to the record, and
// so is a message of 63 MB of empty objects ("empty_objects_message"), which
// is refused. With CHAT_URL (the fake chat server, whose script answers with
// a reply of 16 MiB of empty objects) that reply is read as well
// ("empty_objects_reply"), and refused. Prints "name bytes peak_bytes ratio"
// lines, and the seconds the read took after the two refused ones. --only
// runs the row NAME alone, for its peak resident memory.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "bench/large_results.h"
#include "ruvo/client.h"
#include "ruvo/mcp/client.h"
#include "ruvo/mcp/types.h"
#include "vane/json/value.h"
#include "vane/mcp_client/client.h"
#include "vane/openai/chat.h"

namespace {

std::atomic<size_t> inUse{0};
std::atomic<size_t> peak{0};

void* allocate(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const size_t now = inUse.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  inUse.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

// The peak of bytes in use while `build` makes a result and `read` reads it,
// above what was in use before.
size_t peakOf(const std::function<ruvo::CallToolResult()>& build,
              const std::function<void(ruvo::CallToolResult&&)>& read) {
  const size_t before = inUse.load();
  auto result = build();
  peak = inUse.load();
  read(std::move(result));
  return peak.load() - before;
}

void report(const char* name, size_t bytes, size_t peakBytes) {
  std::printf("%s %zu %zu %.2f\n", name, bytes, peakBytes, static_cast<double>(peakBytes) / static_cast<double>(bytes));
}

// A read of `bytes` from the server at `url` that must fail: a message or
// reply refused for the memory it needs.
struct RefusedRead {
  const char* name;
  size_t bytes;
  std::string url;
  vane::Status (*read)(const std::string& url);
};

// Reports the peak and the time of a refused read.
void reportRefused(const RefusedRead& row) {
  const auto& [name, bytes, url, read] = row;
  const size_t before = inUse.load();
  peak = before;
  const auto start = std::chrono::steady_clock::now();
  auto status = read(url);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (status || status.error().Text().find("bytes of memory") == std::string::npos) {
    std::fprintf(stderr, "vane_result_memory: %s was not refused for its memory: %s\n", name,
                 status ? "it was read" : status.error().Text().c_str());
    std::exit(1);
  }
  std::printf("%s %zu %zu %.2f %.3f\n", name, bytes, peak.load() - before,
              static_cast<double>(peak.load() - before) / static_cast<double>(bytes), took.count());
}

constexpr size_t kMessageBytes = 63'000'000;

vane::Status readEmptyObjectsMessage(const std::string& url) {
  vane::mcp::Client mcpClient(vane::mcp::Implementation{"vane-bench", "1.0.0"});
  VANE_TRY(const auto session,
           mcpClient.Connect(vane::Context::Background(), vane::mcp::SseTransportOptions{.Endpoint = url + "/sse"}));
  VANE_RETURN_IF_ERROR(session->CallTool(vane::Context::Background(),
                                         {"empty_objects", vane::json::Value{{"bytes", kMessageBytes}}, std::nullopt}));
  return {};
}

// The fake chat server answers with a reply of this size (bench/compare.sh writes its script).
constexpr size_t kReplyBytes = (size_t{16} << 20) - 64;

vane::Status readEmptyObjectsReply(const std::string& url) {
  ::setenv("OPENAI_BASE_URL", url.c_str(), 1);
  vane::openai::Client chat("sk-bench");
  vane::openai::ChatCompletionRequest request{.Model = "gpt-4o", .Messages = {{.Role = "user", .Content = "hi"}}};
  VANE_RETURN_IF_ERROR(chat.CreateChatCompletion(vane::Context::Background(), request));
  return {};
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

int main(int argc, char** argv) {
  std::string only;
  if (argc > 2 && std::string_view(argv[1]) == "--only") {
    only = argv[2];
    argc -= 2;
    argv += 2;
  }
  const std::string url = argc > 1 ? argv[1] : "";
  const RefusedRead refused[] = {
      {"empty_objects_message", kMessageBytes, url, readEmptyObjectsMessage},
      {"empty_objects_reply", kReplyBytes, argc > 2 ? argv[2] : "", readEmptyObjectsReply},
  };
  for (const RefusedRead& row : refused) {
    if (only == row.name && !row.url.empty()) {
      reportRefused(row);
      return 0;
    }
  }
  if (!only.empty()) {
    std::fprintf(stderr, "vane_result_memory: no row %s with these arguments\n", only.c_str());
    return 2;
  }

  std::shared_ptr<vane::mcp::ClientSession> session;
  std::shared_ptr<ruvo::RuvoMCPClient> client;
  if (!url.empty()) {
    vane::mcp::Client mcpClient(vane::mcp::Implementation{"vane-bench", "1.0.0"});
    auto connected =
        mcpClient.Connect(vane::Context::Background(), vane::mcp::SseTransportOptions{.Endpoint = url + "/sse"});
    if (!connected) {
      std::fprintf(stderr, "vane_result_memory: %s\n", connected.error().Text().c_str());
      return 1;
    }
    session = *connected;
    client = ruvo::NewRuvoMCPClient(session, ruvo::NewruvoClient());
  }

  const auto findDemand = [](ruvo::CallToolResult&& result) {
    if (!ruvo::detail::takePaymentRequired(result)) std::abort();  // as the client does
  };
  const auto readAnswer = [](ruvo::CallToolResult&& result) {
    auto answer = ruvo::detail::buildMCPToolCallResultFromSDK(std::move(result), true);
    if (!answer.PaymentResponse) std::abort();
  };
  for (const size_t bytes : {size_t{1} << 20, size_t{10} << 20}) {
    report("demand_after_large_text", bytes, peakOf([&] { return bench::DemandAfterLargeText(bytes); }, findDemand));
    report("demand_in_text", bytes, peakOf([&] { return bench::DemandInText(bytes); }, findDemand));
    report("demand_in_structured_content", bytes,
           peakOf([&] { return bench::DemandInStructuredContent(bytes); }, findDemand));
    report("receipt_and_answer", bytes, peakOf([&] { return bench::PaidAnswer(bytes); }, readAnswer));
    {  // A whole paid call in memory with the after-payment hook set: a large answer and its receipt.
      const auto queued = std::make_shared<bench::QueuedCaller>();
      const auto payClient = ruvo::NewRuvoMCPClient(queued, bench::NewPaymentClient());
      payClient->OnAfterPayment([](const ruvo::AfterPaymentContext&) { return vane::Status(); });
      const size_t before = inUse.load();
      queued->Answer(bench::DemandInText(1024));
      queued->Answer(bench::PaidAnswer(bytes));
      peak = inUse.load();
      auto answer = payClient->CallTool(vane::Context::Background(), "get_weather", vane::json::Value::object());
      if (!answer || !answer->PaymentResponse) std::abort();
      report("paid_call_with_hooks", bytes, peak.load() - before);
    }
    if (client) {
      const size_t before = inUse.load();
      peak = before;
      auto answer = client->CallTool(vane::Context::Background(), "big", vane::json::Value{{"bytes", bytes}});
      if (!answer || answer->Content.empty() || answer->Content.front().Text.size() != bytes) {
        std::fprintf(stderr, "vane_result_memory: the big answer did not come back whole\n");
        return 1;
      }
      report("session_text_answer", bytes, peak.load() - before);
    }
  }
  if (session) (void)session->Close();  // never fails
  for (const RefusedRead& row : refused) {
    if (!row.url.empty()) reportRefused(row);
  }
  return 0;
}
