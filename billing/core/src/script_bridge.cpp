// All engine calls of the library stand here.
#include "script_bridge.h"

#include <jsapi.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>

#include <commod.h>
#include <korva/ms.h>

#include "catalogue.h"
#include "trace.h"

namespace nkl {
namespace {
constexpr uint16_t kSousModule = 9;
}

const std::array<const char*, kNombreScripts> kListeScripts = {
    "CHFACT_CF",  "CONST",     "DCHFACT_DF", "MEFFACT_FF", "CTLFACT_FF", "CTRLLOT_FL", "MEFLOT_FL", "CTLFICH_FF",
    "GRPCART_CV", "ZONCART_CV", "DATE_CV",   "DROITS_CV",  "CODCOUV_CV", "NKLLCP_V",   "SECFACT_SF", "TRADFSE_TF",
    "SECFACT_FF", "NKLDB_DB",  "OUTILS",     "HOMOL_DFT",  "VOR_LC",     "CHIF_CF"};

EnvironnementJS& environnement_js() {
  static EnvironnementJS e;
  return e;
}

uint16_t usJSAppeler(const char* nom, std::span<const ArgumentJS> arguments, int32_t& resultat) {
  EnvironnementJS& e = environnement_js();
  auto* cx = static_cast<JSContext*>(e.contexte);
  auto* g = static_cast<JS::PersistentRootedObject*>(e.global);
  if (!cx || !g || !nom) return kScriptNonExecute;
  JS::RootedObject global(cx, *g);
  // An absent function cannot run; a function that throws is an error.
  JS::RootedValue f(cx);
  if (!JS_GetProperty(cx, global, nom, &f) || !f.isObject() || !JS::IsCallable(&f.toObject())) {
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    return kScriptNonExecute;
  }
  JS::RootedValueVector args(cx);
  for (const ArgumentJS& a : arguments) {
    JS::Value v;
    if (a.estTexte) {
      JSString* s = JS_NewStringCopyN(cx, a.texte.data(), a.texte.size());
      if (!s) {
        JS_ClearPendingException(cx);
        return kScriptErreur;
      }
      v = JS::StringValue(s);
    } else {
      v = JS::Int32Value(a.entier);
    }
    if (!args.append(v)) return kScriptErreur;
  }
  JS::RootedValue rv(cx);
  if (!JS_CallFunctionName(cx, global, nom, JS::HandleValueArray(args), &rv)) {
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    tracer_erreur(kSousModule, "Erreur durant l'execution du script %s", nom);
    return kScriptErreur;
  }
  int32_t n = 0;
  if (!JS::ToInt32(cx, rv, &n)) {
    JS_ClearPendingException(cx);
    return kScriptErreur;
  }
  resultat = n;
  return 0;
}

void vJSRetirerRacine(void*& racine) {
  if (racine) MS_usRetirerRacine(environnement_js().contexte, racine);
  racine = nullptr;
}

uint16_t usJSAppelerAvecSorties(const char* nom, std::span<const ArgumentJS> arguments, std::span<int32_t> sorties,
                                bool& execute) {
  EnvironnementJS& e = environnement_js();
  execute = false;
  for (int32_t& s : sorties) s = 0;
  void* racine = nullptr;
  uint16_t r = MS_usCreerParametresSortie(e.contexte, e.global, "ParametresSortie", &racine);
  if (r == 0) {
    int32_t resultat = 0;
    r = usJSAppeler(nom, arguments, resultat);
    if (r == 0) {
      execute = true;
      r = static_cast<uint16_t>(resultat & 0xFFFF);
      for (size_t i = 0; r == 0 && i < sorties.size(); ++i)
        r = MS_usLireParametreSortie(e.contexte, racine, static_cast<uint16_t>(i), &sorties[i]);
    }
  }
  vJSRetirerRacine(racine);
  return r;
}

uint16_t usScriptInitialiserZoneMemoire(void* buffer, uint32_t taille, bool structuree, const char* nom,
                                        uint16_t& zone, void*& racine) {
  racine = nullptr;
  uint16_t r = MC_usInitialiserZoneMemoire(buffer, taille, &zone, structuree ? 1 : 0);
  if (r == 0) r = MS_usInitialiserZoneMemoire(environnement_js().contexte, environnement_js().global, nom, zone, &racine);
  return r;
}

uint16_t usScriptCalculerTailleSortie(uint8_t fonction, uint16_t argument, uint32_t& taille) {
  const ArgumentJS args[] = {ArgumentJS::Entier(fonction), ArgumentJS::Entier(argument)};
  int32_t sortie[1];
  bool execute = false;
  uint16_t r = usJSAppelerAvecSorties("NKL_ToolsCalculerTailleSortie", args, sortie, execute);
  // A function that cannot run leaves the size at 0, which the allocation refuses.
  if (!execute && r == kScriptNonExecute) r = 0;
  taille = r == 0 ? static_cast<uint32_t>(sortie[0]) : 0;
  return r;
}

uint16_t usScriptAExecuter(uint16_t fonction, std::string& nom, uint8_t& mode) {
  mode = 2;
  nom.clear();
  uint16_t ligne = 0;
  const Cle cle[] = {{0, fonction}};
  if (usGTLireLigne(970, kPremier, cle, ligne) != 0) return 0;
  const char* texte = pcGTTexte(970, ligne, 1);
  mode = static_cast<uint8_t>(lGTValeur(970, ligne, 2));
  if (!texte || !*texte) {
    tracer_erreur(kSousModule, " Nom de fonction javascript non declare pour la fonction : %d", fonction);
    return 0xFFFF;
  }
  nom = texte;
  return 0;
}

uint16_t usTLAControleFacturesPdT(std::string_view identifiant, uint16_t groupe, uint8_t mode, uint16_t& nombre,
                                  uint32_t& total) {
  const ArgumentJS args[] = {ArgumentJS::Texte(identifiant), ArgumentJS::Entier(groupe), ArgumentJS::Entier(mode)};
  int32_t sorties[2];
  bool execute = false;
  uint16_t r = usJSAppelerAvecSorties("NKL_TLA_ControleB2", args, sorties, execute);
  if (!execute) return r == kScriptNonExecute ? 0 : r;  // cannot run: outputs left as they were
  if (r == 0) {
    nombre = static_cast<uint16_t>(sorties[0]);
    total = static_cast<uint32_t>(sorties[1]);
  }
  return r;
}

}  // namespace nkl
