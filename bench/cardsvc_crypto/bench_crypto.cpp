// Our digests, triple DES and RSA-1024 beside OpenSSL's, with the ratios
// printed at the end of the run (ours / OpenSSL for throughput, and
// ours / OpenSSL for the time of one RSA operation).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <benchmark/benchmark.h>

#include "cardsvc_crypto.h"

#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kDigestBytes = 65535; // largest length of one memory digest call
constexpr std::size_t kDesBytes = 65528;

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
    DES_cblock iv = {0};
    for (auto _ : st) {
        DES_ede3_cbc_encrypt(d.data(), out.data(), long(d.size()), &k1, &k2, &k3, &iv, DES_ENCRYPT);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}

struct Key {
    RSA* rsa = nullptr;     // full key (CRT), as OpenSSL keeps it
    RSA* nd = nullptr;      // modulus and private exponent only, as the card services get it
    std::vector<uint8_t> n, e, d, msg;
    Key() {
        rsa = RSA_new();
        BIGNUM* f4 = BN_new();
        BN_set_word(f4, RSA_F4);
        RSA_generate_key_ex(rsa, 1024, f4, nullptr);
        BN_free(f4);
        const BIGNUM *bn, *be, *bd;
        RSA_get0_key(rsa, &bn, &be, &bd);
        n.resize(128);
        d.resize(128);
        e.resize(std::size_t(BN_num_bytes(be)));
        BN_bn2binpad(bn, n.data(), 128);
        BN_bn2binpad(bd, d.data(), 128);
        BN_bn2bin(be, e.data());
        nd = RSA_new();
        RSA_set0_key(nd, BN_dup(bn), BN_dup(be), BN_dup(bd));
        msg = data_block(128);
        msg[0] = 0x12;
    }
};
Key& key() {
    static Key k;
    return k;
}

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
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ns[r.benchmark_name()] = r.GetAdjustedRealTime() *
                                         (r.time_unit == benchmark::kNanosecond    ? 1.0
                                          : r.time_unit == benchmark::kMicrosecond ? 1e3
                                          : r.time_unit == benchmark::kMillisecond ? 1e6
                                                                                   : 1e9);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* theirs) -> double {
        auto a = reporter.ns.find(ours), b = reporter.ns.find(theirs);
        if (a == reporter.ns.end() || b == reporter.ns.end() || a->second <= 0) return 0;
        return b->second / a->second; // throughput ratio = their time / our time
    };
    std::printf("\nRatios (throughput ours / OpenSSL; aim >= 0.33):\n");
    std::printf("  SHA-1        %.2f\n", ratio("BM_Sha1_Ours", "BM_Sha1_OpenSsl"));
    std::printf("  MD5          %.2f\n", ratio("BM_Md5_Ours", "BM_Md5_OpenSsl"));
    std::printf("  3DES-CBC     %.2f\n", ratio("BM_Des3Cbc_Ours", "BM_Des3Cbc_OpenSsl"));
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
    benchmark::Shutdown();
    return 0;
}
