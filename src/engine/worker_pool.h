#pragma once
// The threads one enlargement is spread over: a pool made on first use and
// kept, which grows to the most threads asked for, and the default count.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Runs task(0) to task(count - 1), each once, on the calling thread and up to
// count - 1 of the pool's threads, and returns when all have run. Tasks must
// not throw. Several callers may run at once; they share the pool.
void RunOnWorkers(std::size_t count, const std::function<void(std::size_t)>& task);

// The most threads a count may name.
constexpr unsigned kMostThreads = 4096;

// A thread count as a user writes it: a whole number from 1 to kMostThreads, in
// decimal digits alone. Anything else (empty, 0, signs, spaces) is none.
std::optional<unsigned> ThreadCountNamed(std::string_view text);

// BMX_THREADS as a thread count; none where it is unset or no count.
std::optional<unsigned> ThreadsSetting();

// The cores this process may run on (its affinity mask), at least 1.
unsigned CoresAvailable();

// The threads of one enlargement when the caller names none: BMX_THREADS if
// it holds a valid count, else CoresAvailable(). Read once.
unsigned EngineThreads();
// A message for a BMX_THREADS value that is not a valid count; empty when it
// is unset or valid.
std::string ThreadsSettingError();
