// The enclosure attachment over the simulated controller: the enclosure's fields and items from
// its configuration and status blocks, and the FRU texts of the firm's own enclosure line from
// its SES pages, also when the pages are hostile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtree_fixture.h"

namespace {

constexpr uint8_t kReceiveDiagnostic = 0x1C;
constexpr uint32_t kConfigurationRequest = 2u << 16 | 0x240;

class EnclosureAttachmentTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    host.adapter(0)->setChannels(1);
    shelf = &enclosures.add(*host.adapter(0), 0, 6);
    shelf->processor->identity("QYR", "RUQ-SHELF", "E2");
  }
  SafteEnclosureC* enclosureNode(KorAdapterC* node) {
    PhysicalDeviceC* d = device(node, 0, 6);
    return d != nullptr && d->isInstanceOf("SafteEnclosure") ? static_cast<SafteEnclosureC*>(d) : nullptr;
  }
  std::vector<EnclosureItemC*> items(SafteEnclosureC* enclosure, int32_t type) {
    std::vector<EnclosureItemC*> out;
    for (StorObjectC* child : enclosure->getChildrenList())
      if (child->isInstanceOf("EnclosureItem") && static_cast<EnclosureItemC*>(child)->itemType == type)
        out.push_back(static_cast<EnclosureItemC*>(child));
    return out;
  }
  sim::SimEnclosure* shelf = nullptr;
};

TEST_F(EnclosureAttachmentTest, ControllerCodesBecomeSafteCodes) {
  const struct {
    uint8_t code;
    int32_t fan, supply, door;
  } cases[] = {{0, 0x80, 0x80, 0x80}, {1, 0x00, 0x00, 0}, {2, 0x01, 0x01, 1},      {3, 0x80, 0x80, 0x80},
               {4, 0x02, 0x10, 0x80}, {8, 0x80, 0x11, 0x80}, {16, 0x80, 0x21, 0x80}, {32, 0x80, 0x20, 0x80},
               {255, 0x80, 0x80, 0x80}};
  for (const auto& c : cases) {
    EXPECT_EQ(KorEnclosureAttach::fanStatus(c.code), c.fan) << int(c.code);
    EXPECT_EQ(KorEnclosureAttach::powerSupplyStatus(c.code), c.supply) << int(c.code);
    EXPECT_EQ(KorEnclosureAttach::doorLockStatus(c.code), c.door) << int(c.code);
  }
}

// A configuration block that announces 20 of each item: 16 of each, numbered 0 to 15 in the
// order fans, sensors, supplies, slots.
TEST_F(EnclosureAttachmentTest, AtMostSixteenItemsOfEachKind) {
  host.wrap(sim::enclosureKey(), [](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
    const uint32_t word = korGetU32(fib.data, 4);
    const int answered = model();
    if (word == kConfigurationRequest)
      for (size_t offset : {4u, 8u, 12u, 20u}) korPutU32(fib.data, 32 + offset, 20);
    return answered;
  });
  KorAdapterC* node = buildTree();
  SafteEnclosureC* enclosure = enclosureNode(node);
  ASSERT_NE(enclosure, nullptr);
  for (int32_t type : {1, 2, 3, 4}) {
    const std::vector<EnclosureItemC*> list = items(enclosure, type);
    ASSERT_EQ(list.size(), 16u) << type;
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(list[i]->itemNum, i) << type;
  }
  EXPECT_EQ(enclosure->numFans, 16u);
  EXPECT_EQ(enclosure->numSlots, 16u);
  // Items in the order of their kinds.
  const std::vector<StorObjectC*>& children = enclosure->getChildrenList();
  EXPECT_TRUE(children[0]->isInstanceOf("SafteFan"));
  EXPECT_TRUE(children[16]->isInstanceOf("SafteTempSensor"));
  EXPECT_TRUE(children[32]->isInstanceOf("SaftePowerSupply"));
  EXPECT_TRUE(children[48]->isInstanceOf("SafteSlot"));
}

// The enclosure's record goes to its attachment, which takes its index; without one there are
// no items and no index.
TEST_F(EnclosureAttachmentTest, TheEnclosureRecordAndItsIndex) {
  enclosures.add(*host.adapter(0), 0, 9).processor->identity("OTHER", "SHELF", "E1");
  KorAdapterC* node = buildTree();
  for (uint32_t target : {6u, 9u}) {
    PhysicalDeviceC* d = device(node, 0, target);
    ASSERT_NE(d, nullptr);
    auto* attach = static_cast<KorEnclosureAttach*>(d->getAttachment());
    ASSERT_TRUE(attach->isInstanceOf("KorEnclosureAttach"));
    ASSERT_NE(attach->enclosureInfo, nullptr);
    EXPECT_EQ(attach->enclosureInfo->inUse, 1u);
    EXPECT_EQ(attach->enclosureIndex, target == 6 ? 0u : 1u);
    EXPECT_EQ(attach->enclosureIndex, attach->enclosureInfo->index);
  }

  auto* bare = new SafteEnclosureC(enclosureNode(node)->channel, new ScsiDeviceInterfaceC(EnumSpeed(1), 12, 0, 3), "",
                                   "", "", "", "");
  auto* attach = new KorEnclosureAttach(bare, nullptr, nullptr);
  EXPECT_EQ(attach->enclosureIndex, KorPhysicalDeviceAttach::kNone);
  EXPECT_TRUE(bare->getChildrenList().empty());
  attach->initQYR_RUQ();
  EXPECT_TRUE(bare->getChildrenList().empty());
}

// Only enclosures of the firm's own make and line, with a pass-through, are asked for their SES
// pages.
TEST_F(EnclosureAttachmentTest, OnlyTheFirmsOwnEnclosureLineIsRead) {
  const struct {
    const char* vendor;
    const char* model;
    size_t reads;
  } cases[] = {{"QYR", "RUQ-SHELF", 2}, {"QYRENCL", "RUQ", 2}, {"QYR", "SHELF-9", 0}, {"OTHER", "RUQ-SHELF", 0}};
  for (const auto& c : cases) {
    shelf->processor->identity(c.vendor, c.model, "E2");
    sim::putSesPages(*shelf->processor, {{3, {{"FAN-PN", "FS1", "QYR", "2003", "FAN"}}}});
    const size_t before = raw.requests().size();
    KorAdapterC* node = buildTree();
    EXPECT_EQ(raw.requests().size() - before, c.reads) << c.vendor << " " << c.model;
    SafteEnclosureC* enclosure = enclosureNode(node);
    ASSERT_NE(enclosure, nullptr);
    EXPECT_EQ(items(enclosure, 3).front()->fru != nullptr, c.reads != 0) << c.vendor << " " << c.model;
  }
  // An enclosure of the line without a pass-through command: nothing is sent.
  KorAdapterC* node = buildTree();
  auto* bare = new SafteEnclosureC(enclosureNode(node)->channel, new ScsiDeviceInterfaceC(EnumSpeed(1), 12, 0, 3), "",
                                   "", "", "", "");
  KOR_STORAGE_DEVICE_INFO record = {};
  std::memcpy(record.vendorId, "QYR     ", 8);
  std::memcpy(record.productId, "RUQ-SHELF       ", 16);
  auto* attach = new KorEnclosureAttach(bare, &record, nullptr);
  EXPECT_EQ(bare->vendor, "QYR");
  const size_t before = raw.requests().size();
  attach->initQYR_RUQ();
  EXPECT_EQ(raw.requests().size(), before);
}

// Element texts: each capped at its field, cut at a NUL, its trailing white space taken off; an
// element whose type text is empty or blank gets none; an element of a type or number the
// enclosure lacks gets an item of its own; a record given twice replaces the first.
TEST_F(EnclosureAttachmentTest, FieldReplaceableUnitTextsOfTheElements) {
  std::vector<sim::SimSesType> types = {
      {3, {{"PART-NUMBER-FULL-X", "SERIAL-NUMBER-FULL", "VENDOR-TWELVE", "DATE-TWELVE!", "FANTYPE"},
           {"P2", "S2", "V2", "D2", ""}}},
      {2, {{"PSU", "SPSU", "V", "D", " \t "}}},
      {3, {{"AGAIN", "S3", "V3", "D3", "FAN"}}},
      {9, {{}, {"NINE", "S9", "V9", "D9", "N"}}},
  };
  sim::putSesPages(*shelf->processor, types);
  std::vector<uint8_t>& descriptors = shelf->processor->scsi.diagnosticPages[7];
  // A NUL inside the second element's part number.
  descriptors[sim::kSesFirstBlock + sim::kSesElementSize + 7 + 1] = 0;
  KorAdapterC* node = buildTree();
  SafteEnclosureC* enclosure = enclosureNode(node);
  ASSERT_NE(enclosure, nullptr);
  const std::vector<EnclosureItemC*> fans = items(enclosure, 3);
  ASSERT_EQ(fans.size(), 2u);
  ASSERT_NE(fans[0]->fru, nullptr);
  EXPECT_EQ(fans[0]->fru->fruPartNum, "AGAIN") << "the second record replaced the first";
  EXPECT_EQ(fans[0]->fru->fruType, "FAN");
  EXPECT_EQ(fans[1]->fru, nullptr) << "an empty type text";
  EXPECT_EQ(items(enclosure, 2)[0]->fru, nullptr) << "a blank type text";
  const std::vector<EnclosureItemC*> nines = items(enclosure, 9);
  ASSERT_EQ(nines.size(), 1u);
  EXPECT_EQ(nines[0]->itemNum, 1u);
  EXPECT_EQ(nines[0]->fru->fruPartNum, "NINE");

  // The full-width texts of the first fan, before the second record replaced them.
  types.erase(types.begin() + 2);
  sim::putSesPages(*shelf->processor, types);
  enclosure = enclosureNode(buildTree());
  const EnclosureItemFru& full = *items(enclosure, 3)[0]->fru;
  EXPECT_EQ(full.fruPartNum, "PART-NUMBER-FULL");
  EXPECT_EQ(full.fruSerialNum, "SERIAL-NUMBER-FU");
  EXPECT_EQ(full.fruVendor, "VENDOR-TWELV");
  EXPECT_EQ(full.fruDateOfMfr, "DATE-TWELVE!");
  EXPECT_EQ(full.fruType, "FANTY");
}

// Pages that claim more than the device sent: every read stays within what came, the walk ends
// at the first header or element that does not fit (clean under ASan).
TEST_F(EnclosureAttachmentTest, HostilePagesAreReadOnlyAsFarAsTheyCame) {
  const std::vector<sim::SimSesType> normal = {{3, {{"FAN-PN", "FS1", "QYR", "2003", "FAN"}}},
                                                {4, {{"TMP-PN", "TS1", "QYR", "2003", "TEMP"}}}};
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>& page1, std::vector<uint8_t>& page7)> spoil;
    size_t fruTexts;
  } cases[] = {
      {"255 types", [](std::vector<uint8_t>& p1, std::vector<uint8_t>&) { p1[sim::kSesTypeCount] = 255; }, 2},
      {"a type header of 0xFFFF bytes",
       [](std::vector<uint8_t>& p1, std::vector<uint8_t>&) {
         p1[sim::kSesFirstHeader + 2] = 0xFF;
         p1[sim::kSesFirstHeader + 3] = 0xFF;
       },
       1},
      {"a type block of 0xFFFF bytes",
       [](std::vector<uint8_t>&, std::vector<uint8_t>& p7) {
         p7[sim::kSesFirstBlock + 2] = 0xFF;
         p7[sim::kSesFirstBlock + 3] = 0xFF;
       },
       1},
      {"255 elements", [](std::vector<uint8_t>& p1, std::vector<uint8_t>&) { p1[sim::kSesFirstHeader + 1] = 255; }, 2},
      {"no NUL anywhere",
       [](std::vector<uint8_t>& p1, std::vector<uint8_t>& p7) {
         p1.resize(512, 'X');
         p1[sim::kSesTypeCount] = 255;
         for (size_t i = sim::kSesFirstBlock + 4; i < p7.size(); ++i) p7[i] = p7[i] == ' ' ? 'Y' : p7[i];
         p7.resize(2048, 'Z');
       },
       2},
      {"a page shorter than its type count", [](std::vector<uint8_t>& p1, std::vector<uint8_t>&) { p1.resize(8); }, 0},
      {"a descriptor page of its header only", [](std::vector<uint8_t>&, std::vector<uint8_t>& p7) { p7.resize(8); }, 0},
  };
  for (const Case& c : cases) {
    sim::putSesPages(*shelf->processor, normal);
    c.spoil(shelf->processor->scsi.diagnosticPages[1], shelf->processor->scsi.diagnosticPages[7]);
    KorAdapterC* node = buildTree();
    SafteEnclosureC* enclosure = enclosureNode(node);
    ASSERT_NE(enclosure, nullptr) << c.what;
    size_t texts = 0;
    for (StorObjectC* child : enclosure->getChildrenList()) {
      const auto* item = static_cast<const EnclosureItemC*>(child);
      if (!item->fru) continue;
      ++texts;
      EXPECT_LE(item->fru->fruPartNum.size(), 16u) << c.what;
      EXPECT_LE(item->fru->fruVendor.size(), 12u) << c.what;
      EXPECT_LE(item->fru->fruType.size(), 5u) << c.what;
    }
    EXPECT_GE(texts, c.fruTexts) << c.what;
    EXPECT_TRUE(quenvex_test::ParsesAsXml(subtreeXml(enclosure))) << c.what;
  }
}

}  // namespace
