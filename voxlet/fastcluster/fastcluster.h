// Centroid-linkage agglomerative clustering behind a flat C interface.
//
// fastcluster_compute_centroid_linkage clusters n points of d 64-bit values
// (row-major) under the Euclidean distance and writes n - 1 dendrogram rows of
// four values each: [smaller id, larger id, centroid distance, member count],
// the layout of SciPy's linkage matrix. Points have ids 0..n-1; the node made
// by merge k has id n + k. Every failure is a status code: no exception ever
// leaves the function, it keeps no state between calls (re-entrant) and it
// neither keeps nor frees the caller's buffers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status codes, tested in this order: 1 null pointer; 0 for n = 0; 1 for
// d = 0; 2 when n or d is 2^31 or more; 3 when outputLength < 4n - 4; 0 for
// n = 1 (nothing written); 0 on success. 4: an internal allocation failed;
// 5: a squared distance came out NaN; 255: any other failure.
uint32_t fastcluster_compute_centroid_linkage(const double* points, uint64_t count,
                                              uint64_t dimension, double* output,
                                              uint64_t outputLength);

#ifdef __cplusplus
}
#endif
