// Writing an output file so that a reader never sees it half written: the
// text goes to a temporary file beside it, which is then renamed over it.
#pragma once

#include <string>
#include <string_view>

namespace verdict {

// Returns false with `error` set (the file named) when the file cannot be
// written; an existing file of that name is then left as it was.
bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* error);

}  // namespace verdict
