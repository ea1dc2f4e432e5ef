// Normalization of serial numbers and codes ("B-52" -> "B-fifty two", "C3PO"
// -> "C three PO", "10/s" -> "ten per S"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en::serial {

std::optional<std::string> parse(std::string_view span);
bool render_segment(std::string_view segment, std::string& out);

}  // namespace voxlet::itn::tn::en::serial
