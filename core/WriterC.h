#pragma once

// The abstract attribute writer: every object written as XML names its attributes to one.
// Callers write 32-bit signed quantities as long long, unsigned ones as unsigned long long.
class WriterC {
 public:
  virtual ~WriterC() = default;
  virtual void write(const char* name, long long value) = 0;
  virtual void write(const char* name, unsigned long long value) = 0;
  virtual void write(const char* name, double value) = 0;
  virtual void write(const char* name, char value) = 0;
  virtual void write(const char* name, bool value) = 0;
  virtual void write(const char* name, const char* value) = 0;
};
