// The configuration requests of the library object, the reader that turns error text into
// the words of a Ret, and the optional request logs.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/ApiCommands.h"
#include "apps/korapi/faos_seam.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"

namespace {

bool named(const char* text, const char* name) { return text != nullptr && std::strcmp(text, name) == 0; }

void terminate(ApiParameterWriter& w) { w.terminate(); }

void emptyAndTerminate(ApiParameterWriter& w) {
  w.stream().Discard();
  w.terminate();
}

// A piece that could not fit a caller's block throws; the writer whose overflow bit it set
// tells which block was too small, as a document that does not fit would.
int32_t overflowCode(const ApiParameterWriter& out, const ApiParameterWriter& err) {
  if (out.stream().Overflowed()) return -14;
  if (err.stream().Overflowed()) return -15;
  return -13;
}

std::string writerText(const ApiParameterWriter& w) {
  return w.stream().Data() != nullptr ? std::string(w.stream().Data(), w.stream().Position()) : std::string();
}

// Appends one record to a request log that already exists; never creates one, never follows
// a symbolic link. A log that cannot be opened is ignored.
void appendLog(const char* path, const std::string& header, int32_t code, bool signedCode,
               const ApiParameterWriter& out, const ApiParameterWriter& err) {
  const std::string file = faos_FixedPath(path);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::string record = header;
  if (code == 0) {
    record += writerText(out);
  } else {
    char line[64];
    if (signedCode) {
      std::snprintf(line, sizeof line, "ret.getReturn()==%" PRId32 ", ", code);
    } else {
      // The target prints the code as a 32-bit unsigned long.
      std::snprintf(line, sizeof line, "ret.getReturn()==%" PRIu32 ", ", static_cast<uint32_t>(code));
    }
    record += line;
    record += writerText(err);
  }
  faos_WriteAll(fd, record.data(), record.size());
  ::close(fd);
}

std::string u32(const char* format, uint32_t value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

Ret& QuenvexC::debugXmlToRet(ApiParameterWriter& errors, Ret& result) {
  VStream& s = errors.stream();
  if (s.Data() == nullptr || s.Position() == 0) return result;
  s.Terminate();
  ApiParameterReader reader(s.Data(), s.Position());
  SimpleXmlParser& p = reader.parser;
  try {
    while (p.parseNext()) {
      const char* e = p.elementName;
      const char* a = p.attributeName;
      if (a == nullptr) continue;  // an attribute without a value reads as 0
      int32_t* w = result.words;
      if (named(e, "api")) {
        if (named(a, "returnCode")) w[Ret::ApiReturnCode] = p.getLONG();
      } else if (named(e, "misc")) {
        if (named(a, "u32")) w[Ret::UnsignedValue] = static_cast<int32_t>(p.getULONG());
        if (named(a, "s32")) w[Ret::SignedValue] = p.getLONG();
      } else if (named(e, "ioctl")) {
        if (named(a, "returnCode")) w[Ret::IoctlReturnCode] = p.getLONG();
        if (named(a, "status")) w[Ret::DriverStatus] = static_cast<int32_t>(p.getULONG());
        if (named(a, "logInfo")) w[Ret::DriverLogInfo] = static_cast<int32_t>(p.getULONG());
      } else if (named(e, "retry")) {
        if (named(a, "number")) w[Ret::RetryCount] = p.getLONG();
      } else if (named(e, "scsi")) {
        if (named(a, "state")) w[Ret::ScsiState] = static_cast<int32_t>(p.getULONG());
        if (named(a, "status")) w[Ret::ScsiStatus] = static_cast<int32_t>(p.getULONG());
      } else if (named(e, "requestSense")) {
        if (named(a, "dataErrorCode")) w[Ret::SenseErrorCode] = static_cast<int32_t>(p.getULONG());
        if (named(a, "key")) w[Ret::SenseKey] = static_cast<int32_t>(p.getULONG());
        if (named(a, "code")) w[Ret::AdditionalSenseCode] = static_cast<int32_t>(p.getULONG());
        if (named(a, "codeQualifier")) w[Ret::AdditionalSenseCodeQualifier] = static_cast<int32_t>(p.getULONG());
      }
    }
  } catch (...) {
    // What was read so far stays.
  }
  return result;
}

Ret QuenvexC::buildSystemConfig() {
  Ret result(-1);
  errorWriter.stream().Discard();
  try {
    if (auto* build = dynamic_cast<ApiBuildConfig*>(getApiMethod("buildConfig"))) {
      result.words[Ret::ReturnCode] = build->buildConfig(errorWriter);
    }
  } catch (...) {
    result.words[Ret::ReturnCode] = -13;
  }
  debugXmlToRet(errorWriter, result);
  return result;
}

Ret QuenvexC::getSystemConfig(ApiParameterWriter& out) {
  Ret result(-1);
  errorWriter.stream().Discard();
  try {
    emptyAndTerminate(out);
    auto* build = dynamic_cast<ApiBuildConfig*>(getApiMethod("buildConfig"));
    auto* tree = dynamic_cast<ApiGetObjectTree*>(getApiMethod("getObjectTree"));
    if (build != nullptr && tree != nullptr) {
      result.words[Ret::ReturnCode] = build->buildConfig(errorWriter);
      if (result.words[Ret::ReturnCode] == 0) {
        result.words[Ret::ReturnCode] = tree->getObjectXmlTree(out, errorWriter);
        if (result.words[Ret::ReturnCode] == 0 && out.stream().Overflowed()) result.words[Ret::ReturnCode] = -14;
      }
    }
    terminate(out);
  } catch (const VStreamException&) {
    result.words[Ret::ReturnCode] = overflowCode(out, errorWriter);
    terminate(out);
  } catch (...) {
    result.words[Ret::ReturnCode] = -13;
  }
  appendLog("/var/log/storcfg.txt", u32("\ntime=%" PRIu32, static_cast<uint32_t>(std::time(nullptr))),
            result.words[Ret::ReturnCode], false, out, errorWriter);
  debugXmlToRet(errorWriter, result);
  return result;
}

Ret QuenvexC::getControllerCount(ApiParameterWriter& out) {
  Ret result(-1);
  errorWriter.stream().Discard();
  try {
    emptyAndTerminate(out);
    if (auto* command = dynamic_cast<ApiGetControllerCount*>(getApiMethod("getControllerCount"))) {
      uint32_t count = 0;
      result.words[Ret::ReturnCode] = command->getControllerCount(count, errorWriter);
      if (result.words[Ret::ReturnCode] != 0) count = 0;
      out.putRaw("<getControllerCount count=\"");
      out.stream().Put(static_cast<unsigned long long>(count), 4u);
      out.putRaw("\" />");
      terminate(out);
    }
  } catch (...) {
    result.words[Ret::ReturnCode] = -13;
  }
  debugXmlToRet(errorWriter, result);
  return result;
}

Ret QuenvexC::getControllerCount(uint32_t& count) {
  Ret result(-1);
  errorWriter.stream().Discard();
  try {
    if (auto* command = dynamic_cast<ApiGetControllerCount*>(getApiMethod("getControllerCount"))) {
      result.words[Ret::ReturnCode] = command->getControllerCount(count, errorWriter);
      if (result.words[Ret::ReturnCode] != 0) count = 0;
    }
  } catch (...) {
    result.words[Ret::ReturnCode] = -13;
  }
  debugXmlToRet(errorWriter, result);
  return result;
}

Ret QuenvexC::getEvents(const Addr& address, uint32_t, ApiParameterWriter& out) {
  Ret result(-1);
  errorWriter.stream().Discard();
  try {
    emptyAndTerminate(out);
    StorObjectC* node = activeSystem != nullptr ? activeSystem->getChild(address, true) : nullptr;
    if (node == nullptr) return Ret(-12);
    auto* command = dynamic_cast<ApiGetEvents*>(node->getApiMethod("getEvents"));
    if (command == nullptr) return Ret(-1);
    result.words[Ret::ReturnCode] = command->getEvents(out, errorWriter);
    if (result.words[Ret::ReturnCode] == 0 && out.stream().Overflowed()) result.words[Ret::ReturnCode] = -14;
    terminate(out);
  } catch (const VStreamException&) {
    result.words[Ret::ReturnCode] = overflowCode(out, errorWriter);
    terminate(out);
  } catch (...) {
    result.words[Ret::ReturnCode] = -13;
  }
  appendLog("/var/log/storevt.txt", u32("\n\nctlrNum=%" PRIu32, address.adapterID), result.words[Ret::ReturnCode],
            false, out, errorWriter);
  debugXmlToRet(errorWriter, result);
  return result;
}

Ret QuenvexC::getTasks(const Addr& address, ApiParameterWriter& out) {
  Ret result(-1);
  errorWriter.stream().Discard();
  try {
    StorObjectC* node = activeSystem != nullptr ? activeSystem->getChild(address, true) : nullptr;
    if (node == nullptr) return Ret(-12);
    auto* command = dynamic_cast<ApiGetTasks*>(node->getApiMethod("getTasks"));
    if (command == nullptr) return Ret(-1);
    result.words[Ret::ReturnCode] = command->getTasks(out, errorWriter);
    if (result.words[Ret::ReturnCode] == 0 && out.stream().Overflowed()) result.words[Ret::ReturnCode] = -14;
  } catch (const VStreamException&) {
    result.words[Ret::ReturnCode] = overflowCode(out, errorWriter);
  } catch (...) {
    result.words[Ret::ReturnCode] = -13;
  }
  std::string header = u32("\n\nctlrNum=%" PRIu32, address.adapterID);
  if (address.logicalDriveID != Addr::NotSet) {
    header += u32(", logicalId=%" PRIu32, address.logicalDriveID);
  } else if (address.channelID != Addr::NotSet) {
    header += u32(", busNum=%" PRIu32, address.channelID);
    header += u32(", devId=%" PRIu32, address.deviceID);
  }
  appendLog("/var/log/stortsk.txt", header, result.words[Ret::ReturnCode], true, out, errorWriter);
  debugXmlToRet(errorWriter, result);
  return result;
}
