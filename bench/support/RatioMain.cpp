// Runs the benchmarks, then prints every pair "<x>ours<y>" / "<x>ref<y>" side by side with
// the ratio of their times (ref / ours: above 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      // A benchmark that asks for wall time is compared by wall time.
      const bool wall = r.benchmark_name().find("/real_time") != std::string::npos;
      times_[r.benchmark_name()] = wall ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
      order_.push_back(r.benchmark_name());
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const std::string& name : order_) {
      std::string::size_type at = name.find("ours");
      if (at == std::string::npos) continue;
      std::string ref = name;
      ref.replace(at, 4, "ref");
      auto it = times_.find(ref);
      if (it == times_.end()) continue;
      if (!header) {
        std::printf("\n%-56s %14s %14s %8s\n", "pair", "ours", "reference", "ratio");
        header = true;
      }
      double ours = times_[name];
      std::printf("%-56s %14.1f %14.1f %7.2fx\n", name.c_str(), ours, it->second,
                  ours > 0 ? it->second / ours : 0.0);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
