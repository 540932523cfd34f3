// Exchange trace: a text dump of the bytes read from and written to the
// ports, with nested entry and exit lines. Off until vTR_OpenTrace; the file
// lies in the current directory and is readable by its owner only.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <korva/safe_open.h>

#include "internal.h"

namespace {

constexpr int kTabsMax = 510;
// Headers of a reader message (kind, functional unit, command, parameter),
// of the same with its card command (CLA INS P1 P2 Lc), and of an answer
// (status, presence, card counter).
constexpr std::size_t kEnteteMessage = 4;
constexpr std::size_t kEnteteCommande = 9;
constexpr std::size_t kEnteteReponse = 3;
constexpr std::size_t kLigneEntreeMax = 491;

std::string NomFichierTraceDnr = "CR_Dnr00.txt";
std::FILE* gpo_TraceFile = nullptr;
bool gb_OpenTrace = false;
int32_t gi_Indentation = 0;
// Kind of the message under way in each direction; unknown (masked) until a
// first block is sent.
sp::GenreMessage g_GenreEmis;
sp::GenreMessage g_GenreRecu;
std::string gac_Indentation;

// The trace holds the exchange's headers: created 0600, never through a link,
// and an existing file written only when it is a regular file of ours (then
// made 0600). Always written at its end: when another process keeping the
// same trace empties it, this one's lines follow what is there instead of
// landing at their old offset behind a run of NUL bytes. A new trace is
// emptied first, then appended to.
std::FILE* Ouvrir(const std::string& nom, bool ajout) {
  korva::FilePtr f;
  if (korva::open_write_stream(nom, korva::WriteMode::append, f) != korva::FileStatus::ok) return nullptr;
  if (!ajout && ftruncate(fileno(f.get()), 0) != 0) return nullptr;
  return f.release();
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

void MasqueSecrets(std::span<const uint8_t> bloc, std::span<uint8_t> masque, GenreMessage& genre,
                   GenreMessage* reponse) {
  if (bloc.size() <= 3) return;  // a block's header shows whole
  if ((bloc[1] & 0x80) != 0) {
    // The link's control blocks show whole, when they carry what their kind
    // carries: nothing for an acknowledgement, 4, 0 or 2 bytes for a
    // supervisory request or response.
    static constexpr uint8_t kInfS[8] = {4, 0, 0, 2, 4, 0, 0, 2};
    const bool attendu = (bloc[1] & 0xC0) == 0x80 ? bloc[2] == 0 : bloc[2] == kInfS[(bloc[1] >> 3) & 7];
    if (!attendu) std::fill(masque.begin() + 3, masque.end(), uint8_t{1});
    return;
  }
  const std::size_t len = bloc[2];
  const bool premier = (bloc[1] & 0x40) != 0;
  const bool dernier = (bloc[1] & 0x20) == 0;
  const std::span<const uint8_t> inf = bloc.subspan(3, std::min(bloc.size() - 3, len));
  // A message sent names its kind in its first byte (0x00: card dialogue)
  // and, as a reader message, its command in its third (0x00 and 0x01 carry a
  // card command); the answer that comes back is of the same kind. The state
  // is worked out again from the whole prefix at every piece of the block.
  if (reponse && premier && !inf.empty()) {
    genre.carte = inf[0] == 0x00;
    genre.instruction = genre.carte && len >= kEnteteCommande && inf.size() >= 3 && inf[2] <= 0x01;
    *reponse = genre;
  }
  // Everything after the block's header is masked (the CRC too, which would
  // let one search for the bytes), but for the message's header.
  std::fill(masque.begin() + 3, masque.end(), uint8_t{1});
  if (!genre.carte) return;
  auto montrer = [&](std::size_t k) {
    if (k < len && 3 + k < masque.size()) masque[3 + k] = 0;
  };
  if (premier) {
    // Sent: kind, functional unit, command, parameter, then the card
    // command's CLA INS P1 P2 Lc. Received: status, presence, card counter.
    const std::size_t entete = reponse ? (genre.instruction ? kEnteteCommande : kEnteteMessage) : kEnteteReponse;
    for (std::size_t k = 0; k < entete; ++k) montrer(k);
  }
  // The answer to a card command ends with the card's status word, when
  // the last block holds it whole after the answer's header.
  if (!reponse && dernier && genre.instruction && len >= (premier ? kEnteteReponse : 0) + 2) {
    montrer(len - 2);
    montrer(len - 1);
  }
}

namespace {

// Rows of 16 bytes; the bytes whose mask is set show as "**" and '*'.
void EcrireDump(const char* titre, const uint8_t* octets, std::size_t n, std::span<const uint8_t> masque) {
  char tmp[32];
  auto cache = [&](std::size_t i) { return i < masque.size() && masque[i] != 0; };
  auto finirLigne = [&](std::size_t debut, std::size_t fin) {
    std::string l = gac_Indentation + titre;
    std::snprintf(tmp, sizeof tmp, " [%02d] ", static_cast<int>(debut));
    l += tmp;
    for (std::size_t i = debut; i < fin; ++i) {
      if (cache(i)) {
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
      l += cache(i) ? '*' : (c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
    }
    Ecrire(l);
  };
  for (std::size_t debut = 0; debut < n; debut += 16) finirLigne(debut, std::min<std::size_t>(debut + 16, n));
}

}  // namespace

void TR_DumpBloc(const char* titre, std::span<const uint8_t> prefixe, const uint8_t* octets, int16_t nombre,
                 bool relais) {
  if (!gb_OpenTrace || !titre) return;
  if (!octets || nombre == 0) {
    Ecrire(gac_Indentation + titre + ": Longueur = 0 ");
    return;
  }
  const auto n = static_cast<uint16_t>(nombre);  // the count is read as unsigned 16-bit
  std::vector<uint8_t> bloc;
  bloc.reserve(prefixe.size() + n);  // sized once: no copy of the bytes left in a released block
  bloc.insert(bloc.end(), prefixe.begin(), prefixe.end());
  bloc.insert(bloc.end(), octets, octets + n);
  std::vector<uint8_t> masque(bloc.size(), 0);
  if (relais) {
    // A block passed between two other parties is no message of ours, read
    // or written: its kind is never worked out (nothing beyond the block's
    // header shows) and the kinds of our own exchange stay as they are.
    GenreMessage etranger;
    MasqueSecrets(bloc, masque, etranger, nullptr);
  } else if (std::strncmp(titre, "Caracteres emis", 15) == 0) {
    // Blocks received belong to the answer of the message last sent.
    MasqueSecrets(bloc, masque, g_GenreEmis, &g_GenreRecu);
  } else {
    MasqueSecrets(bloc, masque, g_GenreRecu, nullptr);
  }
  EcrireDump(titre, octets, n, std::span<const uint8_t>(masque).subspan(prefixe.size()));
  // The copy held the message's bytes.
  explicit_bzero(bloc.data(), bloc.size());
}

void TR_DumpRebut(const char* titre, std::size_t nombre) {
  if (!gb_OpenTrace || !titre || nombre == 0) return;
  Ecrire(gac_Indentation + titre + ": Longueur = " + std::to_string(nombre) + " **");
}

void vTR_Dump(const char* titre, const uint8_t* octets, int16_t nombre) {
  if (!gb_OpenTrace || !titre) return;
  if (!octets || nombre == 0) {
    Ecrire(gac_Indentation + titre + ": Longueur = 0 ");
    return;
  }
  EcrireDump(titre, octets, static_cast<uint16_t>(nombre), {});
}

}  // namespace sp

void vTR_OpenTrace(void) {
  if (gb_OpenTrace) return;
  gi_Indentation = 0;
  g_GenreEmis = g_GenreRecu = sp::GenreMessage{};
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
