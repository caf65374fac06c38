// The publisher check against real signatures made at test time.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "launch/verify_publisher.h"
#include "platform/trust.h"
#include "tests/launch/certificates.h"
#include "tests/support/test_support.h"
#include "tools/tidysign/signing.h"

namespace {

using namespace testing_support;

// Converts to unsigned before formatting, so a negative code prints as its 32-bit pattern; for
// example -1 gives "0xFFFFFFFF".
std::string Hex(std::int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

class VerifyTest : public testing::Test {
 protected:
  // A program file of `size` bytes signed by `signers` (a certificate and key each), carrying
  // `extra` besides.
  std::filesystem::path Signed(const std::string& name,
                               const std::vector<std::pair<X509*, EVP_PKEY*>>& signers,
                               const std::vector<X509*>& extra = {}, bool attributes = true,
                               bool signer_certificates = true) {
    const std::filesystem::path file = dir_ / name;
    // Writing content_ afresh means any earlier file of that name is replaced before signing.
    WriteFile(file, content_);
    tidysign::SignOptions options;
    for (const auto& [certificate, key] : signers)
      options.signers.push_back({certificate, key});
    options.extra_certificates = extra;
    options.signed_attributes = attributes;
    // When false, the signature omits its signer's certificate, which the check refuses as
    // kTrustNoSignerCertificate.
    options.signer_certificates = signer_certificates;
    const std::string error = tidysign::SignFile(file, options);
    EXPECT_EQ(error, "") << name;
    return file;
  }
  std::filesystem::path SignedBy(const std::string& name, const CertSpec& spec) {
    Key key = MakeKey();
    Cert certificate = MakeCert(spec, key.get());
    return Signed(name, {{certificate.get(), key.get()}});
  }
  // The file with `edit` applied to its bytes.
  std::filesystem::path Edited(const std::filesystem::path& file, const std::string& name,
                               const std::function<void(std::string&)>& edit) {
    std::string bytes = ReadFile(file);
    edit(bytes);
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  // Builds a 40-byte trailer of the same size as the one the edits below replace. It has 8 bytes
  // that are zero except byte 2 (set to 2), then `size` as four big-endian bytes, then the 28-byte
  // marker. For example, Descriptor(0x1234) carries 00 00 12 34.
  static std::string Descriptor(std::uint32_t size) {
    std::string d(8, '\0');
    d[2] = 2;
    for (int shift = 24; shift >= 0; shift -= 8)
      d += static_cast<char>((size >> shift) & 0xFF);
    return d + "~Module signature appended~\n";
  }
  static std::int32_t Result(const std::filesystem::path& file) {
    return platform::TrustVerification(file.wstring().c_str()).result();
  }

  TempDir dir_;
  // The literal is split after "\x7F" because a hex escape takes every hex digit that follows it,
  // and "\x7FE" would absorb the 'E'.
  std::string content_ = std::string(5000, 'c') +
                         "\x7F"
                         "ELF and the rest of a program";
};

TEST_F(VerifyTest, TheTrustResultAndTheNameDecideTogether) {
  Key root_key = MakeKey(), middle_key = MakeKey(), leaf_key = MakeKey();
  CertSpec root_spec = Named("Test Root");
  root_spec.ca = true;
  CertSpec middle_spec = Named("Test Intermediate");
  middle_spec.ca = true;
  Cert root = MakeCert(root_spec, root_key.get());
  Cert middle = MakeCert(middle_spec, middle_key.get(), root.get(), root_key.get());
  // A three-level chain; no trust store set by this test holds its root.
  Cert leaf = MakeCert(Named("Vistrel Software Co., Ltd."), leaf_key.get(), middle.get(), middle_key.get());

  CertSpec expired = Named("Vistrel Software Co., Ltd.");
  // Valid from 30 days ago until yesterday, so the certificate has already expired.
  expired.valid_from_days = -30;
  expired.valid_to_days = -1;
  CertSpec tls_only = Named("Vistrel Software Co., Ltd.");
  tls_only.usage = Usage::kServerAuth;
  // The explicit length keeps the NUL inside the name.
  const std::string nul_name("Vistrel Software Co., Ltd.\0evil", 31);

  struct Case {
    const char* what;
    std::function<std::filesystem::path()> make;
    std::int32_t result;
    std::int32_t verdict;
  } cases[] = {
      {"an accepted name, self-signed", [&] { return SignedBy("a", Named("Vistrel Software Co., Ltd.")); },
       platform::kTrustUntrustedRoot, 1},
      {"the last name of the list", [&] { return SignedBy("b", Named("Kitbase Technology Co., Ltd.")); },
       platform::kTrustUntrustedRoot, 1},
      {"a Chinese name", [&] { return SignedBy("c", Named("深圳维斯特瑞科技有限公司")); },
       platform::kTrustUntrustedRoot, 1},
      {"an expired certificate", [&] { return SignedBy("d", expired); }, platform::kTrustExpired, 1},
      {"a chain under an untrusted root, root included",
       [&] {
         // Carrying the intermediate and the root lets the chain be built up to an untrusted root,
         // which the check still accepts for a listed name.
         return Signed("e", {{leaf.get(), leaf_key.get()}}, {middle.get(), root.get()});
       },
       platform::kTrustUntrustedRoot, 1},
      {"a chain whose issuer is missing",
       [&] {
         // Without the intermediate, the chain stops at the leaf.
         return Signed("f", {{leaf.get(), leaf_key.get()}});
       },
       platform::kTrustChaining, 0},
      {"no signature",
       [&] {
         WriteFile(dir_ / "g", content_);
         return dir_ / "g";
       },
       platform::kTrustNoSignature, 0},
      {"another letter case", [&] { return SignedBy("h", Named("Vistrel software Co., Ltd.")); },
       platform::kTrustUntrustedRoot, 0},
      {"a trailing blank", [&] { return SignedBy("i", Named("Vistrel Software Co., Ltd. ")); },
       platform::kTrustUntrustedRoot, 0},
      {"a name not on the list", [&] { return SignedBy("j", Named("Someone Else Ltd.")); },
       platform::kTrustUntrustedRoot, 0},
      {"a certificate for servers only", [&] { return SignedBy("k", tls_only); }, platform::kTrustWrongUsage,
       0},
      {"a NUL inside the name", [&] { return SignedBy("l", Named(nul_name)); }, platform::kTrustUntrustedRoot,
       0},
      {"without signed attributes",
       [&] {
         // Without signed attributes, the signature still verifies and the name still decides.
         return Signed("m", {{leaf.get(), leaf_key.get()}}, {middle.get(), root.get()}, false);
       },
       platform::kTrustUntrustedRoot, 1},
      {"a signature that carries no certificate of its signer",
       [&] {
         return Signed("n", {{leaf.get(), leaf_key.get()}}, {}, true, false);
       },
       platform::kTrustNoSignerCertificate, 0},
      {"no certificate of its signer, though others of the chain",
       [&] {
         return Signed("o", {{leaf.get(), leaf_key.get()}}, {middle.get(), root.get()}, true, false);
       },
       platform::kTrustNoSignerCertificate, 0},
      {"no certificate and no signed attributes, as signed kernel modules come",
       [&] {
         return Signed("p", {{leaf.get(), leaf_key.get()}}, {}, false, false);
       },
       platform::kTrustNoSignerCertificate, 0},
  };
  for (const Case& c : cases) {
    // Each file is made inside the loop, just before it is checked.
    const std::filesystem::path file = c.make();
    // Codes are compared as hex strings so that a failure prints readable values.
    EXPECT_EQ(Hex(Result(file)), Hex(c.result)) << c.what;
    EXPECT_EQ(VerifyPublisher(file.wstring().c_str()), c.verdict) << c.what;
  }
}

TEST_F(VerifyTest, AChainThatReachesATrustedRootVerifies) {
  Key root_key = MakeKey(), leaf_key = MakeKey();
  CertSpec root_spec = Named("Test Root");
  root_spec.ca = true;
  Cert root = MakeCert(root_spec, root_key.get());
  Cert leaf = MakeCert(Named("Vistrel Labs"), leaf_key.get(), root.get(), root_key.get());
  const auto file = Signed("trusted", {{leaf.get(), leaf_key.get()}});
  WritePem(dir_ / "store.pem", root.get());
  // SSL_CERT_FILE makes this root the only trusted one. SSL_CERT_DIR points at a folder that does
  // not exist, so no other roots take part.
  ScopedEnv store("SSL_CERT_FILE", (dir_ / "store.pem").string());
  ScopedEnv no_dir("SSL_CERT_DIR", (dir_ / "none").string());
  EXPECT_EQ(Hex(Result(file)), Hex(platform::kTrustOk));
  EXPECT_EQ(VerifyPublisher(file.wstring().c_str()), 1);
}

TEST_F(VerifyTest, AChangedOrCutFileIsRefused) {
  const auto good = SignedBy("good", Named("Vistrel Software Co., Ltd."));
  const std::size_t content = content_.size();
  // A signed file is the content, then the signature, then the 40-byte trailer, so the signature's
  // length is what remains.
  const std::size_t signature = ReadFile(good).size() - content - 40;
  // The fixed seed makes the random bytes the same on every run.
  std::mt19937 random(7);
  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
    std::int32_t result;
  } cases[] = {
      {"content changed", [](std::string& b) { b[100] ^= 1; }, platform::kTrustBadDigest},
      {"signature bytes changed", [&](std::string& b) { b[content + signature - 5] ^= 1; },
       platform::kTrustBadDigest},
      {"the last byte cut", [](std::string& b) { b.pop_back(); }, platform::kTrustNoSignature},
      {"a descriptor claiming nothing", [&](std::string& b) { b.replace(b.size() - 40, 40, Descriptor(0)); },
       platform::kTrustNoSignature},
      {"a descriptor claiming more than there is",
       [&](std::string& b) {
         // Claims the whole file's length, which is more than the bytes before the trailer.
         b.replace(b.size() - 40, 40, Descriptor(static_cast<std::uint32_t>(b.size())));
       },
       platform::kTrustNoSignature},
      {"a descriptor claiming 0xFFFFFFF0 bytes",
       [&](std::string& b) { b.replace(b.size() - 40, 40, Descriptor(0xFFFFFFF0u)); },
       platform::kTrustNoSignature},
      {"random bytes where the signature belongs",
       [&](std::string& b) {
         // Only the signature's bytes are overwritten; the trailer still claims them.
         for (std::size_t i = content; i < content + signature; ++i)
           b[i] = static_cast<char>(random());
       },
       platform::kTrustNoSignature},
  };
  // The unedited file must pass, so that each refusal below comes from its edit.
  EXPECT_EQ(VerifyPublisher(good.wstring().c_str()), 1);
  int n = 0;
  for (const Case& c : cases) {
    // Each edit goes to a new file, leaving `good` unchanged for the next case.
    const auto file = Edited(good, "edited" + std::to_string(n++), c.edit);
    EXPECT_EQ(Hex(Result(file)), Hex(c.result)) << c.what;
    EXPECT_EQ(VerifyPublisher(file.wstring().c_str()), 0) << c.what;
  }
}

// The signers of a signature are a set, kept in the order of their encoding, so which one comes
// first depends on the signers: a shorter name sorts first. Both orders are made.
TEST_F(VerifyTest, OfTwoSignersTheFirstDecides) {
  bool seen_first_accepted = false;
  bool seen_first_other = false;
  int attempt = 0;
  // A one-letter name and a long name; by the rule above, they should put the other signer first
  // once each.
  for (const char* other_name : {"X", "Someone Else With A Considerably Longer Name Ltd."}) {
    ++attempt;
    Key accepted_key = MakeKey(), other_key = MakeKey();
    Cert accepted = MakeCert(Named("Vistrel Inc."), accepted_key.get());
    Cert other = MakeCert(Named(other_name), other_key.get());
    const auto file = Signed("two" + std::to_string(attempt),
                             {{accepted.get(), accepted_key.get()}, {other.get(), other_key.get()}});
    const platform::TrustVerification verification(file.wstring().c_str());
    wchar_t name[512] = {};
    ASSERT_GT(platform::GetCertificateDisplayName(verification.SignerCertificate(), name, 512), 1u);
    // The signer that the trust verification reports is compared with the accepted name, to see
    // which order this attempt produced.
    const bool first_is_accepted = std::wstring(name) == L"Vistrel Inc.";
    (first_is_accepted ? seen_first_accepted : seen_first_other) = true;
    EXPECT_EQ(VerifyPublisher(file.wstring().c_str()), first_is_accepted ? 1 : 0) << attempt;
  }
  // Both orders must have occurred, or the test has not shown that only the first signer decides.
  EXPECT_TRUE(seen_first_accepted && seen_first_other);
}

TEST_F(VerifyTest, ResigningReplacesTheSignatureAndAFailedSignLeavesTheFile) {
  Key key = MakeKey(), stranger = MakeKey();
  Cert accepted = MakeCert(Named("Vistrel Labs"), key.get());
  // Signed with the same key as the accepted certificate, so both signatures come from one key.
  Cert other = MakeCert(Named("Someone Else Ltd."), key.get());
  const auto file = Signed("resigned", {{other.get(), key.get()}});
  const auto first = ReadFile(file);
  Signed("resigned", {{accepted.get(), key.get()}});
  // Signed() rewrote the content first; sign the file as it is instead.
  WriteFile(file, first);
  tidysign::SignOptions options;
  options.signers.push_back({accepted.get(), key.get()});
  ASSERT_EQ(tidysign::SignFile(file, options), "");
  // The prefix is the untouched content; the verdict of 1 below shows that the accepted
  // certificate's signature replaced the old one.
  EXPECT_EQ(ReadFile(file).substr(0, content_.size()), content_)
      << "the content is kept, the old signature goes";
  EXPECT_EQ(VerifyPublisher(file.wstring().c_str()), 1);

  const std::string before = ReadFile(file);
  // A key that does not belong to the certificate. The sign must fail with this message and leave
  // the file byte for byte as before.
  options.signers = {{accepted.get(), stranger.get()}};
  EXPECT_EQ(tidysign::SignFile(file, options), "the key does not match the certificate");
  EXPECT_EQ(ReadFile(file), before);
}

// A file past the bound is refused from its size alone, however well it is signed: even one whose
// hashing would take days (a sparse file of a tebibyte reads as zeros at memory speed) is refused
// at once, and the verdict is the same on every machine. The signing tool refuses it too, and
// leaves it as it was.
TEST_F(VerifyTest, AFilePastTheSizeBoundIsRefusedUnread) {
  const auto good = SignedBy("good", Named("Vistrel Software Co., Ltd."));
  ASSERT_EQ(VerifyPublisher(good.wstring().c_str()), 1);
  const std::string bytes = ReadFile(good);
  const std::string tail = bytes.substr(content_.size());  // the signature and its trailer
  // One byte past the bound, and a tebibyte.
  for (const std::uint64_t size : {platform::kMaxCheckedFileSize + 1, std::uint64_t{1} << 40}) {
    // The good file's content, then zeros without blocks, then its signature and trailer at the end.
    const std::filesystem::path file = dir_ / ("sparse" + std::to_string(size));
    WriteFile(file, content_);
    {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // Writing the tail at its final offset extends the file; the gap after the content stays
      // without blocks and reads as zeros.
      const ssize_t put = ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
      ::close(fd);
      ASSERT_EQ(put, static_cast<ssize_t>(tail.size())) << size;
    }
    // Confirms the file reached the intended size before anything is checked.
    ASSERT_EQ(std::filesystem::file_size(file), size);
    EXPECT_EQ(Hex(Result(file)), Hex(platform::kTrustFileTooLarge)) << size;
    EXPECT_EQ(VerifyPublisher(file.wstring().c_str()), 0) << size;

    Key key = MakeKey();
    Cert certificate = MakeCert(Named("Vistrel Software Co., Ltd."), key.get());
    tidysign::SignOptions options;
    options.signers.push_back({certificate.get(), key.get()});
    // The signing tool's refusal names the bound, and the file's size shows it was left unwritten.
    EXPECT_NE(tidysign::SignFile(file, options).find("256 MiB is never accepted"), std::string::npos) << size;
    EXPECT_EQ(std::filesystem::file_size(file), size) << "left as it was";
  }
}

TEST_F(VerifyTest, NoRegularFileNoCheck) {
  // A null path is refused without a check.
  EXPECT_EQ(VerifyPublisher(nullptr), 0);
  EXPECT_EQ(VerifyPublisher((dir_ / "missing").wstring().c_str()), 0);
  // A FIFO is never opened for reading: the open would wait for a writer for ever.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir_ / "folder");
  for (const char* name : {"fifo", "folder"}) {
    const std::wstring path = (dir_ / name).wstring();
    // A FIFO and a folder both report no signature, and both are refused.
    EXPECT_EQ(Hex(Result(dir_ / name)), Hex(platform::kTrustNoSignature)) << name;
    EXPECT_EQ(VerifyPublisher(path.c_str()), 0) << name;
  }
}

}  // namespace
