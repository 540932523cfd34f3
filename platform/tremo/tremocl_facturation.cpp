// Billing side of the reader-manager client stand-in: the simulated readers'
// billing answers, shared by the resources of one physical reader, and the
// PAD and channel of each resource as the information library lists them.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "readersim/billing.h"
#include "tremo.h"
#include "tremo_interne.h"

namespace {

// Gives the simulated readers a billing side and records the channel of each resource. A
// BillingReader is built from a profile and attached to the reader found through lecteur(); the
// other billing calls reach it through facturation(), and resources made to share one see the same
// state. Channels are kept apart, in a map by resource name that holds only those set by a test.
struct Canal {
  uint8_t pad = 0, type = 1, index = 0;
};

std::map<std::string, Canal>& canaux() {
  static std::map<std::string, Canal> c;
  return c;
}

// Replaces the billing side of this resource alone; another resource that shared the former one
// keeps it.
int installer(const char* ressource, readersim::BillingProfile profil) {
  readersim::Reader* r = tremo_sim::lecteur(ressource);
  if (!r) return 1;
  r->set_billing(std::make_shared<readersim::BillingReader>(std::move(profil)));
  return 0;
}

// The pointer is borrowed from the reader and must not be kept across a call that installs another
// billing side or resets the state.
readersim::BillingReader* facturation(const char* ressource) {
  readersim::Reader* r = tremo_sim::lecteur(ressource);
  return r ? r->billing().get() : nullptr;
}

}  // namespace

namespace tremo_sim {
void reinitialiser_facturation() { canaux().clear(); }
}  // namespace tremo_sim

int SIM_TremoBillingReader(const char* resource, const char* profile_path) {
  readersim::BillingProfile p;
  std::string err;
  if (!profile_path || !readersim::load_billing_profile(profile_path, p, err)) {
    std::fprintf(stderr, "tremo stand-in: %s\n", err.c_str());
    return 2;
  }
  return installer(resource, std::move(p));
}

int SIM_TremoBillingReaderText(const char* resource, const char* profile_text) {
  readersim::BillingProfile p;
  std::string err;
  if (!profile_text || !readersim::parse_billing_profile(profile_text, p, err)) {
    std::fprintf(stderr, "tremo stand-in: %s\n", err.c_str());
    return 2;
  }
  return installer(resource, std::move(p));
}

int SIM_TremoBillingShare(const char* resource, const char* from) {
  readersim::Reader* r = tremo_sim::lecteur(resource);
  readersim::Reader* f = tremo_sim::lecteur(from);
  if (!r || !f || !f->billing()) return 1;
  // Both readers now own the same object, so a patient inserted or an error scripted through one
  // resource also acts on the other.
  r->set_billing(f->billing());
  return 0;
}

int SIM_TremoBillingPatient(const char* resource, const char* name) {
  readersim::BillingReader* b = facturation(resource);
  if (!b) return 1;
  // 1 means the resource has no billing side, 2 that the patient was not accepted.
  return b->insert_patient(name ? name : "") ? 0 : 2;
}

int SIM_TremoBillingError(const char* resource, uint8_t function, uint8_t kind, uint8_t code, uint32_t skip,
                          uint32_t times) {
  readersim::BillingReader* b = facturation(resource);
  if (!b) return 1;
  b->script_error(function, kind, code, skip, times);
  return 0;
}

uint32_t SIM_TremoBillingRead(const char* resource, const char* what, uint8_t* buf, uint32_t cap) {
  readersim::BillingReader* b = facturation(resource);
  if (!b || !what) return 0;
  const readersim::Bytes d = b->read(what);
  // Copies at most `cap` bytes, while the return value is the full length, so a larger result than
  // `cap` tells the caller its copy is partial.
  if (buf && !d.empty()) std::memcpy(buf, d.data(), std::min<size_t>(cap, d.size()));
  return static_cast<uint32_t>(d.size());
}

int SIM_TremoBillingAnswerStream(const char* resource, const uint8_t* bytes, uint32_t len) {
  readersim::BillingReader* b = facturation(resource);
  if (!b || (!bytes && len)) return 1;
  b->answer_from({bytes, len});
  return 0;
}

uint32_t SIM_TremoBillingAnswersGiven(const char* resource, uint8_t* buf, uint32_t cap) {
  readersim::BillingReader* b = facturation(resource);
  if (!b) return 0;
  const readersim::Bytes& given = b->answers_given();
  if (buf && !given.empty()) std::memcpy(buf, given.data(), std::min<size_t>(cap, given.size()));
  return static_cast<uint32_t>(given.size());
}

int SIM_TremoSetChannel(const char* resource, uint8_t pad, uint8_t type, uint8_t index) {
  // Checked before the map is touched, since indexing it would create an entry for an unknown
  // resource.
  if (!tremo_sim::lecteur(resource)) return 1;
  canaux()[resource] = {pad, type, index};
  return 0;
}

int SIM_TremoResourceChannel(uint16_t index, uint8_t* pad, uint8_t* type, uint8_t* channel) {
  // Matches the 32 bytes that SIM_TremoResourceInfo may write, NUL included.
  char name[32];
  uint8_t fu = 0;
  if (!pad || !type || !channel || SIM_TremoResourceInfo(index, name, &fu) != 0) return 1;
  // Uses find so that reading adds no entry. A resource at index 2 with no channel set reports PAD
  // 0, type 1 and channel 2.
  const auto it = canaux().find(name);
  // By default every resource stands on a channel of its own.
  const Canal c = it != canaux().end() ? it->second : Canal{0, 1, static_cast<uint8_t>(index)};
  *pad = c.pad;
  *type = c.type;
  *channel = c.index;
  return 0;
}
