/* The text normalization library's C interface.
 *
 * Every text argument is a NUL-terminated UTF-8 string that the library reads
 * and does not keep. Every text result (all but nemo_version) is a new buffer
 * owned by the caller and released exactly once with nemo_free_string. NULL is
 * the only error signal: a NULL argument, bytes that are not UTF-8, or a result
 * that would hold a NUL byte. No exception ever leaves these functions; a fault
 * that cannot be reported as NULL ends the process. Every function may be
 * called from any number of threads at once. */
#ifndef VOXLET_ITN_NEMO_NORMALIZATION_H
#define VOXLET_ITN_NEMO_NORMALIZATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NEMO_EXPORT __attribute__((visibility("default")))

/* Inverse normalization (spoken -> written) of the whole text as one expression. */
NEMO_EXPORT char* nemo_normalize(const char* text);
/* Inverse normalization of a sentence: span limit 16, both options off. */
NEMO_EXPORT char* nemo_normalize_sentence(const char* text);
/* max_span_tokens 0 means 16; a flag is on when nonzero. */
NEMO_EXPORT char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation,
                                                       uint32_t max_span_tokens,
                                                       int32_t keep_second);
/* English normalization (written -> spoken), one expression / a sentence. */
NEMO_EXPORT char* nemo_tn_normalize(const char* text);
NEMO_EXPORT char* nemo_tn_normalize_sentence(const char* text);
/* Grammar-based normalization (written -> spoken) in one language; `lang` is
 * exactly one of "en", "zh", "ja", "fr", "es", "de", "hi" (anything else gives
 * NULL). The first call for a language loads its grammars. A text is read
 * sentence by sentence; one with a sentence of more than 16 KiB (nowhere to cut
 * it at a sentence end or a line break) gives NULL. */
NEMO_EXPORT char* nemo_tn_fst(const char* text, const char* lang);

/* User rewrite rules of inverse normalization. */
NEMO_EXPORT void nemo_add_rule(const char* spoken, const char* written);
NEMO_EXPORT int32_t nemo_remove_rule(const char* spoken);
NEMO_EXPORT void nemo_clear_rules(void);
NEMO_EXPORT uint32_t nemo_rule_count(void);

/* Releases a string returned by this interface; NULL is ignored. */
NEMO_EXPORT void nemo_free_string(char* s);
/* A constant string owned by the library ("0.3.0"); never release it. */
NEMO_EXPORT const char* nemo_version(void);

#ifdef __cplusplus
}
#endif

#endif
