#pragma once
// The billing side of a simulated reader: answers the billing library's reader
// requests (those whose first byte is not 0x00) from a billing profile (a small
// text file, format in README.md). One billing side stands for one physical
// reader: the card slot's and the reader slot's resources may share it.
//
// Requests are known by their head: a table-driven head begins with 0x03 and
// carries the function number in its third byte (as the test rule tables write
// them); the portable-reader requests begin 0x01 0x04 0x00 0x00 (function byte,
// phase byte), the end of dialogue 0x01 0x04 0x00 0x01/0x02, the software
// download 0xFF 0x01 0x03 0x01/0x02.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "readersim/readersim.h"

namespace readersim {

struct PatientCard {
  std::string name;
  Bytes rights25;  // rights of the newer request; empty: the card answers code 34
  Bytes rights22;  // rights of the first-generation request
};

struct BillingProfile {
  std::string name;
  Bytes context;                                      // 43-byte card-context segment put in answers
  Bytes professional;                                 // data of function 20 (after the context)
  std::vector<PatientCard> patients;                  // the first one is in the slot at start
  Bytes configuration;                                // data of function 13 (after the kind byte)
  std::string kernel = "0000", supdc = "0000";        // versions in the state answer
  std::string clock = "202401011200";                 // YYYYMMDDHHMM
  Bytes identification, identification42;             // data of functions 30 and 42
  std::set<std::string> unknown;                      // request forms answered with code 34 ("25", "36:12", ...)
  uint8_t block_kb = 2;                               // portable reader's block size in kilobytes
  std::vector<Bytes> tla_patients;                    // patients held by the portable reader
  std::vector<std::pair<Bytes, Bytes>> tla_invoices;  // invoices made on it: identifier, data
  Bytes homologation =
      Bytes{'H', 'O', 'M', 'O', 'L', 'O', 'G', 'A', 'T', 'I', 'O', 'N', '-', 'T', 'L', 'A', '-', '0', '1'};
  Bytes cipher_value = Bytes{'1', '2', '3', '4'};  // four bytes returned with the last ciphered part
  uint8_t flow_mark = 'F';
  enum class Certificate131 { Marked, Unmarked, Short } certificate131 = Certificate131::Marked;
};

bool parse_billing_profile(std::string_view text, BillingProfile& out, std::string& error);
bool load_billing_profile(const std::string& path, BillingProfile& out, std::string& error);

class BillingReader {
 public:
  explicit BillingReader(BillingProfile profile);
  // One billing request; the answer bytes.
  Bytes handle(std::span<const uint8_t> msg);
  // Answers every billing request from a byte stream in place of the
  // profile, in the order they come: records of a length byte L and L answer
  // bytes (L = FF: two more bytes E, most significant first, and 255 + E
  // bytes). Once the stream runs out, or a record is cut short, every
  // request gets an empty answer.
  void answer_from(std::span<const uint8_t> stream) { stream_.start(stream); }
  // The answers the profile gave since the billing side was made, in that
  // format: a normal dialogue recorded, to be answered again from the stream.
  const Bytes& answers_given() const { return stream_.given(); }

  // The next `times` requests of a function answer kind `kind` (1 error
  // report, 3 warning with the data) with `code`, after `skip` others.
  void script_error(uint8_t function, uint8_t kind, uint8_t code, uint32_t skip, uint32_t times);
  // The patient card in the slot ("" takes it out). False for an unknown name.
  bool insert_patient(const std::string& name);

  // What tests look at: "clock", "application" (software downloaded),
  // "data" (data file downloaded), "invoices" (invoices loaded, one after the
  // other as received).
  Bytes read(std::string_view what) const;
  const BillingProfile& profile() const { return p_; }

 private:
  struct Scripted {
    uint8_t function, kind, code;
    uint32_t skip, times;
  };
  struct Loaded {
    uint8_t type = 0;
    Bytes header, data;
  };
  Bytes own_answer(std::span<const uint8_t> msg);
  Bytes error(uint8_t function, uint8_t code) const;
  bool scripted(uint8_t function, uint8_t& kind, uint8_t& code);
  bool knows(const std::string& form) const { return p_.unknown.count(form) == 0; }
  Bytes with_context(std::initializer_list<uint8_t> head, std::span<const uint8_t> data = {}) const;
  Bytes table_request(uint8_t function, std::span<const uint8_t> msg);
  Bytes portable_request(std::span<const uint8_t> msg);
  Bytes certificate(std::span<const uint8_t> msg) const;
  Bytes next_block();

  BillingProfile p_;
  const PatientCard* patient_ = nullptr;
  std::vector<Scripted> scripted_;
  std::string clock_;
  // Lot certification: the first-generation session is open between a first
  // secured lot and the last one.
  bool lot_open_ = false;
  // Portable reader.
  uint8_t patient_generation_ = 0;
  size_t next_patient_ = 0;
  uint8_t load_form_ = 0;
  bool load_running_ = false;
  Loaded current_;
  std::vector<Loaded> loaded_;
  std::vector<Bytes> unload_blocks_;
  size_t next_block_ = 0;
  Bytes application_, data_file_;
  AnswerStream stream_{2, 0};
};

}  // namespace readersim
