#pragma once
// Inside the module: status codes of the trace file and a cheap test used
// before building trace arguments.
#include <cstdint>

inline constexpr uint16_t MC_PARAMETRE_INVALIDE = 0xF802;
inline constexpr uint16_t MC_TRACE_OUVERTURE = 0xD201;
inline constexpr uint16_t MC_TRACE_TABLE_PLEINE = 0xD202;
inline constexpr uint16_t MC_TRACE_SOUS_MODULE = 0xD000;
inline constexpr uint16_t MC_TRACE_FERMETURE = 0xFFFF;

// Trace line kinds.
inline constexpr uint16_t MC_TRACE_ENTREE = 0;
inline constexpr uint16_t MC_TRACE_LIGNE = 1;
inline constexpr uint16_t MC_TRACE_DEBUT = 2;
inline constexpr uint16_t MC_TRACE_FIN = 3;
inline constexpr uint16_t MC_TRACE_DETAIL = 4;
inline constexpr uint16_t MC_TRACE_ERREUR = 5;

// True when the trace file is open.
bool mc_trace_active();
