// Item model throughput: writing a bookmark into its stored XML text, parsing that text back
// into a bookmark, and copying a bookmark (what every read from a collection costs).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_BENCH=ON -DTWK_BUILD_TESTS=OFF
//   cmake --build build-bench -j2 --target items_bench && ./build-bench/bench/items_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "items/Bookmarks.h"
#include "items/XmlContainers.h"

namespace {

using namespace twk;

std::unique_ptr<TBookmark> SampleBookmark() {
  auto B = MakeItem<TBookmark>();
  B->SetID(1234);
  B->SetParentId(56);
  B->SetName("Weather & News: the daily forecast for <everywhere>");
  B->SetUrl("http://example.com/weather/today?region=north&units=metric");
  B->SetDescription(std::string(400, 'd'));
  B->SetKeywords("weather, forecast, news");
  B->Schedule().SetInterval(3);
  B->WebInfo().SetWebDescription(std::string(300, 'w'));
  return B;
}

void BM_SaveToText(benchmark::State& State) {
  auto B = SampleBookmark();
  for (auto _ : State) {
    TXmlContainer C;
    C.WriteItem(*B, "Item");
    benchmark::DoNotOptimize(C.SaveToText());
  }
}
BENCHMARK(BM_SaveToText);

void BM_LoadFromText(benchmark::State& State) {
  TXmlContainer Writer;
  Writer.WriteItem(*SampleBookmark(), "Item");
  const std::string Text = Writer.SaveToText();
  State.SetBytesProcessed(0);
  for (auto _ : State) {
    TXmlContainer C;
    C.LoadFromText(Text);
    auto B = MakeItem<TBookmark>();
    C.ReadItem(*B, "Item");
    benchmark::DoNotOptimize(B);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_LoadFromText);

void BM_CloneItem(benchmark::State& State) {
  auto B = SampleBookmark();
  for (auto _ : State) benchmark::DoNotOptimize(CloneItem(B.get()));
}
BENCHMARK(BM_CloneItem);

}  // namespace

BENCHMARK_MAIN();
