// The program's version on POSIX: the text compiled in; see version.h.
#include "platform/version.h"

namespace drvvzt {

std::string_view VersionText() { return CompiledVersionText(); }

}  // namespace drvvzt
