// main() of the benchmarks that start the network system or open sockets: the program first
// enters a network namespace of its own (loopback only; it needs root), so nothing it sends
// can leave the machine, and measures nothing where it cannot.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "../../tests/support/PrivateNetwork.h"

int main(int argc, char** argv) {
  if (!quvo::test::EnterPrivateNetwork()) {
    fprintf(stderr, "%s: no private network namespace (needs root); nothing measured\n", argv[0]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
