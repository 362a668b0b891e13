#pragma once

#include <array>
#include <optional>
#include <string_view>

// The vendors whose ID the tool writes, in the order of the vendor selector's items.
struct Vendor {
  std::string_view name;
  int id;
};
inline constexpr std::array<Vendor, 4> kVendors = {
    {{"Cisco", 0x10D0}, {"Motorola", 0x10BC}, {"Technicolor", 0x10CB}, {"Pace", 0x10FD}}};

// The machine's vendor index while the selector names no vendor.
inline constexpr int kNoVendor = -1;

// The log line when the selector names no vendor: nothing is written then.
inline constexpr char kChooseVendorLine[] =
    "No vendor chosen: choose Cisco, Motorola, Technicolor or Pace from the list";

// The item that a text in the vendor selector names: one of the vendors' names in any case, blanks
// around it ignored. Any other text names none.
std::optional<int> vendor_index_for_text(std::string_view text);

// The ID of the vendor at an item index; none outside the list.
std::optional<int> vendor_id_for_index(int item_index);
