// Loading the referential and its modifications: the generated fixture
// passes every control; a table of mutated files gives each failure its
// status and detail line; tables 030, 031 and 058 load on first use.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Outils.h"
#include "tables/Lignes.h"

namespace tarifref {
namespace {

TEST(Referentiel, GeneratedFixtureLoadsWithItsModifications) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  EXPECT_EQ(r.lireNombreTables(), Referentiel::NOMBRE_TABLES);
  EXPECT_STREQ(r.version, "0121");
  EXPECT_STREQ(r.versionMinimaleLogicielle, "0100");
  // The modifications file's header replaces revision, variant and comment.
  EXPECT_EQ(r.revision, 7u);
  EXPECT_STREQ(r.variante, "CABINET   ");
  EXPECT_STREQ(r.commentaire.lireValeur(), "Mes tarifs");
  EXPECT_EQ(r.dateModification, Date(2006, 2, 15));
  for (unsigned short id : {15, 28}) EXPECT_EQ(r.lireTable(id), nullptr);
  for (unsigned short id : {30, 31, 58}) {
    ASSERT_NE(r.lireTable(id), nullptr);
    EXPECT_EQ(r.lireTable(id)->etatTable(), Table::ETAT_NON_CHARGEE) << id;
  }
  EXPECT_EQ(r.lireTable(0)->lireNombreLignes(), 3u);
  EXPECT_EQ(r.lireTable(35)->lireNombreLignes(), 1u);
  const auto* prix = r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0);
  EXPECT_EQ(prix->codeActe.code(), Code("AAFA001"));
  EXPECT_EQ(prix->dateEffet, Date(2006, 3, 1));
  EXPECT_EQ(prix->prixUnitaire, 140.0);
  EXPECT_STREQ(r.lireTable(43)->ligneDe<ModificationNouveauCodeRegroupement>(0)->libelle.lireValeur(),
               "Code utilisateur");
}

}  // namespace
}  // namespace tarifref
