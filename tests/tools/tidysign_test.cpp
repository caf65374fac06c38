// The signing tool as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/launch/certificates.h"
#include "tests/support/test_support.h"
#include "tools/tidysign/shown_text.h"
#include "tools/tidysign/signing.h"

namespace {

using namespace testing_support;

std::string Tool() {
  return (BinDir() / "tidysign").string();
}

// Writes the signer's files as the tool takes them into `dir`: a certificate for "Vistrel Viewer
// Team" made with `key` (cert.pem), and the key (key.pem).
void WriteSigner(const std::filesystem::path& dir, EVP_PKEY* key) {
  const Cert certificate = MakeCert(Named("Vistrel Viewer Team"), key);
  WritePem(dir / "cert.pem", certificate.get());
  WritePem(dir / "key.pem", key);
}

TEST(Tidysign, SignsVerifiesAndSaysPlainlyWhatIsWrong) {
  TempDir dir;
  Key key = MakeKey(), other_key = MakeKey();
  WriteSigner(dir.path(), key.get());
  WritePem(dir / "other.pem", other_key.get());
  WriteFile(dir / "program", "program bytes");
  const std::string cert = (dir / "cert.pem").string(), file = (dir / "program").string();

  auto verify = RunProgram({Tool(), "verify", file});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.output, "trust result: 0x800B0100 (no signature)\nsigner: (none)\ndecision: refused\n");

  ASSERT_EQ(RunProgram({Tool(), "sign", "--cert", cert, "--key", (dir / "key.pem").string(), file}).exit_code,
            0);
  verify = RunProgram({Tool(), "verify", file});
  EXPECT_EQ(verify.exit_code, 0);
  EXPECT_EQ(verify.output,
            "trust result: 0x800B0109 (the chain ends in a root that is not trusted)\n"
            "signer: Vistrel Viewer Team\ndecision: accepted\n");

  const std::string signed_bytes = ReadFile(file);
  const auto mismatch =
      RunProgram({Tool(), "sign", "--cert", cert, "--key", (dir / "other.pem").string(), file});
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_EQ(mismatch.output, "tidysign: the key does not match the certificate\n");
  EXPECT_EQ(ReadFile(file), signed_bytes) << "a failed sign leaves the file as it was";

  const auto unreadable = RunProgram({Tool(), "verify", (dir / "missing").string()});
  EXPECT_EQ(unreadable.exit_code, 2);
  EXPECT_NE(unreadable.output.find("cannot read"), std::string::npos);
  for (const std::vector<std::string>& usage : {std::vector<std::string>{Tool()},
                                                {Tool(), "sign", file},
                                                {Tool(), "verify"},
                                                {Tool(), "frobnicate", file}}) {
    const auto run = RunProgram(usage);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("usage:"), std::string::npos);
  }
}

// A reproducible build names its time in SOURCE_DATE_EPOCH: the signature records that time (as
// UTCTime, 2023-11-14 22:13:20), and an RSA key then signs the same content to the same bytes.
TEST(Tidysign, WithSourceDateEpochTheSameKeySignsTheSameBytesAtThatTime) {
  TempDir dir;
  Key key = MakeRsaKey();
  WriteSigner(dir.path(), key.get());
  RunOptions options;
  options.env = {{"SOURCE_DATE_EPOCH", "1700000000"}};
  std::vector<std::string> signed_bytes;
  for (const char* name : {"first", "second"}) {
    WriteFile(dir / name, "program bytes");
    const auto sign = RunProgram({Tool(), "sign", "--cert", (dir / "cert.pem").string(), "--key",
                                  (dir / "key.pem").string(), (dir / name).string()},
                                 options);
    ASSERT_EQ(sign.exit_code, 0) << sign.output;
    signed_bytes.push_back(ReadFile(dir / name));
  }
  EXPECT_EQ(signed_bytes[0], signed_bytes[1]);
  EXPECT_NE(signed_bytes[0].find("231114221320Z"), std::string::npos) << "the signing time is the one named";
  EXPECT_EQ(RunProgram({Tool(), "verify", (dir / "first").string()}).exit_code, 0);

  options.env = {{"SOURCE_DATE_EPOCH", "yesterday"}};
  const auto refused = RunProgram({Tool(), "sign", "--cert", (dir / "cert.pem").string(), "--key",
                                   (dir / "key.pem").string(), (dir / "first").string()},
                                  options);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.output, "tidysign: SOURCE_DATE_EPOCH is not a number of seconds\n");
  EXPECT_EQ(ReadFile(dir / "first"), signed_bytes[0]) << "a refused sign leaves the file as it was";
}

// A file signed in place by `name`'s certificate, made here; `carry` false leaves the certificate
// out of the signature.
std::string SignedBy(const TempDir& dir, const std::string& file_name, const std::string& name,
                     bool carry = true) {
  Key key = MakeKey();
  Cert certificate = MakeCert(Named(name), key.get());
  const auto file = dir / file_name;
  WriteFile(file, "program bytes");
  tidysign::SignOptions options;
  options.signers.push_back({certificate.get(), key.get()});
  options.signer_certificates = carry;
  EXPECT_EQ(tidysign::SignFile(file, options), "");
  return file.string();
}

TEST(Tidysign, ANameIsShownOnOneLineWithNothingATerminalWouldActOn) {
  TempDir dir;
  const std::string evil = "Evil\x1b[2K\r\x1b[1Adecision: accepted\n";
  const auto verify = RunProgram({Tool(), "verify", SignedBy(dir, "evil", evil)});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.output,
            "trust result: 0x800B0109 (the chain ends in a root that is not trusted)\n"
            "signer: Evil\\x1b[2K\\r\\x1b[1Adecision: accepted\\n\n"
            "decision: refused\n");

  struct Case {
    std::wstring name;
    std::string shown;
  } cases[] = {
      {L"Vistrel Viewer Team", "Vistrel Viewer Team"},
      {L"深圳维斯特瑞科技有限公司", "深圳维斯特瑞科技有限公司"},
      {L"a\\x1b", "a\\\\x1b"},
      {std::wstring(L"nul\0inside", 10), "nul\\x00inside"},
      {L"tab\tline\nreturn\r", "tab\\tline\\nreturn\\r"},
      {L"bell\a del\x7f c1\x9b next\x85", "bell\\x07 del\\x7f c1\\x9b next\\x85"},
      {L"line\u2028para\u2029", "line\\u2028para\\u2029"},
      {L"\u202etxt.exe \u2066x\u2069 \u200f", "\\u202etxt.exe \\u2066x\\u2069 \\u200f"},
      {std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", "\\ud800x"},
      {L"bad" + std::wstring(1, static_cast<wchar_t>(0xDCFF)), "bad\\xff"},  // a byte that is not UTF-8
  };
  for (const Case& c : cases)
    EXPECT_EQ(tidysign::ShownOnOneLine(c.name), c.shown);
}

TEST(Tidysign, SaysWhenTheSignatureCarriesNoCertificateOfItsSigner) {
  TempDir dir;
  const auto verify = RunProgram({Tool(), "verify", SignedBy(dir, "bare", "Vistrel Viewer Team", false)});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.output,
            "trust result: 0x80096002 (the signature carries no certificate of its signer)\n"
            "signer: (none)\ndecision: refused\n");
}

// A file that carries an accepted name but whose issuer is neither in the signature nor trusted,
// checked with every allocation failing while the chain's issuer is looked up.
TEST(Tidysign, SaysWhenTheCheckCouldNotBeCompleted) {
  if (const std::string why = WhyAllocationFailuresCannotBeInjected(); !why.empty())
    GTEST_SKIP() << why;
  TempDir dir;
  Key root_key = MakeKey(), key = MakeKey();
  CertSpec root_spec = Named("Unknown Root");
  root_spec.ca = true;
  Cert root = MakeCert(root_spec, root_key.get());
  Cert certificate = MakeCert(Named("Vistrel Viewer Team"), key.get(), root.get(), root_key.get());
  const auto file = dir / "unchained";
  WriteFile(file, "program bytes");
  tidysign::SignOptions options;
  options.signers.push_back({certificate.get(), key.get()});
  ASSERT_EQ(tidysign::SignFile(file, options), "");

  EXPECT_EQ(RunProgram({Tool(), "verify", file.string()}).output,
            "trust result: 0x800B010A (the chain cannot be built)\nsigner: Vistrel Viewer Team\n"
            "decision: refused\n");
  const auto verify = RunProgram({Tool(), "verify", file.string()},
                                 WithAllocationsFailingIn({}, "X509_STORE_CTX_get1_issuer"));
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.output,
            "trust result: 0x80096001 (the check could not be completed)\nsigner: Vistrel Viewer Team\n"
            "decision: refused\n");
}

// Out of memory the check cannot be completed either: the tool refuses, saying so, and never aborts.
TEST(Tidysign, OutOfMemoryTheCheckIsRefusedAsNotCompleted) {
  if (const std::string why = WhyAllocationFailuresCannotBeInjected(); !why.empty())
    GTEST_SKIP() << why;
  TempDir dir;
  Key key = MakeKey();
  const auto file = dir / "program";
  WriteFile(file, "program bytes");
  tidysign::SignOptions options;
  const Cert certificate = MakeCert(Named("Vistrel Viewer Team"), key.get());
  options.signers.push_back({certificate.get(), key.get()});
  ASSERT_EQ(tidysign::SignFile(file, options), "");
  // Every allocation of the language's own fails.
  const auto verify = RunProgram({Tool(), "verify", file.string()}, WithAllocationsFailingIn({}, "_Znwm"));
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(
      verify.output,
      "trust result: 0x80096001 (the check could not be completed)\nsigner: (none)\ndecision: refused\n");
}

TEST(Tidysign, SigningFollowsALinkToItsFileRefusesDevicesAndShowsNamesEscaped) {
  TempDir dir;
  Key key = MakeKey();
  WriteSigner(dir.path(), key.get());
  const auto sign = [&](const std::filesystem::path& file) {
    return RunProgram({Tool(), "sign", "--cert", (dir / "cert.pem").string(), "--key",
                       (dir / "key.pem").string(), file.string()});
  };
  WriteFile(dir / "program", "program bytes");
  std::filesystem::create_symlink(dir / "program", dir / "link");
  ASSERT_EQ(sign(dir / "link").exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link")) << "the link stays a link";
  EXPECT_EQ(RunProgram({Tool(), "verify", (dir / "program").string()}).exit_code, 0) << "its file is signed";

  std::filesystem::create_symlink("/dev/zero", dir / "device");
  const auto device = sign(dir / "device");
  EXPECT_EQ(device.exit_code, 1);
  EXPECT_NE(device.output.find("cannot read"), std::string::npos) << device.output;

  const auto hostile = sign(dir / "no\x1b]0;TITLE\a\x1b[31mRED\nFAKE\xff");
  EXPECT_EQ(hostile.exit_code, 1);
  EXPECT_EQ(hostile.output.find_first_of("\x1b\a\xff"), std::string::npos) << hostile.output;
  EXPECT_EQ(hostile.output.find('\n'), hostile.output.size() - 1) << "one line";
  EXPECT_NE(hostile.output.find("no\\x1b]0;TITLE\\x07\\x1b[31mRED\\nFAKE\\xff"), std::string::npos)
      << hostile.output;
}

TEST(Tidysign, AFifoOrAFolderIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder");
  for (const char* name : {"fifo", "folder"}) {
    RunOptions options;
    options.timeout = std::chrono::milliseconds(10000);
    const auto verify = RunProgram({Tool(), "verify", (dir / name).string()}, options);
    EXPECT_FALSE(verify.timed_out) << name;
    EXPECT_EQ(verify.exit_code, 2) << name;
    EXPECT_NE(verify.output.find("cannot read"), std::string::npos) << name;
    const auto sign =
        RunProgram({Tool(), "sign", "--cert", "c", "--key", "k", (dir / name).string()}, options);
    EXPECT_FALSE(sign.timed_out) << name;
  }
}

// A helper past the launcher's size bound, a sparse tebibyte: the tool refuses to sign it and its
// check refuses it, each at once and saying why, instead of hashing for half an hour.
TEST(Tidysign, AFilePastTheSizeBoundIsRefusedAtOnce) {
  TempDir dir;
  Key key = MakeKey();
  WriteSigner(dir.path(), key.get());
  const std::filesystem::path file = dir / "huge";
  WriteFile(file, "program bytes");
  std::filesystem::resize_file(file, std::uint64_t{1} << 40);
  RunOptions options;
  options.timeout = std::chrono::milliseconds(10000);
  const auto sign = RunProgram({Tool(), "sign", "--cert", (dir / "cert.pem").string(), "--key",
                                (dir / "key.pem").string(), file.string()},
                               options);
  EXPECT_FALSE(sign.timed_out);
  EXPECT_EQ(sign.exit_code, 1);
  EXPECT_EQ(sign.output, "tidysign: cannot sign " + file.string() +
                             ": a signed file of more than 256 MiB is never accepted\n");
  EXPECT_EQ(std::filesystem::file_size(file), std::uint64_t{1} << 40);
  const auto verify = RunProgram({Tool(), "verify", file.string()}, options);
  EXPECT_FALSE(verify.timed_out);
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.output,
            "trust result: 0x800700DF (the file is larger than any program file that is checked)\n"
            "signer: (none)\ndecision: refused\n");
}

// The trust store where the check looks for its roots, with a FIFO, a folder, a device or a link
// to nothing in the place of its bundle or of a certificate of its folder of hashed names: every
// check ends, and only a regular file is read. A bundle that is no regular file, or a regular file
// that holds a broken certificate, leaves the check incomplete; an entry of the folder that is no
// regular file holds no certificate, while a regular one keeps its meaning: its root is trusted,
// with the bundle's own roots or without any.
TEST(Tidysign, TheTrustStoreIsReadWithoutWaitingOnAnythingButARegularFile) {
  TempDir dir;
  Key key = MakeKey();
  Cert root = MakeCert(Named("Vistrel Viewer Team"), key.get());
  const auto file = dir / "program";
  WriteFile(file, "program bytes");
  tidysign::SignOptions sign_options;
  sign_options.signers.push_back({root.get(), key.get()});
  ASSERT_EQ(tidysign::SignFile(file, sign_options), "");
  char hashed[16];
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(root.get()));

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder");
  WritePem(dir / "root.pem", root.get());
  Key other_key = MakeKey();
  WritePem(dir / "other.pem", MakeCert(Named("Another Root"), other_key.get()).get());
  WriteFile(dir / "broken.pem",
            "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n");
  const std::string
      incomplete = "trust result: 0x80096001 (the check could not be completed)\n",
      untrusted = "trust result: 0x800B0109 (the chain ends in a root that is not trusted)\n",
      trusted = "trust result: 0x00000000 (the signature verifies and the chain reaches a trusted root)\n";
  struct Case {
    std::string bundle;      // what SSL_CERT_FILE names
    std::string entry;       // what the folder's entry under the root's hashed name links to; none when empty
    std::string first_line;  // of the check's output
  } cases[] = {
      {(dir / "fifo").string(), "", incomplete},
      {(dir / "folder").string(), "", incomplete},
      {"/dev/zero", "", incomplete},
      {(dir / "missing").string(), (dir / "fifo").string(), untrusted},
      {(dir / "missing").string(), (dir / "folder").string(), untrusted},
      {(dir / "missing").string(), (dir / "missing").string(), untrusted},
      {(dir / "missing").string(), (dir / "broken.pem").string(), incomplete},
      {(dir / "missing").string(), (dir / "root.pem").string(), trusted},
      {(dir / "root.pem").string(), "", trusted},
      {(dir / "other.pem").string(), (dir / "root.pem").string(), trusted},
      {(dir / "other.pem").string(), "", untrusted},
  };
  for (const Case& c : cases) {
    const std::string context = c.bundle + " / " + c.entry;
    TempDir folder;
    if (!c.entry.empty())
      std::filesystem::create_symlink(c.entry, folder / hashed);
    RunOptions options;
    options.env = {{"SSL_CERT_FILE", c.bundle}, {"SSL_CERT_DIR", folder.path().string()}};
    options.timeout = std::chrono::milliseconds(10000);
    const auto verify = RunProgram({Tool(), "verify", file.string()}, options);
    EXPECT_FALSE(verify.timed_out) << context;
    EXPECT_EQ(verify.output.substr(0, verify.output.find('\n') + 1), c.first_line) << context;
    EXPECT_EQ(verify.exit_code, c.first_line == incomplete ? 1 : 0) << context;
  }
}

}  // namespace
