// Our digests, triple DES and RSA beside OpenSSL's, with the ratios printed
// at the end of the run (ours / OpenSSL for throughput, and ours / OpenSSL
// for the time of one RSA operation). The RSA table at the end times each
// case and OpenSSL's alternately in one run, batch after batch, and gives
// the median of the per-round ratios (a busy machine slows both sides of a
// round alike).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <benchmark/benchmark.h>

#include "cardsvc_crypto.h"

#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kDigestBytes = 65535;  // largest length of one memory digest call
// 65528 is 8 * 8191, the largest whole number of 8-byte DES blocks whose length still fits in the
// uint16_t passed to buffer3CBCEncrypt. One block more would make 65536, which the cast turns into
// 0.
constexpr std::size_t kDesBytes = 65528;

// The seed is fixed, so equal lengths give equal bytes and both sides of a comparison start from
// the same input on every run.
std::vector<uint8_t> data_block(std::size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> d(n);
  for (auto& b : d) b = uint8_t(rng());
  return d;
}

void BM_Sha1_Ours(benchmark::State& st) {
  auto d = data_block(kDigestBytes);
  uint8_t out[20];
  for (auto _ : st) {
    // Set again on each pass because the call receives their addresses: whatever it writes there
    // cannot carry over into the next pass. The length starts at the size of out.
    uint16_t len = 20, detail = 0;
    ZRM_CalculSHA(d.data(), uint16_t(d.size()), out, &len, &detail);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}
void BM_Sha1_OpenSsl(benchmark::State& st) {
  auto d = data_block(kDigestBytes);
  uint8_t out[20];
  for (auto _ : st) {
    SHA1(d.data(), d.size(), out);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}
void BM_Md5_Ours(benchmark::State& st) {
  auto d = data_block(kDigestBytes);
  uint8_t out[16];
  for (auto _ : st) {
    uint16_t len = 16;
    ZRM_CalculMD5(d.data(), uint16_t(d.size()), out, &len);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}
void BM_Md5_OpenSsl(benchmark::State& st) {
  auto d = data_block(kDigestBytes);
  uint8_t out[16];
  for (auto _ : st) {
    MD5(d.data(), d.size(), out);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}

// Three 8-byte DES keys back to back, at offsets 0, 8 and 16. Both triple DES benchmarks cut the
// array the same way, so they run under the same three keys.
const uint8_t kKeys[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                           0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};

void BM_Des3Cbc_Ours(benchmark::State& st) {
  auto d = data_block(kDesBytes);
  ContexteDES ctx{};
  key_setup(kKeys, ctx.aucK1);
  key_setup(kKeys + 8, ctx.aucK2);
  key_setup(kKeys + 16, ctx.aucK3);
  ctx.usNbPasses = 3;
  ctx.usMode = 20;
  for (auto _ : st) {
    // The context is built once before the loop, so the key schedules stay out of the measured
    // time. The call gets no separate output buffer, unlike the OpenSSL side, which leaves d
    // untouched and writes to out.
    buffer3CBCEncrypt(d.data(), uint16_t(d.size()), &ctx);
    benchmark::DoNotOptimize(d.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}
void BM_Des3Cbc_OpenSsl(benchmark::State& st) {
  auto d = data_block(kDesBytes);
  std::vector<uint8_t> out(d.size());
  DES_key_schedule k1, k2, k3;
  DES_cblock c1, c2, c3;
  std::memcpy(c1, kKeys, 8);
  std::memcpy(c2, kKeys + 8, 8);
  std::memcpy(c3, kKeys + 16, 8);
  DES_set_key_unchecked(&c1, &k1);
  DES_set_key_unchecked(&c2, &k2);
  DES_set_key_unchecked(&c3, &k3);
  // DES_ede3_cbc_encrypt writes the last cipher block back into iv, so each pass goes on from the
  // chaining value of the one before.
  DES_cblock iv = {0};
  for (auto _ : st) {
    DES_ede3_cbc_encrypt(d.data(), out.data(), long(d.size()), &k1, &k2, &k3, &iv, DES_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}

struct Key {
  RSA* rsa = nullptr;  // full key (CRT), as OpenSSL keeps it
  RSA* nd = nullptr;   // modulus and private exponent only, as the card services get it
  std::vector<uint8_t> n, e, d, msg;
  Key() {
    rsa = RSA_new();
    BIGNUM* f4 = BN_new();
    BN_set_word(f4, RSA_F4);
    RSA_generate_key_ex(rsa, 1024, f4, nullptr);
    BN_free(f4);
    const BIGNUM *bn, *be, *bd;
    // These three pointers still belong to rsa and must not be freed here. That is why nd below is
    // given copies.
    RSA_get0_key(rsa, &bn, &be, &bd);
    // The modulus and private exponent are stored at a fixed 128 bytes, padded with leading zeros,
    // because the callers pass 128 as their length and d may be numerically shorter. The public
    // exponent keeps its minimal length: 65537 gives the 3 bytes 01 00 01.
    n.resize(128);
    d.resize(128);
    e.resize(std::size_t(BN_num_bytes(be)));
    BN_bn2binpad(bn, n.data(), 128);
    BN_bn2binpad(bd, d.data(), 128);
    BN_bn2bin(be, e.data());
    nd = RSA_new();
    // RSA_set0_key takes ownership of what it is given, hence the BN_dup calls: handing over rsa's
    // own numbers would leave two owners for each. With no primes set, OpenSSL cannot use the CRT
    // on nd and does the full exponentiation modulo n.
    RSA_set0_key(nd, BN_dup(bn), BN_dup(be), BN_dup(bd));
    msg = data_block(128);
    // Keeps the message, read as a big-endian number, below the modulus, which a raw RSA operation
    // requires. A 1024-bit modulus has its top bit set, so its first byte is at least 0x80, above
    // 0x12.
    msg[0] = 0x12;
  }
};
// The key is generated on the first call and then shared, so the RSA benchmarks all work on the
// same key and message. Each fetches it before its loop, which keeps the generation out of the
// measured time.
Key& key() {
  static Key k;
  return k;
}

// An RSA key of any size with its OpenSSL forms and our byte forms.
struct SizedKey {
  RSA* rsa = nullptr;  // public operation (OpenSSL keeps its Montgomery values per key)
  RSA* nd = nullptr;   // modulus and private exponent only
  std::size_t bytes;
  std::vector<uint8_t> n, e, d, msg;
  std::vector<uint8_t> hexKey;  // modulus then exponent, least significant byte first
  // The seed settles only the message bytes; the RSA key itself is newly generated on each run.
  // The size in bits must be a multiple of 8, and at most 4096 for the 512-byte output buffers of
  // the functions below.
  SizedKey(int bits, unsigned seed) : bytes(std::size_t(bits) / 8) {
    rsa = RSA_new();
    BIGNUM* f4 = BN_new();
    BN_set_word(f4, RSA_F4);
    RSA_generate_key_ex(rsa, bits, f4, nullptr);
    BN_free(f4);
    const BIGNUM *bn, *be, *bd;
    RSA_get0_key(rsa, &bn, &be, &bd);
    n.resize(bytes);
    d.resize(bytes);
    e.resize(std::size_t(BN_num_bytes(be)));
    BN_bn2binpad(bn, n.data(), int(bytes));
    BN_bn2binpad(bd, d.data(), int(bytes));
    BN_bn2bin(be, e.data());
    nd = RSA_new();
    RSA_set0_key(nd, BN_dup(bn), BN_dup(be), BN_dup(bd));
    std::mt19937 rng(seed);
    msg.resize(bytes);
    for (auto& b : msg) b = uint8_t(rng());
    msg[0] = 0x12;
    hexKey.assign(n.rbegin(), n.rend());
    // Pads the exponent to at least 3 bytes with leading zeros before it is reversed. For 65537 no
    // padding is added, and a 1024-bit key gives 128 + 3 = 131 bytes; an exponent of 3 would be
    // stored as 03 00 00.
    std::vector<uint8_t> e3(3 - std::min<std::size_t>(3, e.size()), 0);
    e3.insert(e3.end(), e.begin(), e.end());
    hexKey.insert(hexKey.end(), e3.rbegin(), e3.rend());
  }
};

void ours_public(SizedKey& k) {
  uint8_t out[512];
  ZRM_CalculRSA2(k.msg.data(), k.e.data(), uint16_t(k.e.size()), k.n.data(), uint16_t(k.bytes), out);
  benchmark::DoNotOptimize(out);
}
void openssl_public(SizedKey& k) {
  uint8_t out[512];
  RSA_public_encrypt(int(k.bytes), k.msg.data(), out, k.rsa, RSA_NO_PADDING);
  benchmark::DoNotOptimize(out);
}
// The exponent length passed is the full modulus length, so any leading zero bytes of d are part
// of the input.
void ours_private(SizedKey& k) {
  uint8_t out[512];
  ZRM_CalculRSA2(k.msg.data(), k.d.data(), uint16_t(k.bytes), k.n.data(), uint16_t(k.bytes), out);
  benchmark::DoNotOptimize(out);
}
// Uses nd rather than rsa, so that OpenSSL also works without the CRT and both sides start from
// the same n and d.
void openssl_private(SizedKey& k) {
  uint8_t out[512];
  RSA_private_encrypt(int(k.bytes), k.msg.data(), out, k.nd, RSA_NO_PADDING);
  benchmark::DoNotOptimize(out);
}
void ours_hex(SizedKey& k) {
  uint8_t out[300];
  uint16_t len = 0;
  ZRM_CalculRSA(1, uint16_t(k.bytes), k.msg.data(), uint16_t(k.hexKey.size()), k.hexKey.data(), &len, out, 3);
  benchmark::DoNotOptimize(out);
}

// Rounds of (ours, OpenSSL) batches, the order swapped each round; the
// median of the rounds' time ratios and of each side's time per operation.
struct Paired {
  // The three medians are taken separately, so ratio need not equal ours_us / theirs_us. Rounds of
  // (1, 1), (2, 4) and (9, 3) give ratios 1, 0.5 and 3, median 1, while the median times are 2 and
  // 3.
  double ratio, ours_us, theirs_us;
};
Paired paired(const std::function<void()>& ours, const std::function<void()>& theirs, int rounds) {
  using clock = std::chrono::steady_clock;
  auto batch_time = [](const std::function<void()>& f, int n) {
    const auto t0 = clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::micro>(clock::now() - t0).count() / n;
  };
  // A batch of about 20 ms of OpenSSL's work.
  ours();
  theirs();
  // Each side has been called once by now, so work done only on a first call does not inflate the
  // probe.
  const double probe = batch_time(theirs, 5);
  // Both sides run the same n, worked out from OpenSSL's time alone. A probe of 50 us gives 400
  // calls; one of 8000 us would give 2 and is raised to 4. Counting the probe as at least 1 us
  // caps n at 20000.
  const int n = std::max(4, int(20000.0 / std::max(probe, 1.0)));
  std::vector<double> ratios, a, b;
  for (int r = 0; r < rounds; ++r) {
    double ta, tb;
    if (r % 2) {
      tb = batch_time(theirs, n);
      ta = batch_time(ours, n);
    } else {
      ta = batch_time(ours, n);
      tb = batch_time(theirs, n);
    }
    ratios.push_back(ta / tb);
    a.push_back(ta);
    b.push_back(tb);
  }
  // Takes its vector by value, so sorting leaves the recorded rounds in order. An even count
  // averages the two middle values. It needs at least one value, which main ensures by never
  // asking for fewer than 15 rounds.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  return {median(ratios), median(a), median(b)};
}

void rsa_table(int rounds) {
  SizedKey a1(1024, 1), b1(1024, 2), a2(2048, 3), b2(2048, 4);
  // The lambdas hold references to the four keys above, which must therefore outlive the cases. In
  // the two-key cases one timed operation is two RSA calls on each side, so the printed
  // microseconds cover both calls while the ratio stays comparable with the other rows.
  struct Case {
    const char* name;
    std::function<void()> ours, theirs;
  } cases[] = {
      {"RSA-1024 public e=65537, one key", [&] { ours_public(a1); }, [&] { openssl_public(a1); }},
      {"RSA-1024 public, two keys alternating",
       [&] {
         ours_public(a1);
         ours_public(b1);
       },
       [&] {
         openssl_public(a1);
         openssl_public(b1);
       }},
      {"RSA-2048 public e=65537, one key", [&] { ours_public(a2); }, [&] { openssl_public(a2); }},
      {"RSA-2048 public, two keys alternating",
       [&] {
         ours_public(a2);
         ours_public(b2);
       },
       [&] {
         openssl_public(a2);
         openssl_public(b2);
       }},
      {"ZRM_CalculRSA (hex form) 1024 e=65537", [&] { ours_hex(a1); }, [&] { openssl_public(a1); }},
      {"ZRM_CalculRSA, two keys alternating",
       [&] {
         ours_hex(a1);
         ours_hex(b1);
       },
       [&] {
         openssl_public(a1);
         openssl_public(b1);
       }},
      {"RSA-1024 private on (n, d)", [&] { ours_private(a1); }, [&] { openssl_private(a1); }},
      {"RSA-2048 private on (n, d)", [&] { ours_private(a2); }, [&] { openssl_private(a2); }},
  };
  std::printf("\nRSA, ours and OpenSSL interleaved, median of %d rounds (time ratio ours / OpenSSL; aim <= 1.3):\n",
              rounds);
  for (const Case& c : cases) {
    const Paired p = paired(c.ours, c.theirs, rounds);
    std::printf("  %-42s %5.2f   (%.1f us / %.1f us)\n", c.name, p.ratio, p.ours_us, p.theirs_us);
    // A row takes many batches, so it is pushed out as soon as it is ready, even when the output
    // goes to a pipe or a file.
    std::fflush(stdout);
  }
}

// Works from n and d alone. main sets this one time against two OpenSSL figures: the full key with
// its primes, and the key without them.
void BM_Rsa1024Private_Ours(benchmark::State& st) {
  Key& k = key();
  uint8_t out[128];
  for (auto _ : st) {
    ZRM_CalculRSA2(k.msg.data(), k.d.data(), 128, k.n.data(), 128, out);
    benchmark::DoNotOptimize(out);
  }
}
void BM_Rsa1024Private_OpenSsl(benchmark::State& st) {
  Key& k = key();
  uint8_t out[128];
  for (auto _ : st) {
    RSA_private_encrypt(128, k.msg.data(), out, k.rsa, RSA_NO_PADDING);
    benchmark::DoNotOptimize(out);
  }
}
void BM_Rsa1024PrivateNoCrt_OpenSsl(benchmark::State& st) {
  Key& k = key();
  uint8_t out[128];
  for (auto _ : st) {
    RSA_private_encrypt(128, k.msg.data(), out, k.nd, RSA_NO_PADDING);
    benchmark::DoNotOptimize(out);
  }
}
void BM_Rsa1024Public_Ours(benchmark::State& st) {
  Key& k = key();
  uint8_t out[128];
  for (auto _ : st) {
    ZRM_CalculRSA2(k.msg.data(), k.e.data(), uint16_t(k.e.size()), k.n.data(), 128, out);
    benchmark::DoNotOptimize(out);
  }
}
void BM_Rsa1024Public_OpenSsl(benchmark::State& st) {
  Key& k = key();
  uint8_t out[128];
  for (auto _ : st) {
    RSA_public_encrypt(128, k.msg.data(), out, k.rsa, RSA_NO_PADDING);
    benchmark::DoNotOptimize(out);
  }
}

// main looks the results up by these function names, written there as strings. A renamed benchmark
// must be renamed in main too, or its ratio prints as 0.00.
BENCHMARK(BM_Sha1_Ours);
BENCHMARK(BM_Sha1_OpenSsl);
BENCHMARK(BM_Md5_Ours);
BENCHMARK(BM_Md5_OpenSsl);
BENCHMARK(BM_Des3Cbc_Ours);
BENCHMARK(BM_Des3Cbc_OpenSsl);
BENCHMARK(BM_Rsa1024Private_Ours);
BENCHMARK(BM_Rsa1024Private_OpenSsl);
BENCHMARK(BM_Rsa1024PrivateNoCrt_OpenSsl);
BENCHMARK(BM_Rsa1024Public_Ours);
BENCHMARK(BM_Rsa1024Public_OpenSsl);

// Console output plus a record of each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Nanoseconds per iteration, by benchmark name. Aggregate rows such as means are left out, and a
  // later run under the same name replaces the earlier one.
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    // The adjusted time comes in the run's own unit, so it is brought to nanoseconds before
    // storing: 2.5 us becomes 2500. This lets benchmarks with different units be divided by one
    // another.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns[r.benchmark_name()] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kNanosecond    ? 1.0
                                                            : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                            : r.time_unit == benchmark::kMillisecond ? 1e6
                                                                                                     : 1e9);
    // Hands the runs on to the base class, without which the usual console table would not appear.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// Takes its own two options out of argv first, then lets the benchmark library read the rest, runs
// the benchmarks through RatioReporter, and prints the ratios from the times it kept. The
// interleaved RSA table comes last, or alone with --rsa-only.
int main(int argc, char** argv) {
  // --rsa-rounds=N: rounds of the interleaved RSA table (default 21, at
  // least 15); --rsa-only: that table alone.
  int rounds = 21;
  bool rsa_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rsa-rounds=", 13) == 0) {
      // Text that is not a number reads as 0 and so becomes 15, as does --rsa-rounds=5.
      rounds = std::max(15, std::atoi(argv[i] + 13));
    } else if (std::strcmp(argv[i], "--rsa-only") == 0) {
      rsa_only = true;
    } else {
      continue;
    }
    // Closes the gap left by the option just read. The next argument now sits at index i, so i
    // steps back to have the loop look at that place again; without this, the second of two
    // adjacent options would be skipped.
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  // Returns before the library is initialised, so its own options have no effect in this mode.
  if (rsa_only) {
    rsa_table(rounds);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Gives 0 when either benchmark has no recorded time, for example when a filter on the command
  // line left it out. With 60 us for ours and 30 us for OpenSSL it gives 0.50.
  auto ratio = [&](const char* ours, const char* theirs) -> double {
    auto a = reporter.ns.find(ours), b = reporter.ns.find(theirs);
    if (a == reporter.ns.end() || b == reporter.ns.end() || a->second <= 0) return 0;
    return b->second / a->second;  // throughput ratio = their time / our time
  };
  std::printf("\nRatios (throughput ours / OpenSSL; aim >= 0.33):\n");
  std::printf("  SHA-1        %.2f\n", ratio("BM_Sha1_Ours", "BM_Sha1_OpenSsl"));
  std::printf("  MD5          %.2f\n", ratio("BM_Md5_Ours", "BM_Md5_OpenSsl"));
  std::printf("  3DES-CBC     %.2f\n", ratio("BM_Des3Cbc_Ours", "BM_Des3Cbc_OpenSsl"));
  // Inverts the throughput ratio to get a time ratio, so 0.50 becomes 2.00. The 0 that marks a
  // missing result stays 0 instead of being divided by.
  auto times = [&](const char* ours, const char* theirs) -> double {
    double r = ratio(ours, theirs);
    return r > 0 ? 1.0 / r : 0;
  };
  std::printf("Time ratios (ours / OpenSSL; aim for the private operation <= 4):\n");
  std::printf("  RSA-1024 private vs OpenSSL with CRT        %.2f\n",
              times("BM_Rsa1024Private_Ours", "BM_Rsa1024Private_OpenSsl"));
  std::printf("  RSA-1024 private vs OpenSSL with (n, d) only %.2f\n",
              times("BM_Rsa1024Private_Ours", "BM_Rsa1024PrivateNoCrt_OpenSsl"));
  std::printf("  RSA-1024 public                              %.2f\n",
              times("BM_Rsa1024Public_Ours", "BM_Rsa1024Public_OpenSsl"));
  rsa_table(rounds);
  benchmark::Shutdown();
  return 0;
}
