// Message lookups by id and the first build of the table.
//
// "ours" looks up through the id index; "ref" finds the record the plain way, scanning the
// filled records in order, then copies the same text.
#include <benchmark/benchmark.h>

#include <cstring>

#include "apps/korapi/fa_messages.h"

namespace {

int scanLookup(char* destination, unsigned* size, unsigned id) {
  for (const MessageRecord* r = RecordTable; r != RecordPtr; ++r) {
    if (static_cast<unsigned>(r->id) != id) continue;
    const unsigned needed = static_cast<unsigned>(r->length) + 1;
    if (*size < needed) {
      *size = needed;
      return 1;
    }
    *size = needed;
    std::memcpy(destination, MessageBuffer + r->offset, needed);
    return 0;
  }
  return 4;
}

template <typename Lookup>
void lookupEveryMessage(benchmark::State& state, Lookup lookup) {
  char buffer[kKorErrorTextSize];
  unsigned size = sizeof buffer;
  KorGetStringA(buffer, &size, 1);  // built outside the timing
  for (auto _ : state) {
    for (unsigned i = 0; i < kKorMessageCount; ++i) {
      size = sizeof buffer;
      benchmark::DoNotOptimize(lookup(buffer, &size, static_cast<unsigned>(kKorMessageTexts[i].id)));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kKorMessageCount);
}

void BM_LookupEveryMessage_ours(benchmark::State& state) {
  lookupEveryMessage(state, [](char* d, unsigned* s, unsigned id) { return KorGetStringA(d, s, id); });
}
BENCHMARK(BM_LookupEveryMessage_ours);

void BM_LookupEveryMessage_ref(benchmark::State& state) {
  lookupEveryMessage(state, scanLookup);
}
BENCHMARK(BM_LookupEveryMessage_ref);

// One id at a time: the time must not grow with the id's place in the table.
template <typename Lookup>
void lookupOne(benchmark::State& state, Lookup lookup) {
  char buffer[kKorErrorTextSize];
  unsigned size = sizeof buffer;
  KorGetStringA(buffer, &size, 1);
  const unsigned id = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    size = sizeof buffer;
    benchmark::DoNotOptimize(lookup(buffer, &size, id));
    benchmark::ClobberMemory();
  }
}

void BM_LookupId_ours(benchmark::State& state) {
  lookupOne(state, [](char* d, unsigned* s, unsigned id) { return KorGetStringA(d, s, id); });
}
BENCHMARK(BM_LookupId_ours)->Arg(1)->Arg(600)->Arg(1254)->Arg(8031);

void BM_LookupId_ref(benchmark::State& state) { lookupOne(state, scanLookup); }
BENCHMARK(BM_LookupId_ref)->Arg(1)->Arg(600)->Arg(1254)->Arg(8031);

void BM_StatusText(benchmark::State& state) {
  char text[kKorErrorTextSize];
  int32_t status = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KorGetErrorTextA(static_cast<KOR_STATUS>(status), text));
    status = status == 607 ? 1 : status + 1;
  }
}
BENCHMARK(BM_StatusText);

// Free, then the first lookup builds the table again.
void BM_FirstBuild(benchmark::State& state) {
  char buffer[kKorErrorTextSize];
  for (auto _ : state) {
    state.PauseTiming();
    KorFreeStringResources();
    state.ResumeTiming();
    unsigned size = sizeof buffer;
    benchmark::DoNotOptimize(KorGetStringA(buffer, &size, 1));
  }
}
BENCHMARK(BM_FirstBuild);

}  // namespace
