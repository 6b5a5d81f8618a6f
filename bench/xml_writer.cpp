// XmlWriterC against libxml2's text writer, writing the same elements and attributes to
// memory: small documents (a task list) and one large document that grows past megabytes.
#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/XmlWriterC.h"

namespace {

struct Row {
  unsigned long long adapter, logical, type, id, percent;
  std::string name;
};

// Every third name, from row 0 on, holds angle brackets, an ampersand and quotes, which cannot
// stand unescaped in an attribute value. Row 4 gets adapter 0, id 1004 and the name "Volume 4".
std::vector<Row> rows(size_t count) {
  std::vector<Row> out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(Row{i % 4, i, 4, 1000 + i, i % 101,
                      i % 3 == 0 ? "Logical drive <" + std::to_string(i) + "> & \"data\"" : "Volume " + std::to_string(i)});
  }
  return out;
}

// Tags and line ends go out through putRaw, attributes through write. The size returned is the
// stream's position after the closing tag.
size_t writeOurs(const std::vector<Row>& data) {
  XmlWriterC w(0u);
  w.putRaw("<TaskCollection>\n");
  for (const Row& r : data) {
    w.putRaw("    <task");
    w.write("adapterID", r.adapter);
    w.write("logicalDriveID", r.logical);
    w.write("taskType", r.type);
    w.write("taskID", r.id);
    w.write("percentComplete", r.percent);
    w.write("logicalName", r.name.c_str());
    w.putRaw("/>\n");
  }
  w.putRaw("</TaskCollection>\n");
  return w.stream().Position();
}

size_t writeRef(const std::vector<Row>& data) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
  xmlTextWriterStartElement(w, BAD_CAST "TaskCollection");
  // Large enough for a 64-bit number: at most 20 digits and the terminator.
  char number[32];
  for (const Row& r : data) {
    xmlTextWriterStartElement(w, BAD_CAST "task");
    // libxml2 takes attribute values as strings, so each number is formatted first, and that work
    // is timed too.
    std::snprintf(number, sizeof number, "%llu", r.adapter);
    xmlTextWriterWriteAttribute(w, BAD_CAST "adapterID", BAD_CAST number);
    std::snprintf(number, sizeof number, "%llu", r.logical);
    xmlTextWriterWriteAttribute(w, BAD_CAST "logicalDriveID", BAD_CAST number);
    std::snprintf(number, sizeof number, "%llu", r.type);
    xmlTextWriterWriteAttribute(w, BAD_CAST "taskType", BAD_CAST number);
    std::snprintf(number, sizeof number, "%llu", r.id);
    xmlTextWriterWriteAttribute(w, BAD_CAST "taskID", BAD_CAST number);
    std::snprintf(number, sizeof number, "%llu", r.percent);
    xmlTextWriterWriteAttribute(w, BAD_CAST "percentComplete", BAD_CAST number);
    xmlTextWriterWriteAttribute(w, BAD_CAST "logicalName", BAD_CAST r.name.c_str());
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndElement(w);
  // Freeing the writer flushes what it still holds into buffer, so this must come before the
  // length is read. The buffer is not freed with it.
  xmlFreeTextWriter(w);
  const size_t size = static_cast<size_t>(xmlBufferLength(buffer));
  xmlBufferFree(buffer);
  return size;
}

// The writer under test is a template argument. The rows are built before the timed loop, which
// covers the writing alone.
template <size_t (*Write)(const std::vector<Row>&)>
void run(benchmark::State& state) {
  const std::vector<Row> data = rows(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = Write(data);
    benchmark::DoNotOptimize(bytes);
  }
  // The size of the last iteration stands for all of them, as each writes the same rows. The two
  // writers differ in white space, so each is rated by its own output.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}

// 8 tasks: a typical answer; 40000: a document of about 6 MB, grown in 4096-byte steps.
BENCHMARK(run<writeOurs>)->Name("XmlWrite/ours")->Arg(8)->Arg(40000);
BENCHMARK(run<writeRef>)->Name("XmlWrite/ref")->Arg(8)->Arg(40000);

}  // namespace
