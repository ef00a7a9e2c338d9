// The slave side's helpers: the quoted stream file name of the slave's
// argument vector, the texts the master prints for a slave, and the slave's
// entry for a batch of logs.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace oper_ZOTOPAMeasure_Slave {

// The slave program's name: the program started and its argv[0].
constexpr const char* kProgramName = "dsc_ZOTOPAMeasure_EXE";

// The first argument that starts the slave on a batch of logs:
//   dsc_ZOTOPAMeasure_EXE --batch LIST OUTPUT-DIRECTORY
// LIST (ZOTOPAMeasure_BatchList) names each log and its stream file.
constexpr const char* kBatchFlag = "--batch";

// A slave entry for one log, with oper_ZOTOPAMeasure::main's arguments.
using OneLog = int (*)(int argc, char** argv, char** envp);

// The slave's entry for a batch: argv[1] is kBatchFlag, argv[2] the list
// file, argv[3] the output directory (may be missing). For each log of the
// list in turn it runs `one` as a slave given that log alone (program,
// stream file, output directory, log) and appends the log's exit status to
// the list's done file, so that the master knows each log's end even when
// this process ends halfway. Returns 0 when every log succeeded, 1 when one
// failed or the list cannot be used (then nothing is recorded).
int RunBatch(int argc, char** argv, char** envp, OneLog one);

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
