// TODO log: the package logger has not landed yet; these lines keep every
// message compiled so that switching them on is a one-line change.
#pragma once

#include <string>

#define VOXLET_DLOG(category, level, msg)   \
  do {                                      \
    if (false) {                            \
      std::string voxlet_dlog_text_ = (msg); \
      (void)voxlet_dlog_text_;              \
      (void)(category);                     \
    }                                       \
  } while (0)
