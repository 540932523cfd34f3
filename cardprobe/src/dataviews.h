#pragma once
// What was read from the card, in readable form, in the two halves of the
// data log: identity and professional data (log 3); situations with their
// billing, or the certificates read (log 4). Coded values become labels
// through the card issuer's code tables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text.h"

namespace cp {

extern bool sInfosPSInit, sInfosPorteurInit, sInfosCarteInit, sDirSituationPSInit, sSitFacturationInit;
// One flag per situation slot (file identifier - 0x4010).
extern bool sSituationPSInit[16];

// The label of a key in a code table, made printable; false when the table
// has none. Keys are card characters.
bool Libelle(const char* table, std::string_view key, const char* qualifier, std::string& label);
// The heading of a group of fields ("NOM_CHAMP"), empty when none.
std::string Entete(const char* group);
// Card text in printable form.
TexteCarte Editable(std::string_view text);

void SetData();
void SetSit();
void UpdateFileSitFact(int row);
void SetX509(char use);
void ClearData();
void ClearSit();
void ClearX509();
std::string FormatDate(std::string_view text);
std::string FormatDate2(std::string_view text);
bool IsBufferVide(const uint8_t* bytes, std::size_t length);

}  // namespace cp
