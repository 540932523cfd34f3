// Serial route of the reader-manager client stand-in: like the manager's
// server, it loads the serial protocol plug-in by name, binds its entry points
// and drives a reader over a serial line; the reader is the resource's
// simulated reader behind the serial reader simulator on a pseudo-terminal.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platsvc.h"
#include "serialsim/reader.h"
#include "tremo.h"
#include "tremo_interne.h"

namespace {

// Entry points of the plug-in, bound by name at run time. Outside charger, a non-null bib means
// that all five symbols were found and ProInit returned 0, so other code can test bib alone before
// it calls ProTermin.
struct Plugin {
  void* bib = nullptr;
  uint16_t (*ProInit)(uint16_t, const char*) = nullptr;
  uint16_t (*ProTermin)() = nullptr;
  uint16_t (*ProConnect)(uint8_t, uint8_t, const char*) = nullptr;
  uint16_t (*ProDisconnect)(uint8_t, uint8_t) = nullptr;
  uint16_t (*ProExchange)(uint8_t, uint8_t, uint8_t, uint16_t, const void*, uint32_t, void*, uint32_t*) = nullptr;
};

// Owns the serial simulator at the far end of the port, so the route has to stay alive until the
// port is disconnected.
struct Route {
  uint8_t port = 0;
  std::unique_ptr<serialsim::LecteurSerie> lecteur;
};

struct Routes {
  Plugin plugin;
  std::map<std::string, Route> parRessource;
  // Grows by one line per routed port, because io_comm.ini is rewritten whole for each new route
  // and must still list the earlier ports.
  std::string carte;  // [MAP_DEVICE] lines of io_comm.ini
};

Routes& routes() {
  static Routes r;
  return r;
}

constexpr uint8_t kSerie = 1;
constexpr uint16_t kLogiciel = 0x0001;

// The pointer type is deduced from the field passed in, so the field's declaration alone fixes the
// signature used for the call.
template <typename F>
bool lier(void* bib, const char* nom, F& f) {
  f = reinterpret_cast<F>(dlsym(bib, nom));
  return f != nullptr;
}

// Loads the plug-in once; later calls return at once and ignore their configuration. The && chain
// stops at the first missing symbol, so ProInit runs only when everything is bound.
bool charger(Plugin& p, const std::string& configuration) {
  if (p.bib) return true;
  p.bib = dlopen("libserproto.so", RTLD_NOW | RTLD_LOCAL);
  if (!p.bib) return false;
  const bool ok = lier(p.bib, "ProInit", p.ProInit) && lier(p.bib, "ProTermin", p.ProTermin) &&
                  lier(p.bib, "ProConnect", p.ProConnect) && lier(p.bib, "ProDisconnect", p.ProDisconnect) &&
                  lier(p.bib, "ProExchange", p.ProExchange) && p.ProInit(1, configuration.c_str()) == 0;
  if (!ok) {
    dlclose(p.bib);
    p = Plugin{};
  }
  return ok;
}

}  // namespace

namespace tremo_sim {

// False means the resource has no serial route, and statut is then left untouched. True means the
// plug-in was called, even if the status it put in statut is an error.
bool echange_serie(const std::string& ressource, uint16_t secondes, const void* msg, uint32_t lg, void* rep,
                   uint32_t* lgRep, uint16_t& statut) {
  Routes& r = routes();
  const auto it = r.parRessource.find(ressource);
  if (it == r.parRessource.end() || !r.plugin.ProExchange) return false;
  statut = r.plugin.ProExchange(kSerie, it->second.port, 0, secondes, msg, lg, rep, lgRep);
  return true;
}

// Order matters: ports are disconnected while their simulators still exist, then the plug-in is
// terminated and unloaded. Clearing the pointers last keeps echange_serie from calling into an
// unloaded library.
void arreter_routes() {
  Routes& r = routes();
  for (auto& [nom, route] : r.parRessource)
    if (r.plugin.ProDisconnect) r.plugin.ProDisconnect(kSerie, route.port);
  r.parRessource.clear();
  r.carte.clear();
  if (r.plugin.bib) {
    r.plugin.ProTermin();
    dlclose(r.plugin.bib);
  }
  r.plugin = Plugin{};
}

}  // namespace tremo_sim

int SIM_TremoRouteSerie(const char* resource, uint8_t port, const char* directory) {
  readersim::Reader* lecteur = tremo_sim::lecteur(resource);
  if (!lecteur || !directory || port == 0) return 1;
  Routes& r = routes();
  if (r.parRessource.count(resource)) return 2;
  Route route;
  route.port = port;
  // The handler keeps a plain pointer to the resource's reader, which must therefore outlive the
  // route.
  route.lecteur = std::make_unique<serialsim::LecteurSerie>(
      [lecteur](std::span<const uint8_t> m) { return lecteur->handle(m, CAS_GETMILLISSECONDES()); });
  // The device of the port in the plug-in's io_comm.ini, its settings beside it.
  const std::string dir = directory;
  r.carte += "COM" + std::to_string(port) + "=" + route.lecteur->chemin() + "\n";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // plug-in is loaded or connected.
  std::ofstream(dir + "/io_comm.ini", std::ios::trunc) << "[MAP_DEVICE]\n" << r.carte;
  const std::string configuration = dir + "/proto.ini";
  if (!r.plugin.bib) std::ofstream(configuration, std::ios::trunc) << "[Protocole1]\n";
  if (!charger(r.plugin, configuration)) return 3;
  if (r.plugin.ProConnect(kSerie, port, "9600,1,8,0,0") != 0) return 4;
  // Stored only once connected: after a return of 3 or 4 the local route is destroyed with its
  // simulator, and the resource does not count as routed.
  r.parRessource[resource] = std::move(route);
  return 0;
}

uint32_t SIM_TremoRouteSerieMessages(const char* resource) {
  const auto it = routes().parRessource.find(resource ? resource : "");
  return it == routes().parRessource.end() ? 0 : static_cast<uint32_t>(it->second.lecteur->messages().size());
}
