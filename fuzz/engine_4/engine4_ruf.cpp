// The card's reserved zone from outside: the input becomes group 111 field 1
// of an invoice rated automatically, with acts of the three kinds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine4.h"

namespace {

// Appends one group: the id high byte first, the content length, then each field behind its own
// length. Group 1410 with the field "0" becomes 05 82 02 01 30.
void groupe(std::vector<unsigned char>& z, uint16_t id, const std::vector<std::string>& champs) {
  std::string contenu;
  for (const auto& c : champs) {
    // After 0x81 a single length byte follows, so a field must stay under 256 bytes: 200 is
    // written 81 C8.
    if (c.size() >= 0x80) contenu += static_cast<char>(0x81);
    contenu += static_cast<char>(c.size());
    contenu += c;
  }
  z.push_back(static_cast<unsigned char>(id >> 8));
  z.push_back(static_cast<unsigned char>(id));
  // From 128 bytes of content on, the length takes two bytes after 0x82: 202 is written 82 00 CA.
  if (contenu.size() >= 0x80) z.push_back(0x82);
  if (contenu.size() >= 0x80) z.push_back(static_cast<unsigned char>(contenu.size() >> 8));
  z.push_back(static_cast<unsigned char>(contenu.size()));
  z.insert(z.end(), contenu.begin(), contenu.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keeps the input's field within the one length byte that groupe writes.
  if (size > 200) return 0;
  fuzz4::demarrer();
  std::vector<unsigned char> z;
  // Empty strings hold the places of absent fields, one zero byte each, so that "25" lands in
  // field 4.
  groupe(z, 109, {"", "", "", "25"});
  groupe(z, 111, {std::string(reinterpret_cast<const char*>(data), size)});
  groupe(z, 1120, {"12345678", "", "", "", "1", "1"});
  groupe(z, 1321, {"", "", "", "REF", "1 T0"});
  groupe(z, 1410, {"0"});
  groupe(z, 1511, {"", "M"});
  groupe(z, 1610, {"1", "", "", "K", "", "5000", "", "", "", "", "", "4000", "", "3000", "", ""});
  groupe(z, 3710, {"1", "102", "1", "2", "5000"});
  groupe(z, 1620, {"2", "", "IFD", "400", "", "", "400", "", "0", "300", "", ""});
  groupe(z, 1630, {"3", "", "IK", "", "900", "", "900", "", "600", "", "", ""});
  // The last group ends with an empty field, so the zone's last byte is 0 and the help call gets
  // scope 0 whatever the input.
  fuzz4::appeler(z);
  return 0;
}
