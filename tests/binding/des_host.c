/* A host that happens to define a function of the name of the card library's
 * DES key schedule, as an application with its own cipher code may. The
 * library's DES must stay the standard one: its own calls never reach the
 * host's function. The expected block is the classic DES example (key
 * 133457799BBCDFF1, clear 0123456789ABCDEF, cipher 85E813540F0AB405). */
#include <stdio.h>
#include <string.h>

#include "cardsvc.h"

static int host_schedule_calls = 0;

/* The host's own "key_setup": an all-zero schedule. */
void key_setup(const uint8_t key[8], uint8_t schedule[128]) {
  (void)key;
  memset(schedule, 0, 128);
  ++host_schedule_calls;
}

int main(void) {
  static const uint8_t key[24] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  static const uint8_t clear[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  static const uint8_t want[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  uint8_t got[8] = {0};
  ContexteDES ctx;
  StatusService st;
  int i;
  memset(&st, 0, sizeof st);
  if (ZRM_InitDES(0, '1', 'C', '1', key, &ctx, &st) != 0 || ZRM_RunDES(0, &ctx, 'E', 8, clear, got, &st) != 0) {
    printf("DES service refused the call\n");
    return 1;
  }
  printf("DES of 0123456789ABCDEF: ");
  for (i = 0; i < 8; ++i) printf("%02X", got[i]);
  printf(" (host's key_setup called %d times)\n", host_schedule_calls);
  return memcmp(got, want, sizeof want) != 0 || host_schedule_calls != 0;
}
