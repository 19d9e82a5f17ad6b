/*
 * Supplies fixed inputs and the results expected from them as compile-time constants, with no
 * logic of its own. The outputs hang together: public keys and other values reappear inside larger
 * ones, so changing one input means computing all outputs that depend on it again, not editing a
 * single line. Being inline, the constants can be included from several test sources without
 * clashing definitions. Most are hex text to be decoded before use, but some are plain text, and
 * the notes below point these out.
 */
#pragma once
// Known-answer vectors computed with an independent implementation
// (python3-cryptography) from the fixed inputs below. Hex unless noted.
#include <cstdint>
#include <string_view>

namespace security::test::kat {

// Inputs.
inline constexpr std::string_view macEphemeralPrivate = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
// Counts on from the previous constant: that one runs from 01 to 20 in hex and this one from 21 to
// 40, 32 bytes each, so swapped sides are easy to spot in a dump.
inline constexpr std::string_view phoneEphemeralPrivate = "2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40";
inline constexpr std::string_view macIdentitySeed = "2d5763453adf34a0860f8e013eea1aaacad3ba52ad2d64f31c5816b320782555";
inline constexpr std::string_view phoneIdentitySeed = "f2969d892d7cc1bb12a8bca8718bdbd82857a2ff48c6a30234de5a0c69a00a13";
inline constexpr std::string_view backendSeed = "ec2fece41f9c8e55493750488de0ac8df5c22f71b675e86e5948261d77ee3284";
inline constexpr std::string_view nonce = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
// Both identifiers are UUID text in upper case with hyphens, not hex to decode.
inline constexpr std::string_view phoneID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
inline constexpr std::string_view macID = "5A1D2C3B-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
// Six characters of text. A hex decoder would accept them as well and return the three bytes 48 29
// 13, so a mix-up wouldn't show as a decoding error.
inline constexpr std::string_view pairingCode = "482913";

// Outputs.
inline constexpr std::string_view macEphemeralPublic = "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c";
inline constexpr std::string_view phoneEphemeralPublic = "5869aff450549732cbaaed5e5df9b30a6da31cb0e5742bad5ad4a1a768f1a67b";
inline constexpr std::string_view macIdentityPublic = "11a94546ec51be07b5dc4e682781f2963769b2b6d31d240c33282f8217e7b6f3";
inline constexpr std::string_view phoneIdentityPublic = "2b9d78b50672ff99fc6cae4215561c7d624f7aadf21c827c64db41de402a069d";
inline constexpr std::string_view sharedSecret = "a844a5db2e26897ac9bd661f4a6965d8c922de86aa0178d753c372cb6337c18d";
inline constexpr std::string_view accountClaim = "2ebf279433777187915d7026057d3bd5ce21e12a7a199d063bd7605245959d1e";
// The digits of phoneIdentityPublic, macIdentityPublic, phoneEphemeralPublic, macEphemeralPublic,
// nonce and accountClaim all appear in here, in that order and each right after 00000020. A
// mismatch can therefore be narrowed down by looking for the first of them that differs. Adjacent
// literals join with nothing between them, and each full line has an even 90 digits, so no byte is
// split across lines.
inline constexpr std::string_view sessionTranscript =
    "00000014536f7276656c6c2d48616e647368616b652d763200020201002445363231453146382d433336432d34"
    "3935412d393346432d304332343741334536453546002435413144324333422d344535462d344136422d384337"
    "442d3945304631413242334334440201000000202b9d78b50672ff99fc6cae4215561c7d624f7aadf21c827c64"
    "db41de402a069d0000002011a94546ec51be07b5dc4e682781f2963769b2b6d31d240c33282f8217e7b6f30000"
    "00205869aff450549732cbaaed5e5df9b30a6da31cb0e5742bad5ad4a1a768f1a67b0000002007a37cbc142093"
    "c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c00000020a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
    "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf0000001654617672696e2d4163636f756e74436c61696d2d7631000000"
    "202ebf279433777187915d7026057d3bd5ce21e12a7a199d063bd7605245959d1e";
inline constexpr std::string_view sessionTranscriptHash = "c4bbb73da6ac47d795dd446918f3b529d28dca4b27af4af1e1eb548c13e148db";
inline constexpr std::string_view pairingTranscriptHash = "e0c2b20c1fe58c7b6f6c300497e1ffa9c00670ea9077600ab8fa792f9a1a4d50";
// The three signatures have 128 digits each, which is 64 bytes, twice the length of the keys and
// hashes around them.
inline constexpr std::string_view macSignature =
    "bad5350b687064ddf1387ba87fc63159c6c8ebbe23f307a1dc2e07fa50db64c26bebee92792829fbb9c86713c3"
    "b93908d99abb3cb92a8db1dccdbe8858b78901";
inline constexpr std::string_view macPairingSignature =
    "4349e4159a1d8e2a422a725bfde9d680e7be1d30068d4dd6241965aa13a11baae4181c8675887f01113d20dc36"
    "4f98465eece8d4fdb5f69f3f925206fc5c1907";
inline constexpr std::string_view phoneSignature =
    "dce65128c8e809c45d9e82d3faffc32a0289818694729e33c6f7ae31145a9b4a7457b283d78a24526c3b5737d7"
    "cf05365c86e4489944c5505932c2ea39230807";
inline constexpr std::string_view sessionFinishedTag = "88507a9ab6203957f37c3c98c5a75e4158f8938393fff4ae7d6b516cf07eb632";
// The two directions have different values, here and in the pairing set below, so a test that
// confuses sending with receiving fails on the comparison.
inline constexpr std::string_view sessionPhoneToMac = "92f22b9d51ec6e230ccec5a6a7e6d9411d8417d8a343c8ee265298ae6fc6d6fd";
inline constexpr std::string_view sessionMacToPhone = "52676f97c1b31d93be51e63679347df65965edf5173c40482b89799f8a1c085e";
inline constexpr std::string_view pairingConfirmKey = "3ac5928263d2cffd53187662dd7d0ade46224f60cf0259af2198dc017fe20cba";
inline constexpr std::string_view phoneConfirmTag = "140f5cd222cd670e4b54847fd964add5917f70684047283d0200519b63edd68f";
inline constexpr std::string_view macConfirmTag = "1b96d1a69325cb4cc0bb8788bdcb9ca1da6bce43fc9c2012763160f929ee44db";
inline constexpr std::string_view pairingPhoneToMac = "1a15a623adf6364f380f31b52400d04a1adebeceb0a6b583497364c6cfc07d96";
inline constexpr std::string_view pairingMacToPhone = "3357cc67407318fcd181563596ac6490eef620a1a710f96baffed7469bf9cc1a";
inline constexpr std::string_view bindingHash = "b8f8e1598bcd20883065f9d7e7e05d8978fc1cd516f643e3c71107b4c4bab32c";
inline constexpr std::string_view pairingFinishedTag = "b324ac2f9c46e20c148a86079547ec3f7fa0c18aed59b5168adea2d845e3c12e";
// Shorter than the hashes: 32 digits, so 16 bytes. Code comparing against it has to produce
// exactly that length.
inline constexpr std::string_view macKeyFingerprint = "9e8e5f3d807bd25d7281118d4af9876d";
inline constexpr std::string_view recordNonce = "505152535455565758595a5b";
inline constexpr std::string_view recordPlaintext = "0801686561727462656174";
// Starts with the 12 bytes of recordNonce, followed by 11 bytes, as many as recordPlaintext has,
// and 16 more: 39 bytes in all.
inline constexpr std::string_view recordCombined = "505152535455565758595a5b65fa9f958da6c549e4208ca9d09527d21f7be99e1686b0792d8b39";
// Matches recordCombined for its first 23 bytes and differs only in the last 16. A test that
// compares just the front part can't tell the two apart.
inline constexpr std::string_view recordCombinedCounter7 = "505152535455565758595a5b65fa9f958da6c549e4208c42316670bdf4f6a340a8e8602312ffce";
// Plain text, not hex: three parts joined by two dots. The line breaks in the source fall at a
// fixed width and don't mark the parts.
inline constexpr std::string_view assertionToken =
    "eyJhbGciOiJFZERTQSIsInR5cCI6InR2YS1hY2NvdW50K2p3dCIsImtpZCI6ImtleS0yMDI1In0.eyJ2ZXIiOjEsIn"
    "VzZSI6ImFjY291bnQiLCJpc3MiOiJodHRwczovL2FiY2RlZmdoLnN1cGFiYXNlLmNvL2Z1bmN0aW9ucy92MS9hbnl3"
    "aGVyZSIsImF1ZCI6InRhdnJpbi1tYWMiLCJpYXQiOjE3NjcyMjU2MDAsIm5iZiI6MTc2NzIyNTYwMCwiZXhwIjoxNz"
    "Y3MjI5MjAwLCJhY2N0Ijoid01IQ3c4VEZ4c2ZJeWNyTHpNM096dyIsImlkayI6Iks1MTR0UVp5XzVuOGJLNUNGVllj"
    "ZldKUGVxM3lISUo4Wk50QjNrQXFCcDAiLCJqdGkiOiJ0b2stMDAxIiwiZXh0cmEiOlsxLDJdfQ.n_w9ju49szau62k"
    "nDGoHhCf1WXFyki6DTHFjOXK7pMcZu-bMzDg9dJWgdNaOD19jVpfexDXx0NCKlxwAbyD0DA";
// A JSON object that maps a key name to 43 characters without padding, the Base64 length for 32
// bytes. The "-" in it belongs to the URL-safe alphabet, so a decoder for the standard one would
// refuse it.
inline constexpr std::string_view verifyKeysJSON = "{\"key-2025\": \"JjyhLlysqJ4qwlFmPGuR3bonA7G2gM8rSNK6D1IG-9Y\"}";
inline constexpr std::string_view assertionIssuer = "https://abcdefgh.supabase.co/functions/v1/anywhere";
// The only constant here that is a number rather than text, so it can be used in arithmetic
// without parsing.
inline constexpr std::int64_t assertionIssuedAt = 1767225600;
inline constexpr std::string_view accountTag = "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf";
inline constexpr std::string_view assertionSealingKey = "e247f30e10c73ad5ded3bc81e886d2ca321388e5e7457921360b4a1b85d3ac16";
inline constexpr std::string_view sealedAssertion =
    "707172737475767778797a7b9b12c457ddfe111a91f38830bf8921f32bbc200e7f390ec3e51cc11c584ed022a4"
    "4f2ba3aab02204a27f4606c14666276168feb0a4a266ee55ee6c118be0caf8855d1aa17b56dd4c8d1d501c2be1"
    "db185a8dabf5486d2d7bc5d453c4379f8f985e346ca95ce6126ead9db7d1c29f9e8be2517d93bf1c47cb0a2df5"
    "b71c98504822846a796db5bbbac167373bda101dee049cab8f4d76b485d7330c403a77c40d7e7219cee77e65f7"
    "f68311b00353bd3d4f6964085fc88bb163422db2245c2cfcd28b7c450c70fb90ebf5bcbf02c4f5fb6a1d36b712"
    "2a5d7d819f88091d6615c263a0df4d871fa0381fafe6f2378fbb22f157ae9803003681f8a0db0ab547c00fcdf6"
    "a4a9f092b589ad041626d587c9a14d99d602bf689650869e85eecc52608f3a250d5158bf1a0928016341ecbdca"
    "bda52f51e1dca6f677ebd3da40d68d7de5f7d5d5388c2e8f00f9e886eb2c0c8dfdbcc05b5d33f967f26c6b7045"
    "e8280524a80c0a4a155dcfd46958d15951477e08f11866d9c43866fbce9923fec76a7fa0af094765d649c03716"
    "b17204be605617f00b84c4e050b819a3efe066e9533518fcc9c99a687273f9a4b40265fddf4ef2ce2a0f2cc7ef"
    "4af2da8dbe7e651c8eac6fb09d0a30595840247b7a7a0a2ea3d1e4027fcbfb97b50e7d555657c7022a1caa4147"
    "b216e8b7d084a05cffac322028552c41245a5c78f39e5f54a80cce5395f7a08fcd1869de388b573f1db53a59a4"
    "677b8ade5c7c95873b";

}  // namespace security::test::kat
