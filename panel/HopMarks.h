#pragma once
// Marks on a report's way from the line to Edit1, for the benchmark's breakdown of the
// latency. Only the benchmark's own build of the window defines KORVANE_HOP_MARKS and
// supplies markHop; in every other build a mark is nothing at all.

namespace korvane {

enum class Hop { Decoded, Posted, Dispatched, SetText };

#ifdef KORVANE_HOP_MARKS
void markHop(Hop hop);  // any thread
#else
inline void markHop(Hop) {}
#endif

}  // namespace korvane
