// Parameter-fragment parsing: SimpleXmlParser against expat over the same documents. Both copy
// each document into a writable buffer first (our parser cuts its input up) and touch every
// element name, attribute name and attribute value.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/SimpleXmlParser.h"

namespace {


// Adjacent literals with no comma between them join into one string, so the list holds seven
// documents: the fourth has a param and a ChunkSpec element, the fifth has api, badParam and misc.
// Those two have no single root element.
std::vector<std::string> smallDocuments() {
  return {
      R"(<exec method="getObject" adapterID="0" logicalDriveID="3"/>)",
      R"(<exec method="getObjectTree" adapterID="0" deviceID="3"/>)",
      R"(<param methodName="createLogicalDrive"/>)",
      R"(<param raidLevel="5" stripeSize="3" logicalName="data"/>)"
      R"(<ChunkSpec channelID="0" deviceID="1" startBlock="0" numBlocks="2048" chunkType="1"/>)",
      R"(<api method="KorEnumAdapters" returnCode="479"/><badParam description="x" value="y"/>)"
      R"(<misc u32="1" s32="-1"/>)",
      R"(<param taskID="12" taskPriority="2"/>)",
      R"(<param highBlocks="0" lowBlocks="0x100000" highOffset="0" lowOffset="2048" blockMultiplier="1"/>)",
  };
}

// One param line, then 200 ChunkSpec lines whose ids are derived from k. For k = 37 the line has
// channelID 1, deviceID 5, startBlock 151552 and groupNum 2.
std::vector<std::string> largeDocument() {
  std::string doc = R"(<param raidLevel="5" stripeSize="3" logicalName="big volume" taskPriority="2"/>)";
  doc += '\n';
  for (int k = 0; k < 200; ++k) {
    doc += "<ChunkSpec channelID=\"" + std::to_string(k % 4) + "\" deviceID=\"" + std::to_string(k % 16) +
           "\" startBlock=\"" + std::to_string(k * 4096) + "\" numBlocks=\"2048\" groupNum=\"" +
           std::to_string(k / 16) + "\" chunkType=\"1\"/>\n";
  }
  return {doc};
}

size_t totalBytes(const std::vector<std::string>& docs) {
  size_t n = 0;
  for (const std::string& d : docs) n += d.size();
  return n;
}

// Sizes the one buffer that is reused for each document, so no buffer is allocated inside the
// timed loops. An empty list gives 0.
size_t longest(const std::vector<std::string>& docs) {
  size_t n = 0;
  for (const std::string& d : docs) n = d.size() > n ? d.size() : n;
  return n;
}

void parseOurs(benchmark::State& state, const std::vector<std::string>& docs) {
  // Has room for the longest document but not for a terminator, so the parser depends on the
  // length it is given.
  std::vector<char> buffer(longest(docs));
  for (auto _ : state) {
    unsigned sum = 0;
    for (const std::string& doc : docs) {
      std::memcpy(buffer.data(), doc.data(), doc.size());
      SimpleXmlParser parser(buffer.data(), static_cast<uint32_t>(doc.size()));
      while (parser.parseNext()) {
        sum += static_cast<unsigned char>(parser.elementName[0]);
        // Either pointer can be null, for a report without an attribute or an attribute without a
        // value, so each is tested before its first byte is read.
        if (parser.attributeName) sum += static_cast<unsigned char>(parser.attributeName[0]);
        if (parser.attributeValue) sum += static_cast<unsigned char>(parser.attributeValue[0]);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(docs)));
}

// atts is a flat list of names and values in turn, ended by a null, hence the step of 2. data is
// the sum that parseRef registers as user data.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
  unsigned& sum = *static_cast<unsigned*>(data);
  sum += static_cast<unsigned char>(name[0]);
  for (int k = 0; atts[k]; k += 2) {
    sum += static_cast<unsigned char>(atts[k][0]);
    sum += static_cast<unsigned char>(atts[k + 1][0]);
  }
}

void parseRef(benchmark::State& state, const std::vector<std::string>& fragments) {
  // Expat wants one well-formed document: each fragment gets a root element.
  std::vector<std::string> docs;
  for (const std::string& f : fragments) docs.push_back("<r>" + f + "</r>");
  std::vector<char> buffer(longest(docs));
  XML_Parser parser = XML_ParserCreate(nullptr);
  for (auto _ : state) {
    unsigned sum = 0;
    for (const std::string& doc : docs) {
      std::memcpy(buffer.data(), doc.data(), doc.size());
      // The reset clears the handlers and the user data, so both must be set again after it, for
      // each document.
      XML_ParserReset(parser, nullptr);
      XML_SetUserData(parser, &sum);
      XML_SetStartElementHandler(parser, onStart);
      if (XML_Parse(parser, buffer.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) {
        state.SkipWithError("expat refused a document");
        // Leaves the document loop; the skipped state then ends the benchmark loop as well, so the
        // parser is still freed below.
        break;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  XML_ParserFree(parser);
  // Counts the bare fragments, without the 7 bytes of root tags added to each, so both parsers are
  // rated on the same number of bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(fragments)));
}

// Built once at start-up, so making the texts is not part of the measured time.
const std::vector<std::string> kSmall = smallDocuments();
const std::vector<std::string> kLarge = largeDocument();

void oursSmall(benchmark::State& s) { parseOurs(s, kSmall); }
void refSmall(benchmark::State& s) { parseRef(s, kSmall); }
void oursLarge(benchmark::State& s) { parseOurs(s, kLarge); }
void refLarge(benchmark::State& s) { parseRef(s, kLarge); }

BENCHMARK(oursSmall)->Name("Parse/ours/small");
BENCHMARK(refSmall)->Name("Parse/ref/small");
BENCHMARK(oursLarge)->Name("Parse/ours/large");
BENCHMARK(refLarge)->Name("Parse/ref/large");

}  // namespace
