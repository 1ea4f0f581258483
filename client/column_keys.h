// Column keys: the item names of a file made unique, so that a table can be keyed by them.
#pragma once
#include <string>
#include <vector>

namespace kivclient {

// The item names in their order; a name that was given before gets ".1", ".2", ... (the
// first number whose key is not taken yet), as pandas names repeated columns:
// a, b, a, a.1, a -> a, b, a.1, a.1.1, a.2.
std::vector<std::string> ColumnKeys(const std::vector<std::string>& names);
std::vector<std::u16string> ColumnKeys(const std::vector<std::u16string>& names);

}  // namespace kivclient
