// Card profile reader: a line-based text format (see README.md).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "readersim/readersim.h"

namespace readersim {

// Turns the text of a card profile into a Profile that the simulated card and reader run from.
// Text is cut into logical lines, and each one is applied in order to one shared Profile, so later
// lines override or remove what earlier ones set. An include line feeds another text through the
// same path one level deeper, into the same Profile. Card data goes through a small recursive
// parser that works out TLV lengths. Failures return false with a message in the error string,
// which gains a line number at each nesting level. Final checks run once everything is merged.
bool parse_into(std::string_view text, const std::string& base_dir, Profile& p, std::string& err, int depth);

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends to out instead of replacing it, so data can be collected run by run. Bytes decoded
// before a bad digit stay in out. Empty input and an odd number of digits are refused.
bool parse_hex(std::string_view s, Bytes& out) {
  if (s.empty() || s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    int h = hexval(s[i]), l = hexval(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<uint8_t>(h * 16 + l));
  }
  return true;
}

// Short lengths take one byte, then 81 or 82 announces one or two length bytes: 127 gives 7F, 200
// gives 81 C8 and 300 gives 82 01 2C.
void put_ber_length(Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
}

// Data tokens: hex digits (pairs), "text", [tag data...] built as a TLV whose
// length is computed.
class DataParser {
 public:
  explicit DataParser(std::string_view s) : s_(s) {}
  bool parse(Bytes& out, std::string& err) {
    if (!items(out, err, false)) return false;
    return true;
  }

 private:
  void skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Reads items up to the end of the text or, inside a TLV, up to its closing bracket. The two
  // levels share i_, so the outer one resumes right after the bracket. For example, [6F [84 A0
  // 00]] first yields 84 02 A0 00 and then 6F 04 84 02 A0 00.
  bool items(Bytes& out, std::string& err, bool in_tlv) {
    for (;;) {
      skip();
      if (i_ >= s_.size()) {
        if (in_tlv) {
          err = "unclosed [";
          return false;
        }
        return true;
      }
      char c = s_[i_];
      if (c == ']') {
        if (!in_tlv) {
          err = "unexpected ]";
          return false;
        }
        ++i_;
        return true;
      }
      if (c == '"') {
        size_t end = s_.find('"', i_ + 1);
        if (end == std::string_view::npos) {
          err = "unclosed text";
          return false;
        }
        // Quoted characters are copied as they are; there is no escape, so a text cannot contain a
        // double quote.
        out.insert(out.end(), s_.begin() + i_ + 1, s_.begin() + end);
        i_ = end + 1;
        continue;
      }
      if (c == '[') {
        ++i_;
        skip();
        size_t start = i_;
        while (i_ < s_.size() && hexval(s_[i_]) >= 0) ++i_;
        // The tag is the whole hex run after the bracket, so a blank must part it from hex data:
        // [84 41] is tag 84 with one byte, [8441] is the two-byte tag 84 41 with no data.
        Bytes tag;
        if (!parse_hex(s_.substr(start, i_ - start), tag) || tag.size() > 2) {
          err = "bad tag after [";
          return false;
        }
        // The value is collected apart because its length has to be written before it and is known
        // only once the closing bracket is reached.
        Bytes value;
        if (!items(value, err, true)) return false;
        out.insert(out.end(), tag.begin(), tag.end());
        put_ber_length(out, value.size());
        out.insert(out.end(), value.begin(), value.end());
        continue;
      }
      size_t start = i_;
      while (i_ < s_.size() && hexval(s_[i_]) >= 0) ++i_;
      // Each run must hold whole bytes: "3F 00" and "3F00" are equal, while "3 F" fails on its
      // first digit.
      if (start == i_ || !parse_hex(s_.substr(start, i_ - start), out)) {
        err = "bad data near '" + std::string(s_.substr(start, 12)) + "'";
        return false;
      }
    }
  }
  std::string_view s_;
  size_t i_ = 0;
};

std::string strip_comment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // A # inside quotes is data, so "#1" survives. The quote state starts afresh on every physical
    // line.
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> w;
  std::istringstream in{std::string(s)};
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

// Accepts the whole string or nothing: "3x", "-1" and "256" fail and leave v as it was.
bool parse_u8(const std::string& s, uint8_t& v) {
  unsigned x = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), x);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || x > 255) return false;
  v = static_cast<uint8_t>(x);
  return true;
}

// The identifier is the last path component, exactly four hex digits: 3F00/2F01 gives 0x2F01.
bool parse_path(const std::string& path, uint16_t& fid) {
  std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  Bytes b;
  if (last.size() != 4 || !parse_hex(last, b)) return false;
  fid = static_cast<uint16_t>(b[0] << 8 | b[1]);
  return true;
}

// Applies one logical line (continuations joined).
bool apply(const std::string& line, const std::string& base_dir, Profile& p, std::string& err, int depth) {
  std::string head = line, data;
  bool has_data = false;
  // Only the first colon splits the line, so quoted data may contain more of them. Options are
  // read from the head, before the colon.
  if (size_t colon = line.find(':'); colon != std::string::npos) {
    head = line.substr(0, colon);
    data = line.substr(colon + 1);
    has_data = true;
  }
  auto w = words(head);
  if (w.empty()) return true;
  const std::string& k = w[0];
  if (k == "include") {
    // The top text has depth 0 and each include adds one. The limit ends the recursion when a file
    // includes itself.
    if (w.size() != 2 || depth > 8) {
      err = "bad include";
      return false;
    }
    // A relative path is taken from the directory of the including text, and dir below does the
    // same for includes nested further down.
    std::string path = w[1][0] == '/' ? w[1] : base_dir + "/" + w[1];
    std::ifstream in(path);
    if (!in) {
      err = "cannot read " + path;
      return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string dir = path.substr(0, path.rfind('/'));
    return parse_into(ss.str(), dir, p, err, depth + 1);
  }
  if (k == "name") {
    p.name = w.size() > 1 ? w[1] : "";
    return true;
  }
  if (k == "atr") {
    Bytes atr;
    // The bytes follow the keyword directly, without a colon, so they are taken from the full line
    // and not from data.
    std::string rest = line.substr(line.find("atr") + 3);
    if (!DataParser(rest).parse(atr, err)) return false;
    if (atr.empty() || atr.size() > 50) {
      err = "ATR of 1 to 50 bytes expected";
      return false;
    }
    p.atr = atr;
    return true;
  }
  if (k == "code" || k == "unblock") {
    bool code = k == "code";
    size_t n = code ? 4 : 8;
    // The characters themselves are stored, not hex: code 1234 becomes 31 32 33 34.
    if (w.size() < 2 || w[1].size() != n) {
      err = k + ": " + std::to_string(n) + " characters expected";
      return false;
    }
    (code ? p.code : p.unblock).assign(w[1].begin(), w[1].end());
    for (size_t i = 2; i < w.size(); ++i) {
      uint8_t v;
      if (w[i].rfind("tries=", 0) == 0 && parse_u8(w[i].substr(6), v)) {
        (code ? p.code_tries : p.unblock_tries) = v;
      } else if (w[i].rfind("max=", 0) == 0 && parse_u8(w[i].substr(4), v)) {
        (code ? p.code_max : p.unblock_max) = v;
      } else {
        err = "bad " + k + " option " + w[i];
        return false;
      }
    }
    return true;
  }
  if (k == "third") {
    if (w.size() != 2 || !parse_u8(w[1], p.third)) {
      err = "third: a number expected";
      return false;
    }
    return true;
  }
  if (k == "invalidated") {
    // Only the word "no" clears the flag; the bare keyword sets it.
    p.invalidated = !(w.size() > 1 && w[1] == "no");
    return true;
  }
  if (k == "power") {
    // Reader::handle compares these exact words when asked to power the card.
    if (w.size() != 2 || (w[1] != "ok" && w[1] != "mute" && w[1] != "unpowered")) {
      err = "power: ok, mute or unpowered";
      return false;
    }
    p.power = w[1];
    return true;
  }
  if (k == "df" || k == "ef" || k == "remove") {
    if (w.size() < 2) {
      err = k + ": a path expected";
      return false;
    }
    // Starts from a blank File, so a redefinition keeps none of the earlier options or data. Paths
    // are compared as text, which makes 3f00 and 3F00 different files.
    File f;
    f.path = w[1];
    if (!parse_path(f.path, f.fid)) {
      err = "bad path " + f.path;
      return false;
    }
    auto it = std::find_if(p.files.begin(), p.files.end(), [&](const File& x) { return x.path == f.path; });
    if (k == "remove") {
      // Removes the file and everything below it.
      std::erase_if(p.files, [&](const File& x) { return x.path == f.path || x.path.rfind(f.path + "/", 0) == 0; });
      return true;
    }
    // A df without a slash gets type 1, a nested df 2 and an ef 4. Type 4 cannot be a parent, as
    // the check below enforces.
    f.type = k == "df" ? (f.path.find('/') == std::string::npos ? 1 : 2) : 4;
    if (f.path.find('/') != std::string::npos) {
      std::string parent = f.path.substr(0, f.path.rfind('/'));
      auto pit = std::find_if(p.files.begin(), p.files.end(), [&](const File& x) { return x.path == parent; });
      // Folders must be defined before their contents, since only the files read so far are
      // searched.
      if (pit == p.files.end() || pit->type == 4) {
        err = "no folder " + parent + " for " + f.path;
        return false;
      }
    }
    for (size_t i = 2; i < w.size(); ++i) {
      const std::string& o = w[i];
      if (o == "code") {
        f.needs_code = true;
      } else if (o == "invalidated") {
        f.invalidated = true;
      } else if (o == "key") {
        f.key = true;
      } else if (o.rfind("cert=", 0) == 0) {
        Bytes fid;
        if (!parse_hex(o.substr(5), fid) || fid.size() != 2) {
          err = "cert= takes a key file identifier";
          return false;
        }
        f.cert_of = static_cast<uint16_t>(fid[0] << 8 | fid[1]);
      } else if (o.rfind("pubkey=", 0) == 0) {
        Bytes fid;
        if (!parse_hex(o.substr(7), fid) || fid.size() != 2) {
          err = "pubkey= takes a key file identifier";
          return false;
        }
        f.pubkey_of = static_cast<uint16_t>(fid[0] << 8 | fid[1]);
      } else if (o.rfind("size=", 0) == 0) {
        int v = 0;
        auto r = std::from_chars(o.data() + 5, o.data() + o.size(), v);
        if (r.ec != std::errc() || v < 0 || v > 65535) {
          err = "bad size";
          return false;
        }
        f.size = v;
      } else if (o.rfind("ac=", 0) == 0) {
        Bytes ac;
        if (!parse_hex(o.substr(3), ac) || ac.size() != 3) {
          err = "ac= takes 3 bytes";
          return false;
        }
        std::copy(ac.begin(), ac.end(), f.ac);
      } else if (o.rfind("answer=", 0) == 0) {
        if (!parse_hex(o.substr(7), f.select_answer)) {
          err = "bad answer=";
          return false;
        }
      } else {
        err = "unknown option " + o;
        return false;
      }
    }
    if (has_data && !DataParser(data).parse(f.data, err)) {
      err = f.path + ": " + err;
      return false;
    }
    // Replacing in place keeps the file's position, so redefining 3F00 leaves it first, as
    // parse_profile requires.
    if (it != p.files.end()) {
      *it = f;  // a later line replaces an earlier definition (variants)
    } else {
      p.files.push_back(f);
    }
    return true;
  }
  err = "unknown keyword " + k;
  return false;
}

}  // namespace

// A logical line is held back until the next one starts, because only then is it known that no
// continuation follows. Indented lines are joined to it; blank and comment-only lines are skipped
// without ending it.
bool parse_into(std::string_view text, const std::string& base_dir, Profile& p, std::string& err, int depth) {
  std::istringstream in{std::string(text)};
  std::string line, logical;
  int lineno = 0, start = 0;
  auto flush = [&]() -> bool {
    if (logical.empty()) return true;
    std::string l = logical;
    logical.clear();
    if (!apply(l, base_dir, p, err, depth)) {
      // Reports the line where the statement began, not the continuation. An error in an included
      // text collects one prefix per level.
      err = "line " + std::to_string(start) + ": " + err;
      return false;
    }
    return true;
  };
  while (std::getline(in, line)) {
    ++lineno;
    std::string l = strip_comment(line);
    bool blank = l.find_first_not_of(" \t\r") == std::string::npos;
    if (blank) continue;
    if (std::isspace(static_cast<unsigned char>(l[0])) && !logical.empty()) {
      logical += " " + l;  // continuation of the previous line's data
      continue;
    }
    if (!flush()) return false;
    logical = l;
    start = lineno;
  }
  // The last statement has no successor to trigger its flush.
  return flush();
}

bool parse_profile(std::string_view text, const std::string& base_dir, Profile& out, std::string& error) {
  // Parsing fills a local Profile, so out is untouched on failure.
  Profile p;
  if (!parse_into(text, base_dir, p, error, 0)) return false;
  // Checked after all includes are merged, so a variant can take its atr and files from an
  // included base.
  if (p.atr.empty()) {
    error = "no atr";
    return false;
  }
  if (p.files.empty() || p.files[0].path != "3F00") {
    error = "the first file must be the master file 3F00";
    return false;
  }
  out = std::move(p);
  return true;
}

bool load_profile(const std::string& path, Profile& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // Gives includes their base directory: cards/a.txt yields "cards", and a bare a.txt yields ".".
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  if (!parse_profile(ss.str(), dir, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::string profile_dir() { return READERSIM_PROFILE_DIR; }

}  // namespace readersim
