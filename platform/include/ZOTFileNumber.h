// ZOTFileNumber: owns one file number opened with ZOTFOpen and closes it when
// it goes out of scope, on every path out of the code that opened it.
#pragma once

#include "ZOTFile.h"
#include "ZOTUnicodeString.h"

class ZOTFileNumber {
 public:
  ZOTFileNumber() = default;
  ~ZOTFileNumber() { Close(); }
  ZOTFileNumber(const ZOTFileNumber&) = delete;
  ZOTFileNumber& operator=(const ZOTFileNumber&) = delete;

  // Closes the file held, if any, then opens `path` as ZOTFOpen does.
  // Returns ZOTFOpen's result; on a failure nothing is held.
  long Open(const ZOTUnicodeString& path, const char* mode) {
    Close();
    int number = -1;
    const long rc = ZOTFOpen(path, mode, number);
    if (rc == 0) number_ = number;
    return rc;
  }
  // Closes the file held now rather than at the end of the scope. Returns
  // ZOTFClose's result, or 0 when nothing is held.
  long Close() {
    if (number_ < 0) return 0;
    const int number = number_;
    number_ = -1;
    return ZOTFClose(number);
  }

  bool IsOpen() const { return number_ >= 0; }
  // The file number, or -1 when nothing is held.
  int Get() const { return number_; }

 private:
  int number_ = -1;
};
