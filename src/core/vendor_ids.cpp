/*
 * Maps selector text and item indexes onto kVendors, where the index is the table position.
 */
#include "core/vendor_ids.h"

#include <string>

#include "core/text_convert.h"

std::optional<int> vendor_index_for_text(std::string_view text) {
  // Both sides are lowered, so " motorola " matches item 1.
  const std::string wanted = ascii_lower(trim_blanks(text));
  for (size_t i = 0; i < kVendors.size(); ++i) {
    if (wanted == ascii_lower(kVendors[i].name)) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<int> vendor_id_for_index(int item_index) {
  if (item_index < 0 || static_cast<size_t>(item_index) >= kVendors.size()) return std::nullopt;
  return kVendors[static_cast<size_t>(item_index)].id;
}
