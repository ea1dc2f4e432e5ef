// A Parakeet vocabulary: token id to SentencePiece piece, verbatim.
#pragma once

#include <string>
#include <unordered_map>

namespace voxlet {

using Vocabulary = std::unordered_map<int, std::string>;

}  // namespace voxlet
