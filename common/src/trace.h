#pragma once
// Inside the module: the module number and line kinds of its trace lines,
// and a cheap test used before building trace arguments.
#include <cstdint>

// Module number of every trace line the common module writes.
inline constexpr uint16_t MC_MODULE = 1;

// Trace line kinds.
inline constexpr uint16_t MC_TRACE_ENTREE = 0;
inline constexpr uint16_t MC_TRACE_LIGNE = 1;
inline constexpr uint16_t MC_TRACE_DEBUT = 2;
inline constexpr uint16_t MC_TRACE_FIN = 3;
inline constexpr uint16_t MC_TRACE_DETAIL = 4;
inline constexpr uint16_t MC_TRACE_ERREUR = 5;

// True when the trace file is open.
bool traceActive();
