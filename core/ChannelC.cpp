#include "core/ChannelC.h"

#include "core/AdapterC.h"
#include "core/DebugFlag.h"
#include "core/WriterC.h"

ChannelC::ChannelC(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, bool isPaused, bool isClustered)
    : adapter(adapter), channelID(channelID), channelSpeed(channelSpeed), isPaused(isPaused), isClustered(isClustered) {
  quenvex::traceConstructing("ChannelC");
  adapter->addChannel(this);
}

ChannelC::~ChannelC() {
  quenvex::traceDestructing("ChannelC");
  deleteChildren();
}

bool ChannelC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "Channel") || StorObjectC::isInstanceOf(kind);
}

const char* ChannelC::typeName() const { return "Channel"; }

const char* ChannelC::serializedName() const { return "Channel"; }

void ChannelC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("adapterID", static_cast<unsigned long long>(adapter->controllerID));
  w->write("channelID", static_cast<unsigned long long>(channelID));
  w->write("channelSpeed", static_cast<long long>(channelSpeed));
  w->write("isPaused", isPaused);
  w->write("isClustered", isClustered);
}

StorObjectC* ChannelC::contributeToAddr(Addr& a) const {
  a.channelID = channelID;
  return parent;
}

// The four bus kinds without fields of their own.
#define QUENVEX_PLAIN_CHANNEL(Class, Kind)                                                                   \
  Class::Class(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, bool isPaused, bool isClustered) \
      : ChannelC(adapter, channelID, channelSpeed, isPaused, isClustered) {                                  \
    quenvex::traceConstructing(#Class);                                                                      \
  }                                                                                                          \
  Class::~Class() { quenvex::traceDestructing(#Class); }                                                    \
  bool Class::isInstanceOf(const char* kind) const {                                                        \
    return quenvex::isKind(kind, Kind) || ChannelC::isInstanceOf(kind);                                      \
  }                                                                                                          \
  const char* Class::typeName() const { return Kind; }                                                      \
  void Class::writeTo(WriterC* w) const { ChannelC::writeTo(w); }

QUENVEX_PLAIN_CHANNEL(AtaChannelC, "AtaChannel")
QUENVEX_PLAIN_CHANNEL(FibreChannelC, "FibreChannel")
QUENVEX_PLAIN_CHANNEL(SasChannelC, "SasChannel")
QUENVEX_PLAIN_CHANNEL(SataChannelC, "SataChannel")

#undef QUENVEX_PLAIN_CHANNEL

ScsiChannelC::ScsiChannelC(AdapterC* adapter, uint32_t channelID, EnumSpeed channelSpeed, uint32_t initiatorID,
                           bool isPaused, bool isClustered)
    : ChannelC(adapter, channelID, channelSpeed, isPaused, isClustered), initiatorID(initiatorID) {
  quenvex::traceConstructing("ScsiChannelC");
}

ScsiChannelC::~ScsiChannelC() { quenvex::traceDestructing("ScsiChannelC"); }

bool ScsiChannelC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "ScsiChannel") || ChannelC::isInstanceOf(kind);
}

const char* ScsiChannelC::typeName() const { return "ScsiChannel"; }

void ScsiChannelC::writeTo(WriterC* w) const {
  ChannelC::writeTo(w);
  w->write("initiatorID", static_cast<unsigned long long>(initiatorID));
}
