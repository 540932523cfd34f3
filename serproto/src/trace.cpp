// Exchange trace: a text dump of the bytes read from and written to the
// ports, with nested entry and exit lines. Off until vTR_OpenTrace; the file
// lies in the current directory and is readable by its owner only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace {

constexpr int kTabsMax = 510;
constexpr std::size_t kLigneEntreeMax = 491;

std::string NomFichierTraceDnr = "CR_Dnr00.txt";
std::FILE* gpo_TraceFile = nullptr;
bool gb_OpenTrace = false;
int32_t gi_Indentation = 0;
bool gb_MessageCarteEmis = true;  // the message of the blocks dumped is a card dialogue one
bool gb_MessageCarteRecu = true;
std::string gac_Indentation;

std::FILE* Ouvrir(const std::string& nom, bool ajout) {
  const int drapeaux = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (ajout ? O_APPEND : O_EXCL);
  const int fd = open(nom.c_str(), drapeaux, 0600);
  if (fd < 0) return nullptr;
  fchmod(fd, 0600);
  std::FILE* f = fdopen(fd, ajout ? "a" : "w");
  if (!f) close(fd);
  return f;
}

void Ecrire(const std::string& texte) {
  if (gb_OpenTrace && gpo_TraceFile) std::fwrite(texte.data(), 1, texte.size(), gpo_TraceFile);
}

}  // namespace

namespace sp {

std::string NomTraceCourant() { return NomFichierTraceDnr; }

void vTR_InitTrace(uint8_t type, uint8_t num) {
  char nom[32];
  std::snprintf(nom, sizeof nom, "CR_PS%01u%02u.TXT", static_cast<unsigned>(type), static_cast<unsigned>(num));
  NomFichierTraceDnr = nom;
  if (!gpo_TraceFile) return;
  gb_OpenTrace = false;
  std::fclose(gpo_TraceFile);
  gpo_TraceFile = Ouvrir(NomFichierTraceDnr, true);
  gb_OpenTrace = gpo_TraceFile != nullptr;
}

void vTR_CalculeIndent(int32_t niveau) {
  gac_Indentation.assign(1, '\n');
  if (niveau > 0) gac_Indentation.append(static_cast<std::size_t>(std::min(niveau, kTabsMax)), '\t');
}

void MasqueSecrets(std::span<const uint8_t> bloc, std::span<uint8_t> masque, bool& messageCarte) {
  if (bloc.size() < 3 || (bloc[1] & 0x80) != 0) return;  // information blocks only
  const std::size_t len = bloc[2];
  if (bloc.size() > 3 + len + 2) return;  // longer than the block its header announces: no block
  const uint8_t* inf = bloc.data() + 3;
  const std::size_t dispo = bloc.size() - 3;
  const bool premier = (bloc[1] & 0x40) != 0;
  // The message's kind is its first byte, in its first block: 0x00 for the
  // card dialogue; any other kind (billing requests carry the cardholder code
  // after their card context) shows the block's header only.
  if (premier && dispo > 0) messageCarte = len == 0 || inf[0] == 0x00;
  if (!messageCarte) {
    std::fill(masque.begin() + 3, masque.end(), uint8_t{1});
    return;
  }
  if (!premier) return;
  // Reader message: 00 fu d c, then the card command CLA INS P1 P2 Lc data.
  if (len < 9 || dispo < 6 || inf[0] != 0x00) return;
  const uint8_t cla = inf[4], ins = inf[5];
  const bool secret = (cla == 0xA0 && (ins == 0x20 || ins == 0x24)) || (cla == 0x80 && ins == 0x2C);
  if (!secret) return;
  // The code's bytes, and the CRC that would let one search for them.
  for (std::size_t i = 3 + 9; i < std::min<std::size_t>(masque.size(), 3 + len + 2); ++i) masque[i] = 1;
}

void TR_DumpBloc(const char* titre, std::span<const uint8_t> prefixe, const uint8_t* octets, int16_t nombre) {
  if (!gb_OpenTrace || !titre) return;
  if (!octets || nombre == 0) {
    Ecrire(gac_Indentation + titre + ": Longueur = 0 ");
    return;
  }
  const auto n = static_cast<uint16_t>(nombre);  // the count is read as unsigned 16-bit
  std::vector<uint8_t> bloc(prefixe.begin(), prefixe.end());
  bloc.insert(bloc.end(), octets, octets + n);
  std::vector<uint8_t> masque(bloc.size(), 0);
  // Blocks sent and blocks received follow their own message.
  bool& messageCarte = std::strncmp(titre, "Caracteres emis", 15) == 0 ? gb_MessageCarteEmis : gb_MessageCarteRecu;
  MasqueSecrets(bloc, masque, messageCarte);
  std::string ligne;
  char tmp[32];
  const std::size_t base = prefixe.size();
  auto finirLigne = [&](std::size_t debut, std::size_t fin) {
    std::string l = gac_Indentation + titre;
    std::snprintf(tmp, sizeof tmp, " [%02d] ", static_cast<int>(debut));
    l += tmp;
    for (std::size_t i = debut; i < fin; ++i) {
      if (masque[base + i]) {
        l += " **";
      } else {
        std::snprintf(tmp, sizeof tmp, " %02X", octets[i]);
        l += tmp;
      }
    }
    l.append(3 * (16 - (fin - debut)), ' ');
    l += '\t';
    for (std::size_t i = debut; i < fin; ++i) {
      const uint8_t c = octets[i];
      l += masque[base + i] ? '*' : (c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
    }
    Ecrire(l);
  };
  for (std::size_t debut = 0; debut < n; debut += 16) finirLigne(debut, std::min<std::size_t>(debut + 16, n));
}

void vTR_Dump(const char* titre, const uint8_t* octets, int16_t nombre) { TR_DumpBloc(titre, {}, octets, nombre); }

}  // namespace sp

void vTR_OpenTrace(void) {
  if (gb_OpenTrace) return;
  gi_Indentation = 0;
  gb_MessageCarteEmis = gb_MessageCarteRecu = true;
  sp::vTR_CalculeIndent(0);
  if (gpo_TraceFile) {  // a stream left from a failed state: start again
    std::fclose(gpo_TraceFile);
    gpo_TraceFile = nullptr;
  }
  unlink(NomFichierTraceDnr.c_str());
  gpo_TraceFile = Ouvrir(NomFichierTraceDnr, false);
  gb_OpenTrace = gpo_TraceFile != nullptr;
}

void vTR_CloseTrace(void) {
  if (!gb_OpenTrace) return;
  gb_OpenTrace = false;
  if (gpo_TraceFile) std::fclose(gpo_TraceFile);
  gpo_TraceFile = nullptr;
  gi_Indentation = 0;
}

void vTR_TraceIn(const char* pcRoutine) {
  if (!gb_OpenTrace) return;
  const char* nom = pcRoutine ? pcRoutine : "";
  if (std::strlen(nom) + gac_Indentation.size() <= kLigneEntreeMax) Ecrire(gac_Indentation + nom + "=> IN");
  ++gi_Indentation;
  sp::vTR_CalculeIndent(gi_Indentation);
}

namespace {
void Sortie(const char* pcRoutine, const char* suffixe) {
  if (!gb_OpenTrace) return;
  if (gi_Indentation > 0) --gi_Indentation;
  sp::vTR_CalculeIndent(gi_Indentation);
  const char* nom = pcRoutine ? pcRoutine : "";
  if (std::strlen(nom) + gac_Indentation.size() <= kLigneEntreeMax) Ecrire(gac_Indentation + nom + suffixe);
}
}  // namespace

void vTR_TraceOut(const char* pcRoutine) { Sortie(pcRoutine, "=> OUT"); }
void vTR_TraceOutErr(const char* pcRoutine) { Sortie(pcRoutine, "=> OUT - ERREUR"); }

void vTR_Trace(const char* pcFormat, ...) {
  if (!gb_OpenTrace || !pcFormat) return;
  char texte[512];
  va_list ap;
  va_start(ap, pcFormat);
  std::vsnprintf(texte, sizeof texte, pcFormat, ap);  // longer texts are cut at 511 characters
  va_end(ap);
  Ecrire(gac_Indentation + texte);
}
