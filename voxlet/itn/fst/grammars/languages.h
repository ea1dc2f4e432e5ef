// The grammars of each language, written with the combinators of common.h.
#pragma once

#include "voxlet/itn/fst/grammars/common.h"

namespace voxlet::itn::fst::grammars {

LanguageGrammars build_de();
LanguageGrammars build_en();
LanguageGrammars build_es();
LanguageGrammars build_fr();
LanguageGrammars build_hi();
LanguageGrammars build_ja();
LanguageGrammars build_zh();

}  // namespace voxlet::itn::fst::grammars
