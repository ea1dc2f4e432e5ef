// The grammar compiler: builds one language's grammars and writes them in
// their stored form (one gzip member per grammar, holding the OpenFST binary
// file) as a C++ source of constant byte arrays, and in their ready form
// (grammar.h) as one image file per grammar in <image dir>.
//
//   voxlet_grammar_compiler <lang> <out.cc> <image dir> [--lexicon name=path ...] [--check "input" ...]
//
// --lexicon names a dictionary the language's grammars read (lexicon.h).
// --check applies CLASSIFY to each input and prints the tagged text, for
// people writing grammars.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "voxlet/itn/fst/grammar.h"
#include "voxlet/itn/fst/grammars/languages.h"

namespace g = voxlet::itn::fst::grammars;

namespace {

// The bytes as one string literal (the array holds its NUL besides): a
// compiler reads a literal of megabytes in moments, where a list of as many
// numbers took it minutes and gigabytes. Every byte that is not a plain
// printable character is a three-digit octal escape, which no digit after
// it can lengthen.
void bytes(std::ostream& os, const std::string& name, const std::string& data) {
  os << "extern const unsigned char " << name << "[] =\n\"";
  static const char* const kOctal = "01234567";
  std::size_t column = 0;
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '?') {
      os << c;
      ++column;
    } else {
      os << '\\' << kOctal[b >> 6] << kOctal[(b >> 3) & 7] << kOctal[b & 7];
      column += 4;
    }
    if (column >= 120) {
      os << "\"\n\"";
      column = 0;
    }
  }
  os << "\";\nextern const std::size_t " << name << "_size = " << data.size() << ";\n";
}

// Writes `data` to `path` whole or not at all: a process that has the old
// image mapped keeps reading the old file.
bool write_file(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream os(tmp, std::ios::binary | std::ios::trunc);
    os.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!os.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool emit(std::ostream& os, const std::string& lang, const std::string& role, const std::string& file,
          const std::string& image_dir, const g::G& grammar) {
  const std::string stored = voxlet::itn::fst::gzip_member(g::binary(grammar), file);
  std::cerr << file << ": " << grammar.states() << " states, " << grammar.arcs() << " arcs, " << stored.size()
            << " bytes stored\n";
  const std::string name = lang + "_" + role;
  bytes(os, name, stored);
  // The ready form, from the stored form as the library would decode it.
  const std::string ready = voxlet::itn::fst::ready_form(
      voxlet::itn::fst::decode_gz(reinterpret_cast<const unsigned char*>(stored.data()), stored.size()));
  std::cerr << file << ": " << ready.size() << " bytes ready\n";
  const std::string image = image_dir + "/" + file.substr(0, file.size() - 4) + ".ready";
  if (!write_file(image, ready)) {
    std::fprintf(stderr, "cannot write %s\n", image.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <lang> <out.cc> <image dir> [--lexicon name=path...] [--check text...]\n",
                 argv[0]);
    return 2;
  }
  const std::string lang = argv[1];
  const std::string image_dir = argv[3];
  int arg = 4;
  g::LexiconPaths paths;
  for (; arg + 1 < argc && std::strcmp(argv[arg], "--lexicon") == 0; arg += 2) {
    const std::string spec = argv[arg + 1];
    const std::size_t eq = spec.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "--lexicon wants name=path, not %s\n", spec.c_str());
      return 2;
    }
    paths[spec.substr(0, eq)] = spec.substr(eq + 1);
  }
  g::Lexicon lexicon;
  try {
    lexicon = g::read_lexicon(lang, paths);
  } catch (const g::LexiconError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (lexicon.nouns.size() != 0) {
    std::cerr << lang << " lexicon: " << lexicon.nouns.masculine.size() << " masculine, "
              << lexicon.nouns.feminine.size() << " feminine, " << lexicon.nouns.neuter.size() << " neuter noun forms, "
              << lexicon.nouns.ambiguous << " without a clear gender, " << lexicon.plural_nouns.size()
              << " plurals, " << lexicon.transitive_verbs.size() << " finite forms of verbs with an object\n";
  }
  if (!lexicon.measure_words.empty()) {
    std::cerr << lang << " lexicon: " << lexicon.measure_words.size() << " measure words, "
              << lexicon.measured_nouns.size() << " words counted with one\n";
  }
  g::LanguageGrammars gr;
  if (lang == "de") gr = g::build_de(lexicon);
  else if (lang == "en") gr = g::build_en();
  else if (lang == "es") gr = g::build_es(lexicon);
  else if (lang == "fr") gr = g::build_fr(lexicon);
  else if (lang == "hi") gr = g::build_hi();
  else if (lang == "ja") gr = g::build_ja();
  else if (lang == "zh") gr = g::build_zh(lexicon);
  else {
    std::fprintf(stderr, "unknown language %s\n", lang.c_str());
    return 2;
  }
  if (arg < argc && std::strcmp(argv[arg], "--check") == 0) {
    for (int i = arg + 1; i < argc; ++i) {
      bool ok = false;
      std::string out = g::apply_best(gr.classify, argv[i], &ok);
      std::cout << argv[i] << " => " << (ok ? out : "(no path)") << "\n";
    }
    return 0;
  }
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream os(tmp, std::ios::binary);
    os << "// Generated by voxlet_grammar_compiler from the grammar sources; do not edit.\n"
       << "#include <cstddef>\nnamespace voxlet::itn::fst::stored {\n";
    // Empty arcs go first: optimize() reads each as a symbol of its own, and
    // then every copy of a piece reached through a different number of them
    // (each token of a sentence, through its closures) stays a copy.
    bool written = emit(os, lang, "classify", lang + "_classify.fst", image_dir, g::optimize(g::finish(gr.classify)));
    g::G verbalize = g::optimize(g::finish(gr.verbalize));
    if (gr.verbalize_as_is.states() > 0) verbalize = g::finish(verbalize | g::finish(gr.verbalize_as_is));
    written = written && emit(os, lang, "verbalize", lang + "_verbalize.fst", image_dir, verbalize);
    if (gr.has_post) {
      written = written && emit(os, lang, "post", lang + "_postprocess.fst", image_dir, g::optimize(g::finish(gr.post)));
    }
    if (!written) return 1;
    os << "}  // namespace voxlet::itn::fst::stored\n";
    if (!os) {
      std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::perror("rename");
    return 1;
  }
  return 0;
}
