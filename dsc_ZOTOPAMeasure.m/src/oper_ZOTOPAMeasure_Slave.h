// The slave side's helpers: the quoted stream file name of the slave's
// argument vector, and the texts the master prints for a slave.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace oper_ZOTOPAMeasure_Slave {

// The slave program's name: the program started and its argv[0].
constexpr const char* kProgramName = "dsc_ZOTOPAMeasure_EXE";

// `text` between double quotes, NUL-terminated: built in a 128-byte buffer
// inside the object when it fits (length plus 3), else in an allocated one.
class QuotedName {
 public:
  static constexpr size_t kStackBytes = 128;
  explicit QuotedName(std::string_view text);
  QuotedName(const QuotedName&) = delete;
  QuotedName& operator=(const QuotedName&) = delete;

  char* c_str() { return data_; }
  bool OnStack() const { return heap_ == nullptr; }

 private:
  char stack_[kStackBytes];
  std::unique_ptr<char[]> heap_;
  char* data_;
};

}  // namespace oper_ZOTOPAMeasure_Slave
