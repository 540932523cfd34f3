#include "base_installee.h"

#include <map>
#include <string>

namespace nkl {
namespace {
std::map<std::string, std::string>& lecteurs() {
  static std::map<std::string, std::string> l;
  return l;
}
}  // namespace

uint16_t usSPInitConfig() {
  lecteurs().clear();
  return 0;
}
uint16_t usSPEcrireComposants(const char*) { return 0; }
uint16_t usVORInit() { return 0; }
uint16_t usSPLibererConfig() {
  lecteurs().clear();
  return 0;
}

uint16_t usSPUpdateEtatConfigLecteur(const char* ressource, const char* etat) {
  if (!ressource || !etat) return 1;
  auto it = lecteurs().find(ressource);
  if (it == lecteurs().end()) return 1;
  it->second = etat;
  return 0;
}
uint16_t usVORLibererConfig() { return 0; }

uint16_t usSPAjouterInfoLecteur(const char* ressource, uint16_t, const T_MatriceZData&) {
  if (!ressource) return 1;
  lecteurs()[ressource] = "0";
  return 0;
}

}  // namespace nkl
