// The process-wide list of user rewrite rules of inverse normalization.
//
// A host adds (spoken form -> written form) pairs at run time; both inverse
// normalization drivers ask them first, and a rule matches a span only as a
// whole, ignoring letter case and white space at its ends. Keys are stored
// lower-cased (full Unicode case mapping) and otherwise untouched. The list is
// guarded by one reader-writer lock: lookups and counting share it, changes
// take it alone. Nothing here calls out while holding the lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::custom_rules {

void add_rule(std::string_view spoken, std::string_view written);
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();
// The written form of the rule whose key equals the lower-cased, trimmed span.
std::optional<std::string> parse(std::string_view span);

}  // namespace voxlet::itn::custom_rules
