// The host thread's cost per line the agent sends on its control
// connection: reading a kilobyte task.event line's "type" by the scan the
// channel uses, beside parsing the whole line for it as it did before; and
// the channel's whole handling of such a line, and of a junk line.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/agent_credential_channel.hpp"
#include "agent/agent_line_type.hpp"
#include "platform/timers.hpp"

namespace {

const std::string& eventLine() {
  static const std::string line =
      nlohmann::json{{"type", "task.event"}, {"task_id", "flood"}, {"event", "acting"}, {"detail", std::string(900, 'x')}}
          .dump();
  return line;
}

void ScanType(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::scanAgentLineType(eventLine()));
  state.SetBytesProcessed(std::int64_t(state.iterations() * eventLine().size()));
}
BENCHMARK(ScanType);

void ParseType(benchmark::State& state) {
  for (auto _ : state) {
    auto object = nlohmann::json::parse(eventLine(), nullptr, false);
    benchmark::DoNotOptimize(object.value("type", ""));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * eventLine().size()));
}
BENCHMARK(ParseType);

void HandleLine(benchmark::State& state, const std::string& line) {
  boost::asio::io_context io;
  platform::SystemTimers timers;
  auto channel = agent::AgentCredentialChannel::make(io.get_executor(), timers, "/nonexistent/agent.sock");
  for (auto _ : state) channel->handleLine(line);
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK_CAPTURE(HandleLine, event, eventLine());
BENCHMARK_CAPTURE(HandleLine, junk, std::string("not a line of json ") + std::string(100, 'y'));

}  // namespace
