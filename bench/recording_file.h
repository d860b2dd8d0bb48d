#pragma once
// A recording as the recorder writes it, for the benchmarks that read one back.

#include <string>

namespace korvane::bench {

// A first-order motor with whole-RPM reports and +-1 RPM of noise at the line's full rate,
// set between 100 and 400 every 10 s, for `seconds`. Returns the rows written, or -1.
long writeRecording(const std::string& path, int seconds);

}  // namespace korvane::bench
