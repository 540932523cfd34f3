#pragma once
// "Test des services": one fixed sequence over every card service the
// console knows, each call recorded in the trace and the diagnostics, the
// diagnostics shown at the end.
#include <cstdint>

namespace cp {

extern uint32_t CurStep;
extern bool TS_EtatCarteChange;

void TestServices();
// The certification-authority key for the card in the reader: the first
// entry for a test card, the second for the others.
void InitClePublic();
extern uint8_t CAMod[128], CAExp[128];
extern uint16_t lgCAMod, lgCAExp;

}  // namespace cp
