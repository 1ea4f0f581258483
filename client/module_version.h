// The library's version, as its module's version resource gives it.
#pragma once
#include <string>

namespace kivclient {

// The product version text of the module file at modulePath ("2.12.0"), read with the
// version API: the ProductVersion text of the first translation, else the fixed part's
// product version. Empty with reason set when the module has no readable version resource.
std::string ModuleVersion(const std::u16string& modulePath, std::string& reason);
// The same from the bytes of a version resource (as the module holds it, or as a client that
// links the library in builds it).
std::string ResourceVersion(const void* resource, std::string& reason);

}  // namespace kivclient
