// Unicode text facilities of custom vocabulary boosting: full lower-casing,
// compatibility normalisation, diacritic folding, character classes and
// UTF-8 checks, all on UTF-8 std::string values.
//
// Pure functions over ICU's common library; safe from any thread. Invalid
// UTF-8 never crashes them: malformed bytes are carried through unchanged
// where a text is rebuilt, and count as no letter where a class is asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::vocabulary_text {

// Full Unicode lower-casing (root locale). ASCII takes a fast path.
std::string lowercased(std::string_view text);
// Upper-cases one character (a grapheme cluster), fully.
std::string uppercased(std::string_view text);
// Unicode NFKC (compatibility composition).
std::string nfkc(std::string_view text);
// Folds diacritics away (canonical decomposition without combining marks,
// then recomposed), the way a diacritic-insensitive comparison sees a text.
std::string foldingDiacritics(std::string_view text);

bool isValidUTF8(std::string_view text);

// The Unicode scalars of a UTF-8 text; a malformed byte gives -1.
std::vector<int32_t> scalars(std::string_view text);

// General-category tests on one scalar.
bool isLetter(int32_t c);          // L
bool isMark(int32_t c);            // M
bool isNumber(int32_t c);          // N
bool isDecimalDigit(int32_t c);    // Nd
bool isControlOrFormat(int32_t c); // Cc, Cf
bool isSpaceSeparator(int32_t c);  // Zs
bool isMathOrCurrency(int32_t c);  // Sm, Sc
bool isOpeningPunctuation(int32_t c);  // Ps, Pi
bool isClosingPunctuation(int32_t c);  // Pe, Pf
bool isUppercase(int32_t c);
bool isLowercase(int32_t c);
// White space and line breaks as the platform's character sets name them.
bool isWhitespace(int32_t c);
bool isNewline(int32_t c);
// The line breaks that separate lines of a vocabulary file: LF, CR, VT, FF,
// NEL, LS, PS (CR LF counts once).
bool isLineBreak(int32_t c);

// Trims white space and line breaks at both ends.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);
// Trims white space (not line breaks) at both ends.
std::string_view trimmedWhitespace(std::string_view text);
// Trims spaces and tabs at both ends.
std::string_view trimmedSpacesAndTabs(std::string_view text);

// Appends the UTF-8 form of a scalar.
void appendScalar(std::string& out, int32_t c);

}  // namespace voxlet::vocabulary_text
