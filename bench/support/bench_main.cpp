// The shared main of every benchmark: runs ktl and its peers interleaved
// with repetitions and prints, per pair, the ratio of the median times.
// A benchmark named "<pair>/ktl" is compared with every "<pair>/<peer>".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Default flags are added in main, then the run feeds RatioReporter, which stores medians as
// results arrive and prints nothing until the end. Waiting for Finalize matters because the two
// sides of a pair come in separately and in any order. Medians exist only when benchmarks are
// repeated, which is why repetitions are among the defaults.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      std::string name = r.run_name.function_name;
      // Splits "spawn_join/ktl" into "spawn_join" and "ktl". The function name carries no
      // "/real_time" suffix, so pairs that use real time split in the same way.
      auto slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      medians_[name.substr(0, slash)][name.substr(slash + 1)] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    for (auto& [pair, impls] : medians_) {
      auto k = impls.find("ktl");
      if (k == impls.end()) continue;
      for (auto& [impl, t] : impls) {
        if (impl == "ktl") continue;
        // A ratio below 1 means ktl is faster: 50 against 100 prints 0.500x.
        std::printf("ratio %-40s ktl/%-10s = %.3fx  (ktl %.1f, %s %.1f)\n", pair.c_str(),
                    impl.c_str(), k->second / t, k->second, impl.c_str(), t);
      }
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::map<std::string, double>> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=7";
  std::string inter = "--benchmark_enable_random_interleaving=true";
  std::string min_time = "--benchmark_min_time=0.05";
  std::string aggr = "--benchmark_report_aggregates_only=true";
  bool user_reps = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) user_reps = true;
  if (!user_reps) {
    // The defaults go in front of the user's flags, so a later user flag overrides them. The
    // vector holds pointers into the four strings, which must outlive Initialize.
    args.insert(args.begin() + 1, {reps.data(), inter.data(), min_time.data(), aggr.data()});
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
