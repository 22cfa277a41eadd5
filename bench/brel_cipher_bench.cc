// Triple-DES-CBC throughput of the archive cipher's primitive, and the same
// work through OpenSSL where its headers are there, for the ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/des.h"

#ifdef KZV_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Bytes are i*131+7 truncated to 8 bits. Because 131 is odd, every run of 256 consecutive bytes
// holds each value once; for example 7, 138, 13.
std::vector<std::uint8_t> Data(std::size_t n) {
  std::vector<std::uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return d;
}

// Both sizes are multiples of the 8-byte DES block. The byte count lets the benchmark report
// throughput.
void BM_TripleDesCbcEncrypt(benchmark::State& state) {
  const auto data = Data(static_cast<std::size_t>(state.range(0)));
  const auto key = brel::DefaultKeyedCipherKey();
  const auto iv = brel::DefaultKeyedCipherIv();
  for (auto _ : state) {
    auto r = brel::TripleDesCbc(data, iv, key, brel::DesDirection::kEncrypt);
    benchmark::DoNotOptimize(r.data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TripleDesCbcEncrypt)->Arg(1024)->Arg(64 * 1024);

// Each iteration encrypts and decrypts, but the byte count covers only one pass, so the rate is
// per round trip.
void BM_KeyedCipherRoundTrip(benchmark::State& state) {
  const auto data = Data(static_cast<std::size_t>(state.range(0)));
  brel::KeyedCipher cipher(brel::DefaultKeyedCipherIv());
  cipher.SetKey(brel::DefaultKeyedCipherKey());
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> back;
  for (auto _ : state) {
    cipher.Encrypt(data, block);
    cipher.Decrypt(block, back);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_KeyedCipherRoundTrip)->Arg(1024);

#ifdef KZV_HAVE_OPENSSL
void BM_OpenSslTripleDesCbcEncrypt(benchmark::State& state) {
  const auto data = Data(static_cast<std::size_t>(state.range(0)));
  const auto key = brel::DefaultKeyedCipherKey();
  const auto iv = brel::DefaultKeyedCipherIv();
  // Eight spare bytes take the padding block that EVP appends by default to input that is already
  // block-aligned.
  std::vector<std::uint8_t> out(data.size() + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    int tail = 0;
    // The context is re-initialised with key and IV on every iteration, so key setup is timed here
    // too, as it is in the primitive's benchmark.
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSslTripleDesCbcEncrypt)->Arg(1024)->Arg(64 * 1024);
#endif

}  // namespace

BENCHMARK_MAIN();
