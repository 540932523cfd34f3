/*
 * Turns the raw card records into readable lines in the two data logs. Coded fields pass through
 * Libelle, which looks them up in the code tables, and free text passes through Editable; the
 * Ligne and Ligne2 helpers then write the result. SetData and SetSit delete their earlier output
 * before writing, whereas SetX509 only appends, so its log has to be cleared beforehand. SetSit
 * relies on the init flags to know which records hold data, and SetSit and SetX509 write to the
 * same log.
 */
#include "dataviews.h"

#include <korva/codetab.h>

#include <algorithm>
#include <cstring>

#include "logs.h"
#include "records.h"
#include "screens.h"
#include "text.h"
#include "wrappers.h"

namespace cp {

// ClearData drops the first three flags and ClearSit the others. The record buffers themselves are
// not erased, so a record must be believed only while its flag is set.
bool sInfosPSInit, sInfosPorteurInit, sInfosCarteInit, sDirSituationPSInit, sSitFacturationInit;
bool sSituationPSInit[16];

namespace {

constexpr std::size_t kTailleLibelle = 256;

TexteCarte Champ(const char* record, const rec::Champ& c) { return CardField(record, c.offset, c.width); }

// Looks at the first character only: a field that starts with a space counts as not filled in.
bool Blanc(const char* record, const rec::Champ& c) { return record[c.offset] == ' '; }

// A line of the data logs, written from its pieces: the card's texts are
// never copied into a plain string on the way.
void Ligne(std::initializer_list<std::string_view> pieces) {
  TexteCarte line;
  for (std::string_view p : pieces) line += p;
  // The text goes through "%s" so that a percent sign in card data is printed, not taken as a
  // format.
  EcrireFichier(kDonnees1, "%s", line.c_str());
}
void Ligne(std::string_view text) { Ligne({text}); }
void Ligne2(std::initializer_list<std::string_view> pieces) {
  TexteCarte line;
  for (std::string_view p : pieces) line += p;
  EcrireFichier(kDonnees2, "%s", line.c_str());
}
void Ligne2(std::string_view text) { Ligne2({text}); }

void Dump(std::size_t offset, std::size_t count) { EcrireFicHexList(kDonnees2, 7, 16, count, InfosX509 + offset); }

TexteCarte TexteX509(std::size_t offset, std::size_t width) { return Editable(CardField(InfosX509, offset, width)); }

}  // namespace

// On failure label keeps its previous value, so callers use it only after a true result. A null
// qualifier is passed on as an empty string.
bool Libelle(const char* table, std::string_view key, const char* qualifier, std::string& label) {
  char buffer[kTailleLibelle] = {};
  uint16_t detail = 0, length = kTailleLibelle;
  // The key is cut at its first zero byte: "AB" followed by a zero and "C" is looked up as "AB".
  // Without a zero byte, find returns npos and the whole key is kept.
  const std::string k(key.substr(0, key.find('\0')));
  if (WOQTAB_LectureLibelle(&detail, table, k.c_str(), qualifier ? qualifier : "", "", &length, buffer) != 0) {
    return false;
  }
  // The labels' length is the library's business: never beyond the buffer.
  const std::size_t n = std::min<std::size_t>(length, kTailleLibelle - 1);
  // The conversion is done in place, on the clamped length. The strnlen below then drops whatever
  // follows an earlier terminator.
  WOQTAB_ISO8859EnEditable(buffer, static_cast<uint16_t>(n), buffer);
  label.assign(buffer, strnlen(buffer, n));
  return true;
}

std::string Entete(const char* group) {
  std::string heading;
  return Libelle("NOM_CHAMP", group, "", heading) ? heading : std::string();
}

TexteCarte Editable(std::string_view text) {
  TexteCarte out(text);
  // The library takes a 16-bit length, so at most 65535 bytes are converted and anything beyond is
  // returned as it was. Empty text skips the call.
  if (!out.empty())
    WOQTAB_ISO8859EnEditable(out.data(), static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)), out.data());
  return out;
}

// ---- log 3: identity and professional data ----

void SetData() {
  ResetVisuel();
  DeleteLines(kDonnees1, 4, kMaxLignes);
  Ligne("*** Identification du porteur");
  Ligne({"    ", IdPorteurNom});
  Ligne({"    ", IdPorteurId});
  Ligne(" ");
  Ligne("*** Identification de la carte :");
  Ligne({"    ", IdCarte});
  Ligne(" ");
  const char* ps = sInfosPS2;
  const TexteCarte type = Champ(ps, rec::TypeCarte);
  std::string value;
  // The card type selects the profession table: "01" uses G16 and "00" uses G15. Other types get
  // no profession line; type "03" shows its trade code as read, without a label.
  const char* table = type == "01" ? "G16" : type == "00" ? "G15" : nullptr;
  if (table && Libelle(table, Champ(ps, rec::CodeProfession), "", value)) {
    Ligne(Entete(table) + " : " + value);
  }
  if (type == "03") Ligne({"Metier : ", Champ(ps, rec::CodeMetier)});
  Ligne({"Nom d'exercice : ", Editable(Champ(ps, rec::NomExerc))});

  // Numbered from 1 among the values found.
  auto numerotes = [&](const char* group, std::initializer_list<rec::Champ> fields) {
    // The heading is written even if none of the fields has a label. With labels for the first and
    // third fields only, the lines are numbered 1 and 2, because n advances only on a successful
    // lookup.
    Ligne(Entete(group));
    int n = 0;
    for (const rec::Champ& f : fields) {
      if (Libelle(group, Champ(ps, f), "", value)) Ligne(Format("    %d- %s", ++n, value.c_str()));
    }
    Ligne(" ");
  };
  numerotes("G12", {rec::SpecQual, rec::Competence1, rec::Competence2});
  numerotes("G11", {rec::NatureQual, rec::NatureCompetence1, rec::NatureCompetence2});
  Ligne(Entete("G13"));
  for (const rec::Champ& f : {rec::DiscipPart0, rec::DiscipPart1}) {
    if (Libelle("G13", Champ(ps, f), "", value)) Ligne("    " + value);
  }
  Ligne(" ");
  if (Libelle("G20", Champ(ps, rec::DiscipSpec), "", value)) {
    Ligne(Entete("G20") + " : " + value);
    Ligne(" ");
  }
  if (Libelle("G14", Champ(ps, rec::SitProf), "", value)) {
    Ligne(Entete("G14") + " : " + value);
    Ligne(" ");
  }
  Ligne(Entete("G18"));
  for (const rec::Champ& f : {rec::AttribComp0, rec::AttribComp1, rec::AttribComp2, rec::AttribComp3}) {
    if (Libelle("G18", Champ(ps, f), "", value)) Ligne("    " + value);
  }
}

// ---- log 4: situations and billing ----

void UpdateFileSitFact(int row) {
  // Rows outside the billing table are ignored, which keeps the pointer computed below inside
  // sSitFacturation.
  if (row < 0 || row >= static_cast<int>(rec::kLignesFact)) return;
  const char* r = sSitFacturation + row * rec::kTailleLigneFact;
  std::string value;
  Ligne2("   Facturation");
  Ligne2("   Identifiant : " + Editable(Champ(r, rec::IdFacturation)));
  if (Libelle("G100", CardField(r, 12, 2), "", value)) Ligne2("  " + Entete("G100") + " : " + value);
  // The card holds one character here while the lookup is made with two, hence the leading zero:
  // "3" becomes "03". G103 below does the same.
  if (Libelle("G101", "0" + CardField(r, 14, 1), "", value)) Ligne2("      - " + value);
  // The G102 code is qualified by the character at offset 14, the same one G101 has just looked
  // up, so one code can have different labels depending on it.
  if (Libelle("G102", CardField(r, 15, 2), CardField(r, 14, 1).c_str(), value)) Ligne2("      - " + value);
  if (Libelle("G103", "0" + CardField(r, 17, 1), "", value)) Ligne2("      - " + value);
  if (Libelle("G104", CardField(r, 18, 2), "", value)) Ligne2("  " + Entete("G104") + " : " + value);
  // Two independent bits: 0x10 for signing FSE and 0x01 for signing lots. A value of 0x10 gives
  // "autorisé" on the first line and "non autorisé" on the second.
  const auto autorisations = static_cast<unsigned char>(r[rec::kAutorisations]);
  Ligne2("  Autorisations de signature");
  EcrireFichier(kDonnees2, "     - %sautorisé à signer les FSE", (autorisations & 0x10) ? "" : "non ");
  EcrireFichier(kDonnees2, "     - %sautorisé à signer les lots", (autorisations & 0x01) ? "" : "non ");
  Ligne2(" ");
}

void SetSit() {
  DeleteLines(kDonnees2, 0, kMaxLignes);
  Ligne2("*** Situations d'exercice et de facturation");
  Ligne2(" ");
  for (int n = 0; n < static_cast<int>(rec::kNbSituations); ++n) {
    if (!sSituationPSInit[n]) {
      // A situation the directory lists but that could not be read.
      const auto listed = std::find(sDirSituationPS, sDirSituationPS + std::min<uint16_t>(NbSitExistantes, 16),
                                    static_cast<uint16_t>(rec::kPremiereSituation + n));
      if (sDirSituationPSInit && listed != sDirSituationPS + std::min<uint16_t>(NbSitExistantes, 16)) {
        Ligne2("  * Erreur lors de la lecture de la situation.");
        Ligne2(" ");
      }
      continue;
    }
    const char* s = sSituationPS[n];
    std::string statut, mode, value;
    const bool aStatut = Libelle("G10", Champ(s, rec::Statut), "", statut);
    const bool aMode = Libelle("G17", Champ(s, rec::ModeExerc), "", mode);
    // With both labels the line reads mode/status; with one, that label stands alone; with
    // neither, no line is written.
    if (aStatut && aMode) {
      Ligne2("  * Exercice " + mode + "/" + statut);
    } else if (aStatut || aMode) {
      Ligne2("  * Exercice " + (aStatut ? statut : mode));
    }
    Ligne2(" ");
    Ligne2("   Identification de la structure");
    if (!Blanc(s, rec::StructRaisSoc)) Ligne2("   - " + Editable(Champ(s, rec::StructRaisSoc)));
    // The first character of the structure identifier is its type, looked up in G07; the 14
    // characters after it are the identifier proper. An unknown type suppresses the whole line.
    if (Libelle("G07", CardField(s, rec::IdStruct.offset, 1), "", value)) {
      Ligne2({"   - ", value, " ", Editable(CardField(s, rec::IdStruct.offset + 1, 14))});
    }
    if (!Blanc(s, rec::SpecExerc) && Libelle("G12", Champ(s, rec::SpecExerc), "", value)) Ligne2("   " + value);
    if (!Blanc(s, rec::NatureQualSit) && Libelle("G11", Champ(s, rec::NatureQualSit), "", value)) Ligne2("   " + value);
    if (!Blanc(s, rec::TabPharm) && Libelle("G05", Champ(s, rec::TabPharm), "", value)) {
      Ligne2("   " + Entete("G05") + " : " + value);
    }
    if (!Blanc(s, rec::IdNatPSRemp)) {
      Ligne2("   Identifiant du remplacé/remplaçant : " + Editable(Champ(s, rec::IdNatPSRemp)));
    }
    Ligne2(" ");
    if (sSitFacturationInit) {
      // A situation and its billing are joined by number: the word at kNoLogSit must equal the
      // word that opens a billing row. Only the first matching row is written.
      const uint16_t link = Word(s, rec::kNoLogSit);
      for (int r = 0; r < NbSitFactExistantes; ++r) {
        if (Word(sSitFacturation, static_cast<std::size_t>(r) * rec::kTailleLigneFact) == link) {
          UpdateFileSitFact(r);
          break;
        }
      }
    }
  }
}

// ---- log 4: certificates ----

std::string FormatDate(std::string_view text) {
  // Takes YYMMDDhhmmss: "240315093000" becomes "15/03/24 à 09:30:00". Longer text is cut to 12
  // characters; shorter text is returned unchanged, since the substr calls need all 12.
  const std::string t(text.substr(0, std::min<std::size_t>(text.size(), 12)));
  if (t.size() < 12) return t;
  return t.substr(4, 2) + "/" + t.substr(2, 2) + "/" + t.substr(0, 2) + " à " + t.substr(6, 2) + ":" + t.substr(8, 2) +
         ":" + t.substr(10, 2);
}

// Same layout as FormatDate but with a four-digit year, so 14 characters are needed:
// "20240315093000" becomes "15/03/2024 à 09:30:00".
std::string FormatDate2(std::string_view text) {
  const std::string t(text.substr(0, std::min<std::size_t>(text.size(), 14)));
  if (t.size() < 14) return t;
  return t.substr(6, 2) + "/" + t.substr(4, 2) + "/" + t.substr(0, 4) + " à " + t.substr(8, 2) + ":" + t.substr(10, 2) +
         ":" + t.substr(12, 2);
}

// True when every byte is zero, and also for a length of 0. SetX509 uses it to leave out optional
// certificate fields.
bool IsBufferVide(const uint8_t* bytes, std::size_t length) {
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

// Describes the certificate currently in InfosX509, which must be loaded first. The letter only
// chooses the title: 'A', 'S', or anything else for confidentiality. Fields are read at fixed
// offsets, as text or as a hex dump.
void SetX509(char use) {
  const char* kind = use == 'A' ? "Authentification" : use == 'S' ? "signature" : "confidentialité";
  EcrireFichier(kDonnees2, "**** Données du certificat X.509 en %s lu dans la carte ****", kind);
  EcrireFichier(kDonnees2, "**** de %s ****", IdPorteurNom.c_str());
  EcrireFichier(kDonnees2, "Version : %u ", InfosX509[0]);
  Ligne2("Numéro de série :");
  Dump(1, 64);
  Ligne2("Algorithme de signature  du certificat : ");
  Dump(65, 20);
  Ligne2("Date de début de validité : " + FormatDate(CardField(InfosX509, 217, 12)));
  Ligne2("Date de fin de validité : " + FormatDate(CardField(InfosX509, 230, 12)));
  Ligne2("Emetteur : ");
  Ligne2("     Pays : " + TexteX509(85, 4));
  Ligne2("     Organisation : " + TexteX509(89, 64));
  Ligne2("     Classe : " + TexteX509(153, 64));
  Ligne2("Sujet : ");
  Ligne2("     Pays : " + TexteX509(243, 4));
  Ligne2("     Organisation : " + TexteX509(247, 64));
  // The structure's three fields are written only when SpecialiteZRM is 2, 3 or 4.
  if (SpecialiteZRM >= 2 && SpecialiteZRM <= 4) {
    Ligne2("     Identification de la structure : ");
    Ligne2("        Département : " + TexteX509(311, 128));
    Ligne2("        Identification : " + TexteX509(439, 64));
    Ligne2("        Raison sociale : " + TexteX509(503, 64));
  }
  Ligne2("     Profession : " + TexteX509(567, 64));
  Ligne2("     Identification : " + TexteX509(631, 64));
  Ligne2("     Nom : " + TexteX509(695, 64));
  Ligne2("     Prénom : " + TexteX509(759, 64));
  Ligne2("     Algorithme d'utilisation de la clé : ");
  Dump(823, 20);
  Ligne2("     Modulo public de la clé : ");
  Dump(843, 256);
  Ligne2("     Exposant public de la clé : ");
  Dump(1099, 3);
  Ligne2("Extensions standard : ");
  Ligne2("     Identification de la clé de l'autorité : ");
  Dump(1102, 20);
  Ligne2("     Identification de la clé certifiée : ");
  Dump(1122, 20);
  Ligne2("     Droit d'usage de la clé certifiée : ");
  Dump(1142, 1);
  // All 15 bytes must be zero for the date to count as absent, though only the first 14 are
  // formatted.
  if (!IsBufferVide(InfosX509 + 1463, 15)) {
    Ligne2("     Début de période d'utilisation de la clé : " + FormatDate2(CardField(InfosX509, 1463, 14)));
  }
  if (!IsBufferVide(InfosX509 + 1478, 15)) {
    Ligne2("     Fin de période d'utilisation de la clé : " + FormatDate2(CardField(InfosX509, 1478, 14)));
  }
  Ligne2("     Politique de certification : ");
  Dump(1493, 20);
  // The byte at 1533 acts as a presence marker for the two bytes that follow it.
  if (InfosX509[1533] != 0) {
    Ligne2("     Autorisation de certification : ");
    Dump(1534, 2);
  }
  if (!IsBufferVide(InfosX509 + 1536, 256)) {
    Ligne2("     Adresse email du porteur : ");
    Dump(1536, 256);
  }
  Ligne2("Extensions privées : ");
  Ligne2("     Identification de la carte : " + TexteX509(1792, 21));
  // One-byte fields, each written as a label line followed by its value in hex, with no code table
  // lookup. The offsets are not contiguous: 1817 is skipped.
  const struct {
    const char* text;
    std::size_t offset;
  } kOctets[] = {{"     Catégorie de la carte : ", 1813},
                 {"     Type de la carte : ", 1814},
                 {"     Modèle de la carte :", 1815},
                 {"     Code (future) profession :", 1816},
                 {"     Code métier :", 1818}};
  for (const auto& o : kOctets) {
    Ligne2(o.text);
    Dump(o.offset, 1);
  }
  Ligne2("Algorithme de signature  du certificat : ");
  Dump(1820, 20);
  Ligne2("Valeur de signature du certificat :");
  Dump(1840, 256);
}

// ---- clearing ----

void ClearData() {
  sInfosPSInit = sInfosPorteurInit = sInfosCarteInit = false;
  if (NbLignesData > 4) DeleteLines(kDonnees1, 4, NbLignesData - 1);
  ResetVisuel();
}

// Besides emptying the log, forgets the directory, the billing table and all 16 situations, so a
// later SetSit writes only its title until they are read again.
void ClearSit() {
  sDirSituationPSInit = sSitFacturationInit = false;
  std::fill(std::begin(sSituationPSInit), std::end(sSituationPSInit), false);
  NbSitExistantes = 0;
  if (NbLignesDonnees2 >= 2) DeleteLines(kDonnees2, 0, NbLignesDonnees2 - 1);
}

// Empties the log shared with the situations, whichever of the two it shows. Unlike ClearSit it
// leaves the init flags alone, so SetSit can write the situations again.
void ClearX509() {
  if (NbLignesDonnees2 >= 2) DeleteLines(kDonnees2, 0, NbLignesDonnees2 - 1);
}

}  // namespace cp
