#pragma once
// Generator of engine 4's outside inputs for tests and fuzz seeds: the
// patient card's reserved zone (group 111 field 1) and whole invoice zones,
// from small readable sources.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trq4gen {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds a reserved zone, padded with blanks to 115 characters, from one
// statement a line:
//   dpc <number> display <1-4> [cond <k>=<0|1>]... category <g>
//   contract <type>
//   id index <i> | id rate <r>
//   value <n>
std::string ruf(std::string_view source);

// Builds an invoice zone from one statement a line:
//   group <id> <field count> [<n>=<value>]...
//   ruf <reserved-zone statement>      (adds to the zone that "@ruf" stands for)
// A value is a bare word or a double-quoted text (escapes \xHH, \\, \").
std::vector<unsigned char> zone(std::string_view source);

}  // namespace trq4gen
