// The zone a script creates as "ZoneSortie" (the invoice skeleton, the lot
// report of a securing, a translation made in a zone of the script's own in
// place of the one it was given) is given back however the script ends: with
// an error after filling it, with an output left unset, by throwing, or when
// a later script refuses the report. The common module's 100 zone slots are
// process-wide, so a slot kept per refusal would end every service once
// about a hundred had been refused; after 120 refusals the free slots are
// those of before, an ordinary invoice still builds and an ordinary
// translation still answers. Nothing leaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "b2.h"
#include "facturation.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_do_recoverable_leak_check();
#endif

namespace nkl {
namespace {

using namespace nkltest;

constexpr int kRefus = 120;

// Table 970 of the fixture with translation (function 9) left to the script
// that makes a zone of its own.
constexpr const char* kScripts970 =
    "u16:1 str:\"NKL_CTL_ControleTypeLgPresenceValeur\" u8:1\n"
    "u16:6 str:\"NKL_CTL_CoherenceInterZones\" u8:1\n"
    "u16:9 str:\"NKL_TRD_TraduireLong\" u8:1";

enum class Appel { Construction, Securisation, Traduction };

// Where the fault goes in a script, and what it is: each fault happens only
// for the calls that the condition names, so that ordinary calls still run.
struct Panne {
  const char* nom;
  const char* script;  // the script file
  const char* apres;   // the line after which the fault is inserted
  const char* faute;   // the inserted line
  uint16_t statut;     // the refusal's status
  Appel appel;         // the service that refuses
};

// The skeleton script fails in mode '2' (its third argument), once the zone
// it created holds the skeleton; the lot report's scripts fail for a DRE
// (field 1 of group 170 is "0"), once the report is written; the
// translation script fails for an invoice whose complement field is "R",
// once it made its zone (empty, then holding a group and a field).
const Panne kPannes[] = {
    {"squelette: erreur", "MEFFACT_FF.js", "    ZoneSortie.ajouterChamp(enregistrements);\n  }\n",
     "  if (modeSecur == 2) return 0xE123;\n", 0xE123, Appel::Construction},
    {"squelette: sortie absente", "MEFFACT_FF.js", "    ZoneSortie.ajouterChamp(enregistrements);\n  }\n",
     "  if (modeSecur == 2) return NKL_OK;\n", 0xFFFF, Appel::Construction},
    {"squelette: exception", "MEFFACT_FF.js", "    ZoneSortie.ajouterChamp(enregistrements);\n  }\n",
     "  if (modeSecur == 2) throw new Error(\"panne\");\n", 0xFFFF, Appel::Construction},
    {"rapport: erreur", "SECFACT_SF.js", "  ZoneSortie.ajouterChamp(champ);\n",
     "  if (ZoneFactureDesynchro.lireChamp(170, 1, 1) == \"0\") return 0xE124;\n", 0xE124, Appel::Securisation},
    {"rapport: sortie absente", "SECFACT_SF.js", "  ZoneSortie.ajouterChamp(champ);\n",
     "  if (ZoneFactureDesynchro.lireChamp(170, 1, 1) == \"0\") return NKL_OK;\n", 0xFFFF, Appel::Securisation},
    {"rapport: exception", "SECFACT_SF.js", "  ZoneSortie.ajouterChamp(champ);\n",
     "  if (ZoneFactureDesynchro.lireChamp(170, 1, 1) == \"0\") throw new Error(\"panne\");\n", 0xFFFF,
     Appel::Securisation},
    {"rapport refuse apres", "MEFFACT_FF.js", "  if (!/^[ A-Z]$/.test(marque)) return ERR_CERTIFICAT;\n",
     "  if (securisation == 1 && ZoneFactureDesynchro.lireChamp(170, 1, 1) == \"0\") return 0xE125;\n", 0xE125,
     Appel::Securisation},
    {"traduction: erreur", "TRADFSE_TF.js", "  if (ZoneSortie.creer(64) != 0) return NKL_ERREUR;\n",
     "  if (ZoneTampon.lireChamp(GROUPE_A_TRADUIRE, 1, 1) == \"R\") return 0xE126;\n", 0xE126, Appel::Traduction},
    {"traduction: sans resultat", "TRADFSE_TF.js",
     "  if (ZoneSortie.ajouterChamp(String(b2.length / 128)) != 0) return NKL_ERREUR;\n",
     "  if (ZoneTampon.lireChamp(GROUPE_A_TRADUIRE, 1, 1) == \"R\") return;\n", 0xFFFF, Appel::Traduction},
    {"traduction: exception", "TRADFSE_TF.js",
     "  if (ZoneSortie.ajouterChamp(String(b2.length / 128)) != 0) return NKL_ERREUR;\n",
     "  if (ZoneTampon.lireChamp(GROUPE_A_TRADUIRE, 1, 1) == \"R\") throw new Error(\"panne\");\n", 0xFFFF,
     Appel::Traduction},
};

// An invoice to translate: the physician's records, with its complement field.
Bytes a_traduire(const char* complement) { return zone({{160, {complement, "01931", enregistrements(b2_medecin())}}}); }

class ZoneSortie : public AvecLecteur {
 protected:
  void installer(const Panne& p) {
    const std::filesystem::path js = inst.racine() / "scripts" / p.script;
    const std::string source = korva::test::read_text(js);
    korva::test::write_text(js, remplacer(source, p.apres, std::string(p.apres) + p.faute));
    ASSERT_TRUE(inst.fabriquer("scripts.nkl", inst.source("scripts.nkl")));
    korva::test::write_text(js, source);
  }
  uint16_t refuser(const Panne& p) {
    void* sortie = nullptr;
    uint32_t taille = 0;
    uint16_t r = 0;
    if (p.appel == Appel::Construction) {
      const Bytes entree = zone(facture_medecin());
      r = NKL_FormaterFactures("CPS1", "LEC1", "1234", '1', '2', entree.data(), static_cast<int32_t>(entree.size()),
                               &sortie, &taille);
    } else if (p.appel == Appel::Traduction) {
      const Bytes entree = a_traduire("R");
      r = NKL_TraduireFSE(entree.data(), static_cast<int32_t>(entree.size()), &sortie, &taille);
    } else {
      const std::string facture =
          enregistrement('2', 'A', {{1, "000004217"}}) + enregistrement('5', 'A', {{1, "000001250"}, {96, "WXYZ"}});
      const Bytes entree = zone({{170, {"0", facture}}});
      r = NKL_SecuriserFacture("CPS1", "LEC1", "1234", '7', "000004217", entree.data(),
                               static_cast<int32_t>(entree.size()), &sortie, &taille);
    }
    if (sortie != nullptr || taille != 0) r = 0x5E5E;  // no output goes with a refusal
    NKL_LibererZoneMem(sortie);
    return r;
  }
};

TEST_F(ZoneSortie, ARefusedScriptGivesItsZoneBack) {
  for (const Panne& p : kPannes) {
    installer(p);
    demarrer({{970, kScripts970}});
    const int libres = zones_libres();
    int mauvais = 0, premier = -1;
    uint16_t statut = 0;
    for (int i = 0; i < kRefus; ++i) {
      const uint16_t r = refuser(p);
      if (r != p.statut && mauvais++ == 0) {
        premier = i;
        statut = r;
      }
    }
    EXPECT_EQ(mauvais, 0) << p.nom << ": from refusal " << premier << ", status 0x" << std::hex << statut;
    EXPECT_EQ(zones_libres(), libres) << p.nom;
    // An ordinary invoice still builds.
    const Bytes entree = zone(facture_medecin());
    void* sortie = nullptr;
    uint32_t taille = 0;
    EXPECT_EQ(NKL_FormaterFactures("CPS1", "LEC1", "1234", '1', '0', entree.data(), static_cast<int32_t>(entree.size()),
                                   &sortie, &taille),
              0)
        << p.nom;
    NKL_LibererZoneMem(sortie);
    // An ordinary translation still answers, from the zone the script made.
    const Bytes aTraduire = a_traduire("N");
    sortie = nullptr;
    taille = 0;
    EXPECT_EQ(NKL_TraduireFSE(aTraduire.data(), static_cast<int32_t>(aTraduire.size()), &sortie, &taille), 0) << p.nom;
    EXPECT_EQ(sortie ? groupes(static_cast<const uint8_t*>(sortie), taille) : std::vector<Groupe>{},
              (std::vector<Groupe>{{91, {"8", "TRADUCTION PLUS LONGUE QUE SA ZONE DE DEPART"}}}))
        << p.nom;
    NKL_LibererZoneMem(sortie);
    EXPECT_EQ(NKL_TermLIB(), 0) << p.nom;
    demarree = false;
    EXPECT_EQ(zones_libres(), 100) << p.nom;
#if defined(__SANITIZE_ADDRESS__)
    // The library stopped (the script engine's memory gone with it), no
    // block is left that nothing points to.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << p.nom;
#endif
  }
}

}  // namespace
}  // namespace nkl
