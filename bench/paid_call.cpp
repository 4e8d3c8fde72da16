// One paid tool call end to end against the local paid-tool server (unpaid
// call, demand, signing, paid call, receipt) next to two free calls on the
// same session, and the client's own CPU time over a run of many paid calls.
//
//   vane_paid_call URL [--rounds N] [--calls N] [--server-pid PID]
//
// URL is the server's address without "/sse". Prints "name value" lines:
//   paid_call_us            median wall time of one paid call
//   two_free_calls_us       median wall time of two "ping" calls
//   payment_client_us       median time of the paid call spent in the client
//                           outside the two round trips (demand, approval,
//                           signing, the payment in "_meta", the receipt)
//   payment_signing_us      median time of the paid call in the scheme
//                           (building and signing the payment)
//   round_trip_client_us    the same for the two free calls
//   cpu_per_paid_call_us    the process's user + system time per paid call
//   cpu_per_two_free_us     the same per two free calls
//   server_cpu_per_paid_us  the server's user + system time per paid call
//                           (with --server-pid; read from /proc)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/client.h"
#include "ruvo/mcp/client.h"
#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "vane/json/value.h"
#include "vane/mcp_client/client.h"
#include "vane/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr std::string_view kKey = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "vane_paid_call: %s\n", what.c_str());
  std::exit(1);
}

// The session, with the time spent inside its tool calls added up: what a
// call costs beyond that is the client's own work.
class TimedCaller final : public ruvo::MCPCaller {
 public:
  explicit TimedCaller(std::shared_ptr<vane::mcp::ClientSession> session) : session_(std::move(session)) {}

  vane::Result<ruvo::CallToolResult> CallTool(const vane::Context& ctx, const ruvo::CallToolParams& params) override {
    const auto start = Clock::now();
    auto result = session_->CallTool(ctx, params);
    inside_ += Clock::now() - start;
    return result;
  }

  // Time inside the session since the last call of Take.
  Clock::duration Take() { return std::exchange(inside_, Clock::duration::zero()); }

 private:
  std::shared_ptr<vane::mcp::ClientSession> session_;
  Clock::duration inside_{};
};

// The exact scheme, with the time spent building and signing payments added up.
class TimedScheme final : public ruvo::SchemeNetworkClient {
 public:
  explicit TimedScheme(std::shared_ptr<ruvo::SchemeNetworkClient> scheme) : scheme_(std::move(scheme)) {}

  vane::Result<ruvo::PaymentPayload> CreatePaymentPayload(const vane::Context& ctx,
                                                          const ruvo::PaymentRequirements& requirements) override {
    const auto start = Clock::now();
    auto payload = scheme_->CreatePaymentPayload(ctx, requirements);
    inside_ += Clock::now() - start;
    return payload;
  }
  std::string Scheme() const override { return scheme_->Scheme(); }

  Clock::duration Take() { return std::exchange(inside_, Clock::duration::zero()); }

 private:
  std::shared_ptr<ruvo::SchemeNetworkClient> scheme_;
  Clock::duration inside_{};
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double cpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// User + system time of another process, from /proc; negative when unreadable.
double processCpuMicros(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void print(std::string_view name, double value) { std::printf("%.*s %.1f\n", int(name.size()), name.data(), value); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: vane_paid_call URL [--rounds N] [--calls N] [--server-pid PID]");
  const std::string url = argv[1];
  int rounds = 200, calls = 300;
  long serverPid = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (flag == "--rounds") rounds = static_cast<int>(value);
    else if (flag == "--calls") calls = static_cast<int>(value);
    else if (flag == "--server-pid") serverPid = value;
    else die("unknown option " + std::string(flag));
  }

  const vane::Context ctx;
  auto signer = ruvo::evm::NewClientSignerFromPrivateKey(kKey);
  if (!signer) die(signer.error().Text());
  vane::mcp::Client mcpClient(vane::mcp::Implementation{"vane-bench", "1.0.0"});
  auto session = mcpClient.Connect(ctx, vane::mcp::SseTransportOptions{.Endpoint = url + "/sse"});
  if (!session) die(session.error().Text());
  auto timed = std::make_shared<TimedCaller>(*session);
  auto payments = ruvo::NewruvoClient();
  auto scheme = std::make_shared<TimedScheme>(ruvo::evm::NewExactEvmScheme(*signer));
  payments->Register(vane::settings::kProgramNetwork, scheme);
  const auto client = ruvo::NewRuvoMCPClient(timed, payments, ruvo::Options{.AutoPayment = true});

  const vane::json::Value city = {{"city", "San Francisco"}};
  const auto paidCall = [&] {
    auto result = client->CallTool(ctx, "get_weather", city);
    if (!result) die("paid call failed: " + result.error().Text());
    if (!result->PaymentMade || !result->PaymentResponse || !result->PaymentResponse->Success || result->IsError) {
      die("paid call was not settled: " + (result->Content.empty() ? "" : result->Content.front().Text));
    }
  };
  const auto freeCall = [&] {
    auto result = client->CallTool(ctx, "ping", vane::json::Value::object());
    if (!result || result->IsError) die("free call failed");
  };

  for (int i = 0; i < 20; ++i) {  // warm-up: connections, caches, the server's JIT
    paidCall();
    freeCall();
  }

  std::vector<double> paidWall, paidOwn, signing, freeWall, freeOwn;
  for (int i = 0; i < rounds; ++i) {
    timed->Take();
    scheme->Take();
    auto start = Clock::now();
    paidCall();
    auto wall = Clock::now() - start;
    paidWall.push_back(Micros(wall).count());
    paidOwn.push_back(Micros(wall - timed->Take()).count());
    signing.push_back(Micros(scheme->Take()).count());

    start = Clock::now();
    freeCall();
    freeCall();
    wall = Clock::now() - start;
    freeWall.push_back(Micros(wall).count());
    freeOwn.push_back(Micros(wall - timed->Take()).count());
  }

  const double serverBefore = serverPid > 0 ? processCpuMicros(serverPid) : -1;
  double cpu = cpuMicros();
  for (int i = 0; i < calls; ++i) paidCall();
  const double cpuPaid = (cpuMicros() - cpu) / calls;
  const double serverAfter = serverPid > 0 ? processCpuMicros(serverPid) : -1;
  cpu = cpuMicros();
  for (int i = 0; i < calls; ++i) {
    freeCall();
    freeCall();
  }
  const double cpuFree = (cpuMicros() - cpu) / calls;

  print("paid_call_us", median(paidWall));
  print("two_free_calls_us", median(freeWall));
  print("payment_client_us", median(paidOwn));
  print("payment_signing_us", median(signing));
  print("round_trip_client_us", median(freeOwn));
  print("cpu_per_paid_call_us", cpuPaid);
  print("cpu_per_two_free_us", cpuFree);
  if (serverBefore >= 0 && serverAfter >= 0) print("server_cpu_per_paid_us", (serverAfter - serverBefore) / calls);
  (void)(*session)->Close();  // never fails
  return 0;
}
