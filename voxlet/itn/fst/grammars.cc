#include "voxlet/itn/fst/grammars.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_paths.h"

namespace voxlet::itn::fst {

namespace stored {
#define VOXLET_STORED(name)           \
  extern const unsigned char name[]; \
  extern const std::size_t name##_size;
VOXLET_STORED(de_classify)
VOXLET_STORED(de_verbalize)
VOXLET_STORED(en_classify)
VOXLET_STORED(en_verbalize)
VOXLET_STORED(en_post)
VOXLET_STORED(es_classify)
VOXLET_STORED(es_verbalize)
VOXLET_STORED(fr_classify)
VOXLET_STORED(fr_verbalize)
VOXLET_STORED(hi_classify)
VOXLET_STORED(hi_verbalize)
VOXLET_STORED(hi_post)
VOXLET_STORED(ja_classify)
VOXLET_STORED(ja_verbalize)
VOXLET_STORED(zh_classify)
VOXLET_STORED(zh_verbalize)
#undef VOXLET_STORED
}  // namespace stored

namespace {

// An object of this library's own, whose address tells which file holds it.
const char kHere = 0;

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const std::string& ready_image_dir() {
  static const std::string dir = [] {
    // Beside the library that holds this code; a program that holds it
    // itself (linked statically, in the build tree) reads them where the
    // build wrote them.
    std::string beside;
    Dl_info info{};
    if (::dladdr(&kHere, &info) != 0 && info.dli_fname != nullptr) {
      const std::string module = info.dli_fname;
      const std::size_t slash = module.rfind('/');
      beside = (slash == std::string::npos ? std::string(".") : module.substr(0, slash)) + "/voxlet_itn_grammars";
      if (is_dir(beside)) return beside;
    }
    const std::string built = VOXLET_ITN_GRAMMAR_DIR;
    if (is_dir(built) || beside.empty()) return built;
    return beside;  // neither is there: a missing image names where it belongs
  }();
  return dir;
}

std::string LazyGrammar::imagePath() const {
  if (!image_.empty()) return std::string(image_);
  std::string name(file_);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".fst") == 0) name.resize(name.size() - 4);
  return ready_image_dir() + "/" + name + ".ready";
}

const Grammar& LazyGrammar::get() const {
  std::call_once(once_, [this] {
    const std::string image = imagePath();
    try {
      grammar_ = new Grammar(map_ready(image));  // kept for the life of the process
    } catch (const GrammarError& e) {
      // An image is a file that can go missing or be damaged after the
      // build; the stored form in the library cannot. The text still reads
      // right, only the first call is slower: say why, once.
      std::fprintf(stderr, "voxlet_itn: grammar %.*s: %s; decoding the built-in grammar instead\n",
                   static_cast<int>(file_.size()), file_.data(), e.what());
      std::fflush(stderr);
      try {
        grammar_ = new Grammar(decode_gz(bytes_, *size_));
      } catch (const GrammarError& stored) {
        std::fprintf(stderr, "voxlet_itn: fatal: grammar %.*s: %s\n", static_cast<int>(file_.size()), file_.data(),
                     stored.what());
        std::fflush(stderr);
        std::abort();
      }
    }
    decodes_.fetch_add(1, std::memory_order_release);
    loaded_.store(true, std::memory_order_release);
  });
  return *grammar_;
}

#define VOXLET_GRAMMAR(lang, ROLE, name, file) \
  namespace lang {                                \
  const LazyGrammar ROLE(stored::name, &stored::name##_size, file); \
  }
VOXLET_GRAMMAR(de, CLASSIFY, de_classify, "de_classify.fst")
VOXLET_GRAMMAR(de, VERBALIZE, de_verbalize, "de_verbalize.fst")
VOXLET_GRAMMAR(en, CLASSIFY, en_classify, "en_classify.fst")
VOXLET_GRAMMAR(en, VERBALIZE, en_verbalize, "en_verbalize.fst")
VOXLET_GRAMMAR(en, POST, en_post, "en_postprocess.fst")
VOXLET_GRAMMAR(es, CLASSIFY, es_classify, "es_classify.fst")
VOXLET_GRAMMAR(es, VERBALIZE, es_verbalize, "es_verbalize.fst")
VOXLET_GRAMMAR(fr, CLASSIFY, fr_classify, "fr_classify.fst")
VOXLET_GRAMMAR(fr, VERBALIZE, fr_verbalize, "fr_verbalize.fst")
VOXLET_GRAMMAR(hi, CLASSIFY, hi_classify, "hi_classify.fst")
VOXLET_GRAMMAR(hi, VERBALIZE, hi_verbalize, "hi_verbalize.fst")
VOXLET_GRAMMAR(hi, POST, hi_post, "hi_postprocess.fst")
VOXLET_GRAMMAR(ja, CLASSIFY, ja_classify, "ja_classify.fst")
VOXLET_GRAMMAR(ja, VERBALIZE, ja_verbalize, "ja_verbalize.fst")
VOXLET_GRAMMAR(zh, CLASSIFY, zh_classify, "zh_classify.fst")
VOXLET_GRAMMAR(zh, VERBALIZE, zh_verbalize, "zh_verbalize.fst")
#undef VOXLET_GRAMMAR

const LazyGrammar* const* all_grammars(std::size_t* count) {
  static const LazyGrammar* const kAll[] = {
      &de::CLASSIFY, &de::VERBALIZE, &en::CLASSIFY,  &en::VERBALIZE, &en::POST,      &es::CLASSIFY,
      &es::VERBALIZE, &fr::CLASSIFY, &fr::VERBALIZE, &hi::CLASSIFY,  &hi::VERBALIZE, &hi::POST,
      &ja::CLASSIFY, &ja::VERBALIZE, &zh::CLASSIFY,  &zh::VERBALIZE};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

}  // namespace voxlet::itn::fst
