// Writing an output file so that a reader never sees it half written: the
// text goes to a temporary file beside it, which is then renamed over it.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace verdict {

// `write` puts the file's text into the stream it is given. Returns false
// with `error` set (the file named) when the file cannot be written; an
// existing file of that name is then left as it was.
bool WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string* error);
bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* error);

}  // namespace verdict
