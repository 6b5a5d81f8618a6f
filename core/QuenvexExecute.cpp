// The string-command entry: runs any named command of the tree from text alone.
#include "core/ApiCommands.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"

int32_t QuenvexC::Execute(char* command, uint32_t commandLength, char* params, uint32_t paramsLength, char* out,
                          uint32_t* outLength, char* err, uint32_t* errLength) {
  uint32_t outCapacity = 0;
  uint32_t errCapacity = 0;
  if (outLength != nullptr) {
    outCapacity = *outLength;
    *outLength = 0;
  }
  if (errLength != nullptr) {
    errCapacity = *errLength;
    *errLength = 0;
  }
  if (command == nullptr) return -16;
  try {
    Addr address;
    ApiParameterReader reader(command, commandLength);
    const char* name = reader.parseCommand(&address);
    if (name == nullptr || *name == 0) return -16;

    ApiMethod* method = nullptr;
    if (address.getType() == Addr::TypeNone) {
      method = getApiMethod(name);
      if (method == nullptr && activeSystem != nullptr) method = activeSystem->getApiMethod(name);
    } else if (activeSystem != nullptr) {
      StorObjectC* node = activeSystem->getChild(address, true);
      if (node == nullptr) return -12;
      method = node->getApiMethod(name);
    }
    if (method == nullptr) return -1;

    // A null block or a capacity of 0 gives a writer of its own, whose text the caller never
    // sees (and which a command needing a result block refuses).
    ApiParameterWriter errorOut(errCapacity != 0 ? err : nullptr, err != nullptr ? errCapacity : 0);
    ApiParameterWriter resultOut(outCapacity != 0 ? out : nullptr, out != nullptr ? outCapacity : 0);
    reader.parser.attach(params, params != nullptr ? paramsLength : 0);
    int32_t code;
    try {
      code = method->Execute(reader, resultOut, errorOut);
    } catch (const VStreamException&) {
      // A piece that could not fit a caller's block: its writer's overflow bit is set and
      // tells which block was too small.
      code = 0;
    }
    if (resultOut.stream().Overflowed()) return -14;
    if (errorOut.stream().Overflowed()) return -15;
    if (errLength != nullptr) *errLength = errorOut.stream().IsAttached() ? errorOut.stream().Position() : 0;
    if (outLength != nullptr) *outLength = resultOut.stream().IsAttached() ? resultOut.stream().Position() : 0;
    return code;
  } catch (const SimpleXmlException&) {
    return -2;
  } catch (...) {
    return -13;
  }
}
