// On demand, not a test: how long the program takes from its start to the
// first paint of its page, and how large the page's main script and
// stylesheet are when stored. Run under tests/support/with-display:
//   tests/support/with-display build/test/bin/app_startup_bench [runs]
#include <app_config/assets.hpp>

#include "program.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace torvane_test;

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<double> first_paint, ready;
  for (int i = 0; i < runs; ++i) {
    Sandbox sandbox;
    auto started = std::chrono::system_clock::now();
    auto steady = std::chrono::steady_clock::now();
    auto program = Program::start(sandbox);
    ready.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - steady).count());
    auto paint = program->eval("main", R"(
      const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      return fcp ? performance.timeOrigin + fcp.startTime : null;)");
    if (!paint || paint->is_null()) {
      std::fprintf(stderr, "run %d: no paint entry\n", i + 1);
      continue;
    }
    double start_ms = std::chrono::duration<double, std::milli>(started.time_since_epoch()).count();
    first_paint.push_back(paint->get<double>() - start_ms);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("start to first contentful paint: median %.0f ms over %zu runs\n", median(first_paint),
              first_paint.size());
  std::printf("start to page ready (seen by the test driver): median %.0f ms\n", median(ready));

  std::size_t script = 0, style = 0, plain = 0;
  for (const auto& a : app_config::asset_table()) {
    bool main_script = a.key.starts_with("/assets/index-") && a.key.ends_with(".js");
    bool stylesheet = a.key.ends_with(".css");
    if (main_script) script += a.brotli.size();
    if (stylesheet) style += a.brotli.size();
    if (main_script || stylesheet) plain += a.plain_size;
  }
  constexpr double reference = 95385;  // the stored size the page is measured against
  std::printf("stored (brotli) main script %zu + stylesheet %zu = %zu bytes (%zu plain); %.2f of %.0f\n", script, style,
              script + style, plain, (script + style) / reference, reference);
}
