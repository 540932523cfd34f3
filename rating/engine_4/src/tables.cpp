// Open tables of the package "tables4.trq": moves, searches by a number or a
// text, and the columns of the current line, through the table library.
#include <cstring>

#include "interne.h"

namespace trq4 {

namespace {

const T_EnTeteTable& entete(const T_CtxtTable* ctx) { return ctx->pstInfoTable->stEnTeteTable; }

unsigned nombre_colonnes(const T_CtxtTable* ctx) {
  return unsigned{entete(ctx).ucNombreColonnesFixe} + entete(ctx).ucNombreColonnesVariable;
}

bool colonne_fixe(const T_CtxtTable* ctx, uint8_t colonne) { return colonne <= entete(ctx).ucNombreColonnesFixe; }

}  // namespace

// Does nothing on a table already open, which lets Facture::table call it at each access and
// leaves the current line where it was. After a failed opening ctx_ is null again, so a later call
// makes a new attempt.
[[nodiscard]] uint16_t Table::ouvrir(const char* nom, uint8_t couverture) {
  if (ctx_) return 0;
  if (!g.pstG4Package) return kInterne;
  const uint16_t cr = si.usTRQSIpkg_OuvrirTable(nom, couverture, g.pstG4Package, &ctx_);
  if (cr) {
    ctx_ = nullptr;
    tracer(4, "ERREUR usTRQSIpkg_OuvrirTable %s usCr=0x%04X", nom, unsigned{cr});
    return usTRQ4_TranscrireCRSI(cr);
  }
  nom_ = nom;
  marqueur_ = {};
  return 0;
}

void Table::fermer() {
  if (ctx_ && si.vTRQSIpkg_FermerTable) si.vTRQSIpkg_FermerTable(&ctx_);
  ctx_ = nullptr;
}

// Columns count from 1, the fixed ones before the variable ones, while the header arrays count
// from 0: without the lower bound, column 0 would index entry -1.
bool Table::colonne_valide(uint8_t colonne) const {
  return ctx_ && ctx_->pstInfoTable && colonne >= 1 && colonne <= nombre_colonnes(ctx_);
}

bool Table::premiere() { return ctx_ && si.bTRQSIpkg_AtteindreLigne(ctx_, 1, nullptr, &marqueur_); }

bool Table::suivante() { return ctx_ && si.bTRQSIpkg_AtteindreLigne(ctx_, 0, nullptr, &marqueur_); }

// Finds a line by an integer key in a fixed 'U' or 'I' column. A value too large for the column
// gives false instead of being cut: 300 in a one-byte column would otherwise search for 44. With
// suite, the search goes on from the last marker, which is how traduire_contrat walks the lines of
// one contract type.
bool Table::chercher_nombre(uint8_t colonne, uint32_t valeur, bool suite) {
  if (!colonne_valide(colonne)) return false;
  const char type = entete(ctx_).pcTypeColonne[colonne - 1];
  const uint32_t taille = entete(ctx_).pulTailleColonne[colonne - 1];
  if ((type != 'U' && type != 'I') || !colonne_fixe(ctx_, colonne)) return false;
  unsigned char cle[4];
  switch (taille) {  // keys are given in host order, in the column's size
    case 1: {
      if (valeur > 0xFF) return false;
      const uint8_t v = static_cast<uint8_t>(valeur);
      std::memcpy(cle, &v, 1);
      break;
    }
    case 2: {
      if (valeur > 0xFFFF) return false;
      const uint16_t v = static_cast<uint16_t>(valeur);
      std::memcpy(cle, &v, 2);
      break;
    }
    case 4:
      std::memcpy(cle, &valeur, 4);
      break;
    default:
      return false;
  }
  // The start marker is a copy because the call also receives marqueur_ for its result; one object
  // would otherwise be input and output at once.
  const T_Marqueur avant = marqueur_;
  return si.bTRQSIpkg_RechercherLigne(ctx_, colonne, cle, taille, suite ? &avant : nullptr, &marqueur_) != 0;
}

bool Table::chercher_texte(uint8_t colonne, std::string_view texte, bool suite) {
  if (!colonne_valide(colonne)) return false;
  if (colonne_fixe(ctx_, colonne)) {
    // A fixed column holds its value padded with blanks: the search matches on
    // a prefix, so the key is padded to the column's size.
    const uint32_t taille = entete(ctx_).pulTailleColonne[colonne - 1];
    // An empty text would become an all-blank key and is refused, as is one longer than the
    // column. In a five-character column, "102" is sought with two blanks after it.
    if (texte.empty() || texte.size() > taille) return false;
    std::string cle(texte);
    cle.resize(taille, ' ');
    const T_Marqueur avant = marqueur_;
    return si.bTRQSIpkg_RechercherLigne(ctx_, colonne, cle.data(), taille, suite ? &avant : nullptr, &marqueur_) != 0;
  }
  const T_Marqueur avant = marqueur_;
  return si.bTRQSIpkg_RechercherLigne(ctx_, colonne, texte.data(), static_cast<uint32_t>(texte.size()),
                                      suite ? &avant : nullptr, &marqueur_) != 0;
}

// Gives no value when there is no current line, the column is not an integer of 1, 2 or 4 bytes,
// or the read fails or is short. Callers must test the result before using it.
std::optional<int32_t> Table::nombre(uint8_t colonne) {
  if (!colonne_valide(colonne) || ctx_->stMarqueur.ulLigne == 0) return std::nullopt;
  const char type = entete(ctx_).pcTypeColonne[colonne - 1];
  const uint32_t taille = ctx_->pulTailleColonneLigne[colonne - 1];
  if ((type != 'U' && type != 'I') || (taille != 1 && taille != 2 && taille != 4)) return std::nullopt;
  unsigned char octets[4] = {};
  uint32_t lu = 0;
  if (!si.bTRQSIpkg_LireLigne(ctx_, colonne, octets, sizeof octets, &lu) || lu != taille) return std::nullopt;
  const bool signe = type == 'I';
  switch (taille) {  // read back in host order
    case 1:
      // The column type decides the sign: byte 0xFF reads as -1 in an 'I' column and as 255 in a
      // 'U' column.
      return signe ? int32_t{static_cast<int8_t>(octets[0])} : int32_t{octets[0]};
    case 2: {
      uint16_t v;
      std::memcpy(&v, octets, 2);
      return signe ? int32_t{static_cast<int16_t>(v)} : int32_t{v};
    }
    default: {
      uint32_t v;
      std::memcpy(&v, octets, 4);
      return static_cast<int32_t>(v);
    }
  }
}

bool Table::texte(uint8_t colonne, std::string& valeur) {
  valeur.clear();
  if (!colonne_valide(colonne) || ctx_->stMarqueur.ulLigne == 0) return false;
  const uint32_t taille = ctx_->pulTailleColonneLigne[colonne - 1];
  // An empty column is a success with an empty string, so a caller that needs content must also
  // test for it, as the care-path check does before reading type[0].
  if (taille == 0) return true;
  valeur.resize(taille);
  uint32_t lu = 0;
  if (!si.bTRQSIpkg_LireLigne(ctx_, colonne, valeur.data(), taille, &lu) || lu > taille) {
    valeur.clear();
    return false;
  }
  valeur.resize(lu);
  return true;
}

[[nodiscard]] uint16_t Table::usTRQ4_LireChaineEtendue(uint8_t colonne, std::string& valeur) {
  return texte(colonne, valeur) ? 0 : kTexteEtendu;
}

[[nodiscard]] uint16_t Facture::table(IdTable id, Table*& t) {
  static const char* const noms[kNbTables] = {"T1", "T2", "T3", "T4",  "T5",  "T6",
                                              "T7", "T8", "T9", "T10", "T11", "T12"};
  // The names must keep the order of IdTable, which indexes both arrays. The invoice has one
  // cursor per table, shared by all holders of the pointer: read the columns needed before another
  // search moves the line.
  t = &tables[id];
  return t->ouvrir(noms[id]);
}

}  // namespace trq4
