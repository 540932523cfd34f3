/* A host written as an outside developer would: it compiles against the
 * installed headers only, links the installed libraries and calls one real
 * service of each, on the configuration directory's "korva.ini" that
 * run.sh writes and the data files it copies.
 * usage: host <protocol ini>
 * The reader "ZRM" of the reader manager holds a card (the simulated
 * reader's setting KORVA_TREMO_SIM_CARD). */
#include <stdio.h>
#include <string.h>

#include <korva/billsvc.h>
#include <korva/cardsvc.h>
#include <korva/commod.h>
#include <korva/commod_files.h>
#include <korva/serproto.h>
#include <korva/tarifref.h>
#include <korva/trq.h>

static int failures = 0;

static void expect(const char* what, unsigned got, unsigned want) {
  printf("%-40s 0x%04X\n", what, got);
  if (got != want) {
    printf("  expected 0x%04X\n", want);
    ++failures;
  }
}

/* Appends a group of fields to a zone: identifier on two bytes, then the
 * coded lengths (all below 128 here) of the group and of each field. */
static size_t add_group(unsigned char* z, size_t at, unsigned id, const char* const* fields, size_t count) {
  size_t length = 0, i;
  z[at] = (unsigned char)(id >> 8);
  z[at + 1] = (unsigned char)id;
  for (i = 0; i < count; ++i) length += 1 + strlen(fields[i]);
  z[at + 2] = (unsigned char)length;
  at += 3;
  for (i = 0; i < count; ++i) {
    size_t n = strlen(fields[i]);
    z[at++] = (unsigned char)n;
    memcpy(z + at, fields[i], n);
    at += n;
  }
  return at;
}

/* The identifier of the first group of a zone handed back, or 0. */
static unsigned first_group(const void* zone, uint32_t size) {
  const unsigned char* z = (const unsigned char*)zone;
  return z && size >= 3 ? (unsigned)((z[0] << 8) | z[1]) : 0u;
}

static void common_module(void) {
  char* module = NULL;
  char* tables = NULL;
  expect("MC_usInitLIB", MC_usInitLIB(&module, &tables), 0);
  MC_Liberer(module);
  MC_Liberer(tables);
  expect("MC_usTermLIB", MC_usTermLIB(), 0);
}

/* The card in the simulated reader taken, then tested for presence. */
static void card_services(void) {
  StatusService st;
  uint16_t session = 0, etat = 0, lg_atr = 0;
  uint8_t unite = 0, atr[64];
  memset(&st, 0, sizeof st);
  expect("ZRM_OuvertureSession", ZRM_OuvertureSession("ZRM", "HOTE", &st, &session, &unite), 0);
  lg_atr = sizeof atr;
  expect("ZRM_IntroductionCarte", ZRM_IntroductionCarte(session, 5, &st, &etat, &lg_atr, atr), 0);
  lg_atr = sizeof atr;
  expect("ZRM_TestPresenceCarte", ZRM_TestPresenceCarte(session, 'N', &st, &etat, &lg_atr, atr), 0);
  expect("ATR received", lg_atr > 0 && lg_atr <= sizeof atr, 1);
  expect("ZRM_FermetureSession", ZRM_FermetureSession(session, &st), 0);
}

static void billing(void) {
  expect("NKL_InitLIB", NKL_InitLIB(), 0);
  expect("NKL_TermLIB", NKL_TermLIB(), 0);
}

/* A universal-coverage invoice rated by engine U. */
static void rating(void) {
  static const char* const g1410[] = {"0"};
  static const char* const g3700[] = {"1", ""};
  static const char* const g1610[] = {"1", "20240115", "", "",      "", "10000", "", "",
                                      "",  "",         "", "10000", "", "7000",  "", ""};
  static const char* const g3710[] = {"1", "F01", "0"};
  unsigned char zone[256];
  size_t n = 0;
  void* out = NULL;
  uint32_t size = 0;
  n = add_group(zone, n, 1410, g1410, 1);
  n = add_group(zone, n, 3700, g3700, 2);
  n = add_group(zone, n, 1610, g1610, 16);
  n = add_group(zone, n, 3710, g3710, 3);
  expect("TRQ_InitLIB", TRQ_InitLIB(), 0);
  expect("TRQ_Tarification", TRQ_Tarification('P', zone, (uint32_t)n, &out, &size), 0);
  expect("rated invoice handed back", out != NULL && size > 0, 1);
  TRQ_LibererZoneMem(out);
  expect("TRQ_TermLIB", TRQ_TermLIB(), 0);
}

/* An act's unit price consulted in the referential. */
static void referential(void) {
  static const char* const g3101[] = {"AAFA001", "1", "0"};
  unsigned char zone[64];
  size_t n = add_group(zone, 0, 3101, g3101, 3);
  void* out = NULL;
  uint32_t size = 0;
  expect("VKD_InitLIB", VKD_InitLIB(), 0);
  expect("VKD_ConsulterDonnee", VKD_ConsulterDonnee("CCAM_37", "20060228", zone, (uint32_t)n, &out, &size), 0);
  expect("price group handed back", first_group(out, size) != 0, 1);
  VKD_LibererZoneMem(out);
  expect("VKD_TermLIB", VKD_TermLIB(), 0);
}

/* The protocol plug-in started and stopped as the reader manager does. */
static void serial_protocol(const char* ini) {
  expect("ProInit", ProInit(1, ini), 0);
  expect("ProTermin", ProTermin(), 0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <protocol ini>\n", argv[0]);
    return 2;
  }
  common_module();
  card_services();
  billing();
  rating();
  referential();
  serial_protocol(argv[1]);
  printf(failures ? "host: %d failures\n" : "host: ok\n", failures);
  return failures != 0;
}
