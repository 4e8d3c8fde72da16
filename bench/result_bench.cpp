// Reading demands and receipts out of large tool results: the cost per byte
// must stay flat from 1 MB to 10 MB. With VANE_BENCH_SERVER_URL set (a
// paid-tool server started with --test-tools), the same reads also run
// through a real MCP session: the event stream, the JSON and the result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/large_results.h"
#include "ruvo/client.h"
#include "ruvo/mcp/client.h"
#include "ruvo/mcp/types.h"
#include "vane/json/value.h"
#include "vane/mcp_client/client.h"

namespace {

constexpr int64_t kMB = 1 << 20;

// With --benchmark_repetitions, the fastest repetition is the least disturbed
// by other work on the machine: compare the "_min" rows.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["ns/byte"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Finding the demand in an error result that `build` makes for the size in
// range(0) and letting go of the result, as the client does (taking the
// structured content over).
void benchDemand(benchmark::State& state, ruvo::CallToolResult (*build)(size_t)) {
  const auto original = build(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto result = std::make_unique<ruvo::CallToolResult>(original);
    state.ResumeTiming();
    auto demand = ruvo::detail::takePaymentRequired(*result);
    result.reset();
    if (!demand) {
      state.SkipWithError("no demand found");
      break;
    }
    benchmark::DoNotOptimize(demand);
  }
  setBytes(state);
}

// A paid answer: the receipt read and the caller's record built from the result.
void BM_ReceiptAndAnswer(benchmark::State& state) {
  const auto original = bench::PaidAnswer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ruvo::CallToolResult result = original;
    state.ResumeTiming();
    auto answer = ruvo::detail::buildMCPToolCallResultFromSDK(std::move(result), true);
    if (!answer.PaymentResponse) state.SkipWithError("no receipt found");
    benchmark::DoNotOptimize(answer);
    state.PauseTiming();
    {
      auto done = std::move(answer);
    }
    state.ResumeTiming();
  }
  setBytes(state);
}

// A large JSON text item that is no demand (checked and passed by), then a small demand.
BENCHMARK_CAPTURE(benchDemand, DemandAfterLargeText, bench::DemandAfterLargeText)
    ->Arg(kMB)
    ->Arg(10 * kMB)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
// The demand is the whole text item: checked for a demand, then decoded.
BENCHMARK_CAPTURE(benchDemand, DemandInText, bench::DemandInText)
    ->Arg(kMB)
    ->Arg(10 * kMB)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
// The demand is the structured content: decoded from the JSON value as it is.
BENCHMARK_CAPTURE(benchDemand, DemandInStructuredContent, bench::DemandInStructuredContent)
    ->Arg(kMB)
    ->Arg(10 * kMB)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
// Each iteration copies the result untimed, so the count is fixed.
BENCHMARK(BM_ReceiptAndAnswer)
    ->Arg(kMB)
    ->Arg(10 * kMB)
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

// A whole paid call over a session in memory, the after-payment hook set: a
// small demand, then a large answer with its receipt (queued untimed).
void BM_PaidCallWithHooks(benchmark::State& state) {
  const auto session = std::make_shared<bench::QueuedCaller>();
  const auto client = ruvo::NewRuvoMCPClient(session, bench::NewPaymentClient());
  client->OnAfterPayment([](const ruvo::AfterPaymentContext&) { return vane::Status(); });
  const auto demand = bench::DemandInText(1024);
  const auto answer = bench::PaidAnswer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    session->Answer(demand);
    session->Answer(answer);
    state.ResumeTiming();
    auto result = client->CallTool(vane::Context::Background(), "get_weather", vane::json::Value::object());
    if (!result || !result->PaymentResponse) state.SkipWithError("the paid call failed");
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    {
      auto done = std::move(result);
    }
    state.ResumeTiming();
  }
  setBytes(state);
}
BENCHMARK(BM_PaidCallWithHooks)
    ->Arg(kMB)
    ->Arg(10 * kMB)
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

// A text answer of the given size through a real session and RuvoMCPClient.
void BM_SessionTextAnswer(benchmark::State& state, std::shared_ptr<ruvo::RuvoMCPClient> client) {
  const vane::json::Value args = {{"bytes", state.range(0)}};
  for (auto _ : state) {
    auto answer = client->CallTool(vane::Context::Background(), "big", args);
    if (!answer || answer->Content.empty() ||
        answer->Content.front().Text.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the big answer did not come back whole");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  setBytes(state);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::shared_ptr<vane::mcp::ClientSession> session;
  if (const char* url = std::getenv("VANE_BENCH_SERVER_URL"); url != nullptr && *url != '\0') {
    vane::mcp::Client client(vane::mcp::Implementation{"vane-bench", "1.0.0"});
    auto connected = client.Connect(vane::Context::Background(),
                                    vane::mcp::SseTransportOptions{.Endpoint = std::string(url) + "/sse"});
    if (!connected) {
      std::fprintf(stderr, "vane_result_bench: %s\n", connected.error().Text().c_str());
      return 1;
    }
    session = *connected;
    auto paid = ruvo::NewRuvoMCPClient(session, ruvo::NewruvoClient());
    benchmark::RegisterBenchmark("BM_SessionTextAnswer", BM_SessionTextAnswer, paid)
        ->Arg(kMB)
        ->Arg(10 * kMB)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", fastest);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (session) (void)session->Close();  // never fails
  return 0;
}
