// Resolving a source into a Feed, the Feed's addresses and the manifest check.
#include <torvane_update_source/minisign.hpp>
#include <torvane_update_source/update_source.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "keys.hpp"

namespace {

namespace us = torvane_update_source;
using Source = us::Source;
using nlohmann::json;
using update_source_test::b64;
using update_source_test::TestKey;

// Wraps both texts in a Custom source and resolves it. The result nests two answers: an error when
// refused, otherwise an optional Feed, which is empty for a disabled source.
auto resolve(std::string server, std::string key, bool edition = true) {
  return Source{Source::Custom{std::move(server), std::move(key)}}.resolve(edition);
}

// Strictness leaves one spelling per text. The byte 0x61 is 011000 01, so after Y the next
// character must end in four zero bits: Q is 010000 and passes, R is 010001 and is refused.
// Well-formed Base64 is not enough: 7aCA decodes to ED A0 80, which UTF-8 forbids.
TEST(Decode, StrictBase64ThenUtf8) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"5L2g", "你"},
      {"YQ", std::nullopt},      // padding missing
      {"YQ=", std::nullopt},     // padding short
      {"YR==", std::nullopt},    // stray bits after the last byte
      {"YWJj\n", std::nullopt},  // line break
      {"YW Jj", std::nullopt},   // blank inside
      {"YWJj====", std::nullopt},
      {"YW-j", std::nullopt},  // URL alphabet
      {"/w==", std::nullopt},  // 0xFF is no UTF-8
      {"7aCA", std::nullopt},  // an encoded surrogate
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(us::decode(text), expected) << text;
}

TEST(KeyId, ReadsTheSecondLineWithAnyLineEnds) {
  const TestKey key;
  EXPECT_EQ(us::key_id(key.public_file()), key.id());
  EXPECT_EQ(us::key_id(key.public_file("x", "\r\n")), key.id());
  // A signature file also has two algorithm letters and then the key number on its second line, so
  // one reader serves both kinds of file.
  EXPECT_EQ(us::key_id(key.sign("data", "t")), key.id());
  // Ten bytes are the algorithm letters and the number with no key behind them, which is enough
  // for key_id. The number is little-endian: 01 comes first in the text and ends as the lowest
  // byte of the result.
  const std::string ten = b64(std::string("Ed") + "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(us::key_id("c\n" + ten), 0x0807060504030201u);  // a last line without "\n"
  EXPECT_EQ(us::key_id("only one line\n"), std::nullopt);
  EXPECT_EQ(us::key_id("c\n" + b64("Ed12345")), std::nullopt);  // 9 bytes
  EXPECT_EQ(us::key_id("c\nnot base64\n"), std::nullopt);
}

TEST(Resolve, ServerRuleInOrder) {
  const std::string key = TestKey().pubkey();
  struct Case {
    std::string server;
    std::optional<std::string> origin;
  };
  // Different spellings of one server must end as one origin: case is folded, an international
  // name takes its xn-- form, one closing slash goes and port 443 is dropped while 8443 stays.
  // Blanks such as U+3000 are trimmed at the ends but refused inside the host. Two slashes are
  // refused, as are ports 0 and 65536, which lie outside 1 to 65535.
  const Case cases[] = {
      {"https://updates.example", "https://updates.example"},
      {"https://updates.example/", "https://updates.example"},
      {" \t\n https://updates.example/\r\n", "https://updates.example"},
      {"\u3000\u00a0https://updates.example\u2029\u0085", "https://updates.example"},
      {"https://UPDATES.Example", "https://updates.example"},
      {"https://updates.example:443", "https://updates.example"},
      {"https://updates.example:8443/", "https://updates.example:8443"},
      {"https://127.0.0.1:9", "https://127.0.0.1:9"},
      {"https://[::1]:9443", "https://[::1]:9443"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"https://updates.example//", std::nullopt},
      {"HTTPS://updates.example", std::nullopt},
      {"http://updates.example", std::nullopt},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"updates.example", std::nullopt},
      {"https://user@updates.example", std::nullopt},
      {"https://updates.example/path", std::nullopt},
      {"https://updates.example?q", std::nullopt},
      {"https://updates.example#f", std::nullopt},
      {"https://updates.%65xample", std::nullopt},
      {"https://updates.example\\", std::nullopt},
      {"https://updates .example", std::nullopt},
      {"https://updates\u3000.example", std::nullopt},
      {"https://updates\u00a0.example", std::nullopt},
      {"https://updates\x7f.example", std::nullopt},
      {"https://updates\u0080.example", std::nullopt},
      {"https://updates.example:", std::nullopt},
      {"https://updates.example:0", std::nullopt},
      {"https://updates.example:65536", std::nullopt},
      {"https://:443", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve(c.server, key);
    if (c.origin) {
      ASSERT_TRUE(got && *got) << c.server << ": " << (got ? "disabled" : got.error());
      EXPECT_EQ((*got)->origin, *c.origin) << c.server;
    } else {
      EXPECT_EQ(got, std::unexpected(us::server_error)) << c.server;
    }
  }
  // The server rule comes first: a bad server with a bad key reports the server.
  EXPECT_EQ(resolve("http://x", "bad"), std::unexpected(us::server_error));
}

TEST(Resolve, KeyRuleInOrder) {
  const TestKey key;
  const std::string pub = key.pubkey();
  const std::string server = "https://updates.example";
  auto feed = resolve(server, "\u3000 " + pub + "\n");
  ASSERT_TRUE(feed && *feed);
  EXPECT_EQ(**feed, (us::Feed{"https://updates.example", pub, key.id(), true}));
  EXPECT_EQ(resolve(server, pub, false).value()->fenwold, false);

  // minisign's own files (a 55-character comment) and CR LF line ends pass.
  EXPECT_TRUE(resolve(server, b64(key.public_file("minisign public key 0123456789ABCDEF", "\r\n"))));

  // Length limit after trimming: a long comment makes 2048 and 2049 bytes.
  auto padded = [&](std::size_t length) {
    // Lengthens the comment one byte at a time until the encoded file reaches the wanted size. The
    // file has 77 bytes without a comment, and Base64 turns each started group of three into four
    // characters, so 1457 letters c give 1534 bytes and 2048 characters; three more give 1537
    // bytes and 2052.
    for (std::size_t c = 0;; ++c) {
      auto text = b64(key.public_file(std::string(c, 'c')));
      if (text.size() >= length) return text;
    }
  };
  const auto at_limit = padded(2048), over = padded(2049);
  ASSERT_EQ(at_limit.size(), 2048u);
  ASSERT_EQ(over.size(), 2052u);  // Base64 grows by four
  // The four blanks bring the argument to 2052 characters, the size refused below, so this passes
  // only if the limit is applied after trimming.
  EXPECT_TRUE(resolve(server, "  " + at_limit + "  "));
  EXPECT_EQ(resolve(server, over), std::unexpected(us::key_error));

  const std::string key_line = b64("Ed" + key.id_bytes + std::string(32, 'k'));
  const std::string bad[] = {
      "",
      "not base64",
      b64("\xff\xfe"),                                    // not UTF-8
      b64("comment\n" + key_line + "\n"),                 // no "untrusted comment: "
      b64("untrusted comment: x\n"),                      // one line
      b64("untrusted comment: x\n" + key_line + "\n\n"),  // three lines
      b64("untrusted comment: x\n\n" + key_line + "\n"),  // an empty line counts
      b64("untrusted comment: minisign encrypted secret key\n" + b64("Ed" + std::string(150, 's')) + "\n"),
      b64("untrusted comment: x secret key\n" + key_line + "\n"),  // refused even though it would decode
      b64("untrusted comment: x\n" + b64("Xx" + key.id_bytes + std::string(32, 'k')) + "\n"),  // algorithm
      b64("untrusted comment: x\n" + b64("Ed" + key.id_bytes + std::string(31, 'k')) + "\n"),  // length
      b64("untrusted comment: x\n" + key_line + " \n"),
  };
  for (const auto& k : bad) EXPECT_EQ(resolve(server, k), std::unexpected(us::key_error)) << k;
  // The control case: key_line in a correct file is accepted, so the rows above that contain it
  // fail for their own defect.
  EXPECT_TRUE(resolve(server, b64("untrusted comment: x\n" + key_line + "\n")));
}

TEST(Resolve, DisabledHasNoFeedAndOfficialFollowsTheBuild) {
  EXPECT_EQ(Source{Source::Disabled{}}.resolve(true).value(), std::optional<us::Feed>{});
  const auto section = json::parse(us::official());
  const std::string endpoint = section["endpoints"][0];
  // A hard stop, since the substr below subtracts the suffix length from the endpoint length and
  // would wrap around on a shorter text.
  ASSERT_TRUE(endpoint.ends_with("/updates/windows/fenwold/latest.json"));
  EXPECT_TRUE(us::fenwold());
  // An edition endpoint does not serve the plain channel.
  EXPECT_EQ(Source{Source::Official{}}.resolve(false), std::unexpected(us::incomplete));
  const auto server =
      endpoint.substr(0, endpoint.size() - std::string_view("/updates/windows/fenwold/latest.json").size());
  auto feed = Source{Source::Official{}}.resolve(true);
  // The built-in section decides which branch runs. The .invalid top-level name is reserved and
  // never resolves, so such an endpoint must give no_official instead of a Feed.
  if (server.ends_with(".invalid")) {
    EXPECT_EQ(feed, std::unexpected(us::no_official));
  } else {
    ASSERT_TRUE(feed && *feed);
    EXPECT_EQ((*feed)->origin, server);
    EXPECT_EQ((*feed)->pubkey, section["pubkey"]);
  }
}

TEST(FeedAddresses, BothChannels) {
  const us::Feed edition{"https://u.example:8443", "k", 1, true};
  const us::Feed plain{"https://u.example", "k", 1, false};
  // The edition shows up as a fenwold path segment and as the channel query of the socket address.
  // The socket keeps the port of the origin, while authority adds 443 when the origin names none.
  const std::pair<std::string, std::string> cases[] = {
      {edition.manifest(), "https://u.example:8443/updates/windows/fenwold/latest.json"},
      {edition.package("1.03.0"), "https://u.example:8443/updates/windows/fenwold/Torvane_1.03.0_x64-setup.exe"},
      {edition.installer(), "https://u.example:8443/updates/windows/fenwold/Torvane-setup.exe"},
      {edition.socket(), "wss://u.example:8443/ws/releases?channel=fenwold"},
      {edition.authority(), "u.example:8443"},
      {plain.manifest(), "https://u.example/updates/windows/latest.json"},
      {plain.package("2.0.0"), "https://u.example/updates/windows/Torvane_2.0.0_x64-setup.exe"},
      {plain.installer(), "https://u.example/updates/windows/Torvane-setup.exe"},
      {plain.socket(), "wss://u.example/ws/releases"},
      {plain.authority(), "u.example:443"},
      {us::Feed{"https://[::1]", "k", 1, false}.authority(), "[::1]:443"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(ValidateManifest, VersionAddressSignatureAndKey) {
  const TestKey key, other;
  const us::Feed feed = *resolve("https://u.example", key.pubkey()).value();
  auto manifest = [&](json version, json url, std::optional<std::string> signature) {
    json m = {{"version", version}, {"platforms", {{"windows-x86_64", {{"url", url}}}}}};
    if (signature) m["platforms"]["windows-x86_64"]["signature"] = *signature;
    return m.dump();
  };
  // Signs the text x and no package: validate_manifest is given only the manifest, so it has no
  // file to verify. The row with version 01.003.000 passes with this signature for 1.3.0, so the
  // two are not compared as text.
  const std::string good_sig = b64(key.sign("x", "version:1.3.0"));
  // Takes the address from the Feed for whatever version is given, so a row with a malformed
  // version has a matching url and fails on the version alone.
  auto pkg = [&](std::string v) { return feed.package(v); };
  struct Case {
    std::string manifest;
    std::optional<us::Error> error;
  };
  // Signature faults split three ways. Text that does not decode gives manifest_unsigned; a
  // signature that is absent, empty or decodes to a file with no key number gives
  // manifest_bad_signature; a well-formed one with another key's number gives manifest_other_key.
  const Case cases[] = {
      {manifest("1.3.0", pkg("1.3.0"), good_sig), std::nullopt},
      {manifest("01.003.000", pkg("01.003.000"), good_sig), std::nullopt},
      {manifest("1.3", pkg("1.3"), good_sig), us::manifest_mismatch},
      {manifest("1.3.0-beta", pkg("1.3.0-beta"), good_sig), us::manifest_mismatch},
      {manifest("v1.3.0", pkg("v1.3.0"), good_sig), us::manifest_mismatch},
      {manifest("+1.3.0", pkg("+1.3.0"), good_sig), us::manifest_mismatch},
      {manifest("1..3", pkg("1..3"), good_sig), us::manifest_mismatch},
      {manifest(130, pkg("130"), good_sig), us::manifest_mismatch},
      {manifest("1.3.0", pkg("1.3.0") + "?x", good_sig), us::manifest_mismatch},
      {manifest("1.3.0", "https://U.example/updates/windows/fenwold/Torvane_1.3.0_x64-setup.exe", good_sig),
       us::manifest_mismatch},
      {manifest("1.3.0", pkg("1.3.1"), good_sig), us::manifest_mismatch},
      {manifest("1.3.0", pkg("1.3.0"), "not base64!"), us::manifest_unsigned},
      {manifest("1.3.0", pkg("1.3.0"), b64("\xff")), us::manifest_unsigned},
      {manifest("1.3.0", pkg("1.3.0"), std::nullopt), us::manifest_bad_signature},
      {manifest("1.3.0", pkg("1.3.0"), ""), us::manifest_bad_signature},
      {manifest("1.3.0", pkg("1.3.0"), b64("untrusted comment: x\nshort\n")), us::manifest_bad_signature},
      {manifest("1.3.0", pkg("1.3.0"), b64(other.sign("x", "version:1.3.0"))), us::manifest_other_key},
      {"not json", us::manifest_mismatch},
  };
  for (const auto& c : cases) {
    auto got = feed.validate_manifest(c.manifest);
    if (c.error)
      EXPECT_EQ(got, std::unexpected(*c.error)) << c.manifest;
    else
      EXPECT_TRUE(got) << c.manifest << ": " << got.error();
  }
}

TEST(Minisign, VerifiesBothSignatureKindsAndTheTrustedComment) {
  namespace ms = us::minisign;
  const TestKey key, other;
  const auto pub = *ms::parse_public_key(key.public_file());
  for (bool prehashed : {true, false}) {
    auto sig = *ms::parse_signature(key.sign("payload", "timestamp:1 version:1.3.0", prehashed));
    // The letters ED or Ed on the signature line tell the two kinds apart; the payload is hashed
    // before signing only for ED.
    EXPECT_EQ(sig.prehashed, prehashed);
    EXPECT_TRUE(ms::verify(pub, sig, "payload"));
    EXPECT_FALSE(ms::verify(pub, sig, "payloaD"));
    auto forged = sig;
    // The global signature covers the trusted comment together with the first signature, so
    // changing the version there must fail although the payload is untouched.
    forged.trusted_comment = "timestamp:1 version:9.9.9";
    EXPECT_FALSE(ms::verify(pub, forged, "payload"));
    auto foreign = *ms::parse_signature(other.sign("payload", "v", prehashed));
    // Copying the number gets past any comparison of key numbers, leaving the signature itself to
    // decide. The check after it keeps the foreign number.
    foreign.key_id = key.id();  // same number, other key
    EXPECT_FALSE(ms::verify(pub, foreign, "payload"));
    EXPECT_FALSE(ms::verify(pub, *ms::parse_signature(other.sign("payload", "v", prehashed)), "payload"));
  }
  // Only a whole blank-separated word starting with version: counts, and it must occur once; two
  // equal ones are refused as well. A word with nothing after the colon yields an empty text, not
  // nullopt.
  const std::pair<std::string_view, std::optional<std::string_view>> versions[] = {
      {"timestamp:1 file:a version:1.3.0", "1.3.0"},
      {"version:1.3.0", "1.3.0"},
      {"timestamp:1  version:", ""},
      {"timestamp:1 file:a", std::nullopt},
      {"version:1.3.0 version:1.3.0", std::nullopt},
      {"xversion:1.3.0", std::nullopt},
  };
  for (const auto& [comment, v] : versions) EXPECT_EQ(ms::signed_version(comment), v) << comment;
}

}  // namespace
