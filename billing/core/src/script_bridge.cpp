// All engine calls of the library stand here.
#include "script_bridge.h"

#include <jsapi.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include <commod.h>
#include <korva/ms.h>

#include "billsvc.h"
#include "catalogue.h"
#include "trace.h"

namespace nkl {
namespace {
constexpr uint16_t kSousModule = 9;
}

// A list shorter than kNombreScripts would compile and leave null pointers at its end; a longer
// one would not compile.
const std::array<const char*, kNombreScripts> kListeScripts = {
    "CHFACT_CF",  "CONST",      "DCHFACT_DF", "MEFFACT_FF", "CTLFACT_FF", "CTRLLOT_FL", "MEFLOT_FL",  "CTLFICH_FF",
    "GRPCART_CV", "ZONCART_CV", "DATE_CV",    "DROITS_CV",  "CODCOUV_CV", "NKLLCP_V",   "SECFACT_SF", "TRADFSE_TF",
    "SECFACT_FF", "NKLDB_DB",   "OUTILS",     "HOMOL_DFT",  "VOR_LC",     "CHIF_CF"};

// Created on first use and shared by every engine call. Its context and global are untyped
// pointers, cast back to engine types where they are used.
EnvironnementJS& environnement_js() {
  static EnvironnementJS e;
  return e;
}

namespace {

// The text of a value, one byte per character (ISO 8859-1). The string is
// kept rooted while it is read.
bool texte_js(JSContext* cx, JS::HandleValue v, std::string& out) {
  JS::RootedString s(cx);
  // Converting an object may run script code and throw; the exception stays pending and the caller
  // must clear it.
  s = JS::ToString(cx, v);
  if (!s) return false;
  const size_t n = JS_GetStringLength(s);
  out.assign(n, '\0');
  return n == 0 || JS_EncodeStringToBuffer(cx, s, out.data(), n);
}

// A numeric result: a number, or a value that converts to one (a text of
// digits, a boolean). Anything else (undefined, an object, a text that is no
// number) is not a result.
bool entier_js(JSContext* cx, JS::HandleValue v, int32_t& out) {
  double d = 0;
  // Tested before ToInt32, which turns NaN into 0: an undefined result would otherwise read as the
  // number 0.
  if (!JS::ToNumber(cx, v, &d) || std::isnan(d)) return false;
  return JS::ToInt32(cx, v, &out);
}

// Runs global function `nom` with the arguments; `lire` takes the result.
template <typename Lire>
[[nodiscard]] uint16_t appeler(const char* nom, std::span<const ArgumentJS> arguments, Lire lire) {
  EnvironnementJS& e = environnement_js();
  auto* cx = static_cast<JSContext*>(e.contexte);
  auto* g = static_cast<JS::PersistentRootedObject*>(e.global);
  // kScriptNonExecute says that nothing ran, kScriptErreur that an attempt failed; callers treat
  // the two differently.
  if (!cx || !g || !nom) return kScriptNonExecute;
  JS::RootedObject global(cx, *g);
  // An absent function cannot run; a function that throws is an error.
  JS::RootedValue f(cx);
  if (!JS_GetProperty(cx, global, nom, &f) || !f.isObject() || !JS::IsCallable(&f.toObject())) {
    // Reading the property may itself throw. A pending exception left behind would disturb the
    // next engine call.
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    return kScriptNonExecute;
  }
  // The vector is rooted: texts already created stay alive while the next ones are allocated,
  // which may start a garbage collection.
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
  // The function has already run at this point, so its effects stand even when its result cannot
  // be used.
  if (!lire(cx, JS::HandleValue(rv))) {
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    tracer_erreur(kSousModule, "Resultat du script %s inexploitable", nom);
    return kScriptErreur;
  }
  return 0;
}

// Reads the outputs of the root by index, as `lire` converts them.
template <typename T, typename Lire, typename Voulue = std::nullptr_t>
[[nodiscard]] uint16_t appeler_avec_sorties(const char* nom, std::span<const ArgumentJS> arguments,
                                            std::span<T> sorties, bool& execute, Lire lire, Voulue voulue = nullptr) {
  EnvironnementJS& e = environnement_js();
  execute = false;
  // Reset first, so that callers find zeros or empty texts in whatever is not read.
  for (T& s : sorties) s = T{};
  void* racine = nullptr;
  // The output object must exist before the call, since the function fills it while running.
  uint16_t r = MS_usCreerParametresSortie(e.contexte, e.global, "ParametresSortie", &racine);
  if (r == 0) {
    int32_t resultat = 0;
    r = appeler(nom, arguments, [&resultat](JSContext* cx, JS::HandleValue v) { return entier_js(cx, v, resultat); });
    if (r == 0) {
      // Set only when the function ran and returned a number. It lets callers tell a status coming
      // from the script from a failure to call it.
      execute = true;
      // The return value is a status, not data; outputs are read only if it maps to 0.
      r = usStatutScript(resultat);
      for (size_t i = 0; r == 0 && i < sorties.size(); ++i) {
        if constexpr (!std::is_same_v<Voulue, std::nullptr_t>) {
          // The filter sees only the outputs before this one: for index 1 it gets one value, so it
          // may read the first. A skipped output keeps its reset value.
          if (!voulue(i, std::span<const T>(sorties.data(), i))) continue;
        }
        r = lire(racine, static_cast<uint16_t>(i), sorties[i]);
      }
    }
  }
  vJSRetirerRacine(racine);
  return r;
}

}  // namespace

// The caller's result is left as it was on failure.
[[nodiscard]] uint16_t usJSAppeler(const char* nom, std::span<const ArgumentJS> arguments, int32_t& resultat) {
  return appeler(nom, arguments, [&resultat](JSContext* cx, JS::HandleValue v) { return entier_js(cx, v, resultat); });
}

[[nodiscard]] uint16_t usJSAppelerTexte(const char* nom, std::span<const ArgumentJS> arguments, std::string& resultat) {
  resultat.clear();
  // null and undefined are no text.
  return appeler(nom, arguments, [&resultat](JSContext* cx, JS::HandleValue v) {
    // Tested first because the conversion would turn them into the texts "null" and "undefined".
    return !v.isNullOrUndefined() && texte_js(cx, v, resultat);
  });
}

[[nodiscard]] uint16_t usJSLireParametreTexte(void* racine, uint16_t index, std::string& texte) {
  texte.clear();
  auto* cx = static_cast<JSContext*>(environnement_js().contexte);
  auto* r = static_cast<JS::PersistentRootedObject*>(racine);
  if (!cx || !r || !*r) return 0xF802;
  JS::RootedObject objet(cx, *r);
  JS::RootedValue v(cx);
  // An index the script did not set reads as undefined and is therefore an error, not an empty
  // text.
  if (!JS_GetElement(cx, objet, index, &v) || v.isNullOrUndefined() || !texte_js(cx, v, texte)) {
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    return kScriptErreur;
  }
  return 0;
}

void vJSRetirerRacine(void*& racine) {
  if (racine) MS_usRetirerRacine(environnement_js().contexte, racine);
  // Cleared through the reference, so a second call on the same variable does nothing.
  racine = nullptr;
}

// First step of a zone the script creates: preparer, then the script runs, then reprendre picks up
// the zone number, and ceder or abandonner ends it. Whatever an earlier round still held is given
// up first.
uint16_t ZoneCreeeParScript::preparer(const char* nom) {
  abandonner();
  EnvironnementJS& e = environnement_js();
  return MS_usCreerZoneMemoire(e.contexte, e.global, nom, 1, &racine_);
}

uint16_t ZoneCreeeParScript::reprendre() {
  // Once the number is known, further calls succeed without asking again.
  if (zone_ != 0xFFFF) return 0;
  if (!racine_) return NKL_ERR_INTERNE;
  uint16_t z = 0xFFFF;
  const uint16_t r = MS_usLireNumeroZoneMemoire(environnement_js().contexte, racine_, &z);
  if (r == 0) zone_ = z;
  return r;
}

// Hands the buffer to the caller, who must free it: releasing the zone does not free it, as
// abandonner shows by doing so separately. If the buffer cannot be read, the zone stays held and
// abandonner can still release it.
uint16_t ZoneCreeeParScript::ceder(uint8_t*& buffer, uint32_t& lg) {
  buffer = nullptr;
  lg = 0;
  if (zone_ == 0xFFFF) return NKL_ERR_INTERNE;
  const uint16_t r = MC_pucLireBuffer(zone_, &lg, &buffer);
  if (r != 0) {
    buffer = nullptr;
    lg = 0;
    return r;
  }
  MC_usLibererZoneMemoire(zone_);
  zone_ = 0xFFFF;
  vJSRetirerRacine(racine_);
  return 0;
}

void ZoneCreeeParScript::abandonner() {
  if (zone_ != 0xFFFF) {
    uint8_t* buffer = nullptr;
    uint32_t lg = 0;
    // The buffer has to be fetched before the zone is released, as it is found through the zone
    // number. A failed read still lets the release go on.
    if (MC_pucLireBuffer(zone_, &lg, &buffer) != 0) buffer = nullptr;
    MC_usLibererZoneMemoire(zone_);
    zone_ = 0xFFFF;
    // What the script wrote may be an invoice (the lot report holds it).
    if (buffer) {
      if (lg) explicit_bzero(buffer, lg);
      MC_Liberer(buffer);
    }
  }
  vJSRetirerRacine(racine_);
}

[[nodiscard]] uint16_t usJSAppelerAvecSorties(const char* nom, std::span<const ArgumentJS> arguments,
                                              std::span<int32_t> sorties, bool& execute) {
  return appeler_avec_sorties(nom, arguments, sorties, execute, [](void* racine, uint16_t i, int32_t& v) {
    return MS_usLireParametreSortie(environnement_js().contexte, racine, i, &v);
  });
}

[[nodiscard]] uint16_t usJSAppelerAvecSorties(const char* nom, std::span<const ArgumentJS> arguments,
                                              std::span<int32_t> sorties, bool& execute,
                                              bool (*lire)(size_t index, std::span<const int32_t> lues)) {
  return appeler_avec_sorties(
      nom, arguments, sorties, execute,
      [](void* racine, uint16_t i, int32_t& v) {
        return MS_usLireParametreSortie(environnement_js().contexte, racine, i, &v);
      },
      lire);
}

// Every text output is required: the first missing one ends the reading with an error and leaves
// the following ones empty.
[[nodiscard]] uint16_t usJSAppelerAvecSortiesTexte(const char* nom, std::span<const ArgumentJS> arguments,
                                                   std::span<std::string> sorties, bool& execute) {
  return appeler_avec_sorties(nom, arguments, sorties, execute, [](void* racine, uint16_t i, std::string& v) {
    return usJSLireParametreTexte(racine, i, v);
  });
}

[[nodiscard]] uint16_t usScriptInitialiserZoneMemoire(void* buffer, uint32_t taille, bool structuree, const char* nom,
                                                      uint16_t& zone, void*& racine) {
  racine = nullptr;
  uint16_t nouvelle = 0;
  uint16_t r = MC_usInitialiserZoneMemoire(buffer, taille, &nouvelle, structuree ? 1 : 0);
  // Given to the caller before the engine step, so that if that step fails the caller can still
  // release the zone. If the first step fails, the caller's value is kept.
  if (r == 0) zone = nouvelle;
  if (r == 0)
    r = MS_usInitialiserZoneMemoire(environnement_js().contexte, environnement_js().global, nom, zone, &racine);
  return r;
}

[[nodiscard]] uint16_t usScriptCalculerTailleSortie(uint8_t fonction, uint16_t argument, uint32_t& taille) {
  const ArgumentJS args[] = {ArgumentJS::Entier(fonction), ArgumentJS::Entier(argument)};
  // Needs no initial value: the call resets the outputs before anything can fail.
  int32_t sortie[1];
  bool execute = false;
  uint16_t r = usJSAppelerAvecSorties("NKL_ToolsCalculerTailleSortie", args, sortie, execute);
  // A function that cannot run leaves the size at 0, which the allocation
  // refuses; so does a negative size, which is no size at all.
  if (!execute && r == kScriptNonExecute) r = 0;
  taille = r == 0 && sortie[0] > 0 ? static_cast<uint32_t>(sortie[0]) : 0;
  return r;
}

// Without a row in table 970 the answer is success, no name and mode 2, which sends the masking
// decision to its tables.
[[nodiscard]] uint16_t usScriptAExecuter(uint16_t fonction, std::string& nom, uint8_t& mode) {
  mode = 2;
  nom.clear();
  uint16_t ligne = 0;
  const Cle cle[] = {{0, fonction}};
  if (usGTLireLigne(970, kPremier, cle, ligne) != 0) return 0;
  const char* texte = pcGTTexte(970, ligne, 1);
  // Set before the name is checked, so on the error below the mode already comes from the table.
  mode = static_cast<uint8_t>(lGTValeur(970, ligne, 2));
  if (!texte || !*texte) {
    tracer_erreur(kSousModule, " Nom de fonction javascript non declare pour la fonction : %d", fonction);
    return 0xFFFF;
  }
  nom = texte;
  return 0;
}

[[nodiscard]] uint16_t usTLAControleFacturesPdT(std::string_view identifiant, uint16_t groupe, uint8_t mode,
                                                uint16_t& nombre, uint32_t& total) {
  const ArgumentJS args[] = {ArgumentJS::Texte(identifiant), ArgumentJS::Entier(groupe), ArgumentJS::Entier(mode)};
  int32_t sorties[2];
  bool execute = false;
  uint16_t r = usJSAppelerAvecSorties("NKL_TLA_ControleB2", args, sorties, execute);
  // A function that cannot run is no failure here, whereas one that throws or gives an unusable
  // result returns its error.
  if (!execute) return r == kScriptNonExecute ? 0 : r;  // cannot run: outputs left as they were
  if (r == 0) {
    nombre = static_cast<uint16_t>(sorties[0]);
    total = static_cast<uint32_t>(sorties[1]);
  }
  return r;
}

}  // namespace nkl
