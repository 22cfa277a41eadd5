// Known answers for DES, Triple-DES and the retail MAC (the Triple-DES and
// MAC vectors were computed with the openssl command-line tool, not with
// this code), and the behaviour of both archive ciphers on good and damaged
// blocks.
#include "brel/archive/archive_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "brel/archive/des.h"

namespace brel {
namespace {

// Reads two hex digits at a time and drops an odd trailing digit: "ABC" gives {0xAB}.
std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The text's bytes, without a terminator.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DesTest, KnownAnswerBothWays) {
  const auto key = Hex("133457799BBCDFF1");
  // The fixed-extent span hands DesKey exactly eight key bytes.
  const DesKey des(std::span<const std::uint8_t, 8>(key.data(), 8));
  const auto clear = Hex("0123456789ABCDEF");
  std::uint8_t out[8];
  des.EncryptBlock(clear.data(), out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), Hex("85E813540F0AB405"));
  std::uint8_t back[8];
  des.DecryptBlock(out, back);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 8), clear);
}

TEST(TripleDesTest, VectorsForOneTwoAndThreeKeys) {
  // Concatenating them gives keys of 24, 16 and 8 bytes for the three-, two- and one-key cases.
  const std::string k1 = "0123456789ABCDEF", k2 = "23456789ABCDEF01", k3 = "456789ABCDEF0123";
  const auto iv = Hex("1234567890ABCDEF");
  struct Case {
    std::string key;
    std::string clear;
    std::string cipher;
  };
  const Case cases[] = {
      {k1 + k2 + k3, "The quick brown fox!", "5ba523a59a5109710da06400f058192a431a40b9be25f7bd"},
      // Eight clear bytes get a whole pad block.
      {k1 + k2 + k3, "ABCDEFGH", "a5f872e615b62995116a2f1b93d6963c"},
      {k1 + k2, "The quick brown fox!", "4b3ea8ed70c4dce545834c063e90b68d769ee01665c6d3bf"},
      {k1, "The quick brown fox!", "33d21ca3eebde709ec40331bc453d5f8cafcb71cfb66b3b4"},
  };
  for (const Case& c : cases) {
    // Labels each case by its key length in bytes.
    SCOPED_TRACE(c.key.size() / 2);
    const auto key = Hex(c.key);
    // Twenty clear bytes encipher to 24 bytes (48 hex digits), and the eight bytes of "ABCDEFGH"
    // to 16.
    const TripleDesResult enc = TripleDesCbc(Bytes(c.clear), iv, key, DesDirection::kEncrypt);
    ASSERT_EQ(enc.failure, 0);
    EXPECT_EQ(enc.data, Hex(c.cipher));
    const TripleDesResult dec = TripleDesCbc(enc.data, iv, key, DesDirection::kDecrypt);
    ASSERT_EQ(dec.failure, 0);
    EXPECT_EQ(dec.data, Bytes(c.clear));
  }
}

TEST(TripleDesTest, RefusesBadLengthsAndBadPadding) {
  const auto key = Hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  const auto iv = Hex("1234567890ABCDEF");
  // Seven bytes, which are not a multiple of eight, and an empty input are both refused.
  EXPECT_EQ(TripleDesCbc(Hex("00112233445566"), iv, key, DesDirection::kDecrypt).failure, 1);
  EXPECT_EQ(TripleDesCbc({}, iv, key, DesDirection::kDecrypt).failure, 1);
  // Clear blocks whose last byte is 0, 9 or an unequal run must not decrypt.
  for (const char* tail : {"0000000000000000", "0909090909090909", "0101010101010302"}) {
    std::vector<std::uint8_t> clear = Hex(tail);
    // Eight clear bytes encipher to two blocks. Under CBC the first block deciphers on its own
    // with the same IV back to the crafted tail.
    const TripleDesResult enc = TripleDesCbc(clear, iv, key, DesDirection::kEncrypt);
    // Cut the genuine pad block away, so the crafted block ends the text.
    std::vector<std::uint8_t> crafted(enc.data.begin(), enc.data.begin() + 8);
    EXPECT_EQ(TripleDesCbc(crafted, iv, key, DesDirection::kDecrypt).failure, 1) << tail;
  }
}

TEST(RetailMacTest, Vectors) {
  const auto key = Hex("0123456789ABCDEF23456789ABCDEF01");
  struct Case {
    std::string data;
    std::string mac;
  };
  // Eight bytes take two blocks: the data and the 0x80 pad block.
  const Case cases[] = {{"The quick brown fox!", "9dde07efdbd03e2a"},
                        {"ABCDEFGH", "dde46c2b8d20e2a8"},
                        {"abc", "b020b012f69b6362"}};
  for (const Case& c : cases) {
    std::array<std::uint8_t, 8> mac{};
    // Only the return value and the eight filled bytes are checked.
    ASSERT_TRUE(RetailMac(Bytes(c.data), key, mac));
    EXPECT_EQ(std::vector<std::uint8_t>(mac.begin(), mac.end()), Hex(c.mac)) << c.data;
  }
  std::array<std::uint8_t, 8> mac{};
  // Empty data and an empty key are both refused. KeyedCipher relies on this to fail without a key
  // or text.
  EXPECT_FALSE(RetailMac({}, key, mac));
  EXPECT_FALSE(RetailMac(Bytes("abc"), {}, mac));
}

TEST(ChecksumCipherTest, EmptyClearTextIsTheBlankHeaderXoredWithTheKey) {
  ChecksumCipher cipher;
  const auto key = Bytes("K3y");
  ASSERT_EQ(cipher.SetKey(key), kCipherOk);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(cipher.Encrypt({}, out), kCipherOk);
  // The byte sum of nothing is 0, printed by "%10d" as nine blanks and a 0.
  const std::string header = "         0";
  ASSERT_EQ(out.size(), 10u);
  // The three-byte key repeats every third byte, starting at the header's first byte.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], header[i] ^ key[i % 3]);
}

TEST(ChecksumCipherTest, RoundTripRunsTheKeyOnFromHeaderIntoData) {
  ChecksumCipher cipher;
  ASSERT_EQ(cipher.SetKey(DefaultChecksumKey()), kCipherOk);
  const auto clear = Bytes("[Rec] ID=\"17\"\r\n\xff\xfe");
  std::vector<std::uint8_t> block;
  ASSERT_EQ(cipher.Encrypt(clear, block), kCipherOk);
  // Ten header bytes, then the clear bytes.
  ASSERT_EQ(block.size(), clear.size() + 10);
  const auto key = DefaultChecksumKey();
  // Clear byte 2 sits at block offset 12, so it takes key byte 12 rather than key byte 2.
  EXPECT_EQ(block[12], clear[2] ^ key[12]);
  const auto copy = block;
  std::vector<std::uint8_t> back;
  ASSERT_EQ(cipher.Decrypt(block, back), kCipherOk);
  EXPECT_EQ(back, clear);
  EXPECT_EQ(block, copy) << "the caller's block is left as it was";
}

TEST(ChecksumCipherTest, RefusesShortOrDamagedBlocksAndEmptyKeys) {
  ChecksumCipher cipher;
  // Refused both before any key is set and after one is set; the earlier key "key" stays, so the
  // Encrypt below still works.
  EXPECT_EQ(cipher.SetKey({}), kCipherBadKey);
  ASSERT_EQ(cipher.SetKey(Bytes("key")), kCipherOk);
  EXPECT_EQ(cipher.SetKey({}), kCipherBadKey);
  std::vector<std::uint8_t> out;
  // Nine bytes are too short for the ten-byte header.
  EXPECT_EQ(cipher.Decrypt(std::vector<std::uint8_t>(9, 0x20), out), kCipherFailed);
  EXPECT_EQ(cipher.Decrypt({}, out), kCipherFailed);
  std::vector<std::uint8_t> block;
  ASSERT_EQ(cipher.Encrypt(Bytes("hello"), block), kCipherOk);
  // Flipping a bit of the enciphered byte flips the same clear bit. That moves the byte sum by
  // one, so it no longer matches the header.
  block.back() ^= 0x01;
  EXPECT_EQ(cipher.Decrypt(block, out), kCipherFailed);
  // A failed Decrypt leaves the output empty.
  EXPECT_TRUE(out.empty());
  // A header with no digits at all within its ten bytes.
  std::vector<std::uint8_t> blanks(10, ' ');
  std::vector<std::uint8_t> enciphered;
  ChecksumCipher zero_key;
  ASSERT_EQ(zero_key.SetKey(std::vector<std::uint8_t>{0}), kCipherOk);
  EXPECT_EQ(zero_key.Decrypt(blanks, out), kCipherFailed);
}

TEST(KeyedCipherTest, RoundTripAndEveryTamperedByteIsRefused) {
  KeyedCipher cipher(DefaultKeyedCipherIv());
  ASSERT_EQ(cipher.SetKey(DefaultKeyedCipherKey()), kCipherOk);
  const auto clear = Bytes("[Usr] ID=\"4711\" Name=\"Anna\"");
  std::vector<std::uint8_t> block;
  ASSERT_EQ(cipher.Encrypt(clear, block), kCipherOk);
  // Triple-DES-CBC output is always whole eight-byte blocks.
  EXPECT_EQ(block.size() % 8, 0u);
  // A five-byte run of the clear text must not appear anywhere in the enciphered block.
  EXPECT_EQ(std::search(block.begin(), block.end(), clear.begin() + 1, clear.begin() + 6), block.end());
  std::vector<std::uint8_t> back;
  ASSERT_EQ(cipher.Decrypt(block, back), kCipherOk);
  EXPECT_EQ(back, clear);
  // Flipping any single byte must be caught by the padding check or the MAC check, and must leave
  // the output empty.
  for (std::size_t i = 0; i < block.size(); ++i) {
    auto bad = block;
    bad[i] ^= 0x40;
    EXPECT_EQ(cipher.Decrypt(bad, back), kCipherMacMismatch) << i;
    EXPECT_TRUE(back.empty());
  }
  // Eight bytes fall below the nine-byte minimum, while twelve pass it but are not whole blocks,
  // so Triple-DES refuses them.
  EXPECT_EQ(cipher.Decrypt(std::vector<std::uint8_t>(8, 1), back), kCipherMacMismatch);
  EXPECT_EQ(cipher.Decrypt(std::vector<std::uint8_t>(12, 1), back), kCipherMacMismatch);
}

TEST(KeyedCipherTest, NoKeyOrEmptyTextFails) {
  KeyedCipher cipher(DefaultKeyedCipherIv());
  std::vector<std::uint8_t> out;
  // With no key, the empty MAC key makes RetailMac fail.
  EXPECT_EQ(cipher.Encrypt(Bytes("x"), out), kCipherFailed);
  ASSERT_EQ(cipher.SetKey(DefaultKeyedCipherKey()), kCipherOk);
  // An empty clear text has no MAC, so encryption fails.
  EXPECT_EQ(cipher.Encrypt({}, out), kCipherFailed);
  KeyedCipher other(DefaultKeyedCipherIv());
  ASSERT_EQ(other.SetKey(Bytes("another key of 24 bytes!")), kCipherOk);
  ASSERT_EQ(cipher.Encrypt(Bytes("secret"), out), kCipherOk);
  std::vector<std::uint8_t> back;
  // A different 24-byte key fails on padding or on the MAC; either way the result is the same
  // code.
  EXPECT_EQ(other.Decrypt(out, back), kCipherMacMismatch);
}

TEST(JoinPiecesTest, ShiftsAndClearsAsItJoins) {
  const std::array<std::array<std::uint8_t, 4>, 2> pieces = {{{1, 2, 3, 4}, {5, 6, 7, 8}}};
  // Traced: the second piece fills bytes 4..7, then bytes 1..3 move down to 0..2 and byte 3 is
  // cleared.
  EXPECT_EQ(JoinPieces(pieces), (std::vector<std::uint8_t>{2, 3, 4, 0, 5, 6, 7, 8}));
  EXPECT_EQ(DefaultKeyedCipherKey().size(), 24u);
  EXPECT_EQ(DefaultKeyedCipherIv().size(), 8u);
  EXPECT_EQ(DefaultChecksumKey().size(), 255u);
}

}  // namespace
}  // namespace brel
