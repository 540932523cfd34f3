// Profession and department tables, their searches, and the card and
// structure identifiers built from holder data. Labels are ISO 8859-1 (the
// sources are compiled with an ISO 8859-1 execution character set).

#include "cardsvc_crypto.h"

#include <cstring>
#include <initializer_list>

namespace {}  // namespace

extern "C" {

// The last row, with code 0 and a null label, ends the search. New rows go before it, and the
// declared size must grow with them.
const ZRM_PROFESSION Table_Profession[16] = {
    {10, "Médecin"},
    {21, "Pharmacien"},
    {26, "Audio-Prothésiste"},
    {28, "Opticien-Lunetier"},
    {40, "Chirurgien-Dentiste"},
    {50, "Sage-Femme"},
    {60, "Infirmier"},
    {69, "Infirmier psychiatrique"},
    {70, "Masseur-Kinésithérapeute"},
    {80, "Pédicure-Podologue"},
    {91, "Orthophoniste"},
    {92, "Orthoptiste"},
    {94, "Ergothérapeute"},
    {96, "Psychomotricien"},
    {98, "Manipulateur ERM"},
    {0, nullptr},
};

// The second field is the two-character code read as hexadecimal digits, or 0xFF when the code is
// longer. There is no end row: the search visits all 118 entries, so a declared size above the
// number of rows would leave null codes that strcmp cannot take. Some labels appear under two
// codes, such as "971" and "9A".
const ZRM_DEPARTEMENT Table_Departement[118] = {
    {"00", 0x00, "TEST WOQ-ZRM (00)"},
    {"01", 0x01, "Ain (01)"},
    {"02", 0x02, "Aisne (02)"},
    {"03", 0x03, "Allier (03)"},
    {"04", 0x04, "Alpes-de-Haute-Provence (04)"},
    {"05", 0x05, "Hautes-Alpes (05)"},
    {"06", 0x06, "Alpes-Maritimes (06)"},
    {"07", 0x07, "Ardèche (07)"},
    {"08", 0x08, "Ardennes (08)"},
    {"09", 0x09, "Ariège (09)"},
    {"10", 0x10, "Aube (10)"},
    {"11", 0x11, "Aude (11)"},
    {"12", 0x12, "Aveyron (12)"},
    {"13", 0x13, "Bouches-du-Rhône (13)"},
    {"14", 0x14, "Calvados (14)"},
    {"15", 0x15, "Cantal (15)"},
    {"16", 0x16, "Charente (16)"},
    {"17", 0x17, "Charente-Maritime (17)"},
    {"18", 0x18, "Cher (18)"},
    {"19", 0x19, "Corrèze (19)"},
    {"2A", 0x2A, "Corse-du-Sud (2A)"},
    {"2B", 0x2B, "Haute-Corse (2B)"},
    {"21", 0x21, "Côte-d'Or (21)"},
    {"22", 0x22, "Côtes-d'Armor (22)"},
    {"23", 0x23, "Creuse (23)"},
    {"24", 0x24, "Dordogne (24)"},
    {"25", 0x25, "Doubs (25)"},
    {"26", 0x26, "Drôme (26)"},
    {"27", 0x27, "Eure (27)"},
    {"28", 0x28, "Eure-et-Loir (28)"},
    {"29", 0x29, "Finistère (29)"},
    {"30", 0x30, "Gard (30)"},
    {"31", 0x31, "Haute-Garonne (31)"},
    {"32", 0x32, "Gers (32)"},
    {"33", 0x33, "Gironde (33)"},
    {"34", 0x34, "Hérault (34)"},
    {"35", 0x35, "Ille-et-Vilaine (35)"},
    {"36", 0x36, "Indre (36)"},
    {"37", 0x37, "Indre-et-Loire (37)"},
    {"38", 0x38, "Isère (38)"},
    {"39", 0x39, "Jura (39)"},
    {"40", 0x40, "Landes (40)"},
    {"41", 0x41, "Loir-et-Cher (41)"},
    {"42", 0x42, "Loire (42)"},
    {"43", 0x43, "Haute-Loire (43)"},
    {"44", 0x44, "Loire-Atlantique (44)"},
    {"45", 0x45, "Loiret (45)"},
    {"46", 0x46, "Lot (46)"},
    {"47", 0x47, "Lot-et-Garonne (47)"},
    {"48", 0x48, "Lozère (48)"},
    {"49", 0x49, "Maine-et-Loire (49)"},
    {"50", 0x50, "Manche (50)"},
    {"51", 0x51, "Marne (51)"},
    {"52", 0x52, "Haute-Marne (52)"},
    {"53", 0x53, "Mayenne (53)"},
    {"54", 0x54, "Meurthe-et-Moselle (54)"},
    {"55", 0x55, "Meuse (55)"},
    {"56", 0x56, "Morbihan (56)"},
    {"57", 0x57, "Moselle (57)"},
    {"58", 0x58, "Nièvre (58)"},
    {"59", 0x59, "Nord (59)"},
    {"60", 0x60, "Oise (60)"},
    {"61", 0x61, "Orne (61)"},
    {"62", 0x62, "Pas-de-Calais (62)"},
    {"63", 0x63, "Puy-de-Dôme (63)"},
    {"64", 0x64, "Pyrénées-Atlantiques (64)"},
    {"65", 0x65, "Hautes-Pyrénées (65)"},
    {"66", 0x66, "Pyrénées-Orientales (66)"},
    {"67", 0x67, "Bas-Rhin (67)"},
    {"68", 0x68, "Haut-Rhin (68)"},
    {"69", 0x69, "Rhône (69)"},
    {"70", 0x70, "Haute-Saône (70)"},
    {"71", 0x71, "Saône-et-Loire (71)"},
    {"72", 0x72, "Sarthe (72)"},
    {"73", 0x73, "Savoie (73)"},
    {"74", 0x74, "Haute-Savoie (74)"},
    {"75", 0x75, "Paris (75)"},
    {"76", 0x76, "Seine-Maritime (76)"},
    {"77", 0x77, "Seine-et-Marne (77)"},
    {"78", 0x78, "Yvelines (78)"},
    {"79", 0x79, "Deux-Sèvres (79)"},
    {"80", 0x80, "Somme (80)"},
    {"81", 0x81, "Tarn (81)"},
    {"82", 0x82, "Tarn-et-Garonne (82)"},
    {"83", 0x83, "Var (83)"},
    {"84", 0x84, "Vaucluse (84)"},
    {"85", 0x85, "Vendée (85)"},
    {"86", 0x86, "Vienne (86)"},
    {"87", 0x87, "Haute-Vienne (87)"},
    {"88", 0x88, "Vosges (88)"},
    {"89", 0x89, "Yonne (89)"},
    {"90", 0x90, "Territoire de Belfort (90)"},
    {"91", 0x91, "Essonne (91)"},
    {"92", 0x92, "Hauts-de-Seine (92)"},
    {"93", 0x93, "Seine-Saint-Denis (93)"},
    {"94", 0x94, "Val-de-Marne (94)"},
    {"95", 0x95, "Val d'Oise (95)"},
    {"96", 0x96, "Service de Santé des Armées (96)"},
    {"97", 0x97, "Départements d'outre-mer (97)"},
    {"971", 0xFF, "Guadeloupe (971)"},
    {"9A", 0x9A, "Guadeloupe (971)"},
    {"972", 0xFF, "Martinique (972)"},
    {"9B", 0x9B, "Martinique (972)"},
    {"973", 0xFF, "Guyane (973)"},
    {"9C", 0x9C, "Guyane (973)"},
    {"974", 0xFF, "Réunion (974)"},
    {"9D", 0x9D, "Réunion (974)"},
    {"975", 0xFF, "Saint-Pierre-et-Miquelon (975)"},
    {"976", 0xFF, "Mayotte (976)"},
    {"9E", 0x9E, "Saint-Pierre-et-Miquelon (975)"},
    {"9F", 0x9F, "Mayotte (976)"},
    {"98", 0x98, "Territoires d'outre-mer (98)"},
    {"984", 0xFF, "Afrique et Terres Australes (984)"},
    {"986", 0xFF, "Wallis et Futuna (986)"},
    {"987", 0xFF, "Polynésie Française (987)"},
    {"988", 0xFF, "Nouvelle-Calédonie (988)"},
    {"98000", 0xFF, "Monaco (98000)"},
    {"99", 0x99, "TEST PLOM (99)"},
};

}  // extern "C"

namespace {

// *pusLg is the capacity of out on entry and the label's length on success. No terminator is
// written, so the caller must rely on that length: "Pharmacien" needs a capacity of 10 and sets it
// to 10.
[[nodiscard]] uint16_t copy_label(const char* label, uint16_t* pusLg, char* out) {
  const std::size_t n = std::strlen(label);
  // A label that does not fit is refused whole, never cut, and *pusLg keeps the caller's value.
  if (n > *pusLg) return ZRM_REFUSE;
  std::memcpy(out, label, n);
  *pusLg = uint16_t(n);
  return ZRM_OK;
}

}  // namespace

uint16_t Table_Search_Profession(uint8_t code, uint16_t* pusLg, char* out) {
  if (pusLg == nullptr || out == nullptr) return ZRM_REFUSE;
  // The end row stops the loop, so code 0 is never found.
  for (const ZRM_PROFESSION* row = Table_Profession; row->code != 0 && row->label != nullptr; ++row)
    if (row->code == code) return copy_label(row->label, pusLg, out);
  // An unknown code has its own result, apart from the ZRM_REFUSE given for null arguments or a
  // short buffer.
  return ZRM_CONTROLE_INCORRECT;
}

// With mode 0, code is the department code itself and may be longer than two characters, such as
// "98000". With any other mode it is a structure identifier that holds the department after its
// first character: "0751234" gives "75", hence "Paris (75)".
uint16_t Table_Search_Departement(const char* code, uint16_t* pusLg, char* out, uint16_t mode, uint8_t flag) {
  if (code == nullptr || pusLg == nullptr || out == nullptr) return ZRM_REFUSE;
  // Only the first two bytes are ever written, so the text stays terminated. Two characters also
  // mean that an identifier cannot reach the three-digit rows: "0971" finds "97", not "971".
  char dep[3] = {0, 0, 0};
  const char* wanted = code;
  if (mode != 0) {
    // Only identifiers starting with 0 or 1 are taken to carry a department. The others, an empty
    // text included, get the label "?" with ZRM_OK, so success does not prove that a row was
    // found.
    if (code[0] != '0' && code[0] != '1') {
      if (*pusLg == 0) return ZRM_REFUSE;
      out[0] = '?';
      *pusLg = 1;
      return ZRM_OK;
    }
    // Second and third characters of the structure identifier (fewer
    // when the text ends before them).
    for (int i = 0; i < 2 && code[1 + i] != '\0'; ++i) dep[i] = code[1 + i];
    wanted = dep;
  }
  // Tested before the table, which has its own "00" row: flag 0 gives the ARMEES label, any other
  // flag lets the search reach the test label.
  if (std::strcmp(wanted, "00") == 0 && flag == 0) return copy_label("ARMEES (00)", pusLg, out);
  for (const ZRM_DEPARTEMENT& row : Table_Departement)
    if (std::strcmp(row.code, wanted) == 0) return copy_label(row.label, pusLg, out);
  return ZRM_CONTROLE_INCORRECT;
}

// Writes two 5-byte packed decimal numbers as text, joined by a slash: 10 + 1 + 10 = 21
// characters, without a terminator. Bytes 12 34 become "1234".
uint16_t Build_woqCardID(const uint8_t* pucNumero1, const uint8_t* pucNumero2, uint16_t* pusLg, char* out) {
  if (pucNumero1 == nullptr || pucNumero2 == nullptr || pusLg == nullptr || out == nullptr) return ZRM_REFUSE;
  // Checked once before any write, which is why the loop needs no test of pos.
  if (*pusLg < 21) return ZRM_REFUSE;
  int pos = 0;
  const uint8_t* numbers[2] = {pucNumero1, pucNumero2};
  for (int k = 0; k < 2; ++k) {
    const uint8_t* number = numbers[k];
    if (k == 1) out[pos++] = '/';
    for (int i = 0; i < 5; ++i) {
      // The high half comes first, as the digits are read.
      for (uint8_t nib : {uint8_t(number[i] >> 4), uint8_t(number[i] & 0xF)}) {
        // A half byte from A to F is not a decimal digit. The refusal may come after part of out
        // is written, but *pusLg is then unchanged.
        if (nib > 9) return ZRM_REFUSE;
        out[pos++] = char('0' + nib);
      }
    }
  }
  *pusLg = 21;
  return ZRM_OK;
}

// Copies the part of the national identifier before the slash, then recodes its first character:
// "3234/56" gives "1234" and length 4. No terminator is written, so one must be added before the
// result can serve as the code of Table_Search_Departement.
uint16_t Extract_IdStruct_From_IdNatPS(const char* pucIdNat, uint16_t usLgIdNat, char* out, uint16_t* pusLg) {
  if (pucIdNat == nullptr || out == nullptr || pusLg == nullptr || usLgIdNat <= 2) return ZRM_REFUSE;
  // The search starts at the second character, so at least one character precedes the slash and
  // out[0] below is always a copied one.
  const void* slash = std::memchr(pucIdNat + 1, '/', usLgIdNat - 1u);
  if (slash == nullptr) return ZRM_REFUSE;
  const std::size_t n = std::size_t(static_cast<const char*>(slash) - pucIdNat);
  if (n > *pusLg) return ZRM_REFUSE;
  std::memcpy(out, pucIdNat, n);
  // Several leading digits share one result: 1 and 8 give 0, 3 and 7 give 1, 4 gives 2, 5 and 6
  // give 3. Any other character, 0 and 2 included, stays as it is.
  switch (out[0]) {
    case '1':
    case '8':
      out[0] = '0';
      break;
    case '3':
    case '7':
      out[0] = '1';
      break;
    case '4':
      out[0] = '2';
      break;
    case '5':
    case '6':
      out[0] = '3';
      break;
    default:
      break;
  }
  *pusLg = uint16_t(n);
  return ZRM_OK;
}

// Writes the bytes from the third one on as hexadecimal digits; the first two are skipped. Bytes
// 30 05 12 3F give "123", the final F being left out as filler.
uint16_t Conv_Ascii_StructCarac_ID(const uint8_t* pucId, uint16_t usLgId, uint16_t* pusLg, char* out) {
  if (pucId == nullptr || pusLg == nullptr || out == nullptr || usLgId == 0) return ZRM_REFUSE;
  // Only the low half of the last byte counts as filler; an F anywhere else is written as a digit.
  const bool lastF = (pucId[usLgId - 1] & 0xF) == 0xF;
  const uint16_t needed = uint16_t(2u * usLgId - 4u - (lastF ? 1u : 0u));  // modulo 65536
  if (needed > *pusLg) return ZRM_REFUSE;
  static const char digits[] = "0123456789ABCDEF";
  uint16_t pos = 0;
  for (uint16_t i = 2; i < usLgId; ++i) {
    out[pos++] = digits[pucId[i] >> 4];
    if (i + 1 == usLgId && lastF) break;
    out[pos++] = digits[pucId[i] & 0xF];
  }
  *pusLg = pos;
  return ZRM_OK;
}
