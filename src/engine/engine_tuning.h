#pragma once
// Settings of the engine that tests and the benchmark change, to reach paths
// that only large results take otherwise. Each returns the one it replaces.
#include <cstddef>

// Results of at least this many bytes are written past the caches.
std::size_t SetStreamingThreshold(std::size_t bytes);
// Results of at least this many bytes are spread over several threads, when
// more than one is asked for.
std::size_t SetThreadingThreshold(std::size_t bytes);
