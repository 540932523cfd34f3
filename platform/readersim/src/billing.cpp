// Billing side of the simulated reader: the billing library's reader requests
// and the answers a reader gives them, from a billing profile.
#include "readersim/billing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace readersim {
namespace {

// Parses a text profile and plays the reader's part in the billing exchanges. handle() replays
// recorded answers while the stream is active; otherwise own_answer() picks a handler from the
// leading bytes and the result is recorded. Exchanges of several messages live in members: a start
// request resets the matching buffer or index, and the block messages after it append to or read
// from that state, so the start has to come first. Scripted errors are looked up before a request
// does its work and are used up as they match.
constexpr uint8_t kSuccess = 0, kReport = 1, kEndOfDialogue = 2;
constexpr uint8_t kUnknownRequest = 0x22;  // code 34: the reader does not know the request
constexpr uint8_t kNoCard = 0x10;          // no patient card, or no data for the request
constexpr uint8_t kNothingLeft = 0x11;     // an unload message after the last block
// Offsets in the answers rest on this length: after a one-byte status the context fills bytes 1 to
// 43 and data begins at 44; after two head bytes data begins at 45.
constexpr size_t kContext = 43;
constexpr uint8_t kXor = 0x5A;  // the simulated ciphering: each byte XOR 0x5A

// Lengths of the error reports, per function (the library accepts these).
uint16_t report_length(uint8_t function) {
  // The default of 45 is the kind, the code and all 43 context bytes. A length of 44 drops the
  // last context byte, 3 keeps one, and 2 leaves the kind and code alone.
  switch (function) {
    case 8:
      return 44;
    case 17:
    case 18:
    case 43:
    case 31:
    case 32:
    case 33:
    case 34:
    case 51:
    case 52:
    case 56:
      return 2;
    case 50:
      return 3;
    default:
      return 45;
  }
}

// Gives -1 for anything but a hex digit, so callers must test for >= 0; a test for nonzero would
// refuse the digit 0.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits in pairs and "texts", taken byte for byte.
bool parse_data(std::string_view s, Bytes& out, std::string& err) {
  size_t i = 0;
  // Decoded bytes are appended to out and stay there on failure. For example 41 "B C" 0a gives 41
  // 42 20 43 0A.
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    } else if (s[i] == '"') {
      // There is no escape inside a text: it ends at the next quote, so a quote character itself
      // has to be written as hex 22.
      const size_t end = s.find('"', i + 1);
      if (end == std::string_view::npos) {
        err = "unclosed text";
        return false;
      }
      out.insert(out.end(), s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(end));
      i = end + 1;
    } else if (i + 1 < s.size() && hexval(s[i]) >= 0 && hexval(s[i + 1]) >= 0) {
      // The two digits must touch. A split pair such as 4 1, or a single digit left at the end,
      // reaches the error below.
      out.push_back(static_cast<uint8_t>(hexval(s[i]) * 16 + hexval(s[i + 1])));
      i += 2;
    } else {
      err = "bad data near '" + std::string(s.substr(i, 12)) + "'";
      return false;
    }
  }
  return true;
}

// A # inside quotes is kept as data. The quote state starts afresh on each physical line, because
// this runs before continuation lines are joined.
std::string strip_comment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Checks the length and the digits only, not the calendar: 999999999999 passes as a clock.
bool digits(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fixed-width number for the answers: 7 in width 2 gives 07, while 123 in width 2 keeps its low
// digits, 23, so that the fields after it never shift.
std::string decimal(size_t v, size_t width) {
  std::string s = std::to_string(v);
  return s.size() >= width ? s.substr(s.size() - width) : std::string(width - s.size(), '0') + s;
}

void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// Stores one logical line in p. On false, err holds the reason and p may be partly changed;
// parse_billing_profile() then drops p as a whole.
bool apply(const std::string& key, const std::string& rest, BillingProfile& p, std::string& err) {
  auto data = [&](Bytes& out) {
    // Clearing first makes a repeated data keyword replace the earlier value, whereas patient,
    // tla-patient and tla-invoice lines each add a record.
    out.clear();
    return parse_data(rest, out, err);
  };
  // word is the first blank-delimited token, for keywords with a plain value; rest stays whole for
  // those that take data, where blanks within quotes count.
  std::istringstream in(rest);
  std::string word;
  in >> word;
  if (key == "name") {
    p.name = word;
  } else if (key == "context") {
    if (!data(p.context)) return false;
    if (p.context.size() != kContext) {
      err = "a context segment holds 43 bytes";
      return false;
    }
  } else if (key == "professional") {
    return data(p.professional);
  } else if (key == "patient") {
    if (word.empty()) {
      err = "patient without a name";
      return false;
    }
    // Opens a record that the following rights25 and rights22 lines fill through back(), so their
    // order in the profile decides which patient they belong to.
    p.patients.push_back({word, {}, {}});
  } else if (key == "rights25" || key == "rights22") {
    if (p.patients.empty()) {
      err = key + " before any patient";
      return false;
    }
    return data(key == "rights25" ? p.patients.back().rights25 : p.patients.back().rights22);
  } else if (key == "configuration") {
    return data(p.configuration);
  } else if (key == "kernel" || key == "supdc") {
    // The length is fixed because function 43 copies both values unchecked to offsets 114 and 118
    // of a 122-byte answer, which they fill exactly to the end.
    if (word.size() != 4) {
      err = key + " takes four characters";
      return false;
    }
    (key == "kernel" ? p.kernel : p.supdc) = word;
  } else if (key == "clock") {
    if (!digits(word, 12)) {
      err = "clock takes YYYYMMDDHHMM";
      return false;
    }
    p.clock = word;
  } else if (key == "identification") {
    return data(p.identification);
  } else if (key == "identification42") {
    return data(p.identification42);
  } else if (key == "unknown") {
    // f is cleared before each extraction: at the end of the line the stream may leave the string
    // as it was, and the loop would then repeat the last word for ever.
    for (std::string f = word; !f.empty(); f.clear(), in >> f) p.unknown.insert(f);
  } else if (key == "block") {
    // atoi gives 0 for text that is not a number, so the lower bound refuses that as well.
    const int k = std::atoi(word.c_str());
    if (k < 1 || k > 63) {
      err = "block size of 1 to 63 kilobytes";
      return false;
    }
    p.block_kb = static_cast<uint8_t>(k);
  } else if (key == "tla-patient") {
    // The record is added before its data is parsed, so a line without data still counts as a
    // patient with empty content.
    p.tla_patients.emplace_back();
    return data(p.tla_patients.back());
  } else if (key == "tla-invoice") {
    // The identifier is the first word and the data follows the first colon: INV1 : 41 42 gives
    // INV1 with bytes 41 42. The blank before the colon keeps it out of the identifier.
    const size_t colon = rest.find(':');
    if (word.empty() || colon == std::string::npos) {
      err = "tla-invoice IDENTIFIER : data";
      return false;
    }
    Bytes d;
    if (!parse_data(std::string_view(rest).substr(colon + 1), d, err)) return false;
    p.tla_invoices.push_back({Bytes(word.begin(), word.end()), d});
  } else if (key == "homologation") {
    return data(p.homologation);
  } else if (key == "cipher-value") {
    if (!data(p.cipher_value)) return false;
    // Function 52 puts this value ahead of the ciphered bytes, so its length fixes where they
    // start.
    if (p.cipher_value.size() != 4) {
      err = "cipher-value holds 4 bytes";
      return false;
    }
  } else if (key == "flow-mark") {
    if (word.size() != 1) {
      err = "flow-mark is one character";
      return false;
    }
    p.flow_mark = static_cast<uint8_t>(word[0]);
  } else if (key == "certificate131") {
    if (word == "marked")
      p.certificate131 = BillingProfile::Certificate131::Marked;
    else if (word == "unmarked")
      p.certificate131 = BillingProfile::Certificate131::Unmarked;
    else if (word == "short")
      p.certificate131 = BillingProfile::Certificate131::Short;
    else {
      err = "certificate131 marked, unmarked or short";
      return false;
    }
  } else {
    // An unknown keyword fails the whole profile, so a misspelt line is reported instead of
    // silently leaving a default.
    err = "unknown keyword " + key;
    return false;
  }
  return true;
}

}  // namespace

bool parse_billing_profile(std::string_view text, BillingProfile& out, std::string& error) {
  // Everything is gathered in a local profile, so out keeps its old content when a line is
  // refused.
  BillingProfile p;
  // Logical lines: a line that begins with a blank continues the one before.
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    // Counts physical lines. A continued line keeps the number of its first part, and errors are
    // reported under that number.
    ++number;
    const std::string line = strip_comment(raw);
    // Blank and comment-only lines are dropped here, so they can stand between a line and its
    // continuation without ending it.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // An indented line with nothing before it starts a logical line of its own; the key is read
    // with >>, which skips the indentation.
    if ((line[0] == ' ' || line[0] == '\t') && !lines.empty())
      lines.back().second += " " + line;
    else
      lines.emplace_back(number, line);
  }
  for (const auto& [n, line] : lines) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    std::string rest;
    std::getline(w, rest);
    std::string err;
    if (!apply(key, rest, p, err)) {
      error = "line " + std::to_string(n) + ": " + err;
      return false;
    }
  }
  // Without a context line the segment is 43 zero bytes, which keeps the offsets of the data
  // behind it unchanged.
  if (p.context.empty()) p.context.assign(kContext, 0);
  out = std::move(p);
  return true;
}

bool load_billing_profile(const std::string& path, BillingProfile& out, std::string& error) {
  // Binary mode hands line ends over as they are; a carriage return at the end of a line counts as
  // a blank in the parser.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream s;
  s << f.rdbuf();
  return parse_billing_profile(s.str(), out, error);
}

// clock_ starts from the stored profile, the argument having been moved away, and function 17
// changes only clock_. patient_ points into p_.patients, so that vector must not be resized while
// a card is selected.
BillingReader::BillingReader(BillingProfile profile) : p_(std::move(profile)), clock_(p_.clock) {
  if (!p_.patients.empty()) patient_ = &p_.patients.front();
}

void BillingReader::script_error(uint8_t function, uint8_t kind, uint8_t code, uint32_t skip, uint32_t times) {
  // Zero times is ignored because scripted() decrements before testing for zero and would wrap.
  // With skip 1 and times 2 the first matching request is answered normally and the next two fail.
  if (times) scripted_.push_back({function, kind, code, skip, times});
}

bool BillingReader::insert_patient(const std::string& name) {
  // An empty name takes the card out. An unknown name returns false and leaves the present card in
  // place; with duplicate names the first one in the profile is chosen.
  if (name.empty()) {
    patient_ = nullptr;
    return true;
  }
  for (const PatientCard& c : p_.patients)
    if (c.name == name) {
      patient_ = &c;
      return true;
    }
  return false;
}

Bytes BillingReader::read(std::string_view what) const {
  // An unknown name gives the same empty result as an item with no content. Invoices are joined in
  // loading order, without their headers or any separator.
  if (what == "clock") return Bytes(clock_.begin(), clock_.end());
  if (what == "application") return application_;
  if (what == "data") return data_file_;
  if (what == "invoices") {
    Bytes all;
    for (const Loaded& l : loaded_) all.insert(all.end(), l.data.begin(), l.data.end());
    return all;
  }
  return {};
}

// Only the first entry for the function is considered, so entries for one function take effect one
// after the other. kind and code are written only when true is returned.
bool BillingReader::scripted(uint8_t function, uint8_t& kind, uint8_t& code) {
  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    if (it->function != function) continue;
    if (it->skip > 0) {
      // A skipped request ends the search; going on would let a later entry for the same function
      // fire too early.
      --it->skip;
      return false;
    }
    kind = it->kind;
    code = it->code;
    // erase() invalidates the iterator, which is why kind and code are copied before it and the
    // loop is left right after.
    if (--it->times == 0) scripted_.erase(it);
    return true;
  }
  return false;
}

// An error report of the length the function's reports have: the kind, the
// code and, when it fits, the card context.
Bytes BillingReader::error(uint8_t function, uint8_t code) const {
  Bytes a{kReport, code};
  const uint16_t n = report_length(function);
  // Fills up to the report length from the context. For length 2 the loop does nothing; should the
  // context run out, zeros follow.
  for (size_t i = 0; a.size() < n; ++i) a.push_back(i < p_.context.size() ? p_.context[i] : 0);
  a.resize(n);
  return a;
}

Bytes BillingReader::with_context(std::initializer_list<uint8_t> head, std::span<const uint8_t> data) const {
  Bytes a(head);
  a.insert(a.end(), p_.context.begin(), p_.context.end());
  a.insert(a.end(), data.begin(), data.end());
  return a;
}

// A certificate made from the request: the SHA-256 of its bytes.
Bytes BillingReader::certificate(std::span<const uint8_t> msg) const {
  Bytes h(32, 0);
  unsigned int n = 0;
  EVP_Digest(msg.data(), msg.size(), h.data(), &n, EVP_sha256(), nullptr);
  return h;
}

Bytes BillingReader::handle(std::span<const uint8_t> msg) {
  Bytes a;
  // In stream mode the request is not looked at: no state moves and no scripted error is used up.
  if (stream_.active()) {
    stream_.next(a);
    return a;
  }
  a = own_answer(msg);
  stream_.record(a);
  return a;
}

Bytes BillingReader::own_answer(std::span<const uint8_t> msg) {
  // The third byte is the function number here. A message too short for any of these branches gets
  // the two-byte report at the end.
  if (msg.size() >= 3 && msg[0] == 0x03) return table_request(msg[2], msg);
  if (msg.size() >= 4 && msg[0] == 0xFF && msg[1] == 0x01 && msg[2] == 0x03) {
    uint8_t kind = 0, code = 0;
    if (msg[3] == 0x01) {  // function 31: software download request
      if (scripted(31, kind, code)) return error(31, code);
      // Starting again empties the earlier download, so read("application") shows the bytes of the
      // latest one only.
      application_.clear();
      return {kSuccess, 0x02, p_.block_kb};
    }
    if (msg[3] == 0x02 && msg.size() >= 8) {  // function 32: a block
      // A scripted failure returns before the append, so the refused block leaves no bytes behind.
      if (scripted(32, kind, code)) return error(32, code);
      application_.insert(application_.end(), msg.begin() + 8, msg.end());
      // The second answer byte follows bit 0x10 of byte 7: 0x30 gives 01 and 0x2F gives 00.
      return {kSuccess, static_cast<uint8_t>((msg[7] & 0x10) ? 0x01 : 0x00)};
    }
    return error(31, kUnknownRequest);
  }
  if (msg.size() >= 4 && msg[0] == 0x01 && msg[1] == 0x04 && msg[2] == 0x00) {
    if (msg[3] != 0x00) {  // end of dialogue
      // Ending the dialogue drops a half-loaded invoice and the blocks still to be unloaded.
      // Invoices already complete in loaded_ stay for a later dialogue.
      load_running_ = false;
      unload_blocks_.clear();
      next_block_ = 0;
      return {kSuccess};
    }
    return portable_request(msg);
  }
  return {kReport, kUnknownRequest};
}

Bytes BillingReader::table_request(uint8_t function, std::span<const uint8_t> msg) {
  uint8_t kind = 0, code = 0;
  // The certification requests of head 46 carry their certification type
  // in the byte after the head: 0 function 55, 1 function 56, 2 function 57,
  // 3 the securing (answered as 55).
  uint8_t checked = function;
  // checked only decides the report's length; knows() and the scripts still go by 46. A refused
  // type 1 gets 2 bytes, the others 45.
  if (function == 46 && msg.size() > 4) checked = msg[4] == 1 ? 56 : msg[4] == 2 ? 57 : 55;
  if (function == 9 || function == 10) checked = 7;
  // Comes before the script lookup, so a request the reader does not know uses up no scripted
  // error.
  if (!knows(std::to_string(function))) return error(checked, kUnknownRequest);
  const bool script = scripted(function, kind, code);
  // Kind 3 is not a refusal: the data is still delivered, behind the head 03 and the scripted
  // code. That moves it from offset 44 to 45, and only functions answering through data_answer
  // show it.
  if (script && kind != 3) return error(checked, code);
  const uint8_t lead = script ? 3 : kSuccess;
  auto data_answer = [&](const Bytes& data) {
    return script ? with_context({lead, code}, data) : with_context({lead}, data);
  };
  switch (function) {
    case 20:
      return data_answer(p_.professional);
    case 25:
      // Function 25 tells an absent card (code 10) from a card without these rights (code 22),
      // while function 22 reports both as 10.
      if (!patient_) return error(25, kNoCard);
      if (patient_->rights25.empty()) return error(25, kUnknownRequest);
      return data_answer(patient_->rights25);
    case 22:
      if (!patient_ || patient_->rights22.empty()) return error(22, kNoCard);
      return data_answer(patient_->rights22);
    case 13: {
      Bytes a{kSuccess};
      a.insert(a.end(), p_.configuration.begin(), p_.configuration.end());
      return a;
    }
    case 43: {
      Bytes a(122, 0);
      std::copy(p_.kernel.begin(), p_.kernel.end(), a.begin() + 114);
      std::copy(p_.supdc.begin(), p_.supdc.end(), a.begin() + 118);
      return a;
    }
    case 18: {
      // The leading zero doubles as the success status. The clock's 12 characters fill bytes 102
      // to 113.
      Bytes a(122, 0);
      std::copy(clock_.begin(), clock_.end(), a.begin() + 102);
      return a;
    }
    case 17:
      // 16 is the 4-byte head and the 12 clock characters. They are stored without a digit check
      // and come back from function 18 and read("clock").
      if (msg.size() < 16) return error(17, kNoCard);
      clock_.assign(msg.begin() + 4, msg.begin() + 16);
      return {kSuccess, 0x00};
    case 52: {  // part byte, key identifier, the bytes to cipher
      if (msg.size() < 6) return error(52, kNoCard);
      Bytes a{kSuccess};
      // Only part 2 carries the cipher value and a 01 byte before the ciphered bytes. The XOR
      // undoes itself: 41 becomes 1B, and 1B becomes 41 again.
      if (msg[4] == 2) {
        a.insert(a.end(), p_.cipher_value.begin(), p_.cipher_value.end());
        a.push_back(0x01);
      }
      for (size_t i = 6; i < msg.size(); ++i) a.push_back(static_cast<uint8_t>(msg[i] ^ kXor));
      return a;
    }
    case 3: {  // form 1.31: the invoice follows the head, or the 59 bytes after it
      // The length decides: 260 bytes leave 256 after the head, two units of 128, so the start is
      // 4; 319 bytes do not divide that way, and 319 - 63 = 256 gives a start of 63.
      const size_t start = (msg.size() - 4) % 128 == 0 ? 4 : 63;
      if (msg.size() < start + 128 || (msg.size() - start) % 128 != 0) return error(3, kNoCard);
      Bytes invoice(msg.begin() + static_cast<long>(start), msg.end());
      // The last 32 bytes are left out of the digest and then overwritten by it, so what the
      // caller sent there has no effect.
      const Bytes cert = certificate(std::span<const uint8_t>(invoice).first(invoice.size() - 32));
      std::copy(cert.begin(), cert.end(), invoice.end() - 32);
      switch (p_.certificate131) {
        case BillingProfile::Certificate131::Marked: {
          Bytes d{p_.flow_mark};
          d.insert(d.end(), invoice.begin(), invoice.end());
          return with_context({kSuccess}, d);
        }
        case BillingProfile::Certificate131::Unmarked:
          return with_context({kSuccess}, invoice);
        // The short form leaves the invoice out: status, context, mark and certificate make 1 + 43
        // + 1 + 32 = 77 bytes.
        case BillingProfile::Certificate131::Short: {
          Bytes d{p_.flow_mark};
          d.insert(d.end(), cert.begin(), cert.end());
          return with_context({kSuccess}, d);
        }
      }
      return {};
    }
    case 46: {  // form 1.40: the flow mark at 44 (at 1 as well in mode '4'), the certificate at 45
      Bytes d{p_.flow_mark};
      const Bytes cert = certificate(msg);
      d.insert(d.end(), cert.begin(), cert.end());
      Bytes a = with_context({kSuccess}, d);
      if (checked == 56) {
        // Wipes the context at 1 to 43 but not the mark at 44, so the certificate keeps its place
        // at 45.
        std::fill(a.begin() + 1, a.begin() + 44, 0);
        a[1] = p_.flow_mark;
      }
      return a;
    }
    case 10:  // second-generation lot certification
      lot_open_ = false;
      return with_context({kSuccess}, certificate(msg));
    case 9: {  // first generation: the card part comes with the first secured lot only
      // The flag is at byte 62 of a first lot and at byte 5 of the following ones. lot_open_
      // remembers which layout comes next, and a message refused as too short leaves it unchanged.
      const size_t last_at = lot_open_ ? 5 : 4 + 57 + 1;
      if (msg.size() <= last_at) return error(7, kNoCard);
      const bool last = msg[last_at] != 0;
      lot_open_ = !last;
      const Bytes cert = certificate(msg);
      // The last lot is answered with the context and its certificate at 44; an earlier lot has no
      // context and its certificate at 1.
      if (last) return with_context({kSuccess}, cert);
      Bytes a{kSuccess};
      a.insert(a.end(), cert.begin(), cert.end());
      return a;
    }
    case 8:  // end of communication
      lot_open_ = false;
      return with_context({kEndOfDialogue});
    default:
      return error(function, kUnknownRequest);
  }
}

Bytes BillingReader::next_block() {
  // The index stays put at the end, so further requests get the same report until an unload start
  // rebuilds the blocks.
  if (next_block_ >= unload_blocks_.size()) return {kReport, kNothingLeft};
  return unload_blocks_[next_block_++];
}

Bytes BillingReader::portable_request(std::span<const uint8_t> msg) {
  if (msg.size() < 6) return {kReport, kUnknownRequest};
  const uint8_t f = msg[4], phase = msg[5];
  // Kilobytes to bytes: a block_kb of 4 gives 4096, the upper limit for a whole unload block
  // including its flags.
  const size_t block = static_cast<size_t>(p_.block_kb) * 1024;
  uint8_t kind = 0, code = 0;
  // Builds the name handed to knows(), such as 36:12, so that one variant of a function can be
  // told from another.
  auto form = [](uint8_t function, uint8_t variant) {
    return std::to_string(function) + ":" + std::to_string(variant);
  };

  // Patients (36, then 37 per patient), generations 12, 10 and 5.
  if (f == 12 || f == 10 || f == 5) {
    if (phase == 1) {
      if (!knows(form(36, f))) return error(36, kUnknownRequest);
      if (scripted(36, kind, code)) return error(36, code);
      patient_generation_ = f;
      // A new start rewinds the list, so the patients can be read again. The answer ends with
      // their number in two digits, 03 for three.
      next_patient_ = 0;
      if (p_.tla_patients.empty()) return with_context({kSuccess, 0x05});
      Bytes a = with_context({kSuccess, 0x04});
      append(a, decimal(p_.tla_patients.size(), 2));
      return a;
    }
    if (scripted(37, kind, code)) return error(37, code);
    if (next_patient_ >= p_.tla_patients.size()) return error(37, kNothingLeft);
    const Bytes& d = p_.tla_patients[next_patient_++];
    // The index has already moved on, so the third byte is 1 exactly on the last patient: of two
    // patients, the first answer carries 0 and the second 1.
    Bytes a{kSuccess, 0x00, static_cast<uint8_t>(next_patient_ == p_.tla_patients.size() ? 1 : 0)};
    a.insert(a.end(), d.begin(), d.end());
    return a;
  }
  switch (f) {
    case 0x06: {  // erase: the kind of data at the end
      if (scripted(35, kind, code)) return error(35, code);
      if (msg.size() < 75) return error(35, kNoCard);
      // The three letters sit at bytes 72 to 74, hence the 75-byte minimum. Other letters erase
      // nothing and still get the success answer.
      const std::string what(msg.begin() + 72, msg.begin() + 75);
      if (what == "PDT") loaded_.clear();
      if (what == "BEN") p_.tla_patients.clear();
      if (what == "TLA") p_.tla_invoices.clear();
      return with_context({kSuccess, 0x00});
    }
    case 0x07:
    case 0x01: {  // identification, functions 30 and 42
      const uint8_t function = f == 0x07 ? 30 : 42;
      if (!knows(std::to_string(function))) return error(function, kUnknownRequest);
      if (scripted(function, kind, code)) return error(function, code);
      Bytes a{kSuccess, 0x00};
      const Bytes& d = function == 30 ? p_.identification : p_.identification42;
      a.insert(a.end(), d.begin(), d.end());
      return a;
    }
    case 0x08:
    case 0x02: {  // loading invoices: 33, then blocks of 34
      if (phase == 1) {
        if (!knows(form(33, f))) return error(33, kUnknownRequest);
        if (scripted(33, kind, code)) return error(33, code);
        // The blocks that follow are read by the form of this start, not by their own f. Invoices
        // loaded earlier are kept; new ones are added behind them.
        load_form_ = f;
        load_running_ = false;
        return {kSuccess, 0x01, p_.block_kb};
      }
      if (scripted(34, kind, code)) return error(34, code);
      size_t i = 6;
      // Only the first block of an invoice has a header: a type byte in form 08, then a length and
      // that many bytes. Later blocks go straight to the flags.
      if (!load_running_) {
        current_ = Loaded{};
        if (load_form_ == 0x08) {
          if (i >= msg.size()) return error(34, kNoCard);
          current_.type = msg[i++];
        }
        // The bounds test on i comes first; otherwise the unsigned subtraction could wrap and let
        // a too long header pass.
        if (i >= msg.size() || msg.size() - i - 1 < msg[i]) return error(34, kNoCard);
        const size_t n = msg[i++];
        current_.header.assign(msg.begin() + static_cast<long>(i), msg.begin() + static_cast<long>(i + n));
        i += n;
      }
      if (msg.size() < i + 2) return error(34, kNoCard);
      // In form 02, a first block with 03 41 42 43 01 01 from byte 6 has the header ABC, both
      // flags set at 10 and 11, and data from 12.
      const bool last = msg[i] != 0, complete = msg[i + 1] != 0;
      current_.data.insert(current_.data.end(), msg.begin() + static_cast<long>(i + 2), msg.end());
      // Stays true until an invoice is complete, so the next block is appended without a header.
      // An incomplete invoice never reaches loaded_.
      load_running_ = !complete;
      if (complete) loaded_.push_back(current_);
      if (last && complete) return {kEndOfDialogue};
      return {kSuccess};
    }
    case 0x09:
    case 0x03:
    case 0x04: {  // unloading: workstation invoices (40), invoices made on the reader (41)
      const bool own = f == 0x04;
      const uint8_t function = own ? 41 : 40;
      if (phase != 1) {
        // Failures while blocks are read are scripted under 24 or 23, apart from those of the
        // start under 41 or 40, but the report has the start function's length.
        if (scripted(own ? 24 : 23, kind, code)) return error(function, code);
        return next_block();
      }
      if (!knows(own ? std::string("41") : form(40, f))) return error(function, kUnknownRequest);
      if (scripted(function, kind, code)) return error(function, code);
      // Blocks: 00 00, [identifier length and identifier on an invoice's
      // first block, invoices made on the reader only], end-of-dialogue flag,
      // invoice-complete flag, data.
      unload_blocks_.clear();
      next_block_ = 0;
      // The blocks are built from a copy, so erasing invoices later does not alter an unloading
      // already started.
      std::vector<std::pair<Bytes, Bytes>> invoices;
      if (own)
        invoices = p_.tla_invoices;
      else
        for (const Loaded& l : loaded_) invoices.push_back({{}, l.data});
      size_t total = 0;
      for (size_t k = 0; k < invoices.size(); ++k) {
        const auto& [id, data] = invoices[k];
        total += data.size();
        size_t done = 0;
        bool first = true;
        // Runs at least once, so an empty invoice still yields a block with its complete flag set.
        do {
          Bytes b{0x00, 0x00};
          if (own && first) {
            b.push_back(static_cast<uint8_t>(id.size()));
            b.insert(b.end(), id.begin(), id.end());
          }
          // With 4096-byte blocks, 4 bytes go to the zeros and flags and 4092 to data, so 5000
          // bytes split into 4092 and 908. An identifier shortens the first block further; the min
          // keeps the subtraction from wrapping.
          const size_t room = block - std::min(block, b.size() + 2);
          const size_t n = std::min(room, data.size() - done);
          const bool complete = done + n == data.size();
          b.push_back(static_cast<uint8_t>(complete && k + 1 == invoices.size() ? 1 : 0));
          b.push_back(static_cast<uint8_t>(complete ? 1 : 0));
          b.insert(b.end(), data.begin() + static_cast<long>(done), data.begin() + static_cast<long>(done + n));
          done += n;
          first = false;
          unload_blocks_.push_back(std::move(b));
        } while (done < data.size());
      }
      if (invoices.empty()) return with_context({kSuccess, 0x05});
      Bytes a = with_context({kSuccess, 0x04});
      // Total length in six digits, then the count in two: 5000 bytes in 2 invoices read 00500002.
      append(a, decimal(total, 6));
      append(a, decimal(invoices.size(), 2));
      a.push_back(p_.block_kb);
      if (own) a.insert(a.end(), p_.homologation.begin(), p_.homologation.end());
      return a;
    }
    case 0x0B: {  // data download: 50, then blocks of 51
      if (phase == 1) {
        if (scripted(50, kind, code)) return error(50, code);
        data_file_.clear();
        return {kSuccess, 0x01, p_.block_kb};
      }
      if (scripted(51, kind, code)) return error(51, code);
      if (msg.size() < 7) return error(51, kNoCard);
      // Byte 6 marks the last block and the data starts at 7. It is stored before the mark is
      // tested, so the last block's bytes are kept too.
      data_file_.insert(data_file_.end(), msg.begin() + 7, msg.end());
      if (msg[6] != 0) return {kEndOfDialogue};
      return {kSuccess, 0x03};
    }
    default:
      return {kReport, kUnknownRequest};
  }
}

}  // namespace readersim
