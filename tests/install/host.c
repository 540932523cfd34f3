/* A tiny host written as an outside developer would: it compiles against the
 * installed headers only and links the installed libraries. */
#include <stdio.h>
#include <string.h>

#include <korva/billsvc.h>
#include <korva/cardsvc.h>
#include <korva/commod.h>
#include <korva/tarifref.h>
#include <korva/trq.h>

static int failures = 0;

static void expect(const char* what, unsigned got, unsigned want) {
  if (got != want) {
    printf("%s: 0x%04X, expected 0x%04X\n", what, got, want);
    ++failures;
  }
}

int main(void) {
  /* libcommod: a zone with one group of one field, read back. */
  uint16_t zone = 0;
  expect("MC_usCreerZoneMemoire", MC_usCreerZoneMemoire(64, 1, &zone), 0);
  expect("MC_usAjouterGroupe", MC_usAjouterGroupe(zone, 1100), 0);
  expect("MC_usAjouterChamp", MC_usAjouterChamp(zone, "ABC", 3), 0);
  uint16_t identifiant = 0, occurrence = 0;
  expect("MC_usPositionnerDebut", MC_usPositionnerDebut(zone), 0);
  expect("MC_usLireGroupeSuivant", MC_usLireGroupeSuivant(zone, 0, &identifiant, &occurrence), 0);
  expect("group read back", identifiant, 1100);
  /* A created zone's buffer outlives the zone: the host frees it. */
  uint8_t* buffer = NULL;
  uint32_t taille = 0;
  expect("MC_pucLireBuffer", MC_pucLireBuffer(zone, &taille, &buffer), 0);
  expect("MC_usLibererZoneMemoire", MC_usLibererZoneMemoire(zone), 0);
  MC_Liberer(buffer);

  /* libcardsvc: a conversion of the computational half. */
  const uint8_t bcd[2] = {0x12, 0x34};
  char texte[5] = {0};
  BcdToAsc(bcd, texte, 4);
  expect("BcdToAsc", strcmp(texte, "1234") == 0, 1);

  /* libtarifref and librate: shutting down what was never started. */
  expect("VKD_TermLIB", VKD_TermLIB(), VKD_ERR_NON_CHARGE);
  expect("TRQ_TermLIB", TRQ_TermLIB(), TRQ_ERR_NON_INITIALISE);

  /* libbillsvc: linked, its start-up resolved at load time. */
  uint16_t (*volatile demarrer)(void) = NKL_InitLIB;
  expect("NKL_InitLIB resolved", demarrer != NULL, 1);

  printf(failures ? "host: %d failures\n" : "host: ok\n", failures);
  return failures != 0;
}
