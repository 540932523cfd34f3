// Script module stand-in on SpiderMonkey 102.
#include <jsapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Initialization.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/String.h>

#include <commod.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mscript.h"

namespace {

// The 16-bit statuses returned to the host. The zone methods hand the same numbers to the scripts,
// where kErreur reads as 65535, the value of NKL_ERREUR below.
constexpr uint16_t kOk = 0;
constexpr uint16_t kPasDeMemoire = 0xF801;
constexpr uint16_t kArgument = 0xF802;
constexpr uint16_t kAbsent = 0xF805;
constexpr uint16_t kErreur = 0xFFFF;

// Shared with the scripts as common code: built into the module, so that they
// need no file of their own.
constexpr const char* kConstantes =
    "var NKL_OK = 0;\n"
    "var NKL_ERREUR = 65535;\n";
// nklChamp turns the null of lireChamp into an empty text, so a script can join a missing field to
// other text. nklEntier keeps the leading digits, "12ab" giving 12, and turns a text without a
// number into 0.
constexpr const char* kRoutines =
    "function nklChamp(zone, groupe, occurrence, champ) {\n"
    "  var v = zone.lireChamp(groupe, occurrence, champ);\n"
    "  return v === null ? '' : v;\n"
    "}\n"
    "function nklEntier(texte) { var n = parseInt(texte, 10); return isNaN(n) ? 0 : n; }\n";

// DefaultGlobalClassOps supplies the hooks with which the global resolves the standard classes on
// demand.
JSClass kClasseGlobale = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// The one engine of the process and its one live environment.
struct Moteur {
  // Stays true from one environment to the next: SpiderMonkey cannot be started again after
  // JS_ShutDown, so JS_Init succeeds once and the shutdown waits for the destructor.
  bool initialise = false;
  JSContext* cx = nullptr;
  // The address of this heap root is the global handle given to the host; environnement() compares
  // against it.
  JS::PersistentRootedObject* global = nullptr;
  // The realm that was current before EnterRealm, which LeaveRealm needs back.
  JS::Realm* realmPrecedent = nullptr;
  // Owns the roots handed out as opaque handles. A handle is looked up here before it is
  // dereferenced, so a released or foreign pointer is refused without being read. The set of
  // scripts works the same way.
  std::set<JS::PersistentRootedObject*> racines;
  std::set<JS::PersistentRootedScript*> scripts;

  // The order matters: persistent roots must be gone before their context is destroyed, and the
  // realm is left while the context still exists. Without an environment the sets are empty and cx
  // is null, so the destructor can call this again after an explicit release.
  void liberer_tout() {
    for (auto* r : racines) delete r;
    racines.clear();
    for (auto* s : scripts) delete s;
    scripts.clear();
    if (cx) {
      JS::LeaveRealm(cx, realmPrecedent);
      delete global;
      global = nullptr;
      JS_DestroyContext(cx);
      cx = nullptr;
    }
  }
  // At process exit: the engine goes down once, after the last environment.
  ~Moteur() {
    liberer_tout();
    // JS_ShutDown must find no context left, hence the release just before.
    if (initialise) JS_ShutDown();
  }
};

Moteur& moteur() {
  // Built at the first call and destroyed at process exit, which is when ~Moteur runs.
  static Moteur m;
  return m;
}

// Compares addresses and dereferences neither handle. Testing m.cx first keeps a null context from
// matching when no environment lives.
bool environnement(void* contexte, void* global) {
  Moteur& m = moteur();
  return m.cx && contexte == m.cx && global == m.global;
}

// The same check for the entry points that receive no global; null means that the handle is not
// the live context.
JSContext* contexte_valide(void* contexte) {
  Moteur& m = moteur();
  return m.cx && contexte == m.cx ? m.cx : nullptr;
}

// The MS_ functions report failure by a status, so an exception left pending would spill into the
// next engine call. The zone methods do the reverse: they return false and leave the exception to
// the script that called them.
void effacer_exception(JSContext* cx) {
  if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
}

// Texts cross as ISO 8859-1 bytes.
JSString* texte_js(JSContext* cx, const char* octets, size_t n) { return JS_NewStringCopyN(cx, octets, n); }

// The string must be rooted by the caller while it is read.
bool lire_texte(JSContext* cx, JSString* s, std::string& out) {
  // One byte is written per UTF-16 unit, so a character above 255 keeps its low byte: U+20AC
  // becomes 0xAC.
  const size_t n = JS_GetStringLength(s);
  out.assign(n, '\0');
  return n == 0 || JS_EncodeStringToBuffer(cx, s, out.data(), n);
}

// ---- zones seen by the scripts -------------------------------------------

bool zone_numero(JSContext* cx, JS::HandleObject self, int32_t& numero) {
  // The number lives in the script object and is read again at each call, so a number set by
  // zone_creer is seen by the next method. A negative value means that no zone is attached yet.
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, self, "numero", &v)) return false;
  return JS::ToInt32(cx, v, &numero);
}

// A missing argument reads as undefined, which converts to 0: lireChamp(5) asks for group 5,
// occurrence 0, field 0. A conversion that throws stops the loop with the exception pending.
bool args_entiers(JSContext* cx, const JS::CallArgs& args, unsigned n, int32_t* v) {
  for (unsigned i = 0; i < n; ++i)
    if (!JS::ToInt32(cx, args.get(i), &v[i])) return false;
  return true;
}

// A method detached from its object, as in "var f = zone.lireChamp; f(1)", arrives without an
// object as this and gets an error the script can catch.
bool this_objet(JSContext* cx, const JS::CallArgs& args, JS::MutableHandleObject self) {
  if (!args.thisv().isObject()) {
    JS_ReportErrorASCII(cx, "zone attendue");
    return false;
  }
  self.set(&args.thisv().toObject());
  return true;
}

// A field that is not found gives null, which nklChamp relies on; returning false is kept for
// exceptions. The bytes are copied into the new string, which no longer depends on the zone.
bool zone_lire_champ(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject self(cx);
  int32_t numero = -1, v[3] = {};
  if (!this_objet(cx, args, &self) || !zone_numero(cx, self, numero) || !args_entiers(cx, args, 3, v)) return false;
  uint8_t* donnees = nullptr;
  uint32_t lg = 0;
  // The sign is tested before the cast, as -1 would otherwise become zone 65535.
  if (numero < 0 ||
      MC_usRechercherChamp(static_cast<uint16_t>(numero), static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                           static_cast<uint16_t>(v[2]), 1, &donnees, &lg) != 0) {
    args.rval().setNull();
    return true;
  }
  JSString* s = texte_js(cx, reinterpret_cast<const char*>(donnees), lg);
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// The status goes back to the script as a plain number and raises no exception: an object without
// a zone gets kArgument, read as 63490.
bool zone_ajouter_groupe(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject self(cx);
  int32_t numero = -1, id = 0;
  if (!this_objet(cx, args, &self) || !zone_numero(cx, self, numero) || !args_entiers(cx, args, 1, &id)) return false;
  const uint16_t r =
      numero < 0 ? kArgument : MC_usAjouterGroupe(static_cast<uint16_t>(numero), static_cast<uint16_t>(id));
  args.rval().setInt32(r);
  return true;
}

bool zone_ajouter_champ(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject self(cx);
  int32_t numero = -1;
  if (!this_objet(cx, args, &self) || !zone_numero(cx, self, numero)) return false;
  // The text is kept rooted in the call's result slot while it is read.
  JSString* s = JS::ToString(cx, args.get(0));
  if (!s) return false;
  args.rval().setString(s);
  std::string octets;
  // A field may be an invoice's records: the copy is wiped before it goes.
  struct Effacer {
    // Declared after octets, so it is destroyed first, while the buffer still exists, and on the
    // early return as well. explicit_bzero is used because an ordinary memset before destruction
    // may be optimised away.
    std::string& t;
    ~Effacer() { explicit_bzero(t.data(), t.size()); }
  } effacer{octets};
  if (!lire_texte(cx, s, octets)) return false;
  const uint16_t r = numero < 0 ? kArgument
                                : MC_usAjouterChamp(static_cast<uint16_t>(numero), octets.data(),
                                                    static_cast<uint32_t>(octets.size()));
  args.rval().setInt32(r);
  return true;
}

// Attaches a new zone to an object that has none. A second creer on the same object, or a size of
// zero or less, returns kArgument and leaves the number as it was.
bool zone_creer(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject self(cx);
  int32_t numero = -1, taille = 0;
  if (!this_objet(cx, args, &self) || !zone_numero(cx, self, numero) || !args_entiers(cx, args, 1, &taille))
    return false;
  // An object whose structuree is missing or not an integer is treated as structured.
  int32_t structuree = 1;
  JS::RootedValue vs(cx);
  if (JS_GetProperty(cx, self, "structuree", &vs) && vs.isInt32()) structuree = vs.toInt32();
  uint16_t r = kArgument;
  if (numero < 0 && taille > 0) {
    uint16_t zone = 0xFFFF;
    r = MC_usCreerZoneMemoire(static_cast<uint32_t>(taille), structuree, &zone);
    if (r == 0) {
      JS::RootedValue n(cx, JS::Int32Value(zone));
      // From here the other methods reach the zone, and MS_usLireNumeroZoneMemoire can give its
      // number to the host.
      if (!JS_SetProperty(cx, self, "numero", n)) return false;
    }
  }
  args.rval().setInt32(r);
  return true;
}

// Raw bytes of a zone (a reader's answer published as a zone of bytes):
// nombre bytes from debut as a text, null when they are not all there.
bool zone_lire_octets(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject self(cx);
  int32_t numero = -1, v[2] = {};
  if (!this_objet(cx, args, &self) || !zone_numero(cx, self, numero) || !args_entiers(cx, args, 2, v)) return false;
  uint32_t lg = 0;
  uint8_t* donnees = nullptr;
  // The start is checked against the length first, so the subtraction cannot wrap, and no sum is
  // made that could overflow. With 10 bytes, debut 8 and nombre 3, 3 exceeds 10 - 8 = 2 and the
  // answer is null; debut 10 and nombre 0 give an empty text.
  if (numero < 0 || v[0] < 0 || v[1] < 0 || MC_pucLireBuffer(static_cast<uint16_t>(numero), &lg, &donnees) != 0 ||
      static_cast<uint32_t>(v[0]) > lg || static_cast<uint32_t>(v[1]) > lg - static_cast<uint32_t>(v[0])) {
    args.rval().setNull();
    return true;
  }
  JSString* s = texte_js(cx, reinterpret_cast<const char*>(donnees) + v[0], static_cast<size_t>(v[1]));
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// Writes the bytes of a text (one byte per character) into a raw zone from
// debut, in place: a published buffer sees them at once. The status is the
// common module's (the bytes must fit the zone's size).
bool zone_ecrire_octets(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject self(cx);
  int32_t numero = -1, debut = 0;
  if (!this_objet(cx, args, &self) || !zone_numero(cx, self, numero) || !args_entiers(cx, args, 1, &debut))
    return false;
  // The text is kept rooted in the call's result slot while it is read.
  JSString* s = JS::ToString(cx, args.get(1));
  if (!s) return false;
  args.rval().setString(s);
  std::string octets;
  if (!lire_texte(cx, s, octets)) return false;
  const uint16_t r = numero < 0 || debut < 0
                         ? kArgument
                         : MC_usEcrireZoneMemoire(static_cast<uint16_t>(numero), static_cast<uint32_t>(debut),
                                                  octets.data(), static_cast<uint32_t>(octets.size()));
  args.rval().setInt32(r);
  return true;
}

// The zone's data length.
bool zone_longueur(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject self(cx);
  int32_t numero = -1;
  if (!this_objet(cx, args, &self) || !zone_numero(cx, self, numero)) return false;
  uint32_t lg = 0;
  // Only the length is wanted, so no data pointer is passed. A failure also reads as 0: the script
  // cannot tell an empty zone from an absent one by this method.
  if (numero < 0 || MC_pucLireBuffer(static_cast<uint16_t>(numero), &lg, nullptr) != 0) lg = 0;
  args.rval().setInt32(static_cast<int32_t>(lg));
  return true;
}

// The numbers are the length property a script sees on each function, not a limit on its
// arguments. JS_FS_END must stay last, since the engine walks the table up to it.
const JSFunctionSpec kMethodesZone[] = {JS_FN("lireChamp", zone_lire_champ, 3, 0),
                                        JS_FN("lireOctets", zone_lire_octets, 2, 0),
                                        JS_FN("ecrireOctets", zone_ecrire_octets, 2, 0),
                                        JS_FN("longueur", zone_longueur, 0, 0),
                                        JS_FN("ajouterGroupe", zone_ajouter_groupe, 1, 0),
                                        JS_FN("ajouterChamp", zone_ajouter_champ, 1, 0),
                                        JS_FN("creer", zone_creer, 1, 0),
                                        JS_FS_END};

// Defines global[nom] = a new object and hands out a root on it.
uint16_t publier(JSContext* cx, JS::HandleObject global, const char* nom, JS::HandleObject objet, void** ppvRacine) {
  JS::RootedValue v(cx, JS::ObjectValue(*objet));
  if (!JS_DefineProperty(cx, global, nom, v, JSPROP_ENUMERATE)) {
    effacer_exception(cx);
    return kPasDeMemoire;
  }
  // The heap root keeps the object alive even if the script overwrites the global property, and
  // its address is the handle the host gives back later.
  auto* r = new (std::nothrow) JS::PersistentRootedObject(cx, objet);
  if (!r) return kPasDeMemoire;
  moteur().racines.insert(r);
  *ppvRacine = r;
  return kOk;
}

uint16_t publier_zone(void* pvContexte, void* pvGlobal, const char* pcNom, int32_t numero, int32_t structuree,
                      void** ppvRacine) {
  // The output is cleared before the other checks, so a refused call leaves a null handle rather
  // than an old one.
  if (!ppvRacine) return kArgument;
  *ppvRacine = nullptr;
  if (!environnement(pvContexte, pvGlobal) || !pcNom) return kArgument;
  JSContext* cx = moteur().cx;
  JS::RootedObject global(cx, *moteur().global);
  JS::RootedObject zone(cx, JS_NewPlainObject(cx));
  JS::RootedValue n(cx, JS::Int32Value(numero));
  JS::RootedValue s(cx, JS::Int32Value(structuree));
  // The methods are defined on each zone object itself. numero stays writable because zone_creer
  // sets it later, while structuree is fixed for the object's life.
  if (!zone || !JS_DefineFunctions(cx, zone, kMethodesZone) ||
      !JS_DefineProperty(cx, zone, "numero", n, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, zone, "structuree", s, JSPROP_ENUMERATE | JSPROP_READONLY)) {
    effacer_exception(cx);
    return kPasDeMemoire;
  }
  return publier(cx, global, pcNom, zone, ppvRacine);
}

// Compiles Latin-1 source and runs it once on the global.
uint16_t compiler_et_executer(const char* nom, const char* source, size_t n, void** ppvScript) {
  Moteur& m = moteur();
  JSContext* cx = m.cx;
  std::u16string u(n, u'\0');
  // The cast to unsigned char prevents sign extension: byte 0xE9 must become U+00E9, not U+FFE9.
  for (size_t i = 0; i < n; ++i) u[i] = static_cast<unsigned char>(source[i]);
  JS::SourceText<char16_t> texte;
  // Borrowed means that the engine does not own the text: u must stay alive and unchanged until
  // the compilation is over.
  if (!texte.init(cx, u.data(), u.size(), JS::SourceOwnership::Borrowed)) {
    effacer_exception(cx);
    return kPasDeMemoire;
  }
  JS::CompileOptions options(cx);
  options.setFileAndLine(nom, 1);
  JS::RootedScript script(cx, JS::Compile(cx, options, texte));
  JS::RootedValue resultat(cx);
  // A syntax error and an exception thrown while running both end as kErreur, and the message is
  // dropped. What the script had defined before throwing stays on the global.
  if (!script || !JS_ExecuteScript(cx, script, &resultat)) {
    effacer_exception(cx);
    return kErreur;
  }
  // The script has already run at this point. Its root keeps the compiled form until
  // MS_usDetruireScript, which does not undo what the run defined.
  auto* r = new (std::nothrow) JS::PersistentRootedScript(cx, script);
  if (!r) return kPasDeMemoire;
  m.scripts.insert(r);
  *ppvScript = r;
  return kOk;
}

}  // namespace

// Either pointer may be null. The texts are literals, so the caller must not free them.
uint16_t MS_usInitLIB(const char** ppcVersion, const char** ppcVersionMoteur) {
  if (ppcVersion) *ppcVersion = "0100";
  if (ppcVersionMoteur) *ppcVersionMoteur = "102";
  return kOk;
}

// Nothing to undo here: the engine itself goes down with the static Moteur at process exit.
uint16_t MS_usTermLIB(void) { return kOk; }

uint16_t MS_usInitialiserEnvironnement(uint32_t ulTaille, void** ppvRuntime, void** ppvContexte, void** ppvGlobal) {
  if (!ppvRuntime || !ppvContexte || !ppvGlobal) return kArgument;
  *ppvRuntime = *ppvContexte = *ppvGlobal = nullptr;
  Moteur& m = moteur();
  // One context per thread: a second environment is refused.
  if (m.cx || ulTaille == 0) return kArgument;
  if (!m.initialise) {
    if (!JS_Init()) return kErreur;
    m.initialise = true;
  }
  // The size given by the host is the limit of the garbage-collected heap, in bytes.
  JSContext* cx = JS_NewContext(ulTaille);
  if (!cx) return kPasDeMemoire;
  // The self-hosted code must be ready before the first global is created.
  if (!JS::InitSelfHostedCode(cx)) {
    JS_DestroyContext(cx);
    return kPasDeMemoire;
  }
  JS::RealmOptions options;
  JSObject* g = JS_NewGlobalObject(cx, &kClasseGlobale, nullptr, JS::FireOnNewGlobalHook, options);
  if (!g) {
    JS_DestroyContext(cx);
    return kPasDeMemoire;
  }
  // Until this line a failure destroys the local context by hand; afterwards liberer_tout() undoes
  // everything. The realm stays entered for the whole life of the environment, so the other
  // functions do not enter it themselves.
  m.cx = cx;
  m.global = new JS::PersistentRootedObject(cx, g);
  m.realmPrecedent = JS::EnterRealm(cx, g);
  // Needs the realm entered just above.
  if (!JS::InitRealmStandardClasses(cx)) {
    m.liberer_tout();
    return kPasDeMemoire;
  }
  *ppvRuntime = JS_GetRuntime(cx);
  *ppvContexte = cx;
  *ppvGlobal = m.global;
  return kOk;
}

uint16_t MS_usLibererEnvironnement(void* pvRuntime, void* pvContexte, void* pvGlobal) {
  Moteur& m = moteur();
  if (!pvRuntime && !pvContexte && !pvGlobal) return kOk;  // nothing was made
  // The runtime handle is not compared. After a release m.cx is null, so releasing the same
  // handles again gives kArgument.
  if (!environnement(pvContexte, pvGlobal)) return kArgument;
  m.liberer_tout();
  return kOk;
}

// Names are compared exactly, case included; an unknown one gives kAbsent. The name also serves as
// the file name in the compile options.
uint16_t MS_usChargerScriptCommun(void* pvContexte, void* pvGlobal, const char* pcNom, void** ppvScript) {
  if (!ppvScript) return kArgument;
  *ppvScript = nullptr;
  if (!environnement(pvContexte, pvGlobal) || !pcNom) return kArgument;
  const char* source = nullptr;
  if (std::strcmp(pcNom, "CONSTANTES") == 0)
    source = kConstantes;
  else if (std::strcmp(pcNom, "ROUTINES") == 0)
    source = kRoutines;
  else
    return kAbsent;
  return compiler_et_executer(pcNom, source, std::strlen(source), ppvScript);
}

uint16_t MS_usChargerScript(void* pvContexte, void* pvGlobal, uint16_t usFichier, const char* pcNom, void** ppvScript) {
  if (!ppvScript) return kArgument;
  *ppvScript = nullptr;
  // Names of more than 10 characters are refused before the file is searched.
  if (!environnement(pvContexte, pvGlobal) || !pcNom || std::strlen(pcNom) > 10) return kArgument;
  MC_EnteteTable entete{};
  uint16_t r = MC_usRechercherTable(usFichier, pcNom, &entete);
  if (r == 0xF805) return kAbsent;
  if (r) return r;
  char* source = nullptr;
  // The read is given the file but no table name, so the lookup above has to come first.
  r = MC_usLireChaineVariable(usFichier, &source);
  if (r == 0 && source) r = compiler_et_executer(pcNom, source, std::strlen(source), ppvScript);
  // Freed whether or not the script ran well: compiler_et_executer works on its own widened copy.
  if (source) MC_Liberer(source);
  return r;
}

// The zone already exists, so its number is published at once and creer on this object will
// refuse.
uint16_t MS_usInitialiserZoneMemoire(void* pvContexte, void* pvGlobal, const char* pcNom, uint16_t usZone,
                                     void** ppvRacine) {
  return publier_zone(pvContexte, pvGlobal, pcNom, usZone, 1, ppvRacine);
}

// Publishes the number -1: the zone is made when the script calls creer on the object, with the
// size it chooses.
uint16_t MS_usCreerZoneMemoire(void* pvContexte, void* pvGlobal, const char* pcNom, uint16_t usStructuree,
                               void** ppvRacine) {
  return publier_zone(pvContexte, pvGlobal, pcNom, -1, usStructuree ? 1 : 0, ppvRacine);
}

uint16_t MS_usLireNumeroZoneMemoire(void* pvContexte, void* pvRacine, uint16_t* pusZone) {
  JSContext* cx = contexte_valide(pvContexte);
  auto* r = static_cast<JS::PersistentRootedObject*>(pvRacine);
  if (!cx || !pusZone || !moteur().racines.count(r)) return kArgument;
  JS::RootedObject zone(cx, *r);
  int32_t numero = -1;
  if (!zone_numero(cx, zone, numero)) {
    effacer_exception(cx);
    return kErreur;
  }
  // A script can store another number in the property, so the upper bound is checked too: 70000
  // gives an error instead of being cut to 4464.
  if (numero < 0 || numero > 0xFFFF) return kErreur;  // the script created no zone
  *pusZone = static_cast<uint16_t>(numero);
  return kOk;
}

// Publishes an empty object for results: a script stores ParametresSortie[0] = 12, for example,
// and the host reads index 0 with MS_usLireParametreSortie.
uint16_t MS_usCreerParametresSortie(void* pvContexte, void* pvGlobal, const char* pcNom, void** ppvRacine) {
  if (!ppvRacine) return kArgument;
  *ppvRacine = nullptr;
  if (!environnement(pvContexte, pvGlobal) || !pcNom) return kArgument;
  JSContext* cx = moteur().cx;
  JS::RootedObject global(cx, *moteur().global);
  JS::RootedObject objet(cx, JS_NewPlainObject(cx));
  if (!objet) {
    effacer_exception(cx);
    return kPasDeMemoire;
  }
  return publier(cx, global, pcNom, objet, ppvRacine);
}

uint16_t MS_usLireParametreSortie(void* pvContexte, void* pvRacine, uint16_t usIndex, int32_t* plValeur) {
  JSContext* cx = contexte_valide(pvContexte);
  auto* r = static_cast<JS::PersistentRootedObject*>(pvRacine);
  if (!cx || !plValeur || !moteur().racines.count(r)) return kArgument;
  JS::RootedObject objet(cx, *r);
  JS::RootedValue v(cx);
  int32_t n = 0;
  // Undefined is tested apart because it would convert to 0 and pass for a stored value. A stored
  // "12" gives 12 and 3.7 gives 3. On failure *plValeur is left untouched.
  if (!JS_GetElement(cx, objet, usIndex, &v) || v.isUndefined() || !JS::ToInt32(cx, v, &n)) {
    effacer_exception(cx);
    return kErreur;
  }
  *plValeur = n;
  return kOk;
}

uint16_t MS_usRetirerRacine(void* pvContexte, void* pvRacine) {
  auto* r = static_cast<JS::PersistentRootedObject*>(pvRacine);
  // The handle leaves the set before it is deleted, so a second call finds nothing and returns
  // kArgument. The object may live on through the global property.
  if (!contexte_valide(pvContexte) || !moteur().racines.erase(r)) return kArgument;
  delete r;
  return kOk;
}

uint16_t MS_usDetruireScript(void* pvContexte, void* pvScript) {
  auto* s = static_cast<JS::PersistentRootedScript*>(pvScript);
  // Scripts have their own set, so an object root passed here is refused, and a script passed to
  // MS_usRetirerRacine likewise.
  if (!contexte_valide(pvContexte) || !moteur().scripts.erase(s)) return kArgument;
  delete s;
  return kOk;
}

// The root on the global is not counted: one script and two published objects make 3.
uint32_t SIM_MS_NombreRacines(void) { return static_cast<uint32_t>(moteur().racines.size() + moteur().scripts.size()); }

int32_t SIM_MS_EnvironnementActif(void) { return moteur().cx ? 1 : 0; }
