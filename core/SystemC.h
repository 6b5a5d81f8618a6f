#pragma once

#include "core/StorObjectC.h"

class QuenvexC;

// The host system: the root of one configuration, parent of the controller nodes.
class SystemC : public StorObjectC {
 public:
  // Becomes the library object's last child. A system made without a library object stands
  // alone (a tree built outside the library).
  explicit SystemC(QuenvexC* library);
  ~SystemC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  const char* serializedName() const override;
  void writeTo(WriterC* writer) const override;

  QuenvexC* library;
};
