# The seven-language grammar normalizers: first use of a language (mapping
# its grammar images, or decoding their stored forms) and a 30-word sentence
# per language.
# The first call of each language in a process of its own: its processor time.
if(TARGET voxlet_itn_static)
  corvel_bench(itn_grammar_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/itn_grammar_bench.cc LIBS voxlet_itn_static)
  corvel_bench(itn_first_call_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/itn_first_call_bench.cc LIBS voxlet_itn_static)
endif()
