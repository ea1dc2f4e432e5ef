// Runs the SciPy/NumPy reference script on one job and returns its answer.
// Scratch files carry the process id so parallel test processes never meet.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "build_paths.h"

namespace voxlet::testing {

// Writes the job to a scratch file, passes its path to the script and collects standard output
// until end of file. If popen fails or the script prints nothing, the empty text makes json::parse
// throw, which fails the calling test.
inline nlohmann::json runClusteringOracle(const nlohmann::json& job) {
  // Separates successive calls within one process: process 812 writes voxlet-oracle-812-0.json,
  // then voxlet-oracle-812-1.json.
  static int counter = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("voxlet-oracle-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".json");
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before Python opens it.
  std::ofstream(path) << job.dump();
  const std::string command = std::string("/usr/bin/python3 ") + VOXLET_SOURCE_DIR +
                              "/diarizer/clustering/testdata/oracle.py " + path.string();
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // Waits for the script to exit, so the file is not removed while still in use.
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return nlohmann::json::parse(output);
}

// Deterministic points around a few well separated centres.
inline std::vector<std::vector<double>> blobPoints(size_t perBlob, size_t blobs, size_t dimension, double spread,
                                                   uint64_t seed) {
  uint64_t state = seed;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps 53 bits and the divisor is 2^53, giving a double in [0, 1).
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::vector<std::vector<double>> centres(blobs, std::vector<double>(dimension));
  for (auto& c : centres) {
    for (double& v : c) v = uniform() * 2.0 - 1.0;
  }
  std::vector<std::vector<double>> points;
  for (size_t i = 0; i < perBlob * blobs; ++i) {
    // Blobs are interleaved, so point i belongs to blob i % blobs; the tests derive labels from
    // this.
    auto p = centres[i % blobs];
    for (double& v : p) v += (uniform() - 0.5) * spread;
    points.push_back(p);
  }
  return points;
}

}  // namespace voxlet::testing
