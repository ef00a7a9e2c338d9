// The verdict's output files, through the platform layer's one atomic writer:
// the report's stream appends to the temporary file as it is produced.
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <streambuf>

#include "ZOTWriteFileAtomically.h"

namespace verdict {
namespace {

// A stream buffer over a ZOTAtomicFile; the file buffers the bytes itself,
// so this one only gathers the characters written one by one.
class AtomicFileBuf : public std::streambuf {
 public:
  explicit AtomicFileBuf(ZOTAtomicFile& file) : file_(file) { setp(room_, room_ + sizeof room_); }
  ~AtomicFileBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    sync();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    sync();
    file_.Append(std::string_view(s, static_cast<size_t>(n)));
    return n;
  }
  int sync() override {
    file_.Append(std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())));
    setp(room_, room_ + sizeof room_);
    return 0;
  }

 private:
  ZOTAtomicFile& file_;
  char room_[512];
};

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string* error) {
  bool made = false;
  const long rc = ZOTWriteFileAtomically(ZOTUnicodeString(path),
                                         [&](ZOTAtomicFile& file) {
                                           made = file.IsOpen();
                                           AtomicFileBuf buf(file);
                                           std::ostream out(&buf);
                                           // Out of memory in a writer reaches the
                                           // caller, not only the stream's state.
                                           out.exceptions(std::ios::badbit);
                                           write(out);
                                           out.flush();
                                           return static_cast<bool>(out);
                                         },
                                         {.durable = true});
  if (rc == 0) return true;
  const int err = errno;
  *error = std::string("cannot ") + (made ? "write" : "create a temporary file for") + " \"" +
           path + "\": " + std::strerror(err);
  return false;
}

bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* error) {
  return WriteFileAtomically(
      path,
      [&](std::ostream& out) { out.write(text.data(), static_cast<std::streamsize>(text.size())); },
      error);
}

}  // namespace verdict
