// main() of every benchmark program: Google Benchmark, with the library's channel
// announcements switched off and no serial candidates, as in the tests. Starting the library
// starts its network system, which would otherwise broadcast on every non-loopback
// interface; the benchmarks that need the network take PrivateNetworkBenchMain.cc instead.
#include <benchmark/benchmark.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  setenv("QUVO_ANNOUNCE", "none", 1);
  setenv("QUVO_SERIAL_PORTS", "", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
